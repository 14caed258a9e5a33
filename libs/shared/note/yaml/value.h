// Generic decoded YAML values: null, booleans, integers, floats, texts, lists
// and mappings whose keys are texts, in the order written.
//
// Numbers read from text keep the literal they were written with, so an
// integer beyond 64 bits or a float beyond the double range is still a number
// of its kind and can be written out again with its own digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorl::shared::note::yaml {

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kInt, kFloat, kString, kList, kMap };
  using Items = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Members = std::vector<Member>;

  Value() = default;  // null

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Float(double d);
  static Value String(std::string s);
  static Value List(Items items = {});
  static Value Map(Members members = {});
  // A number written as a core-schema integer ("12", "-3", "0x1F", "0o17",
  // digits beyond 64 bits) or float ("1.5", ".5", "1e400", ".inf", ".nan"),
  // keeping the literal. Nothing for any other text.
  static std::optional<Value> Number(std::string_view literal);

  Kind kind() const {
    static constexpr Kind kKinds[] = {Kind::kNull,  Kind::kBool,  Kind::kInt,  Kind::kFloat, Kind::kString,
                                      Kind::kInt,   Kind::kFloat, Kind::kList, Kind::kMap};
    return kKinds[data_.index()];
  }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_int() const { return kind() == Kind::kInt; }
  bool is_float() const { return kind() == Kind::kFloat; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_map() const { return kind() == Kind::kMap; }

  bool bool_value() const;
  // The integer; for one beyond 64 bits (see fits_int64), the nearest bound.
  int64_t int_value() const;
  // False only for an integer read from digits beyond the signed 64-bit range.
  bool fits_int64() const;
  // A float's value; an integer's nearest double. 1e400 reads as infinity.
  double float_value() const;
  const std::string& string_value() const;
  // A list's items and a map's members; empty for other kinds. The mutable
  // forms first turn a value of another kind into an empty list or map.
  const Items& items() const;
  Items& mutable_items();
  const Members& members() const;
  Members& mutable_members();

  // A number's literal as written ("0x1F", "1e400"); empty for numbers made
  // from int64_t or double.
  std::string_view literal() const;
  // The number in JSON's number grammar: integers in exact decimal digits
  // (also beyond 64 bits), floats as written where JSON can say them ("+.5"
  // gives "0.5", "1e400" stays); nothing for infinities, NaN and non-numbers.
  std::optional<std::string> JsonNumber() const;

  // The value of the first member named key, in a map; null when absent.
  const Value* Find(std::string_view key) const;

  // Deep equality; floats compare by value (NaN equals NaN), integers by value.
  friend bool operator==(const Value& a, const Value& b);

  // The name of the kind for messages: "null", "boolean", "integer",
  // "float", "text", "list", "mapping".
  static std::string_view KindName(Kind kind);

 private:
  // A number read from text holds only its literal and reads its value (and
  // whether it fits 64 bits) from it when asked; the kind is the data's
  // own. A value is then no larger than a text, and a frontmatter of many
  // short keys stays small.
  struct IntLiteral {
    std::string text;
  };
  struct FloatLiteral {
    std::string text;
  };
  std::variant<std::monostate, bool, int64_t, double, std::string, IntLiteral, FloatLiteral, Items, Members> data_;
};

}  // namespace quorl::shared::note::yaml
