/*
 * Cuts JSON text into spans and turns a span into a string, number or list only when it is asked
 * for. The first character of a span decides its kind; the decoders check that kind before they
 * parse, and give the empty value for null. JsonObject::Parse maps keys to spans, and the typed
 * getters look a span up through Raw, pass it on for decoding and put the key in front of an
 * error. The spans are views, so the text must outlive the JsonObject, its copies and the arrays
 * read from it.
 */
#include "shared/tokenizer/json_fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "base/json.h"

namespace quorl::shared::tokenizer {
namespace {

using base::Errorf;
using base::Fail;
using base::NewError;
using base::Ok;
using base::Result;

enum class Kind { kNull, kBool, kNumber, kString, kObject, kArray };

// The article is part of the name, so that WrongKind can build "want a string, not an array".
std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "a boolean";
    case Kind::kNumber: return "a number";
    case Kind::kString: return "a string";
    case Kind::kObject: return "an object";
    case Kind::kArray: return "an array";
  }
  return "a value";
}

// The kind of a value text from its first character; the text was checked
// as JSON when its object was read.
Kind KindOf(std::string_view raw) {
  const size_t at = base::SkipJsonSpace(raw, 0);
  // Empty or blank text counts as null, so the decoders give their empty value for it instead of
  // an error.
  if (at >= raw.size()) return Kind::kNull;
  switch (raw[at]) {
    case 'n': return Kind::kNull;
    case 't':
    case 'f': return Kind::kBool;
    case '"': return Kind::kString;
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    // Not only digits and '-' land here but any other character too; DecodeInt and DecodeNumber
    // reject what from_chars can't read to its end.
    default: return Kind::kNumber;
  }
}

base::Error WrongKind(std::string_view raw, std::string_view want) {
  return Errorf("want %s, not %s", want, KindName(KindOf(raw)));
}

// Takes the one string of a value text.
class StringHandler : public base::JsonHandler {
 public:
  // Holds the last string the reader reported. Other events are accepted and dropped, so callers
  // check for the opening quote before they read.
  std::string value;
  Result<void> Null() override { return Ok(); }
  Result<void> Bool(bool) override { return Ok(); }
  Result<void> Number(std::string_view) override { return Ok(); }
  Result<void> String(std::string v) override {
    value = std::move(v);
    return Ok();
  }
  Result<void> BeginObject() override { return Ok(); }
  Result<void> Key(std::string) override { return Ok(); }
  Result<void> EndObject() override { return Ok(); }
  Result<void> BeginArray() override { return Ok(); }
  Result<void> EndArray() override { return Ok(); }
};

// Strips JSON's four space characters from both ends. The number decoders need this: from_chars
// doesn't skip leading space, and they demand that it stops at the very end of the text.
std::string_view Trimmed(std::string_view raw) {
  const size_t start = base::SkipJsonSpace(raw, 0);
  size_t end = raw.size();
  while (end > start && (raw[end - 1] == ' ' || raw[end - 1] == '\t' || raw[end - 1] == '\n' || raw[end - 1] == '\r')) --end;
  return raw.substr(start, end - start);
}

}  // namespace

bool IsJsonNull(std::string_view raw) { return KindOf(raw) == Kind::kNull; }

Result<std::string> DecodeString(std::string_view raw) {
  const Kind kind = KindOf(raw);
  if (kind == Kind::kNull) return std::string();
  if (kind != Kind::kString) return Fail(WrongKind(raw, "a string"));
  StringHandler handler;
  // The kind came from the opening quote alone; this read resolves the escapes and reports a
  // malformed string.
  QUORL_RETURN_IF_ERROR(base::ReadJson(raw, handler));
  return std::move(handler.value);
}

Result<bool> DecodeBool(std::string_view raw) {
  const Kind kind = KindOf(raw);
  if (kind == Kind::kNull) return false;
  if (kind != Kind::kBool) return Fail(WrongKind(raw, "a boolean"));
  return Trimmed(raw) == "true";
}

Result<int64_t> DecodeInt(std::string_view raw) {
  const Kind kind = KindOf(raw);
  if (kind == Kind::kNull) return int64_t{0};
  if (kind != Kind::kNumber) return Fail(WrongKind(raw, "an integer"));
  const std::string_view text = Trimmed(raw);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Two cases fail here: a value outside int64_t sets ec, and a fraction or exponent stops the
  // parse early. For "1.0", end points at the '.', so even a whole number written that way is
  // refused.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail(Errorf("the number %s is not an integer", std::string(text)));
  }
  return value;
}

Result<double> DecodeNumber(std::string_view raw) {
  const Kind kind = KindOf(raw);
  if (kind == Kind::kNull) return 0.0;
  if (kind != Kind::kNumber) return Fail(WrongKind(raw, "a number"));
  const std::string_view text = Trimmed(raw);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The finite check is needed because from_chars also accepts the word "inf", which KindOf takes
  // for a number by its first letter. A value such as 1e999 is already caught through ec.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return Fail(Errorf("the number %s is out of range", std::string(text)));
  }
  return value;
}

Result<std::vector<std::string_view>> DecodeArray(std::string_view raw) {
  std::vector<std::string_view> items;
  const Kind kind = KindOf(raw);
  if (kind == Kind::kNull) return items;
  if (kind != Kind::kArray) return Fail(WrongKind(raw, "an array"));
  // Steps past the '[' that KindOf found. The empty array is settled before the loop, which takes
  // it that an element comes next.
  size_t pos = base::SkipJsonSpace(raw, 0) + 1;
  pos = base::SkipJsonSpace(raw, pos);
  if (pos < raw.size() && raw[pos] == ']') return items;
  while (true) {
    const size_t start = base::SkipJsonSpace(raw, pos);
    QUORL_ASSIGN_OR_RETURN(const size_t end, base::ScanJsonValue(raw, start));
    // The element is a view into raw without the space around it: "[1, [2]]" gives "1" and "[2]",
    // and the inner array is left for a later call.
    items.push_back(raw.substr(start, end - start));
    pos = base::SkipJsonSpace(raw, end);
    if (pos >= raw.size()) return Fail(NewError("the array is not closed"));
    if (raw[pos] == ']') return items;
    if (raw[pos] != ',') return Fail(NewError("want a comma between array elements"));
    ++pos;
  }
}

namespace {

// The end of the value at pos on the understanding that it will be read in
// full later, which checks it: strings and brackets are only matched up.
// Stays within text whatever it holds.
size_t SkimValue(std::string_view text, size_t pos) {
  // Open brackets of both sorts share one count, so a mismatched pair such as "[}" passes here and
  // is left for the full read.
  int depth = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      // The next quote that no odd run of backslashes escapes.
      ++pos;
      while (true) {
        const void* q = pos < text.size() ? std::memchr(text.data() + pos, '"', text.size() - pos) : nullptr;
        // An unclosed string runs to the end of the text.
        if (!q) return text.size();
        const size_t quote = static_cast<size_t>(static_cast<const char*>(q) - text.data());
        // Counts the backslashes right before the quote, going back no further than where this
        // search began. One backslash means an escaped quote, and the search goes on after it; two
        // are an escaped backslash, so the quote closes the string.
        size_t slashes = 0;
        while (quote - slashes > pos && text[quote - slashes - 1] == '\\') ++slashes;
        pos = quote + 1;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
      ++pos;
    } else if (c == ']' || c == '}') {
      // This bracket closes the container around the value, so it isn't consumed. If it is the
      // first character, the returned end equals the start, which Walk reports as a missing value.
      if (depth == 0) return pos;
      --depth;
      ++pos;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return pos;
    } else {
      ++pos;
    }
    // A string or a bracket that brings the depth back to zero completes the value by itself.
    // Numbers and words have no closing character and end at a comma, space or bracket above.
    if (depth == 0 && (c == '"' || c == ']' || c == '}')) return std::min(pos, text.size());
  }
  return text.size();
}

bool Listed(std::initializer_list<std::string_view> names, std::string_view key) {
  for (const std::string_view name : names) {
    if (name == key) return true;
  }
  return false;
}

}  // namespace

// The walk of ForEachJsonMember, with the nested members split as they are
// met and the skimmed ones passed over: each byte is parsed once.
Result<size_t> JsonObject::Walk(std::string_view text, size_t pos, std::initializer_list<std::string_view> nested,
                                std::initializer_list<std::string_view> skimmed) {
  // Builds a syntax error with its offset. A nested Walk gets the same text and an absolute pos,
  // so offsets count from the start of the whole text at either level.
  const auto syntax = [&](size_t at, const char* what) {
    return Fail(base::MakeError<base::JsonSyntaxError>(at, what));
  };
  pos = base::SkipJsonSpace(text, pos);
  if (pos >= text.size() || text[pos] != '{') return syntax(pos, "expected an object");
  pos = base::SkipJsonSpace(text, pos + 1);
  if (pos < text.size() && text[pos] == '}') return pos + 1;
  while (true) {
    pos = base::SkipJsonSpace(text, pos);
    // A key is required after each comma as well, so a trailing comma as in {"a":1,} fails here at
    // the '}'.
    if (pos >= text.size() || text[pos] != '"') return syntax(pos, "expected a key");
    StringHandler key;
    QUORL_ASSIGN_OR_RETURN(size_t end, base::ReadJson(text, key, pos));
    pos = base::SkipJsonSpace(text, end);
    if (pos >= text.size() || text[pos] != ':') return syntax(pos, "expected ':'");
    const size_t start = base::SkipJsonSpace(text, pos + 1);
    // Drops the split of an earlier duplicate. If the later value is, say, a string, Object would
    // otherwise still find the old object and hide the wrong type.
    nested_.erase(key.value);
    // A listed member that isn't an object falls through to the plain scan, and Object reports its
    // type when it is asked for.
    if (Listed(nested, key.value) && start < text.size() && text[start] == '{') {
      JsonObject inner;
      // The inner walk splits no further levels; it only adds "vocab" as the member to skim.
      QUORL_ASSIGN_OR_RETURN(end, inner.Walk(text, start, {}, {"vocab"}));
      nested_.insert_or_assign(key.value, std::move(inner));
    } else if (Listed(skimmed, key.value)) {
      end = SkimValue(text, start);
      if (end == start) return syntax(start, "expected a value");
    } else {
      QUORL_ASSIGN_OR_RETURN(end, base::ScanJsonValue(text, start));
    }
    // The span is kept for nested members too, so Raw and Members see them like others. The key is
    // moved here, after its last use.
    members_.insert_or_assign(std::move(key.value), text.substr(start, end - start));
    pos = base::SkipJsonSpace(text, end);
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      continue;
    }
    // Gives the offset just past the '}', where an outer walk goes on; Parse checks that only
    // space follows.
    if (pos < text.size() && text[pos] == '}') return pos + 1;
    return syntax(pos, "expected ',' or '}'");
  }
}

Result<JsonObject> JsonObject::Parse(std::string_view text, std::initializer_list<std::string_view> nested) {
  const Kind kind = KindOf(text);
  if (kind != Kind::kObject) {
    QUORL_RETURN_IF_ERROR(base::ScanJsonValue(text));  // text that is no JSON at all says so
    return Fail(WrongKind(text, "an object"));
  }
  JsonObject object;
  if (nested.size() == 0) {
    QUORL_ASSIGN_OR_RETURN(const size_t end, base::ForEachJsonMember(text, 0, [&](std::string key, std::string_view value) -> Result<void> {
      // Assigning over an earlier entry makes the last duplicate win, as in Walk.
      object.members_.insert_or_assign(std::move(key), value);
      return Ok();
    }));
    if (base::SkipJsonSpace(text, end) != text.size()) {
      return Fail(base::MakeError<base::JsonSyntaxError>(base::SkipJsonSpace(text, end), "unexpected text after the value"));
    }
    return object;
  }
  QUORL_ASSIGN_OR_RETURN(size_t end, object.Walk(text, 0, nested, {}));
  end = base::SkipJsonSpace(text, end);
  if (end != text.size()) return Fail(base::MakeError<base::JsonSyntaxError>(end, "unexpected text after the value"));
  return object;
}

std::optional<std::string_view> JsonObject::Raw(std::string_view key) const {
  const auto it = members_.find(key);
  if (it == members_.end() || IsJsonNull(it->second)) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> JsonObject::RawFolded(std::string_view key) const {
  // An exact key settles the search even when its value is null: the result is then nullopt, not
  // the value of a key in other letter case.
  if (members_.contains(key)) return Raw(key);
  const auto fold = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  };
  // The map is in byte order, so of several spellings the first in that order is taken: for "id",
  // "ID" comes before "Id".
  for (const auto& [name, value] : members_) {
    if (fold(name, key)) return IsJsonNull(value) ? std::nullopt : std::optional<std::string_view>(value);
  }
  return std::nullopt;
}

Result<std::string> JsonObject::String(std::string_view key) const {
  const auto raw = Raw(key);
  if (!raw) return std::string();
  auto value = DecodeString(*raw);
  if (!value) return Fail(base::Wrap(value.error(), key));
  return value;
}

Result<bool> JsonObject::Bool(std::string_view key) const {
  const auto raw = Raw(key);
  if (!raw) return false;
  auto value = DecodeBool(*raw);
  if (!value) return Fail(base::Wrap(value.error(), key));
  return value;
}

// Keeps absent apart from zero, which String and Bool don't do for their empty values.
Result<std::optional<int64_t>> JsonObject::Int(std::string_view key) const {
  const auto raw = Raw(key);
  if (!raw) return std::optional<int64_t>();
  auto value = DecodeInt(*raw);
  if (!value) return Fail(base::Wrap(value.error(), key));
  return std::optional<int64_t>(*value);
}

Result<std::optional<JsonObject>> JsonObject::Object(std::string_view key) const {
  const auto raw = Raw(key);
  if (!raw) return std::optional<JsonObject>();
  // Returns a copy of the split made during Parse, so the section isn't scanned again. Its "vocab"
  // span has only been skimmed at this point.
  if (const auto it = nested_.find(key); it != nested_.end()) return std::optional<JsonObject>(it->second);
  auto value = Parse(*raw);
  if (!value) return Fail(base::Wrap(value.error(), key));
  return std::optional<JsonObject>(std::move(*value));
}

Result<std::vector<std::string_view>> JsonObject::Array(std::string_view key) const {
  const auto raw = Raw(key);
  if (!raw) return std::vector<std::string_view>();
  auto value = DecodeArray(*raw);
  if (!value) return Fail(base::Wrap(value.error(), key));
  return value;
}

}  // namespace quorl::shared::tokenizer
