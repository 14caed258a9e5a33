#include "shared/tokenizer/json_fields.h"

#include <cctype>
#include <charconv>
#include <cmath>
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
  if (at >= raw.size()) return Kind::kNull;
  switch (raw[at]) {
    case 'n': return Kind::kNull;
    case 't':
    case 'f': return Kind::kBool;
    case '"': return Kind::kString;
    case '{': return Kind::kObject;
    case '[': return Kind::kArray;
    default: return Kind::kNumber;
  }
}

base::Error WrongKind(std::string_view raw, std::string_view want) {
  return Errorf("want %s, not %s", want, KindName(KindOf(raw)));
}

// Takes the one string of a value text.
class StringHandler : public base::JsonHandler {
 public:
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
  size_t pos = base::SkipJsonSpace(raw, 0) + 1;
  pos = base::SkipJsonSpace(raw, pos);
  if (pos < raw.size() && raw[pos] == ']') return items;
  while (true) {
    const size_t start = base::SkipJsonSpace(raw, pos);
    QUORL_ASSIGN_OR_RETURN(const size_t end, base::ScanJsonValue(raw, start));
    items.push_back(raw.substr(start, end - start));
    pos = base::SkipJsonSpace(raw, end);
    if (pos >= raw.size()) return Fail(NewError("the array is not closed"));
    if (raw[pos] == ']') return items;
    if (raw[pos] != ',') return Fail(NewError("want a comma between array elements"));
    ++pos;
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
      object.members_.insert_or_assign(std::move(key), value);
      return Ok();
    }));
    if (base::SkipJsonSpace(text, end) != text.size()) {
      return Fail(base::MakeError<base::JsonSyntaxError>(base::SkipJsonSpace(text, end), "unexpected text after the value"));
    }
    return object;
  }
  // The walk of ForEachJsonMember, with the nested members split as they
  // are met; each value is scanned exactly once.
  const auto syntax = [&](size_t at, const char* what) {
    return Fail(base::MakeError<base::JsonSyntaxError>(at, what));
  };
  size_t pos = base::SkipJsonSpace(text, 0) + 1;
  pos = base::SkipJsonSpace(text, pos);
  if (pos < text.size() && text[pos] == '}') {
    pos = base::SkipJsonSpace(text, pos + 1);
    if (pos != text.size()) return syntax(pos, "unexpected text after the value");
    return object;
  }
  while (true) {
    pos = base::SkipJsonSpace(text, pos);
    if (pos >= text.size() || text[pos] != '"') return syntax(pos, "expected a key");
    StringHandler key;
    QUORL_ASSIGN_OR_RETURN(size_t end, base::ReadJson(text, key, pos));
    pos = base::SkipJsonSpace(text, end);
    if (pos >= text.size() || text[pos] != ':') return syntax(pos, "expected ':'");
    const size_t start = base::SkipJsonSpace(text, pos + 1);
    bool split = false;
    for (const std::string_view name : nested) split = split || name == key.value;
    if (split && start < text.size() && text[start] == '{') {
      JsonObject inner;
      QUORL_ASSIGN_OR_RETURN(end, base::ForEachJsonMember(text, start, [&](std::string k, std::string_view v) -> Result<void> {
        inner.members_.insert_or_assign(std::move(k), v);
        return Ok();
      }));
      object.nested_.insert_or_assign(key.value, std::move(inner));
    } else {
      QUORL_ASSIGN_OR_RETURN(end, base::ScanJsonValue(text, start));
      object.nested_.erase(key.value);
    }
    object.members_.insert_or_assign(std::move(key.value), text.substr(start, end - start));
    pos = base::SkipJsonSpace(text, end);
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < text.size() && text[pos] == '}') break;
    return syntax(pos, "expected ',' or '}'");
  }
  pos = base::SkipJsonSpace(text, pos + 1);
  if (pos != text.size()) return syntax(pos, "unexpected text after the value");
  return object;
}

std::optional<std::string_view> JsonObject::Raw(std::string_view key) const {
  const auto it = members_.find(key);
  if (it == members_.end() || IsJsonNull(it->second)) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> JsonObject::RawFolded(std::string_view key) const {
  if (members_.contains(key)) return Raw(key);
  const auto fold = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  };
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
