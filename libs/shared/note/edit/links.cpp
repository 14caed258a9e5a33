// The "links" block of a document: its entries with their byte ranges, the
// written form of an entry, and exact spans of scalar values.
#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "shared/note/edit/document.h"
#include "shared/note/edit/internal.h"
#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::edit {
namespace internal {
namespace {

// LinkOf reads these keys and RenderEntry writes them, so an entry with no other key can be
// rendered anew without losing a field. A key added only here would be dropped by a rewrite.
constexpr std::array<std::string_view, 6> kOwnedKeys = {"to", "role", "type", "note", "label", "marker"};

// The written text of a key's scalar value, trimmed; empty when the key is
// missing or its value is no scalar.
std::string WrittenText(const yaml::Node& item, std::string_view key) {
  const yaml::Node* value = item.Find(key);
  if (value == nullptr || !value->IsScalar()) return {};
  return std::string(base::TrimSpace(value->value));
}

// The flow flag counts on non-scalar nodes only, at whatever depth: "- {to: a}" is found through
// the list's children.
bool HasFlowCollection(const yaml::Node& node) {
  if (!node.IsScalar() && node.Has(yaml::Style::kFlow)) return true;
  return std::ranges::any_of(node.children, HasFlowCollection);
}

std::string WithoutTrailingLineFeeds(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The end of a quoted text that begins at start with its quote: just after
// the closing quote, or npos when a line break comes first.
size_t FindQuotedEnd(std::string_view s, size_t start, char quote) {
  if (start >= s.size() || s[start] != quote) return std::string_view::npos;
  for (size_t i = start + 1; i < s.size();) {
    if (BreakAt(s, i) != 0) return std::string_view::npos;
    const char c = s[i];
    if (quote == '"' && c == '\\') {
      // An escaped quote must not end the text. Before a line break only the backslash is skipped,
      // so the next round meets the break and gives npos.
      i += BreakAt(s, i + 1) != 0 ? 1 : 2;
      continue;
    }
    if (c == quote) {
      // A doubled quote is one quote of the value: in 'it''s' the pair at 3 and 4 is skipped and
      // the quote at 6 closes, giving 7.
      if (quote == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

bool IsRole(std::string_view role) {
  return role == domain::kRoleRef || role == domain::kRoleJump || role == domain::kRoleParent ||
         role == domain::kRoleChild || role == domain::kRoleAttachment;
}

// An entry that is no mapping gives an empty link, and a missing field gives empty text;
// IsReadable then decides whether the result counts as a link.
domain::Link LinkOf(const yaml::Node& item) {
  domain::Link link;
  if (!item.IsMapping()) return link;
  link.Target = domain::ParseAddress(WrittenText(item, "to"));
  link.Role = domain::LinkRole(WrittenText(item, "role"));
  link.Type = WrittenText(item, "type");
  link.Why = WrittenText(item, "note");
  link.Label = WrittenText(item, "label");
  link.Marker = domain::LinkMarker(WrittenText(item, "marker"));
  return link;
}

bool IsReadable(const yaml::Node& item, const domain::Link& link) {
  if (!item.IsMapping() || link.Target.Value.empty()) return false;
  if (!IsRole(link.Role.view())) return false;
  return link.Marker.empty() || link.Marker == domain::kMarkerArrow;
}

// Children alternate between key and value, so the step of two visits keys only.
bool IsOwned(const yaml::Node& item) {
  if (!item.IsMapping()) return false;
  for (size_t i = 0; i < item.children.size(); i += 2) {
    const yaml::Node& key = item.children[i];
    if (!key.IsScalar() || std::ranges::find(kOwnedKeys, key.value) == kOwnedKeys.end()) return false;
  }
  return true;
}

// Encodes a list of one mapping, then puts indent before each line and eol after it, the last line
// too. Address and role are written even when empty, the other fields only when they have text.
base::Result<std::string> RenderEntry(std::string_view indent, std::string_view eol, const domain::Link& link) {
  yaml::Value::Members members;
  members.emplace_back("to", yaml::Value::String(link.Target.GetWritten()));
  members.emplace_back("role", yaml::Value::String(link.Role.str()));
  const auto add = [&](const char* key, const std::string& text) {
    if (!text.empty()) members.emplace_back(key, yaml::Value::String(text));
  };
  add("type", link.Type);
  add("note", link.Why);
  add("label", link.Label);
  add("marker", link.Marker.str());
  QUORL_ASSIGN_OR_RETURN(std::string text,
                         yaml::Encode(yaml::Value::List({yaml::Value::Map(std::move(members))})));
  text = WithoutTrailingLineFeeds(std::move(text));
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    // On the last line end is npos, and substr cuts the oversized length to what is left.
    out.append(indent).append(std::string_view(text).substr(start, end - start)).append(eol);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The wanted style is kept only if the spelled text decodes to the same value; otherwise, or with
// no style given, the encoder chooses the spelling.
base::Result<std::string> ScalarLike(std::string_view text, yaml::Style style) {
  if (style != yaml::Style::kNone) {
    QUORL_ASSIGN_OR_RETURN(std::string spelled,
                           yaml::EncodeNode(yaml::Node::Scalar(std::string(text), yaml::kStrTag, style)));
    spelled = WithoutTrailingLineFeeds(std::move(spelled));
    if (auto back = yaml::DecodeText(spelled); back && *back == text) return spelled;
  }
  QUORL_ASSIGN_OR_RETURN(std::string plain, yaml::Encode(yaml::Value::String(std::string(text))));
  return WithoutTrailingLineFeeds(std::move(plain));
}

}  // namespace internal

base::Result<internal::LinksBlock> Document::Block() const {
  QUORL_ASSIGN_OR_RETURN(const yaml::Node* mapping, WritableMapping());
  internal::LinksBlock block;
  block.tree = parsed_;
  if (mapping == nullptr) return block;
  const auto span = KeySpan(*mapping, "links");
  const yaml::Node* list = mapping->Find("links");
  if (!span || list == nullptr) return block;
  block.is_present = true;
  block.start = span->start;
  block.end = span->end;
  // A bare "links:" counts as an empty list whose range is already set. A written "null" has a
  // non-empty value and goes on to the failure below.
  if (list->IsScalar() && list->tag == yaml::kNullTag && list->value.empty()) return block;
  if (!list->IsSequence() || internal::HasFlowCollection(*list)) return base::Fail(ErrFlowFrontmatter());

  const std::vector<size_t> lines = internal::LineOffsets(front_);
  const int64_t count = internal::LineCount(lines);
  // The end offset may already be the start of the next line, so the byte before it is looked up.
  // With offsets 0, 7, 17 and an end of 17, the first offset above 16 has index 2, the 1-based
  // line.
  const int64_t key_last = std::upper_bound(lines.begin(), lines.end(), span->end - 1) - lines.begin();
  std::vector<const yaml::Node*> items;
  for (const yaml::Node& item : list->children) {
    if (item.line >= 1 && item.line <= count) items.push_back(&item);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const yaml::Node& item = *items[i];
    const int64_t first = item.line;
    int64_t last = i + 1 < items.size() ? items[i + 1]->line - 1 : key_last;
    last = std::min(last, internal::EndLine(front_, lines, item, list->column));
    // Keeps at least the entry's first line. The filter above makes first no larger than count,
    // which clamp requires.
    last = std::clamp<int64_t>(last, first, count);
    internal::LinkEntry entry;
    entry.link = internal::LinkOf(item);
    entry.start = lines[first - 1];
    // This is the offset just after line last, so the range takes in the entry's final line break.
    entry.end = lines[last];
    entry.is_readable = internal::IsReadable(item, entry.link);
    entry.is_owned = internal::IsOwned(item);
    entry.address = item.IsMapping() ? item.Find("to") : nullptr;
    entry.item = &item;
    block.entries.push_back(std::move(entry));
  }
  if (!items.empty()) {
    block.indent = internal::LeadingBlanks(std::string_view(front_).substr(lines[items[0]->line - 1]));
  }
  return block;
}

// The start comes from the node's line and column, the end from its style; a style not handled
// here, such as a literal block, leaves end at npos and gives no span.
std::optional<Document::Span> Document::ScalarSpan(const yaml::Node& node) const {
  if (!node.IsScalar() || node.line < 1 || node.column < 1) return std::nullopt;
  const std::vector<size_t> lines = internal::LineOffsets(front_);
  const size_t start = internal::ColumnOffset(front_, lines, node.line, node.column);
  if (start == std::string_view::npos || start >= front_.size()) return std::nullopt;
  size_t end = std::string_view::npos;
  if (node.style == yaml::Style::kSingleQuoted) {
    end = internal::FindQuotedEnd(front_, start, '\'');
  } else if (node.style == yaml::Style::kDoubleQuoted) {
    end = internal::FindQuotedEnd(front_, start, '"');
  } else if (node.style == yaml::Style::kNone) {
    // A plain value is found only when its bytes stand there unchanged, so one folded over two
    // lines gives no span.
    if (std::string_view(front_).substr(start, node.value.size()) == node.value) end = start + node.value.size();
  }
  if (end == std::string_view::npos) return std::nullopt;
  // The bytes found must decode to the node's value again, or a replacement could hit the wrong
  // text.
  const auto text = yaml::DecodeText(std::string_view(front_).substr(start, end - start));
  if (!text || *text != node.value) return std::nullopt;
  return Span{start, end};
}

}  // namespace quorl::shared::note::edit
