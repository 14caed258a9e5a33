// CEL runtime values.
//
// A Value is small and cheap to copy: scalars inline, everything else behind a
// shared, immutable payload. Besides the language's values it has two of the
// evaluator's own: an error (a message) and an unknown (the ids of the
// expressions whose value was not supplied), both of which flow through
// evaluation as values rather than stopping it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::shared::cel {

enum class ValueKind {
  kNull,
  kBool,
  kInt,
  kUint,
  kDouble,
  kString,
  kBytes,
  kTimestamp,
  kDuration,
  kList,
  kMap,
  kType,
  kError,
  kUnknown
};

class Value;
using MapEntry = std::pair<Value, Value>;

class Value {
 public:
  Value() = default;  // null

  static Value Null() { return {}; }
  static Value Bool(bool v);
  static Value Int(int64_t v);
  static Value Uint(uint64_t v);
  static Value Double(double v);
  static Value String(std::string v);
  static Value Bytes(std::string v);
  // An instant: whole seconds since 1970-01-01T00:00:00Z and the nanoseconds
  // after them (0 to 999,999,999). Callers keep it within the years 1 to 9999.
  static Value Timestamp(int64_t seconds, int32_t nanos);
  // A span of time in nanoseconds.
  static Value Duration(int64_t nanos);
  static Value List(std::vector<Value> items);
  // Keys must be distinct (by Equal); builders that cannot promise it use MapBuilder.
  static Value Map(std::vector<MapEntry> entries);
  // A type value, by the name the language prints ("int", "list", "map").
  static Value Type(std::string name);
  static Value Error(std::string message);
  // The ids of the expressions that stand unknown, sorted and distinct.
  static Value Unknown(std::vector<int64_t> ids);

  ValueKind kind() const { return kind_; }
  bool IsError() const { return kind_ == ValueKind::kError; }
  bool IsUnknown() const { return kind_ == ValueKind::kUnknown; }
  bool IsErrorOrUnknown() const { return IsError() || IsUnknown(); }
  bool IsTrue() const { return kind_ == ValueKind::kBool && scalar_.b; }

  bool bool_value() const { return scalar_.b; }
  int64_t int_value() const { return scalar_.i; }
  uint64_t uint_value() const { return scalar_.u; }
  double double_value() const { return scalar_.d; }
  int64_t timestamp_seconds() const { return scalar_.i; }
  int32_t timestamp_nanos() const { return nanos_; }
  int64_t duration_nanos() const { return scalar_.i; }
  // The text of a string, bytes, type name or error message.
  const std::string& text() const;
  std::span<const Value> list() const;
  std::span<const MapEntry> map() const;
  std::span<const int64_t> unknown_ids() const;

  // The entry's value under key (numbers of any kind find each other), or null.
  const Value* Find(const Value& key) const;

 private:
  union Scalar {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
  };
  ValueKind kind_ = ValueKind::kNull;
  int32_t nanos_ = 0;  // a timestamp's; in the room beside the kind
  Scalar scalar_{.i = 0};
  std::shared_ptr<const void> payload_;
};

// The language's equality: numbers compare across kinds by value, lists and
// maps by their items, values of different kinds are unequal. Error and
// unknown values are never equal to anything.
bool Equal(const Value& a, const Value& b);

// Ordering for < <= > >=: -1, 0 or 1; no value when the two do not compare
// (different kinds other than numbers, a NaN, unordered kinds).
std::optional<int> Compare(const Value& a, const Value& b);

// The name of the value's type as type() gives it.
std::string TypeName(const Value& v);

// A short text of a value, for tests and messages.
std::string DebugString(const Value& v);

// Unknowns of several values merged into one.
Value MergeUnknowns(std::span<const Value* const> values);

}  // namespace quorl::shared::cel
