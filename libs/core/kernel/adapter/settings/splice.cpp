/*
 * Rewrites one value inside a JSON text by working on byte offsets, never by printing the whole
 * document again. ApplySetting and SpliceValue first run CheckChange over the text and the path,
 * then hand over to ReplaceValueAt. That one parses only the objects along the path, descends one
 * name at a time, and splices each changed inner text back into its outer one. Where the path
 * leaves the existing members, AppendMember inserts the rest as new nested sections.
 */
#include "core/kernel/adapter/settings/splice.h"

#include <set>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

// Replaces the bytes [start, end): Splice("abcd", 1, 3, "X") gives "aXd". With start equal to end
// it is a pure insertion, and a range outside the text gives the text back unchanged.
std::string Splice(std::string_view text, size_t start, size_t end, std::string_view with) {
  if (start > end || end > text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() - (end - start) + with.size());
  out.append(text.substr(0, start));
  out.append(with);
  out.append(text.substr(end));
  return out;
}

// Builds the objects for the names still missing, innermost last; with no names left the value
// stands alone. The indent is that of the line the object opens on. An empty indent keeps this
// level on one line, but the level below gets two spaces and so is laid out over several lines.
std::string WrapInSections(std::span<const std::string> names, std::string_view value, const std::string& indent) {
  if (names.empty()) return std::string(value);
  const std::string name = base::JsonString(names.front());
  const std::string inner = WrapInSections(names.subspan(1), value, indent + "  ");
  if (indent.empty()) return "{" + name + ": " + inner + "}";
  return "{\n" + indent + "  " + name + ": " + inner + "\n" + indent + "}";
}

std::string AppendMember(const Shape& shape, std::string_view text, std::span<const std::string> path,
                         std::string_view value, const std::string& parent_indent) {
  const std::string name = base::JsonString(path.front());
  const auto rest = path.subspan(1);
  // With members present, shape.end lies just after the last value, so the comma goes there and
  // any space before the closing brace stays behind the new member.
  if (!shape.members.empty()) {
    if (!shape.indent.empty()) {
      return Splice(text, shape.end, shape.end,
                    ",\n" + shape.indent + name + ": " + WrapInSections(rest, value, shape.indent));
    }
    return Splice(text, shape.end, shape.end, ", " + name + ": " + WrapInSections(rest, value, ""));
  }
  // In an empty object, shape.end lies just after "{", and the object has no indent of its own to
  // copy. The child indent is therefore two spaces more than the parent's.
  const std::string child = parent_indent + "  ";
  return Splice(text, shape.end, shape.end,
                "\n" + child + name + ": " + WrapInSections(rest, value, child) + "\n" + parent_indent);
}

// Needs a path of at least one name, which CheckChange ensures. Offsets in the shape count from
// the start of the text passed in, so each level cuts out its member's value, changes it and
// splices it back at its own offsets.
base::Result<std::string> ReplaceValueAt(std::string_view text, std::span<const std::string> path,
                                         std::string_view value, const std::string& parent_indent) {
  QUORL_ASSIGN_OR_RETURN(const Shape shape, ParseObjectShape(text));
  for (const Member& m : shape.members) {
    if (m.key != path.front()) continue;
    if (path.size() == 1) return Splice(text, m.from, m.to, value);
    // This object's indent becomes the parent indent below: in "{\n  \"app\": {}\n}" the inner
    // "{}" gets two spaces, so its first member is written at four.
    auto inner = ReplaceValueAt(text.substr(m.from, m.to - m.from), path.subspan(1), value, shape.indent);
    if (!inner) return base::Fail(base::Errorf("%q: %w", m.key, inner.error()));
    return Splice(text, m.from, m.to, *inner);
  }
  return AppendMember(shape, text, path, value, parent_indent);
}

// A change is made only to a text that is one JSON value and a path of
// names that can be written as they are.
base::Result<void> CheckChange(std::string_view text, const std::vector<std::string>& path) {
  if (path.empty()) return base::Fail(ErrEmptySettingPath());
  for (const std::string& name : path) {
    if (!base::IsValidUTF8(name)) return base::Fail(base::Errorf("%q %w", name, ErrNameNotUTF8()));
  }
  // The walk along the path would not look at what follows the outer object, so the text is
  // scanned whole here. Only white space may follow the value.
  QUORL_ASSIGN_OR_RETURN(const size_t end, base::ScanJsonValue(text));
  if (const size_t after = base::SkipJsonSpace(text, end); after != text.size()) {
    return base::Fail(base::MakeError<base::JsonSyntaxError>(after, "unexpected data after the value"));
  }
  return base::Ok();
}

}  // namespace

// The messages that start with a verb are put after a quoted name, as in "editor" appears more
// than once.
QUORL_DEFINE_ERROR(ErrNotAnObject, kFailedPrecondition, "not a JSON object; a setting cannot be written inside it")

QUORL_DEFINE_ERROR(ErrAppearsMoreThanOnce, kFailedPrecondition, "appears more than once")

QUORL_DEFINE_ERROR(ErrEmptySettingPath, kInvalidArgument, "the setting path is empty")

QUORL_DEFINE_ERROR(ErrNameNotUTF8, kInvalidArgument, "is not valid UTF-8")

std::string GetIndent(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  const size_t newline = text.substr(0, offset).rfind('\n');
  if (newline == std::string_view::npos) return {};
  size_t end = newline + 1;
  while (end < offset && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(newline + 1, end - newline - 1));
}

// In {"a": 1, "b": 22} the value of b spans 14 to 16, and end finishes at 16. The offsets come
// from pointer subtraction, so the values must be views into this same text.
base::Result<Shape> ParseObjectShape(std::string_view text) {
  const size_t start = base::SkipJsonSpace(text, 0);
  if (start >= text.size() || text[start] != '{') return base::Fail(ErrNotAnObject());
  Shape shape;
  shape.end = start + 1;
  std::set<std::string> seen;
  auto done = base::ForEachJsonMember(text, start, [&](std::string key, std::string_view value) -> base::Result<void> {
    if (!seen.insert(key).second) return base::Fail(base::Errorf("%q %w", key, ErrAppearsMoreThanOnce()));
    const size_t from = static_cast<size_t>(value.data() - text.data());
    shape.members.push_back({std::move(key), from, from + value.size()});
    shape.end = from + value.size();
    return base::Ok();
  });
  if (!done) return base::Fail(done.error());
  // Measured on the line where the first value starts; the later members' indents are not looked
  // at.
  if (!shape.members.empty()) shape.indent = GetIndent(text, shape.members.front().from);
  return shape;
}

base::Result<std::string> ApplySetting(std::string_view text, const std::vector<std::string>& path,
                                       std::string_view value_json) {
  QUORL_RETURN_IF_ERROR(CheckChange(text, path));
  // Compacting would write bad bytes as U+FFFD: another value than the one asked.
  if (!base::IsValidUTF8(value_json)) return base::Fail(base::NewError("the value is not valid UTF-8"));
  QUORL_ASSIGN_OR_RETURN(const std::string value, base::CompactJson(value_json));
  return ReplaceValueAt(text, path, value, "");
}

base::Result<std::string> SpliceValue(std::string_view text, const std::vector<std::string>& path,
                                      std::string_view encoded) {
  // The encoded text is neither parsed nor compacted here, so the caller must pass exactly one
  // JSON value.
  QUORL_RETURN_IF_ERROR(CheckChange(text, path));
  return ReplaceValueAt(text, path, encoded, "");
}

}  // namespace quorl::core::kernel::adapter::settings
