// From libyaml's events to a node tree, with places and line comments.
//
// libyaml reports places as character indexes, lines and columns from 0 and
// drops comments. Byte offsets come from a map of the text's characters, and
// comments are found again in the bytes that no scalar covers.
#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/yaml/events.h"
#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::yaml {
namespace {

using internal::AsView;
using internal::Event;
using internal::Parser;
using internal::ParserError;
using internal::ShortTag;

// Length of the line break starting at s[i], or 0: LF, CR, CRLF, NEL, LS, PS.
size_t BreakAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\n') return 1;
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

size_t Utf8Width(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// Lines and characters of a text.
class SourceMap {
 public:
  explicit SourceMap(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    bool ascii = true;
    for (size_t i = 0; i < text.size();) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) ascii = false;
      size_t br = BreakAt(text, i);
      if (br) {
        i += br;
        line_starts_.push_back(i);
      } else {
        ++i;
      }
    }
    if (!ascii) {
      char_bytes_.reserve(text.size() + 1);
      for (size_t i = 0; i < text.size(); i += Utf8Width(static_cast<unsigned char>(text[i]))) {
        char_bytes_.push_back(i);
      }
      char_bytes_.push_back(text.size());
    }
  }

  // The byte offset of a character index as libyaml counts them.
  size_t ByteOf(size_t char_index) const {
    if (char_bytes_.empty()) return std::min(char_index, text_.size());
    return char_index < char_bytes_.size() ? char_bytes_[char_index] : text_.size();
  }

  size_t LineStart(size_t byte) const {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), byte);
    return *(it - 1);
  }

  // Where the line holding byte ends: its line break, or the end of the text.
  size_t LineEnd(size_t byte) const {
    for (size_t i = byte; i < text_.size(); ++i) {
      if (BreakAt(text_, i)) return i;
    }
    return text_.size();
  }

 private:
  std::string_view text_;
  std::vector<size_t> line_starts_;
  std::vector<size_t> char_bytes_;  // empty for an ASCII text
};

// Line comments --------------------------------------------------------------

// The "|" or ">" of a block scalar that starts at start (after its tag and
// anchor, when written).
size_t BlockIndicator(std::string_view text, size_t start, size_t end) {
  size_t i = start;
  while (i < end) {
    char c = text[i];
    if (c == '|' || c == '>') return i;
    if (c == '!' || c == '&') {
      while (i < end && text[i] != ' ' && text[i] != '\t' && !BreakAt(text, i)) ++i;
      continue;
    }
    ++i;
  }
  return start;
}

// Where a block scalar's last content line ends. libyaml ends the scalar
// where the next token begins, so the blank lines after it would count as
// its own; they are not, unless the header keeps them ("|+").
size_t BlockScalarEnd(std::string_view text, const SourceMap& map, size_t start, size_t end) {
  const size_t indicator = BlockIndicator(text, start, end);
  const size_t header_end = map.LineEnd(indicator);
  for (size_t i = indicator + 1; i < header_end && text[i] != ' ' && text[i] != '\t'; ++i) {
    if (text[i] == '+') return end;
  }
  // The indentation of the first content line: a line of more blanks than
  // that holds blanks of the text itself.
  size_t indent = std::string_view::npos;
  const size_t body = header_end < text.size() ? header_end + BreakAt(text, header_end) : text.size();
  for (size_t line = body; line < end;) {
    const size_t line_end = map.LineEnd(line);
    const size_t first = text.find_first_not_of(' ', line);
    if (first < line_end) {
      indent = first - line;
      break;
    }
    line = line_end + (line_end < text.size() ? BreakAt(text, line_end) : 1);
  }
  auto trailing_blank = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (text[i] != ' ') return false;
    }
    return indent == std::string_view::npos || to - from <= indent;
  };
  size_t e = end;
  // The next token's indentation, when libyaml ended the scalar there.
  if (e > header_end && trailing_blank(map.LineStart(e), e)) e = map.LineStart(e);
  while (e > header_end) {
    const size_t prev = map.LineStart(e - 1);
    if (prev <= header_end) break;  // the header's own line
    if (!trailing_blank(prev, map.LineEnd(prev))) break;
    e = prev;
  }
  return e;
}

struct Comment {
  size_t at;
  std::string text;
};

void AttachComments(Node& doc, std::string_view text, const SourceMap& map) {
  if (text.find('#') == std::string_view::npos) return;

  // Every node in document order.
  std::vector<Node*> nodes;
  std::vector<Node*> stack;
  for (auto it = doc.children.rbegin(); it != doc.children.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    nodes.push_back(n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }

  // Bytes inside scalars are never comments; a block scalar's header line is
  // not inside it, so that "key: | # c" is found.
  struct Candidate {
    size_t end;
    size_t order;
    bool empty;
  };
  std::vector<std::pair<size_t, size_t>> opaque;
  std::vector<Candidate> candidates;
  for (size_t k = 0; k < nodes.size(); ++k) {
    Node* n = nodes[k];
    if (n->kind == Kind::kScalar && (n->Has(Style::kLiteral) || n->Has(Style::kFolded))) {
      size_t indicator = BlockIndicator(text, n->start, n->end);
      opaque.emplace_back(map.LineEnd(indicator), n->end);
      candidates.push_back({indicator + 1, k, false});
    } else if (n->kind == Kind::kScalar || n->kind == Kind::kAlias) {
      if (n->end > n->start) opaque.emplace_back(n->start, n->end);
      candidates.push_back({n->end, k, n->end == n->start});
    } else if (n->Has(Style::kFlow)) {
      candidates.push_back({n->end, k, false});
    }
  }
  std::sort(opaque.begin(), opaque.end());

  std::vector<Comment> comments;
  size_t next_opaque = 0;
  for (size_t i = 0; i < text.size();) {
    while (next_opaque < opaque.size() && opaque[next_opaque].second <= i) ++next_opaque;
    if (next_opaque < opaque.size() && opaque[next_opaque].first <= i) {
      i = opaque[next_opaque].second;
      continue;
    }
    if (text[i] == '#' && (i == map.LineStart(i) || text[i - 1] == ' ' || text[i - 1] == '\t')) {
      size_t line_start = map.LineStart(i);
      size_t line_end = map.LineEnd(i);
      bool own_line = text.substr(line_start, i - line_start).find_first_not_of(" \t") == std::string_view::npos;
      if (!own_line) {
        comments.push_back({i, std::string(base::TrimRight(text.substr(i, line_end - i), " \t"))});
      }
      i = line_end;
      continue;
    }
    ++i;
  }
  if (comments.empty()) return;

  // Latest end first among equal ends, the outer node first.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.end != b.end ? a.end < b.end : a.order > b.order;
  });
  std::vector<std::pair<size_t, size_t>> starts;  // (start, order)
  starts.reserve(nodes.size());
  for (size_t k = 0; k < nodes.size(); ++k) starts.emplace_back(nodes[k]->start, k);
  std::sort(starts.begin(), starts.end());

  for (Comment& c : comments) {
    size_t line_start = map.LineStart(c.at);
    // The node that ends last on the comment's line before it, preferring
    // one that is written over an empty null; else the node the comment
    // introduces ("- # c" above a mapping).
    Node* target = nullptr;
    Node* empty = nullptr;
    auto it = std::upper_bound(candidates.begin(), candidates.end(), c.at,
                               [](size_t at, const Candidate& cand) { return at < cand.end; });
    while (it != candidates.begin()) {
      --it;
      if (it->end < line_start) break;
      if (!it->empty) {
        target = nodes[it->order];
        break;
      }
      if (!empty) empty = nodes[it->order];
    }
    if (!target) target = empty;
    if (!target) {
      auto s = std::lower_bound(starts.begin(), starts.end(), std::make_pair(c.at, size_t{0}));
      if (s != starts.end()) target = nodes[s->second];
    }
    if (!target) continue;
    if (target->comment.empty()) {
      // The blanks between the node's own last byte and the "#".
      size_t gap = c.at;
      while (gap > line_start && gap > target->end && (text[gap - 1] == ' ' || text[gap - 1] == '\t')) --gap;
      if (gap == target->end) target->comment_gap = std::string(text.substr(gap, c.at - gap));
      target->comment = std::move(c.text);
    } else {
      target->comment += " " + c.text;
    }
  }
}

}  // namespace

base::Result<Node> Parse(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    Node empty;
    empty.kind = Kind::kDocument;
    return empty;  // white space only (libyaml refuses a line of tabs)
  }
  SourceMap map(text);
  Parser parser(text);
  Event event;

  Node doc;
  doc.kind = Kind::kDocument;
  bool seen_document = false;
  std::vector<Node*> open;
  std::unordered_set<std::string> anchors;

  auto place = [&](Node& n) {
    n.line = static_cast<int>(event->start_mark.line) + 1;
    n.column = static_cast<int>(event->start_mark.column) + 1;
    n.start = map.ByteOf(event->start_mark.index);
    n.end = std::max(n.start, map.ByteOf(event->end_mark.index));
  };
  auto attach = [&](Node n) -> Node* {
    Node& parent = open.empty() ? doc : *open.back();
    parent.children.push_back(std::move(n));
    return &parent.children.back();
  };
  auto take_anchor = [&](Node& n, const yaml_char_t* anchor) {
    if (!anchor) return;
    n.anchor = std::string(AsView(anchor));
    anchors.insert(n.anchor);
  };
  auto set_tag = [&](Node& n, const yaml_char_t* tag, std::string_view fallback) {
    std::string_view t = AsView(tag);
    if (t.empty()) {
      n.tag = std::string(fallback);
      return;
    }
    n.style = n.style | Style::kTagged;
    n.tag = t == "!" ? std::string(fallback) : ShortTag(t);
  };

  for (bool done = false; !done;) {
    if (!yaml_parser_parse(parser.get(), event.Reset())) {
      event.Clear();
      return base::Fail(ParserError(*parser.get()));
    }
    switch (event->type) {
      case YAML_DOCUMENT_START_EVENT:
        if (seen_document) {
          return base::Fail(base::Errorf("yaml: line %d: the text holds more than one document",
                                         event->start_mark.line + 1));
        }
        seen_document = true;
        place(doc);
        anchors.clear();
        break;
      case YAML_SCALAR_EVENT: {
        const auto& s = event->data.scalar;
        Node n;
        n.kind = Kind::kScalar;
        place(n);
        n.value.assign(reinterpret_cast<const char*>(s.value), s.length);
        switch (s.style) {
          case YAML_SINGLE_QUOTED_SCALAR_STYLE: n.style = Style::kSingleQuoted; break;
          case YAML_DOUBLE_QUOTED_SCALAR_STYLE: n.style = Style::kDoubleQuoted; break;
          case YAML_LITERAL_SCALAR_STYLE: n.style = Style::kLiteral; break;
          case YAML_FOLDED_SCALAR_STYLE: n.style = Style::kFolded; break;
          default: break;
        }
        bool plain = n.style == Style::kNone && AsView(s.tag) != "!";  // "! 12" is a text
        set_tag(n, s.tag, plain ? ResolveTag(n.value) : kStrTag);
        take_anchor(n, s.anchor);
        if (n.Has(Style::kLiteral) || n.Has(Style::kFolded)) n.end = BlockScalarEnd(text, map, n.start, n.end);
        attach(std::move(n));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool seq = event->type == YAML_SEQUENCE_START_EVENT;
        if (open.size() >= static_cast<size_t>(kMaxDepth)) {
          return base::Fail(base::Errorf("yaml: line %d: the text nests deeper than %d levels",
                                         event->start_mark.line + 1, kMaxDepth));
        }
        Node n;
        n.kind = seq ? Kind::kSequence : Kind::kMapping;
        place(n);
        bool flow = seq ? event->data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                        : event->data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        if (flow) n.style = Style::kFlow;
        set_tag(n, seq ? event->data.sequence_start.tag : event->data.mapping_start.tag,
                seq ? kSeqTag : kMapTag);
        take_anchor(n, seq ? event->data.sequence_start.anchor : event->data.mapping_start.anchor);
        open.push_back(attach(std::move(n)));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Node* n = open.back();
        open.pop_back();
        if (n->Has(Style::kFlow)) {
          n->end = std::max(n->start, map.ByteOf(event->end_mark.index));
        } else {
          n->end = n->children.empty() ? n->start : std::max(n->start, n->children.back().end);
        }
        break;
      }
      case YAML_ALIAS_EVENT: {
        Node n;
        n.kind = Kind::kAlias;
        place(n);
        n.value = std::string(AsView(event->data.alias.anchor));
        if (!anchors.contains(n.value)) {
          return base::Fail(base::Errorf("yaml: line %d: unknown anchor %q referenced", n.line, n.value));
        }
        attach(std::move(n));
        break;
      }
      case YAML_DOCUMENT_END_EVENT:
        doc.end = doc.children.empty() ? doc.start : std::max(doc.start, doc.children.back().end);
        break;
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      default:
        break;
    }
  }
  AttachComments(doc, text, map);
  return doc;
}

base::Result<std::string> DecodeText(std::string_view text) {
  QUORL_ASSIGN_OR_RETURN(Node doc, Parse(text));
  if (doc.children.empty()) return std::string();
  Node& top = doc.children[0];
  if (top.kind != Kind::kScalar) {
    return base::Fail(base::Errorf("yaml: line %d: the text holds a %s, not a scalar", top.line,
                                   top.kind == Kind::kAlias      ? "alias"
                                   : top.kind == Kind::kSequence ? "list"
                                                                 : "mapping"));
  }
  return std::move(top.value);
}

}  // namespace quorl::shared::note::yaml
