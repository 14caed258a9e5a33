/*
 * Edits a note's bytes in place, changing only the lines of one frontmatter key or the part of the
 * body asked for. Open cuts the bytes into byte order mark, opening line, frontmatter, closing
 * line and body, and Bytes joins them again. Key changes pass through Set to Commit, which rereads
 * the new frontmatter and rolls back when anything but that key changed. ReadMapping caches the
 * parsed tree, so whatever alters front_ must drop parsed_. A document with unclosed frontmatter
 * can be opened, but the body and key setters refuse it.
 */
#include "shared/note/edit/document.h"

#include <time.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/edit/internal.h"
#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::edit {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "---" followed by nothing but carriage returns.
bool IsDelimiterLine(std::string_view line) {
  // "\r" is allowed so that "---\r" from a CRLF file counts; "----" and "--- x" do not.
  return line.starts_with("---") && line.find_first_not_of('\r', 3) == std::string_view::npos;
}

bool EndsWithBreak(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '\n' || s.back() == '\r') return true;
  return s.ends_with("\xC2\x85") || s.ends_with("\xE2\x80\xA8") || s.ends_with("\xE2\x80\xA9");
}

// The text of a scalar (its value), trimmed; empty for collections.
std::string_view TextOf(const yaml::Node& node) {
  if (!node.IsScalar()) return {};
  return base::TrimSpace(node.value);
}

// Looks at every depth, because an alias deep in one value can refer to an anchor in another.
bool HasAnchorOrAlias(const yaml::Node& node) {
  if (!node.anchor.empty() || node.kind == yaml::Kind::kAlias) return true;
  return std::ranges::any_of(node.children, HasAnchorOrAlias);
}

// The key node and value node of the first key with this text.
// "YYYY-MM-DD", the day form of a YAML timestamp.
bool IsDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::pair<const yaml::Node*, const yaml::Node*> FindPair(const yaml::Node* mapping, std::string_view key) {
  // A null mapping is allowed and finds nothing, so callers can pass on what ReadMapping or
  // WritableMapping returned without a test.
  if (mapping == nullptr || !mapping->IsMapping()) return {nullptr, nullptr};
  const auto& c = mapping->children;
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i].IsScalar() && c[i].value == key) return {&c[i], &c[i + 1]};
  }
  return {nullptr, nullptr};
}

// Each non-blank line of text prefixed with indent.
std::string IndentLines(std::string_view text, std::string_view indent) {
  if (indent.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + indent.size() * 4);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    // Blank lines stay as they are, so no line of mere indentation arises: with two blanks,
    // "a:\n\n- b" gets its indent on the first and third line.
    if (!internal::IsBlankLine(line)) out.append(indent);
    out.append(line);
    start = end;
  }
  return out;
}

}  // namespace

// Opening and reading out.

base::Result<Document> Document::Open(std::string_view bytes) {
  Document doc;
  doc.eol_ = internal::LineEnding(bytes);
  std::string_view s = bytes;
  if (s.starts_with(kByteOrderMark)) {
    // Set aside so that the test for "---" sees the start of the first line; Bytes puts it back.
    doc.bom_ = kByteOrderMark;
    s.remove_prefix(kByteOrderMark.size());
  }
  const size_t first_end = s.find('\n');
  if (first_end == std::string_view::npos || !IsDelimiterLine(s.substr(0, first_end))) {
    doc.body_ = s;
    return doc;
  }
  // Only line feeds end lines in the search for the closing delimiter.
  for (size_t start = first_end + 1; start <= s.size();) {
    const size_t end = s.find('\n', start);
    const size_t line_end = end == std::string_view::npos ? s.size() : end;
    if (IsDelimiterLine(s.substr(start, line_end - start))) {
      const size_t after = end == std::string_view::npos ? s.size() : end + 1;
      // For "---\nid: x\n---\nHi" first_end is 3, start 10 and after 14: front_ is the 6 bytes
      // "id: x\n", close_ is "---\n" and body_ is "Hi".
      doc.open_ = s.substr(0, first_end + 1);
      doc.front_ = s.substr(first_end + 1, start - first_end - 1);
      doc.close_ = s.substr(start, after - start);
      doc.body_ = s.substr(after);
      // Parses now, so that unreadable frontmatter fails Open and not a later edit.
      QUORL_RETURN_IF_ERROR(doc.ReadMapping());
      return doc;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // With no closing line, all the text, the opening "---" included, goes to body_, and the flag
  // makes the writers refuse.
  doc.body_ = s;
  doc.unterminated_ = true;
  return doc;
}

// Takes the bytes as body even when they begin with "---". As open_ is empty, the first key set
// creates a block in front of them.
Document Document::OpenBody(std::string_view body) {
  Document doc;
  doc.eol_ = internal::LineEnding(body);
  doc.body_ = body;
  return doc;
}

std::string Document::Bytes() const {
  std::string out;
  out.reserve(bom_.size() + open_.size() + front_.size() + close_.size() + body_.size());
  out.append(bom_).append(open_).append(front_).append(close_).append(body_);
  return out;
}

std::string Create(std::string_view id, std::string_view body) {
  std::string out = "---\nid: ";
  out.append(id).append("\n---\n").append(body);
  if (!body.empty() && body.back() != '\n') out.push_back('\n');
  return out;
}

// The body.

base::Result<void> Document::SetBody(std::string_view text) {
  // body_ holds the unclosed frontmatter here, so replacing it would lose those lines.
  if (unterminated_) return base::Fail(ErrUnterminatedFrontmatter());
  std::string normal = Normalize(text);
  // Added before the conversion, so that it too becomes eol_. An empty body stays empty.
  if (!normal.empty() && normal.back() != '\n') normal.push_back('\n');
  body_ = internal::ToLineEnding(normal, eol_);
  return base::Ok();
}

base::Result<void> Document::SpliceBody(int64_t start, int64_t end, std::string_view text) {
  if (unterminated_) return base::Fail(ErrUnterminatedFrontmatter());
  const int64_t size = static_cast<int64_t>(body_.size());
  // Offsets are bytes of body_ as it stands, with its own line endings. On 10 bytes, 10:10 appends
  // and 10:11 is refused.
  if (start < 0 || end < start || end > size) {
    return base::Fail(base::Errorf("splice %d:%d is outside a body of %d bytes", start, end, size));
  }
  body_.replace(start, end - start, internal::ToLineEnding(Normalize(text), eol_));
  return base::Ok();
}

// Reading the frontmatter.

base::Result<const yaml::Node*> Document::ReadMapping() const {
  // The result points into the cached tree and lasts only as long as that tree is held. Null means
  // there is no mapping, which is not an error.
  if (!parsed_) {
    if (base::TrimSpace(front_).empty()) return nullptr;
    auto tree = yaml::Parse(front_);
    if (!tree) return base::Fail(base::Errorf("%w: %s", ErrUnreadableFrontmatter(), tree.error().Message()));
    if (!tree->children.empty()) {
      const yaml::Node& top = tree->children[0];
      if (!top.IsMapping()) return base::Fail(base::Errorf("%w: it is not a mapping", ErrUnreadableFrontmatter()));
      std::unordered_set<std::string_view> keys;
      for (size_t i = 0; i < top.children.size(); i += 2) {
        const std::string& key = top.children[i].value;
        // FindPair and KeySpan stop at the first match, so the second of two equal keys would go
        // unseen.
        if (!keys.insert(key).second) {
          return base::Fail(base::Errorf("%w: %s is written twice", ErrUnreadableFrontmatter(), key));
        }
      }
    }
    parsed_ = std::make_shared<const yaml::Node>(std::move(*tree));
  }
  if (parsed_->children.empty()) return nullptr;
  return &parsed_->children[0];
}

base::Result<const yaml::Node*> Document::WritableMapping() const {
  if (unterminated_) return base::Fail(ErrUnterminatedFrontmatter());
  QUORL_ASSIGN_OR_RETURN(const yaml::Node* mapping, ReadMapping());
  if (mapping == nullptr) return nullptr;
  // Edits replace whole lines, so a rewrite could drop an anchor that an alias elsewhere needs.
  if (HasAnchorOrAlias(*mapping)) return base::Fail(ErrFrontmatterAnchor());
  // Tests the top mapping only: in "{a: 1, b: 2}" the keys share a line and cannot be cut apart by
  // lines, while a flow value under a block key is allowed.
  if (mapping->Has(yaml::Style::kFlow)) return base::Fail(ErrFlowFrontmatter());
  return mapping;
}

std::optional<std::string> Document::Identifier() const {
  auto mapping = ReadMapping();
  if (!mapping) return std::nullopt;
  const yaml::Node* value = FindPair(*mapping, "id").second;
  if (value == nullptr) return std::nullopt;
  // A present but blank or non-scalar id gives "", where Title gives none.
  return std::string(TextOf(*value));
}

std::optional<std::string> Document::Title() const {
  auto mapping = ReadMapping();
  if (!mapping) return std::nullopt;
  const yaml::Node* value = FindPair(*mapping, "title").second;
  if (value == nullptr || TextOf(*value).empty()) return std::nullopt;
  return std::string(TextOf(*value));
}

std::optional<std::vector<std::string>> Document::List(std::string_view key) const {
  auto mapping = ReadMapping();
  if (!mapping) return std::nullopt;
  const yaml::Node* value = FindPair(*mapping, key).second;
  if (value == nullptr || !value->IsSequence()) return std::nullopt;
  std::vector<std::string> texts;
  for (const yaml::Node& item : value->children) {
    if (item.IsScalar() && item.tag == yaml::kStrTag) texts.push_back(item.value);
  }
  return texts;
}

std::optional<std::vector<std::string>> Document::EntryNames(std::string_view key) const {
  auto mapping = ReadMapping();
  if (!mapping) return std::nullopt;
  const yaml::Node* value = FindPair(*mapping, key).second;
  // An absent key and a bare "key:" both count as an empty mapping; "key: null" has a text and
  // gives none.
  if (value == nullptr || (value->IsScalar() && value->tag == yaml::kNullTag && value->value.empty())) {
    return std::vector<std::string>{};
  }
  if (!value->IsMapping()) return std::nullopt;
  std::vector<std::string> names;
  for (size_t i = 0; i < value->children.size(); i += 2) names.push_back(value->children[i].value);
  return names;
}

// Changing keys.

base::Result<void> Document::SetTitle(std::string_view text) {
  QUORL_ASSIGN_OR_RETURN(yaml::Node value, yaml::ToNode(yaml::Value::String(std::string(text))));
  return Put("title", std::move(value));
}

base::Result<void> Document::SetIdentifier(std::string_view text) {
  // The string tag matters for an id such as "123": Commit compares tags and refuses a value that
  // reads back as a number.
  return Put("id", yaml::Node::Scalar(std::string(text), yaml::kStrTag));
}

base::Result<void> Document::SetValue(std::string_view key, const yaml::Value& value) {
  // A day given as text for a new key or over a plain date is written as a
  // plain date: JSON has no dates, and quoting it would make a date property
  // a text one. Over a quoted text it stays quoted text.
  if (value.is_string() && IsDay(value.string_value())) {
    const yaml::Node* present = nullptr;
    // A failed read is passed over here because Put reads again and reports it.
    if (auto mapping = ReadMapping(); mapping) present = FindPair(*mapping, key).second;
    if (present == nullptr || (present->IsScalar() && present->tag == yaml::kTimestampTag)) {
      return Put(key, yaml::Node::Scalar(value.string_value(), yaml::kTimestampTag));
    }
  }
  QUORL_ASSIGN_OR_RETURN(yaml::Node node, yaml::ToNode(value));
  return Put(key, std::move(node));
}

base::Result<void> Document::SetScalar(std::string_view key, std::string_view text) {
  // Empty text removes the key, unlike SetValue, which writes the empty text.
  if (text.empty()) return Remove(key);
  QUORL_ASSIGN_OR_RETURN(yaml::Node node, yaml::ToNode(yaml::Value::String(std::string(text))));
  return Put(key, std::move(node));
}

base::Result<void> Document::SetDay(std::string_view key, base::Time when) {
  const time_t seconds = static_cast<time_t>(when.UnixSeconds());
  struct tm local{};
  // The day is the one in the local time zone. tm_year counts from 1900 and tm_mon from 0, so 124,
  // 2 and 5 print "2024-03-05".
  localtime_r(&seconds, &local);
  const std::string day = base::Sprintf("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return Put(key, yaml::Node::Scalar(day, yaml::kTimestampTag));
}

base::Result<void> Document::SetList(std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) return Remove(key);
  const yaml::Node* present = nullptr;
  if (auto mapping = ReadMapping(); mapping) present = FindPair(*mapping, key).second;
  std::vector<yaml::Node> nodes;
  nodes.reserve(items.size());
  for (const std::string& text : items) {
    // An item keeps the quotes it was written with.
    yaml::Style style = yaml::Style::kNone;
    if (present != nullptr && present->IsSequence()) {
      for (const yaml::Node& old : present->children) {
        if (old.IsScalar() && old.value == text) {
          style = old.style & ~yaml::Style::kFlow;
          break;
        }
      }
    }
    nodes.push_back(yaml::Node::Scalar(text, yaml::kStrTag, style));
  }
  return Put(key, yaml::Node::Sequence(std::move(nodes)));
}

base::Result<void> Document::SetMapping(std::string_view key, const std::vector<Entry>& entries) {
  if (entries.empty()) return Remove(key);
  QUORL_ASSIGN_OR_RETURN(const yaml::Node* mapping, WritableMapping());
  const yaml::Node* present = FindPair(mapping, key).second;
  // A value that is no mapping has no entries to keep, so it is replaced whole.
  if (present != nullptr && !present->IsMapping()) present = nullptr;
  std::vector<yaml::Node> children;
  for (const Entry& entry : entries) {
    const auto [old_key, old_value] = FindPair(present, entry.Key);
    yaml::Node key_node = yaml::Node::Scalar(entry.Key);
    if (old_key != nullptr) key_node.comment = old_key->comment;
    if (entry.IsVerbatim) {
      // Verbatim means copying the value already there; with none there, the entry is dropped.
      if (old_value == nullptr) continue;
      children.push_back(std::move(key_node));
      children.push_back(*old_value);
      continue;
    }
    QUORL_ASSIGN_OR_RETURN(yaml::Node value, yaml::ToNode(entry.Value));
    if (old_value != nullptr) {
      value.comment = old_value->comment;
      value.comment_gap = old_value->comment_gap;
    }
    children.push_back(std::move(key_node));
    children.push_back(std::move(value));
  }
  if (children.empty()) return Remove(key);
  return Put(key, yaml::Node::Mapping(std::move(children)));
}

// Empty text takes the key's lines out; for an absent key Set ends in AppendKey, which returns
// without a change.
base::Result<void> Document::Remove(std::string_view key) { return Set(key, "", Intent{false, nullptr}); }

base::Result<void> Document::Put(std::string_view key, yaml::Node value) {
  QUORL_ASSIGN_OR_RETURN(const yaml::Node* mapping, WritableMapping());
  yaml::Node key_node = yaml::Node::Scalar(std::string(key));
  if (const auto [old_key, old_value] = FindPair(mapping, key); old_key != nullptr) {
    // The old lines are replaced whole, so their comments must move to the new pair or be lost. A
    // comment that value already carries wins.
    key_node.comment = old_key->comment;
    if (value.comment.empty()) {
      value.comment = old_value->comment;
      value.comment_gap = old_value->comment_gap;
    }
  }
  const yaml::Node pair = yaml::Node::Mapping({std::move(key_node), std::move(value)});
  QUORL_ASSIGN_OR_RETURN(std::string text, yaml::EncodeNode(pair));
  // The intent points into pair, which therefore has to outlive the call.
  return Set(key, internal::ToLineEnding(text, eol_), Intent{true, &pair.children[1]});
}

base::Result<void> Document::Set(std::string_view key, std::string_view text, Intent intent) {
  QUORL_ASSIGN_OR_RETURN(const yaml::Node* mapping, WritableMapping());
  std::string indent;
  if (mapping != nullptr && !mapping->children.empty()) {
    const std::vector<size_t> lines = internal::LineOffsets(front_);
    // New lines take the indent of the first key, because keys of one block mapping must stand at
    // the same depth. Line numbers count from 1, hence the - 1 below.
    const int64_t first = mapping->children[0].line;
    if (first >= 1 && first <= internal::LineCount(lines)) {
      indent = internal::LeadingBlanks(std::string_view(front_).substr(lines[first - 1]));
    }
  }
  const std::string indented = IndentLines(text, indent);
  if (mapping != nullptr) {
    if (const auto span = KeySpan(*mapping, key)) {
      std::string front = front_.substr(0, span->start);
      front.append(indented).append(std::string_view(front_).substr(span->end));
      return Commit(std::move(front), key, intent);
    }
  }
  return AppendKey(key, indented, intent);
}

base::Result<void> Document::AppendKey(std::string_view key, std::string_view text, Intent intent) {
  if (text.empty()) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(const yaml::Node* before, ReadMapping());
  // An empty block, two "---" lines, has open_ set and is reused.
  const bool had_no_block = before == nullptr && open_.empty();
  std::string front = front_;
  if (!front.empty() && !EndsWithBreak(front)) front.append(eol_);
  front.append(text);
  // Runs before the delimiters are added, so a refused change leaves a note without frontmatter as
  // it was.
  QUORL_RETURN_IF_ERROR(Commit(std::move(front), key, intent));
  if (had_no_block) {
    // The new block stands right after the byte order mark, before the body.
    open_ = std::string("---").append(eol_);
    close_ = open_;
  }
  return base::Ok();
}

base::Result<void> Document::Commit(std::string front, std::string_view key, Intent intent) {
  QUORL_ASSIGN_OR_RETURN(const yaml::Node* before, ReadMapping());
  const std::shared_ptr<const yaml::Node> keep = parsed_;  // before points into it
  std::string old_front = std::exchange(front_, std::move(front));
  // Without the reset ReadMapping would hand back the old tree, and the new text would never be
  // checked.
  parsed_.reset();
  base::Error err;
  if (auto after = ReadMapping(); !after) {
    err = after.error();
  } else {
    // Lines that read but mean something else (a key that landed inside
    // another value, a value that swallowed the next key) are refused too.
    const yaml::Node* value = *after == nullptr ? nullptr : (*after)->Find(key);
    // Styles are left out for the new value, since the encoder may quote it differently;
    // SameExcept does compare them for the other keys.
    const bool as_intended = intent.present ? value != nullptr && (intent.value == nullptr ||
                                                                   internal::SameNode(*intent.value, *value, false))
                                            : value == nullptr;
    if (!as_intended || !internal::SameExcept(before, *after, key)) {
      err = base::Errorf("%w: writing %s there would change what it says", ErrUnreadableFrontmatter(), key);
    }
  }
  if (err) {
    // Text and tree go back together, since the tree's line numbers hold only for the text it was
    // parsed from.
    front_ = std::move(old_front);
    parsed_ = keep;
    return base::Fail(err);
  }
  return base::Ok();
}

// Replaces the bytes from start up to end. Unlike Commit it neither rereads nor rolls back: text
// that no longer parses shows up at the next ReadMapping.
void Document::ReplaceFront(size_t start, size_t end, std::string_view text) {
  front_.replace(start, end - start, text);
  parsed_.reset();
}

std::optional<Document::Span> Document::KeySpan(const yaml::Node& mapping, std::string_view key) const {
  const std::vector<size_t> lines = internal::LineOffsets(front_);
  const int64_t count = internal::LineCount(lines);
  const auto& c = mapping.children;
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (!c[i].IsScalar() || c[i].value != key) continue;
    const int64_t key_line = c[i].line;
    if (key_line < 1 || key_line > count) return std::nullopt;
    int64_t last = std::max(internal::EndLine(front_, lines, c[i + 1], c[i].column), key_line);
    if (i + 2 < c.size() && c[i + 2].line >= 1) last = std::min<int64_t>(last, c[i + 2].line - 1);
    last = std::clamp<int64_t>(last, key_line, count);
    // Line n starts at lines[n - 1], so lines[last] is the first byte after the last line.
    return Span{lines[key_line - 1], lines[last]};
  }
  return std::nullopt;
}

namespace internal {

// The same data: kind, tag and text all the way down (a null's spelling
// aside); styles too when with_style, never places or comments.
bool SameNode(const yaml::Node& a, const yaml::Node& b, bool with_style) {
  if (a.kind != b.kind || a.tag != b.tag || a.anchor != b.anchor || a.children.size() != b.children.size()) {
    return false;
  }
  if (with_style && a.style != b.style) return false;
  // The tags are equal by now, so "~" and "null" pass as the same null.
  if (a.tag != yaml::kNullTag && a.value != b.value) return false;
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!SameNode(a.children[i], b.children[i], with_style)) return false;
  }
  return true;
}

// True when the two mappings hold the same keys in the same order with the
// same values, key aside.
bool SameExcept(const yaml::Node* before, const yaml::Node* after, std::string_view key) {
  std::vector<std::pair<const yaml::Node*, const yaml::Node*>> a, b;
  for (const auto& [mapping, out] : {std::pair{before, &a}, std::pair{after, &b}}) {
    // A missing mapping counts as one without keys, so adding the first key or removing the last
    // one passes.
    if (mapping == nullptr) continue;
    const auto& c = mapping->children;
    for (size_t i = 0; i + 1 < c.size(); i += 2) {
      if (!(c[i].IsScalar() && c[i].value == key)) out->emplace_back(&c[i], &c[i + 1]);
    }
  }
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameNode(*a[i].first, *b[i].first, true) || !SameNode(*a[i].second, *b[i].second, true)) return false;
  }
  return true;
}

// Gives the last line of node, counted from 1, or 0 when node has no place; KeySpan raises that to
// the key's line. column is that of the key or sequence holding the node.
int64_t EndLine(std::string_view front, const std::vector<size_t>& lines, const yaml::Node& node, int64_t column) {
  const int64_t count = LineCount(lines);
  if (node.line < 1) return 0;
  int64_t end = node.line;
  if (node.IsSequence()) {
    for (const yaml::Node& item : node.children) end = std::max(end, EndLine(front, lines, item, node.column));
  } else if (node.IsMapping()) {
    for (size_t i = 0; i + 1 < node.children.size(); i += 2) {
      end = std::max(end, EndLine(front, lines, node.children[i + 1], node.children[i].column));
    }
  } else {
    // A scalar runs on over the lines indented deeper than what holds it;
    // blank lines count only when a later line continues it.
    for (int64_t line = node.line + 1; line <= count; ++line) {
      const std::string_view text = front.substr(lines[line - 1], lines[line] - lines[line - 1]);
      if (IsBlankLine(text)) continue;
      // With column 1, a line needs at least one leading blank to continue the scalar.
      if (static_cast<int64_t>(LeadingBlanks(text).size()) < column) break;
      end = line;
    }
  }
  // A node's own bytes always belong to it, also where they go on with lines
  // indented no deeper than its key: a quoted text, a closing bracket.
  if (node.end > node.start && node.end <= front.size()) {
    const auto it = std::upper_bound(lines.begin(), lines.end(), node.end - 1);
    end = std::max<int64_t>(end, it - lines.begin());
  }
  return end;
}

}  // namespace internal
}  // namespace quorl::shared::note::edit
