// Writing node trees and values as block YAML with two-space steps.
//
// libyaml's own emitter writes lists flush with their key and drops
// comments, so the writer is ours. Every scalar is spelled so that it reads
// back as the same text with the same tag: plain only where the plain text
// resolves to the node's tag, quoted otherwise, the tag written out where no
// spelling implies it.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::yaml {
namespace {

constexpr size_t kMaxSimpleKey = 1000;  // libyaml looks 1024 characters ahead for ":"

bool IsPrintable(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0x7E) || r == 0x85 ||
         (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

bool IsBreak(char32_t r) { return r == '\n' || r == '\r' || r == 0x85 || r == 0x2028 || r == 0x2029; }

// Characters that may stand in a single-line plain or single-quoted scalar.
bool IsInlineSafe(char32_t r) { return IsPrintable(r) && !IsBreak(r) && r != '\t'; }

// Words that older YAML readers take for booleans; quoted for their sake.
bool IsOldBool(std::string_view s) {
  static constexpr std::string_view kWords[] = {"yes", "Yes", "YES", "no", "No", "NO",
                                                "on", "On", "ON", "off", "Off", "OFF"};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  return false;
}

bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// Whether s, written without quotes, scans as one plain scalar with text s.
bool PlainAllowed(std::string_view s, bool flow) {
  if (s.empty()) return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  char first = s[0];
  if (first == '-' || first == '?' || first == ':') {
    if (flow && first != '-') return false;
    if (s.size() < 2 || s[1] == ' ' || (flow && IsFlowIndicator(s[1]))) return false;
  } else if (std::string_view(",[]{}#&*!|>'\"%@`").find(first) != std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune d = base::DecodeRune(s, i);
    if (!d.valid || !IsInlineSafe(d.rune)) return false;
    char c = s[i];
    if (c == ':') {
      if (flow || i + 1 == s.size() || s[i + 1] == ' ') return false;
    } else if (c == '#') {
      if (i > 0 && s[i - 1] == ' ') return false;
    } else if (flow && IsFlowIndicator(c)) {
      return false;
    }
    i += d.size;
  }
  return true;
}

bool SingleQuotedAllowed(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune d = base::DecodeRune(s, i);
    if (!d.valid || !IsInlineSafe(d.rune)) return false;
    i += d.size;
  }
  return true;
}

std::string SingleQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune d = base::DecodeRune(s, i);
    char32_t r = d.rune;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case 0x7: out += "\\a"; break;
      case 0x8: out += "\\b"; break;
      case 0x9: out += "\\t"; break;
      case 0xA: out += "\\n"; break;
      case 0xB: out += "\\v"; break;
      case 0xC: out += "\\f"; break;
      case 0xD: out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (IsPrintable(r)) {
          out.append(s.substr(i, d.size));
        } else {
          char buf[16];
          const char* form = r <= 0xFF ? "\\x%02X" : r <= 0xFFFF ? "\\u%04X" : "\\U%08X";
          std::snprintf(buf, sizeof buf, form, static_cast<unsigned>(r));
          out += buf;
        }
    }
    i += d.size;
  }
  out += '"';
  return out;
}

std::string Spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A literal or folded block scalar: the header ("|-", ">2") and the content
// lines at column indent, each ending with a line feed. Nothing when the text
// has characters a block scalar cannot hold.
std::optional<std::pair<std::string, std::string>> BlockScalar(std::string_view text, bool folded, int indent) {
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune d = base::DecodeRune(text, i);
    if (!d.valid || !IsPrintable(d.rune) || (IsBreak(d.rune) && d.rune != '\n')) return std::nullopt;
    i += d.size;
  }
  size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
  std::string_view body = text.substr(0, text.size() - trailing);
  if (body.empty()) return std::nullopt;
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t nl = body.find('\n', start);
    lines.push_back(body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (folded) {
    // Folding joins lines with spaces; lines that begin with white space, and
    // breaks before the first line, are kept as written and are not handled.
    if (lines[0].empty()) return std::nullopt;
    for (std::string_view l : lines) {
      if (!l.empty() && (l[0] == ' ' || l[0] == '\t')) return std::nullopt;
    }
  }
  std::string header(folded ? ">" : "|");
  for (std::string_view l : lines) {
    if (l.empty()) continue;
    if (l[0] == ' ' || l[0] == '\t') header += '2';
    break;
  }
  header += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
  std::string content;
  std::string pad = Spaces(indent);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].empty()) {
      content += '\n';
      continue;
    }
    // Folding turns a single break into a blank; an empty line keeps it.
    if (folded && k > 0) content += '\n';
    content += pad;
    content += lines[k];
    content += '\n';
  }
  for (size_t k = 1; k < trailing; ++k) content += '\n';
  return std::make_pair(std::move(header), std::move(content));
}

// Whether the block scalar reads back as text. The indentation indicator is
// relative, so writing it as the top node shows how it reads anywhere.
bool ReadsBack(std::string_view text, bool folded) {
  auto spelled = BlockScalar(text, folded, 2);
  if (!spelled) return false;
  auto doc = Parse(spelled->first + "\n" + spelled->second);
  return doc && doc->children.size() == 1 && doc->children[0].kind == Kind::kScalar &&
         doc->children[0].value == text;
}

bool IsAnchorName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A tag's characters as the reader takes them back: letters, digits and
// the URI marks it accepts stay, every other byte is escaped ("%22"), which
// the reader turns back into the byte. in_brackets: the marks "," "[" "]"
// may stand as they are ("!<...>").
std::string TagChars(std::string_view s, bool in_brackets) {
  static constexpr std::string_view kMarks = "-_;/?:@&=+$.~*'()";
  std::string out;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool letter = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || kMarks.find(c) != std::string_view::npos ||
        (in_brackets && (c == ',' || c == '[' || c == ']'))) {
      out += c;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  }
  return out;
}

base::Result<std::string> TagText(std::string_view tag) {
  if (tag.empty() || tag == "!" || !base::IsValidUTF8(tag)) {
    return base::Fail(base::Errorf("yaml: cannot write the tag %q", tag));
  }
  // "!!x" stands for "tag:yaml.org,2002:x" and "!x" for the local tag "!x".
  if (tag.starts_with("!!") && tag.size() > 2) return "!!" + TagChars(tag.substr(2), false);
  if (tag.starts_with("!!")) return "!<tag:yaml.org,2002:>";
  if (tag.starts_with("!")) return "!" + TagChars(tag.substr(1), false);
  return "!<" + TagChars(tag, true) + ">";
}

std::string CommentText(std::string_view c) {
  std::string out;
  c = base::TrimLeft(c, " \t");
  if (c.empty()) return out;
  if (c[0] != '#') out = "# ";
  for (size_t i = 0; i < c.size();) {
    base::DecodedRune d = base::DecodeRune(c, i);
    // A comment is one line: breaks and other unprintable characters become blanks.
    if (!d.valid || IsBreak(d.rune) || (!IsPrintable(d.rune))) {
      out += ' ';
    } else {
      out.append(c.substr(i, d.size));
    }
    i += d.size;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

enum class Place { kRoot, kMapValue, kSeqItem };

struct Spelled {
  std::string head;  // the scalar on its line, properties included
  std::string body;  // a block scalar's content lines
};

base::Error TooDeep() { return base::Errorf("yaml: the value nests deeper than %d levels", kMaxDepth); }

class Writer {
 public:
  base::Result<std::string> Run(const Node& n) {
    if (n.kind == Kind::kDocument) {
      if (n.children.empty()) return std::string();
      QUORL_RETURN_IF_ERROR(Block(n.children[0], 0, Place::kRoot, "", 0));
    } else {
      QUORL_RETURN_IF_ERROR(Block(n, 0, Place::kRoot, "", 0));
    }
    return std::move(out_);
  }

 private:
  // gap: the blanks the node's own comment was written after, for a line
  // that carries no other comment.
  void WriteComment(std::string_view a, std::string_view b, std::string_view gap = {}) {
    std::string first = CommentText(a), second = CommentText(b);
    if (first.empty() && second.empty()) return;
    const bool own_gap = first.empty() && !gap.empty() && gap.find_first_not_of(" \t") == std::string_view::npos;
    out_ += own_gap ? std::string(gap) : std::string(" ");
    out_ += first;
    if (!first.empty() && !second.empty()) out_ += ' ';
    out_ += second;
  }

  // "&a" and, when wanted, the tag, each followed by a blank.
  base::Result<std::string> Properties(const Node& n, bool with_tag) {
    std::string out;
    if (!n.anchor.empty()) {
      if (!IsAnchorName(n.anchor)) return base::Fail(base::Errorf("yaml: cannot write the anchor %q", n.anchor));
      out += "&" + n.anchor + " ";
    }
    if (with_tag) {
      QUORL_ASSIGN_OR_RETURN(std::string t, TagText(n.tag));
      out += t + " ";
    }
    return out;
  }

  // A scalar's spelling. allow_empty: the place may hold nothing at all
  // (a block mapping value or sequence item, a flow mapping value).
  base::Result<Spelled> Scalar(const Node& n, bool flow, bool key, bool allow_empty, int indent) {
    const std::string& text = n.value;
    std::string_view tag = n.tag.empty() ? kStrTag : std::string_view(n.tag);
    if (!base::IsValidUTF8(text)) {
      return base::Fail(base::Errorf("yaml: cannot write %q: it is not valid UTF-8", text));
    }
    bool tagged = n.Has(Style::kTagged);
    if (!tagged && tag == kNullTag && text.empty() && allow_empty) {
      QUORL_ASSIGN_OR_RETURN(std::string props, Properties(n, false));
      while (!props.empty() && props.back() == ' ') props.pop_back();
      return Spelled{props, ""};
    }

    Spelled s;
    std::string_view implied = kStrTag;
    bool block = !flow && !key;
    if (block && (n.Has(Style::kLiteral) || n.Has(Style::kFolded))) {
      bool folded = !n.Has(Style::kLiteral);
      if (ReadsBack(text, folded)) {
        auto spelled = BlockScalar(text, folded, indent);
        s.head = std::move(spelled->first);
        s.body = std::move(spelled->second);
      }
    }
    if (s.head.empty() && n.Has(Style::kSingleQuoted) && SingleQuotedAllowed(text)) {
      s.head = SingleQuoted(text);
    }
    if (s.head.empty() && n.Has(Style::kDoubleQuoted)) s.head = DoubleQuoted(text);
    // Otherwise, or when the asked style cannot say the text: a text of
    // several lines reads best as a literal block.
    if (s.head.empty() && block && tag == kStrTag && text.find('\n') != std::string::npos &&
        ReadsBack(text, false)) {
      auto spelled = BlockScalar(text, false, indent);
      s.head = std::move(spelled->first);
      s.body = std::move(spelled->second);
    }
    if (s.head.empty() && PlainAllowed(text, flow) && (tagged || ResolveTag(text) == tag) &&
        !(tag == kStrTag && IsOldBool(text))) {
      s.head = text;
      implied = ResolveTag(text);
    }
    if (s.head.empty()) s.head = DoubleQuoted(text);

    QUORL_ASSIGN_OR_RETURN(std::string props, Properties(n, tagged || implied != tag));
    s.head = props + s.head;
    return s;
  }

  // The one-line spelling of a node inside a flow collection (or of a flow
  // or empty collection anywhere).
  base::Result<std::string> Flow(const Node& n, bool key, int depth) {
    if (depth > kMaxDepth) return base::Fail(TooDeep());
    switch (n.kind) {
      case Kind::kAlias:
        if (!IsAnchorName(n.value)) return base::Fail(base::Errorf("yaml: cannot write the alias %q", n.value));
        return "*" + n.value;
      case Kind::kScalar: {
        QUORL_ASSIGN_OR_RETURN(Spelled s, Scalar(n, true, key, false, 0));
        return std::move(s.head);
      }
      case Kind::kDocument:
        return base::Fail(base::NewError("yaml: cannot write a document inside a document"));
      case Kind::kSequence:
      case Kind::kMapping:
        break;
    }
    QUORL_ASSIGN_OR_RETURN(std::string out, Properties(n, n.Has(Style::kTagged)));
    if (n.kind == Kind::kSequence) {
      out += '[';
      for (size_t i = 0; i < n.children.size(); ++i) {
        if (i) out += ", ";
        QUORL_ASSIGN_OR_RETURN(std::string item, Flow(n.children[i], false, depth + 1));
        out += item;
      }
      out += ']';
      return out;
    }
    out += '{';
    for (size_t i = 0; i < n.children.size(); i += 2) {
      if (i) out += ", ";
      const Node& k = n.children[i];
      if (k.kind == Kind::kSequence || k.kind == Kind::kMapping) out += "? ";
      QUORL_ASSIGN_OR_RETURN(std::string key_text, Flow(k, true, depth + 1));
      out += key_text;
      if (k.kind == Kind::kAlias) out += ' ';
      out += ':';
      if (i + 1 < n.children.size()) {
        const Node& v = n.children[i + 1];
        std::string value;
        if (v.kind == Kind::kScalar) {
          QUORL_ASSIGN_OR_RETURN(Spelled s, Scalar(v, true, false, true, 0));
          value = std::move(s.head);
        } else {
          QUORL_ASSIGN_OR_RETURN(value, Flow(v, false, depth + 1));
        }
        out += ' ';
        out += value;
      } else {
        out += ' ';
      }
    }
    out += '}';
    return out;
  }

  // Writes n at the current place. For kMapValue the line so far ends with
  // "key:", for kSeqItem with "-"; col is the column of n's own entries or
  // items when it is a block collection, and of a block scalar's lines.
  // carried is the key's comment, written on the same line as n's own.
  base::Result<void> Block(const Node& n, int col, Place place, std::string_view carried, int depth) {
    if (depth > kMaxDepth) return base::Fail(TooDeep());
    bool collection = n.kind == Kind::kSequence || n.kind == Kind::kMapping;
    bool block_collection = collection && !n.Has(Style::kFlow) && !n.children.empty();
    if (!block_collection) {
      Spelled s;
      if (n.kind == Kind::kScalar) {
        QUORL_ASSIGN_OR_RETURN(s, Scalar(n, false, false, place != Place::kRoot, place == Place::kRoot ? 2 : col));
      } else {
        QUORL_ASSIGN_OR_RETURN(s.head, Flow(n, false, depth));
      }
      if (place != Place::kRoot && !s.head.empty()) out_ += ' ';
      out_ += s.head;
      WriteComment(carried, n.comment, n.comment_gap);
      out_ += '\n';
      out_ += s.body;
      return base::Ok();
    }

    QUORL_ASSIGN_OR_RETURN(std::string props, Properties(n, n.Has(Style::kTagged)));
    while (!props.empty() && props.back() == ' ') props.pop_back();
    bool has_comment = !CommentText(carried).empty() || !CommentText(n.comment).empty();
    // "- a: 1" and "- - a": the first entry shares the dash's line.
    bool inline_first = place == Place::kSeqItem && props.empty() && !has_comment;
    if (inline_first) {
      out_ += ' ';
    } else if (place == Place::kRoot) {
      if (!props.empty() || has_comment) {
        out_ += props.empty() ? "---" : props;
        WriteComment(carried, n.comment);
        out_ += '\n';
      }
    } else {
      if (!props.empty()) out_ += ' ' + props;
      WriteComment(carried, n.comment);
      out_ += '\n';
    }

    if (n.kind == Kind::kSequence) {
      for (size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0 || !inline_first) out_ += Spaces(col);
        out_ += '-';
        QUORL_RETURN_IF_ERROR(Block(n.children[i], col + 2, Place::kSeqItem, "", depth + 1));
      }
      return base::Ok();
    }
    static const Node kEmptyNull = Node::Scalar("", kNullTag);
    for (size_t i = 0; i < n.children.size(); i += 2) {
      if (i > 0 || !inline_first) out_ += Spaces(col);
      const Node& k = n.children[i];
      const Node& v = i + 1 < n.children.size() ? n.children[i + 1] : kEmptyNull;
      std::string key_text;
      bool simple = false;
      if (k.kind == Kind::kScalar) {
        QUORL_ASSIGN_OR_RETURN(Spelled s, Scalar(k, false, true, false, 0));
        key_text = std::move(s.head);
        simple = key_text.size() <= kMaxSimpleKey;
      } else if (k.kind == Kind::kAlias) {
        QUORL_ASSIGN_OR_RETURN(key_text, Flow(k, true, depth + 1));
        simple = true;
      }
      if (simple) {
        out_ += key_text;
        if (k.kind == Kind::kAlias) out_ += ' ';
        out_ += ':';
        QUORL_RETURN_IF_ERROR(Block(v, col + 2, Place::kMapValue, k.comment, depth + 1));
      } else {
        // A collection or a very long text as key: "? key" then ": value".
        out_ += '?';
        QUORL_RETURN_IF_ERROR(Block(k, col + 2, Place::kSeqItem, "", depth + 1));
        out_ += Spaces(col) + ":";
        QUORL_RETURN_IF_ERROR(Block(v, col + 2, Place::kMapValue, "", depth + 1));
      }
    }
    return base::Ok();
  }

  std::string out_;
};

std::string FloatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::string s = base::FormatFloat(d);
  // "3" would read back as an integer.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

base::Result<Node> ToNode(const Value& value) {
  struct Local {
    static base::Result<Node> Convert(const Value& v, int depth) {
      if (depth > kMaxDepth) return base::Fail(TooDeep());
      switch (v.kind()) {
        case Value::Kind::kNull:
          return Node::Scalar("null", kNullTag);
        case Value::Kind::kBool:
          return Node::Scalar(v.bool_value() ? "true" : "false", kBoolTag);
        case Value::Kind::kInt:
          return Node::Scalar(v.literal().empty() ? std::to_string(v.int_value()) : std::string(v.literal()), kIntTag);
        case Value::Kind::kFloat:
          return Node::Scalar(v.literal().empty() ? FloatText(v.float_value()) : std::string(v.literal()), kFloatTag);
        case Value::Kind::kString:
          return Node::Scalar(v.string_value(), kStrTag);
        case Value::Kind::kList: {
          Node n = Node::Sequence();
          n.children.reserve(v.items().size());
          for (const Value& item : v.items()) {
            QUORL_ASSIGN_OR_RETURN(Node child, Convert(item, depth + 1));
            n.children.push_back(std::move(child));
          }
          return n;
        }
        case Value::Kind::kMap: {
          Node n = Node::Mapping();
          n.children.reserve(v.members().size() * 2);
          for (const Value::Member& m : v.members()) {
            n.children.push_back(Node::Scalar(m.first, kStrTag));
            QUORL_ASSIGN_OR_RETURN(Node child, Convert(m.second, depth + 1));
            n.children.push_back(std::move(child));
          }
          return n;
        }
      }
      return Node();
    }
  };
  return Local::Convert(value, 0);
}

base::Result<std::string> EncodeNode(const Node& node) { return Writer().Run(node); }

base::Result<std::string> Encode(const Value& value) {
  QUORL_ASSIGN_OR_RETURN(Node node, ToNode(value));
  return EncodeNode(node);
}

}  // namespace quorl::shared::note::yaml
