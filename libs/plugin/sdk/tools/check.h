// Checking a tool's arguments before its handler sees them.
//
// Agents send arguments as JSON text. They are decoded with numbers kept as
// the literal text the agent wrote, checked and normalised against the
// tool's input schema, and every problem becomes one short sentence naming
// the argument by its path ("links[0].role"), so the agent can fix its call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quorl::plugin::sdk::tools {

// A decoded JSON value. Numbers keep their literal text: whether 1e1 is an
// integer, and how it compares with a limit, is decided on that text.
struct Value {
  struct Number {
    std::string literal;
    friend bool operator==(const Number&, const Number&) = default;
  };
  using Array = std::vector<Value>;
  // Names in ascending byte order, the order in which properties are checked.
  using Object = std::map<std::string, Value, std::less<>>;

  std::variant<std::monostate, bool, Number, std::string, Array, Object> v;

  bool IsNull() const { return std::holds_alternative<std::monostate>(v); }
  friend bool operator==(const Value&, const Value&) = default;
};

// The compact JSON text of a value; numbers as they stand.
std::string WriteJson(const Value& value);

// The keywords of a JSON Schema that tools publish and that the checker reads.
// Immutable once made; a tool's run operation reads its schema from many
// request tasks at once.
struct Schema {
  // "type": one word (single_type) or a list of words; none accepts any type.
  std::vector<std::string> types;
  bool single_type = false;
  std::string description;
  struct Property;
  std::vector<Property> properties;  // declared order
  std::vector<std::string> required;
  std::unique_ptr<Schema> additional_properties;
  std::unique_ptr<Schema> items;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<int64_t> min_items;
  std::optional<int64_t> max_items;
  // Only ever the empty schema: "not" {} is the false schema.
  std::unique_ptr<Schema> not_schema;

  static Schema False();
  bool IsFalse() const;
  // No keyword at all: accepts anything, written true.
  bool IsEmpty() const;
  const Schema* Property(std::string_view name) const;
  Schema Clone() const;
};

struct Schema::Property {
  std::string name;
  Schema schema;
};

// The schema's JSON text: the empty schema as true, the false schema as
// false, properties in declared order.
std::string WriteSchema(const Schema& schema);

// One JSON value, numbers as their text; empty bytes give none.
// "the arguments are not JSON" for anything else.
base::Result<std::optional<Value>> DecodeArguments(std::string_view bytes);

// Checks value against schema (null = accepts anything) and normalises it:
// null optionals dropped, integer literals written in plain decimal.
// path is "" for the top-level value.
base::Result<Value> NormalizeValue(const Schema* schema, Value value, std::string_view path);

// A literal's integer value in plain decimal ("1.5e1" → "15", "-0" → "0"),
// or none when it is not a whole number of at most 1000 digits.
std::optional<std::string> ReadInteger(std::string_view literal);

// The shortest decimal form of a limit without an exponent: 0, -128, 0.5.
std::string FormatLimit(double limit);

// "limit", "links[0].role": a property under a path.
std::string JoinProperty(std::string_view path, std::string_view name);
std::string JoinIndex(std::string_view path, size_t index);

// "the argument %s is invalid: %s", or "the arguments are invalid: %s" at the top.
base::Error DescribeInvalid(std::string_view path, std::string_view problem);
// "the argument %s is invalid", or "the arguments are invalid" when path is empty.
base::Error DescribeDecodeError(std::string_view path);

}  // namespace quorl::plugin::sdk::tools
