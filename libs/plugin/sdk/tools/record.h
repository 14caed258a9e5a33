// Tool argument and result records, described once by a constexpr field
// table. The same table makes the published JSON Schema, decodes checked
// arguments into the record and encodes results, so the three never drift.
//
//   struct ReadArgs {
//     std::string path;
//     std::optional<int64_t> limit;
//     static constexpr auto Fields() {
//       return std::tuple{
//           tools::Describe(&ReadArgs::path, "path", "path of the note"),
//           tools::Describe(&ReadArgs::limit, "limit", "most notes to list", tools::kOmitEmpty)};
//     }
//   };
//
// A field is optional when its type can be absent (std::optional,
// std::unique_ptr) or it carries kOmitEmpty; every other field is required.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/result.h"
#include "plugin/sdk/tools/check.h"

namespace quorl::plugin::sdk::tools {

// Field flags.
inline constexpr unsigned kOmitEmpty = 1;      // optional; left out of results when empty
// Looked at only when a std::vector is encoded. It also reaches a vector held in an optional, but
// not lists inside a list or map, whose elements are encoded with no flags.
inline constexpr unsigned kNullWhenEmpty = 2;  // an empty list is written null, not []
// The schema, decoding and encoding all pass over such a field, so after decoding it still holds
// its default value.
inline constexpr unsigned kSkip = 4;           // not part of the JSON form at all
// The row's own name and description are not used; the inner fields are read from and written to
// the same JSON object as the outer ones.
inline constexpr unsigned kEmbed = 8;          // a record whose fields count as the outer record's

// The member pointer ties the row to a place in R rather than to an object, so one constant table
// serves every instance. The names are views, so they must refer to text that lives as long as the
// table, as string literals do.
template <typename R, typename M>
struct Field {
  M R::*member;
  std::string_view name;
  std::string_view description;
  unsigned flags;
};

namespace internal {
// "minimum=3 …" is how annotation-style descriptions set keywords; such a
// text here is almost surely a mistake, so it is refused.
consteval bool BeginsWithKeyword(std::string_view text) {
  size_t i = 0;
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (i < text.size() && word(text[i])) ++i;
  // "minimum=3" stops at index 7 on '=' and is refused. "path of the note" stops at a space and
  // passes, and so does text that starts with '=', because no word comes before it.
  return i > 0 && i < text.size() && text[i] == '=';
}
}  // namespace internal

// One row of a field table; refused at compile time when a described field
// has an empty description or one that begins with "word=".
template <typename R, typename M>
consteval Field<R, M> Describe(M R::*member, std::string_view name, std::string_view description,
                               unsigned flags = 0) {
  // This runs at compile time, where reaching a throw stops the build with the message in view.
  // Skipped and embedded rows are exempt because their name and description play no part in the
  // JSON.
  if (!(flags & (kSkip | kEmbed))) {
    if (description.empty()) throw "a tool field needs a description";
    if (internal::BeginsWithKeyword(description)) throw "a tool field's description may not begin with word=";
    if (name.empty()) throw "a tool field needs a JSON name";
  }
  return Field<R, M>{member, name, description, flags};
}

// Any JSON value, kept as its compact text; its schema accepts anything.
struct Json {
  // The default is itself valid JSON, so an untouched value can be encoded. Encoding copies the
  // text without looking at it, so whoever sets it must supply one complete JSON value.
  std::string text = "null";
  friend bool operator==(const Json&, const Json&) = default;
};

// Having a static Fields() that can be called without arguments is all that makes a type a record;
// there is no base class or registration.
template <typename T>
concept Record = requires { T::Fields(); };

// Matches the bare type only, so callers strip const and references from a member's type before
// asking.
template <typename T>
struct IsNullable : std::false_type {};
template <typename T>
struct IsNullable<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <typename T>
struct IsNullable<std::unique_ptr<T>> : std::true_type {
  using Inner = T;
};

// A record, or an absent-able record.
template <typename T>
constexpr bool IsStruct() {
  if constexpr (Record<T>) {
    return true;
  } else if constexpr (IsNullable<T>::value) {
    // Looks through one layer only: an optional record counts, an optional of an optional record
    // does not.
    return Record<typename IsNullable<T>::Inner>;
  } else {
    return false;
  }
}

namespace internal {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {
  using Inner = T;
};
template <typename T>
struct IsArray : std::false_type {};
template <typename T, size_t N>
struct IsArray<std::array<T, N>> : std::true_type {
  using Inner = T;
  static constexpr size_t kSize = N;
};
template <typename T>
struct IsMap : std::false_type {};
// Takes a map with any key type, so that a key that is not text gets its own message later instead
// of counting as an unsupported type.
template <typename K, typename V, typename C>
struct IsMap<std::map<K, V, C>> : std::true_type {
  using Key = K;
  using Inner = V;
};

// Depends on T so that the static_assert using it fires only when a type really reaches that
// branch, not whenever the template is read.
template <typename T>
constexpr bool kUnsupported = false;

// The records being made, innermost last: a record met again refers to itself.
using Visiting = std::vector<const void*>;

template <typename T>
const void* TypeKey() {
  // Each T has its own static object, so its address identifies the type and can be compared
  // without run-time type information.
  static const char key = 0;
  return &key;
}

template <typename T>
base::Result<Schema> SchemaFor(Visiting& visiting);

// Appends the fields of R to schema in declared order. The callback runs once per row; after a
// failure the remaining rows return at once, so the first error is the one reported.
template <typename R>
base::Result<void> AddFields(Schema& schema, Visiting& visiting) {
  base::Result<void> result = base::Ok();
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if (!result) return;
          using M = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
          if (f.flags & kSkip) return;
          if (f.flags & kEmbed) {
            if constexpr (Record<M>) {
              // Passes the same schema on, so the inner properties and required names land beside
              // the outer ones.
              result = AddFields<M>(schema, visiting);
            }
            return;
          }
          auto made = SchemaFor<M>(visiting);
          if (!made) {
            result = base::Fail(made.error());
            return;
          }
          made->description = std::string(f.description);
          schema.properties.push_back({std::string(f.name), std::move(*made)});
          // A std::vector field without kOmitEmpty is still required, although its schema accepts
          // null: the name must be there, the list need not.
          if (!IsNullable<M>::value && !(f.flags & kOmitEmpty)) schema.required.emplace_back(f.name);
        };
        (one(field), ...);
        (void)one;
      },
      R::Fields());
  return result;
}

inline Schema Typed(std::string word) {
  Schema s;
  s.types = {std::move(word)};
  s.single_type = true;
  return s;
}

// Picks the schema by type at compile time, and the order of the branches matters: bool is also an
// integral type, so it has to be matched before the integers.
template <typename T>
base::Result<Schema> SchemaFor(Visiting& visiting) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Typed("string");
  } else if constexpr (std::is_same_v<T, bool>) {
    return Typed("boolean");
  } else if constexpr (std::is_floating_point_v<T>) {
    return Typed("number");
  } else if constexpr (std::is_integral_v<T>) {
    Schema s = Typed("integer");
    if constexpr (std::is_unsigned_v<T>) s.minimum = 0;
    // Bounds of types under 8 bytes fit a double exactly: int8_t gives -128 to 127. The largest
    // 64-bit values do not, so those types get no maximum, and a value out of range is found when
    // Decode parses it.
    if constexpr (sizeof(T) < 8) {
      s.minimum = static_cast<double>(std::numeric_limits<T>::min());
      s.maximum = static_cast<double>(std::numeric_limits<T>::max());
    }
    return s;
  } else if constexpr (std::is_same_v<T, Json>) {
    return Schema{};
  } else if constexpr (IsNullable<T>::value) {
    QUORL_ASSIGN_OR_RETURN(Schema s, SchemaFor<typename IsNullable<T>::Inner>(visiting));
    // An empty type list already accepts null; adding the word there would narrow it to null
    // alone. The search avoids a second "null" for an optional list. std::optional<int64_t> ends
    // with the types null and integer.
    if (!s.types.empty() && std::find(s.types.begin(), s.types.end(), "null") == s.types.end()) {
      s.types.insert(s.types.begin(), "null");
      s.single_type = false;
    }
    return s;
  } else if constexpr (IsVector<T>::value) {
    QUORL_ASSIGN_OR_RETURN(Schema items, SchemaFor<typename IsVector<T>::Inner>(visiting));
    Schema s;
    // A list may be sent as null, which Decode treats as leaving the vector unchanged. A fixed
    // array, below, has no such allowance.
    s.types = {"null", "array"};
    s.items = std::make_unique<Schema>(std::move(items));
    return s;
  } else if constexpr (IsArray<T>::value) {
    QUORL_ASSIGN_OR_RETURN(Schema items, SchemaFor<typename IsArray<T>::Inner>(visiting));
    Schema s = Typed("array");
    s.items = std::make_unique<Schema>(std::move(items));
    s.min_items = static_cast<int64_t>(IsArray<T>::kSize);
    s.max_items = static_cast<int64_t>(IsArray<T>::kSize);
    return s;
  } else if constexpr (IsMap<T>::value) {
    if constexpr (!std::is_same_v<typename IsMap<T>::Key, std::string>) {
      return base::Fail(base::NewError("a map's keys must be text"));
    } else {
      QUORL_ASSIGN_OR_RETURN(Schema values, SchemaFor<typename IsMap<T>::Inner>(visiting));
      Schema s = Typed("object");
      s.additional_properties = std::make_unique<Schema>(std::move(values));
      return s;
    }
  } else if constexpr (Record<T>) {
    const void* key = TypeKey<T>();
    // Only records still being made are in visiting, so a record may be used in two sibling fields
    // but not inside itself, where the schema would have no end.
    if (std::find(visiting.begin(), visiting.end(), key) != visiting.end()) {
      return base::Fail(base::NewError("a record refers to itself"));
    }
    visiting.push_back(key);
    Schema s = Typed("object");
    auto added = AddFields<T>(s, visiting);
    // Popped before the error check so that the list is balanced on both ways out.
    visiting.pop_back();
    QUORL_RETURN_IF_ERROR(added);
    // Names that are not in the field table are refused, in nested records too.
    s.additional_properties = std::make_unique<Schema>(Schema::False());
    return s;
  } else {
    static_assert(kUnsupported<T>, "a tool field's type has no JSON form");
  }
}

// Decoding the checked arguments into a record. A failure names the place.
template <typename T>
base::Result<void> Decode(const Value& value, T& out, const std::string& path);

// Fills out from object, row by row, and stops at the first failure. Members decoded before that
// keep their new values.
template <typename R>
base::Result<void> DecodeFields(const Value::Object& object, R& out, const std::string& path) {
  base::Result<void> result = base::Ok();
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if (!result || (f.flags & kSkip)) return;
          auto& member = out.*(f.member);
          using M = std::remove_cvref_t<decltype(member)>;
          if (f.flags & kEmbed) {
            // The same object and the same path: an embedded field is named in errors as if the
            // outer record had declared it.
            if constexpr (Record<M>) result = DecodeFields(object, member, path);
            return;
          }
          auto it = object.find(f.name);
          // An absent name leaves the member at its default. That a required one is present is for
          // the schema check to establish beforehand.
          if (it == object.end()) return;
          result = Decode(it->second, member, JoinProperty(path, f.name));
        };
        (one(field), ...);
        (void)one;
      },
      R::Fields());
  return result;
}

// Expects a value that NormalizeValue has already passed. The type tests here repeat part of that
// check, but a mismatch gives just the plain "is invalid" for the path, without saying what was
// wanted.
template <typename T>
base::Result<void> Decode(const Value& value, T& out, const std::string& path) {
  auto bad = [&] { return base::Fail(DescribeDecodeError(path)); };
  if constexpr (std::is_same_v<T, Json>) {
    // Handled before the null cases, so a null sent for such a field is kept as the text null.
    out.text = WriteJson(value);
    return base::Ok();
  } else if constexpr (IsNullable<T>::value) {
    if (value.IsNull()) {
      out = T();
      return base::Ok();
    }
    using Inner = typename IsNullable<T>::Inner;
    // Decoded into a local first, so out is replaced only once the inner value has succeeded.
    Inner inner{};
    QUORL_RETURN_IF_ERROR(Decode(value, inner, path));
    if constexpr (std::is_same_v<T, std::optional<Inner>>) {
      out = std::move(inner);
    } else {
      out = std::make_unique<Inner>(std::move(inner));
    }
    return base::Ok();
  } else {
    // A null leaves a value that cannot be absent as it is.
    if (value.IsNull()) return base::Ok();
    if constexpr (std::is_same_v<T, std::string>) {
      auto* s = std::get_if<std::string>(&value.v);
      if (!s) return bad();
      out = *s;
      return base::Ok();
    } else if constexpr (std::is_same_v<T, bool>) {
      auto* b = std::get_if<bool>(&value.v);
      if (!b) return bad();
      out = *b;
      return base::Ok();
    } else if constexpr (std::is_arithmetic_v<T>) {
      auto* n = std::get_if<Value::Number>(&value.v);
      if (!n) return bad();
      const std::string& text = n->literal;
      T parsed{};
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      // The whole literal must be used up. For an integer type "1e1" would stop after the 1 and be
      // refused, which is why integers have to be normalised to plain digits first. A number too
      // large for T sets ec.
      if (ec != std::errc() || end != text.data() + text.size()) return bad();
      if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(parsed)) return bad();
      }
      out = parsed;
      return base::Ok();
    } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
      auto* list = std::get_if<Value::Array>(&value.v);
      if (!list) return bad();
      if constexpr (IsVector<T>::value) {
        // Cleared before resizing so that each element starts fresh: a null element leaves its
        // slot as it is, and old contents would otherwise show through.
        out.clear();
        out.resize(list->size());
      } else if (list->size() != IsArray<T>::kSize) {
        return bad();
      }
      for (size_t i = 0; i < list->size(); ++i) {
        QUORL_RETURN_IF_ERROR(Decode((*list)[i], out[i], JoinIndex(path, i)));
      }
      return base::Ok();
    } else if constexpr (IsMap<T>::value) {
      auto* object = std::get_if<Value::Object>(&value.v);
      if (!object) return bad();
      if constexpr (std::is_same_v<typename IsMap<T>::Key, std::string>) {
        for (const auto& [name, member] : *object) {
          // Indexing creates the entry before it is decoded, so a null member still leaves its key
          // in the map with a default value.
          QUORL_RETURN_IF_ERROR(Decode(member, out[name], JoinProperty(path, name)));
        }
        return base::Ok();
      } else {
        return bad();
      }
    } else if constexpr (Record<T>) {
      auto* object = std::get_if<Value::Object>(&value.v);
      if (!object) return bad();
      return DecodeFields(*object, out, path);
    } else {
      static_assert(kUnsupported<T>, "a tool field's type has no JSON form");
    }
  }
}

// Encoding results, in declared key order.
template <typename T>
base::Result<void> Encode(const T& value, unsigned flags, std::string& out);

// Decides what kOmitEmpty drops. A plain 0 or false counts as empty, but an optional holding 0
// does not, so use an optional where zero must be told from absent. Records and Json are not
// considered empty, nor is an array with a size above 0, whatever it contains.
template <typename T>
bool IsEmpty(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else if constexpr (IsNullable<T>::value) {
    return !value;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return value.empty();
  } else if constexpr (IsArray<T>::value) {
    return IsArray<T>::kSize == 0;
  } else {
    return false;
  }
}

// Writes the members without the braces, so that an embedded record can add its own to the same
// object. The shared first flag keeps the commas right across both levels, even when leading
// fields are left out.
template <typename R>
base::Result<void> EncodeFields(const R& record, std::string& out, bool& first) {
  base::Result<void> result = base::Ok();
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if (!result || (f.flags & kSkip)) return;
          const auto& member = record.*(f.member);
          using M = std::remove_cvref_t<decltype(member)>;
          if (f.flags & kEmbed) {
            if constexpr (Record<M>) result = EncodeFields(member, out, first);
            return;
          }
          if ((f.flags & kOmitEmpty) && IsEmpty(member)) return;
          if (!first) out += ',';
          first = false;
          base::AppendJsonString(out, f.name);
          out += ':';
          result = Encode(member, f.flags, out);
        };
        (one(field), ...);
        (void)one;
      },
      R::Fields());
  return result;
}

// Appends to out as it goes, so after an error out holds a partial text that must not be used.
template <typename T>
base::Result<void> Encode(const T& value, unsigned flags, std::string& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    base::AppendJsonString(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    // JSON has no form for infinity or NaN, so one such number fails the whole result.
    if (!std::isfinite(value)) {
      return base::Fail(base::NewError(base::Sprintf("unsupported value: %s", std::to_string(value))));
    }
    out += base::FormatJsonNumber(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T>) {
    // Small types such as int8_t are widened to int here and written as digits; appending them
    // directly would add a character.
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    out += value.text;
  } else if constexpr (IsNullable<T>::value) {
    if (!value) {
      out += "null";
    } else {
      // The flags go along to the inner value, so an optional that holds an empty list can still
      // be written null under kNullWhenEmpty.
      return Encode(*value, flags, out);
    }
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    if constexpr (IsVector<T>::value) {
      if (value.empty() && (flags & kNullWhenEmpty)) {
        out += "null";
        return base::Ok();
      }
    }
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      QUORL_RETURN_IF_ERROR(Encode(value[i], 0, out));
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    static_assert(std::is_same_v<typename IsMap<T>::Key, std::string>, "a result map's keys must be text");
    out += '{';
    bool first = true;
    // Entries come out in the map's own key order, whereas records follow their field table.
    for (const auto& [name, member] : value) {
      if (!first) out += ',';
      first = false;
      base::AppendJsonString(out, name);
      out += ':';
      QUORL_RETURN_IF_ERROR(Encode(member, 0, out));
    }
    out += '}';
  } else if constexpr (Record<T>) {
    out += '{';
    bool first = true;
    QUORL_RETURN_IF_ERROR(EncodeFields(value, out, first));
    out += '}';
  } else {
    static_assert(kUnsupported<T>, "a tool result's type has no JSON form");
  }
  return base::Ok();
}

}  // namespace internal

// The published schema of a type: a record (or an absent-able record) gives
// its object schema with the type forced to "object"; any other type the
// schema of any object.
template <typename T>
base::Result<Schema> CreateSchema() {
  if constexpr (IsStruct<T>()) {
    internal::Visiting visiting;
    QUORL_ASSIGN_OR_RETURN(Schema s, internal::SchemaFor<T>(visiting));
    // An absent-able record would otherwise publish null and object. Arguments and results at the
    // top are an object, so null is taken out again.
    s.types = {"object"};
    s.single_type = true;
    return s;
  } else {
    return internal::Typed("object");
  }
}

template <typename T>
base::Result<std::string> SchemaOf() {
  QUORL_ASSIGN_OR_RETURN(Schema s, CreateSchema<T>());
  return WriteSchema(s);
}

// The checked, normalised arguments into the record.
template <typename T>
base::Result<T> DecodeRecord(const Value& value) {
  // Value-initialised, so a number the arguments leave out is zero, or the member's own default
  // where it declares one.
  T out{};
  // The empty path stands for the top level: a failure there speaks of "the arguments", and names
  // below it get no prefix.
  QUORL_RETURN_IF_ERROR(internal::Decode(value, out, std::string()));
  return out;
}

// Compact JSON of a value, records in declared field order.
template <typename T>
base::Result<std::string> EncodeJson(const T& value) {
  std::string out;
  // On failure the error is returned and the partly written text is dropped with the local string.
  QUORL_RETURN_IF_ERROR(internal::Encode(value, 0, out));
  return out;
}

}  // namespace quorl::plugin::sdk::tools
