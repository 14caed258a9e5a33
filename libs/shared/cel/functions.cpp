/*
 * Carries out the operators and standard functions on values that are already evaluated.
 * FindFunction picks an entry of kFunctions by name and argument count, or else asks the time
 * functions, and the chosen function then branches on the kinds of its arguments. Failures such as
 * overflow, a zero divisor or unfitting kinds are returned as error values, not thrown. The
 * functions share no mutable state, and the table's argument counts are what let them index their
 * arguments without checking the size.
 */
#include "shared/cel/functions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "base/unicode.h"
#include "shared/cel/operators.h"
#include "shared/cel/time.h"

namespace quorl::shared::cel {
namespace {

using VK = ValueKind;
using Args = std::span<const Value>;

Value NoOverload() { return Value::Error(std::string(kNoSuchOverload)); }
Value Overflow() { return Value::Error("return error for overflow"); }
Value TooLarge() { return Value::Error("the value is larger than evaluation allows"); }

// Demands the same kind on both sides, so arithmetic never converts implicitly: int 1 + uint 1
// passes every such test and ends in NoOverload.
bool Both(Args a, VK k) { return a.size() == 2 && a[0].kind() == k && a[1].kind() == k; }

// Equality has no overload failure of its own: whatever the two kinds are, Equal decides and the
// result is a bool.
Value Eq(Args a, const EvalLimits&) { return Value::Bool(Equal(a[0], a[1])); }
Value Ne(Args a, const EvalLimits&) { return Value::Bool(!Equal(a[0], a[1])); }

// Turns the sign from Compare into a bool through pred. An empty result means the pair has no
// order.
template <typename Pred>
Value Ordered(Args a, Pred pred) {
  auto c = Compare(a[0], a[1]);
  if (!c) {
    // NaN compares false with every number; other pairs fit no overload.
    auto number = [](const Value& v) { return v.kind() == VK::kInt || v.kind() == VK::kUint || v.kind() == VK::kDouble; };
    if (number(a[0]) && number(a[1])) return Value::Bool(false);
    return NoOverload();
  }
  return Value::Bool(pred(*c));
}
// Each operator has its own predicate instead of negating another, because with NaN both a < b and
// a >= b must be false.
Value Lt(Args a, const EvalLimits&) { return Ordered(a, [](int c) { return c < 0; }); }
Value Le(Args a, const EvalLimits&) { return Ordered(a, [](int c) { return c <= 0; }); }
Value Gt(Args a, const EvalLimits&) { return Ordered(a, [](int c) { return c > 0; }); }
Value Ge(Args a, const EvalLimits&) { return Ordered(a, [](int c) { return c >= 0; }); }

Value Not(Args a, const EvalLimits&) {
  if (a[0].kind() != VK::kBool) return NoOverload();
  return Value::Bool(!a[0].bool_value());
}

Value Add(Args a, const EvalLimits& limits) {
  // An empty result means the pair is not one for time arithmetic, and the other kinds are tried.
  if (auto t = AddTimes(a[0], a[1])) return *t;
  if (Both(a, VK::kInt)) {
    int64_t r;
    // The builtin reports overflow without the undefined behaviour of a plain signed addition, so
    // the largest int plus 1 becomes an error and not a wrapped number.
    if (__builtin_add_overflow(a[0].int_value(), a[1].int_value(), &r)) return Overflow();
    return Value::Int(r);
  }
  if (Both(a, VK::kUint)) {
    uint64_t r;
    if (__builtin_add_overflow(a[0].uint_value(), a[1].uint_value(), &r)) return Overflow();
    return Value::Uint(r);
  }
  // Doubles follow IEEE arithmetic: too large a sum becomes infinity, not an error.
  if (Both(a, VK::kDouble)) return Value::Double(a[0].double_value() + a[1].double_value());
  if (Both(a, VK::kString) || Both(a, VK::kBytes)) {
    // Tested before the strings are joined, so an oversized result is never allocated. The limit
    // counts bytes, not code points, and a result of exactly max_size passes.
    if (a[0].text().size() + a[1].text().size() > limits.max_size) return TooLarge();
    std::string s = a[0].text() + a[1].text();
    return a[0].kind() == VK::kString ? Value::String(std::move(s)) : Value::Bytes(std::move(s));
  }
  if (Both(a, VK::kList)) {
    auto x = a[0].list();
    auto y = a[1].list();
    // With one side empty the other operand is the result, so no new list is built and the size
    // limit is not consulted.
    if (x.empty()) return a[1];
    if (y.empty()) return a[0];
    if (x.size() + y.size() > limits.max_size) return TooLarge();
    std::vector<Value> items;
    items.reserve(x.size() + y.size());
    items.insert(items.end(), x.begin(), x.end());
    items.insert(items.end(), y.begin(), y.end());
    return Value::List(std::move(items));
  }
  return NoOverload();
}

Value Sub(Args a, const EvalLimits&) {
  if (auto t = SubtractTimes(a[0], a[1])) return *t;
  if (Both(a, VK::kInt)) {
    int64_t r;
    if (__builtin_sub_overflow(a[0].int_value(), a[1].int_value(), &r)) return Overflow();
    return Value::Int(r);
  }
  if (Both(a, VK::kUint)) {
    uint64_t r;
    // Unsigned subtraction overflows when the result would be negative: uint 1 - uint 2 is an
    // error, not 2^64 - 1.
    if (__builtin_sub_overflow(a[0].uint_value(), a[1].uint_value(), &r)) return Overflow();
    return Value::Uint(r);
  }
  if (Both(a, VK::kDouble)) return Value::Double(a[0].double_value() - a[1].double_value());
  return NoOverload();
}

Value Mul(Args a, const EvalLimits&) {
  if (Both(a, VK::kInt)) {
    int64_t r;
    if (__builtin_mul_overflow(a[0].int_value(), a[1].int_value(), &r)) return Overflow();
    return Value::Int(r);
  }
  if (Both(a, VK::kUint)) {
    uint64_t r;
    if (__builtin_mul_overflow(a[0].uint_value(), a[1].uint_value(), &r)) return Overflow();
    return Value::Uint(r);
  }
  if (Both(a, VK::kDouble)) return Value::Double(a[0].double_value() * a[1].double_value());
  return NoOverload();
}

Value Div(Args a, const EvalLimits&) {
  if (Both(a, VK::kInt)) {
    if (a[1].int_value() == 0) return Value::Error("divide by zero");
    // The smallest int divided by -1 is 2^63, which does not fit. In C++ that division is
    // undefined and can trap, so it is caught first.
    if (a[0].int_value() == std::numeric_limits<int64_t>::min() && a[1].int_value() == -1) return Overflow();
    // Division truncates toward zero: -7 / 2 is -3.
    return Value::Int(a[0].int_value() / a[1].int_value());
  }
  if (Both(a, VK::kUint)) {
    if (a[1].uint_value() == 0) return Value::Error("divide by zero");
    return Value::Uint(a[0].uint_value() / a[1].uint_value());
  }
  // A zero divisor is no error for doubles. 1.0 / 0.0 is infinity and 0.0 / 0.0 is NaN.
  if (Both(a, VK::kDouble)) return Value::Double(a[0].double_value() / a[1].double_value());
  return NoOverload();
}

Value Mod(Args a, const EvalLimits&) {
  if (Both(a, VK::kInt)) {
    if (a[1].int_value() == 0) return Value::Error("modulus by zero");
    // Every remainder by -1 is 0. Answering directly avoids the smallest int % -1, which is
    // undefined in C++.
    if (a[1].int_value() == -1) return Value::Int(0);
    // The sign follows the dividend: -7 % 2 is -1.
    return Value::Int(a[0].int_value() % a[1].int_value());
  }
  if (Both(a, VK::kUint)) {
    if (a[1].uint_value() == 0) return Value::Error("modulus by zero");
    return Value::Uint(a[0].uint_value() % a[1].uint_value());
  }
  return NoOverload();
}

Value Neg(Args a, const EvalLimits&) {
  if (a[0].kind() == VK::kInt) {
    // The smallest int has no positive counterpart, so negating it would overflow.
    if (a[0].int_value() == std::numeric_limits<int64_t>::min()) return Overflow();
    return Value::Int(-a[0].int_value());
  }
  if (a[0].kind() == VK::kDouble) return Value::Double(-a[0].double_value());
  return NoOverload();
}

// A list index of any number kind that holds a whole number.
std::optional<int64_t> IndexOf(const Value& v) {
  switch (v.kind()) {
    case VK::kInt: return v.int_value();
    case VK::kUint:
      // -1 stands for an index too large for int64. Index then reports it as out of bounds, where
      // nullopt would be reported as a missing overload.
      if (v.uint_value() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
      return static_cast<int64_t>(v.uint_value());
    case VK::kDouble: {
      const double d = v.double_value();
      // 2.0 passes as 2, while 2.5 and NaN fail the trunc test. Infinity equals its own trunc, so
      // the range test refuses it. The bounds lie inside int64, which keeps the cast below
      // defined.
      if (std::trunc(d) != d || !(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    default: return std::nullopt;
  }
}

Value Index(Args a, const EvalLimits&) {
  if (a[0].kind() == VK::kList) {
    auto i = IndexOf(a[1]);
    if (!i) return a[1].kind() == VK::kDouble ? Value::Error("unsupported index value") : NoOverload();
    auto items = a[0].list();
    // The negative test also catches the -1 that IndexOf returns for huge uints, so the message
    // then shows -1 and not the original index.
    if (*i < 0 || static_cast<uint64_t>(*i) >= items.size()) {
      return Value::Error("index out of bounds: " + std::to_string(*i));
    }
    return items[static_cast<size_t>(*i)];
  }
  if (a[0].kind() == VK::kMap) {
    if (const Value* v = a[0].Find(a[1])) return *v;
    // A missing key is an error, which keeps it distinct from a key whose stored value is null.
    return Value::Error("no such key: " + DebugString(a[1]));
  }
  return NoOverload();
}

// The element is the first argument and the container the second. A list is scanned item by item
// with Equal, so the cost grows with its length. For a map the keys are searched, not the values.
Value In(Args a, const EvalLimits&) {
  if (a[1].kind() == VK::kList) {
    for (const Value& item : a[1].list()) {
      if (Equal(item, a[0])) return Value::Bool(true);
    }
    return Value::Bool(false);
  }
  if (a[1].kind() == VK::kMap) return Value::Bool(a[1].Find(a[0]) != nullptr);
  return NoOverload();
}

Value Size(Args a, const EvalLimits&) {
  if (a.size() != 1) return NoOverload();
  switch (a[0].kind()) {
    // Strings are measured in code points and bytes in bytes, so "é" in UTF-8 has size 1 as a
    // string and 2 as bytes.
    case VK::kString: return Value::Int(static_cast<int64_t>(base::RuneCount(a[0].text())));
    case VK::kBytes: return Value::Int(static_cast<int64_t>(a[0].text().size()));
    case VK::kList: return Value::Int(static_cast<int64_t>(a[0].list().size()));
    case VK::kMap: return Value::Int(static_cast<int64_t>(a[0].map().size()));
    default: return NoOverload();
  }
}

Value Contains(Args a, const EvalLimits&) {
  if (!Both(a, VK::kString)) return NoOverload();
  // An empty search text is found in every string, and likewise counts as a prefix and a suffix
  // below.
  return Value::Bool(a[0].text().find(a[1].text()) != std::string::npos);
}
Value StartsWith(Args a, const EvalLimits&) {
  if (!Both(a, VK::kString)) return NoOverload();
  return Value::Bool(a[0].text().starts_with(a[1].text()));
}
Value EndsWith(Args a, const EvalLimits&) {
  if (!Both(a, VK::kString)) return NoOverload();
  return Value::Bool(a[0].text().ends_with(a[1].text()));
}

Value Matches(Args a, const EvalLimits&) {
  if (!Both(a, VK::kString)) return NoOverload();
  // Patterns come from expressions that third parties write: RE2 runs in
  // linear time, and its memory is bounded here.
  RE2::Options options;
  options.set_log_errors(false);
  // The budget is 1048576 bytes. A pattern whose compiled form does not fit leaves re not ok, and
  // the caller gets an error value.
  options.set_max_mem(1 << 20);
  // The pattern is compiled anew on each call, since nothing is cached.
  const RE2 re(a[1].text(), options);
  if (!re.ok()) return Value::Error("invalid regular expression: " + re.error());
  // The match is unanchored: "b+" matches "abbc". An expression that must cover the whole text
  // needs ^ and $.
  return Value::Bool(RE2::PartialMatch(a[0].text(), re));
}

// Accepts the text only if the number takes up all of it: "12" parses, while "12 ", " 12" and ""
// do not. A value outside the range of T gives nullopt as well.
template <typename T>
std::optional<T> ParseWhole(std::string_view s) {
  T v{};
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || ptr != end || s.empty()) return std::nullopt;
  return v;
}

Value ToInt(Args a, const EvalLimits&) {
  const Value& v = a[0];
  switch (v.kind()) {
    case VK::kInt: return v;
    case VK::kUint:
      if (v.uint_value() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Value::Error("range error");
      }
      return Value::Int(static_cast<int64_t>(v.uint_value()));
    case VK::kDouble: {
      const double d = v.double_value();
      // As a double the upper literal rounds to 2^63, so the strict comparison keeps out the first
      // value that does not fit. The negated form also refuses NaN, which would make the cast
      // undefined.
      if (!(d > -9223372036854775808.0 && d < 9223372036854775807.0)) return Value::Error("range error");
      // The cast drops the fraction: 1.9 becomes 1 and -1.9 becomes -1.
      return Value::Int(static_cast<int64_t>(d));
    }
    case VK::kString: {
      std::string_view s = v.text();
      // std::from_chars takes no leading plus, so it is removed first.
      if (s.starts_with('+')) s.remove_prefix(1);
      auto r = ParseWhole<int64_t>(s);
      if (!r) return Value::Error("cannot convert to int");
      return Value::Int(*r);
    }
    // The two time kinds convert in different units: a timestamp gives seconds, a duration
    // nanoseconds.
    case VK::kTimestamp: return Value::Int(v.timestamp_seconds());
    case VK::kDuration: return Value::Int(v.duration_nanos());
    default: return NoOverload();
  }
}

Value ToUint(Args a, const EvalLimits&) {
  const Value& v = a[0];
  switch (v.kind()) {
    case VK::kUint: return v;
    case VK::kInt:
      if (v.int_value() < 0) return Value::Error("range error");
      return Value::Uint(static_cast<uint64_t>(v.int_value()));
    case VK::kDouble: {
      const double d = v.double_value();
      // Values between -1 and 0 are let in because the cast truncates them to 0, as with -0.5. The
      // upper bound is 2^64, which a double holds exactly.
      if (!(d > -1.0 && d < 18446744073709551616.0)) return Value::Error("range error");
      return Value::Uint(static_cast<uint64_t>(d));
    }
    case VK::kString: {
      std::string_view s = v.text();
      if (s.starts_with('+')) s.remove_prefix(1);
      auto r = ParseWhole<uint64_t>(s);
      if (!r) return Value::Error("cannot convert to uint");
      return Value::Uint(*r);
    }
    default: return NoOverload();
  }
}

Value ToDouble(Args a, const EvalLimits&) {
  const Value& v = a[0];
  switch (v.kind()) {
    case VK::kDouble: return v;
    // Ints beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case VK::kInt: return Value::Double(static_cast<double>(v.int_value()));
    case VK::kUint: return Value::Double(static_cast<double>(v.uint_value()));
    case VK::kString: {
      const std::string& s = v.text();
      // strtod skips leading white space, and on an empty text it stops where it began, which the
      // end test below would take for success. Both are refused up front.
      if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return Value::Error("cannot convert to double");
      char* end = nullptr;
      const double d = std::strtod(s.c_str(), &end);
      // Anything left over is refused, so "1.5x" fails instead of yielding 1.5.
      if (end != s.c_str() + s.size()) return Value::Error("cannot convert to double");
      return Value::Double(d);
    }
    default: return NoOverload();
  }
}

// NaN and the infinities are spelled out first. For the rest std::to_chars writes the shortest
// text that reads back as the same double, which fits well within 64 characters.
std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

Value ToString(Args a, const EvalLimits&) {
  const Value& v = a[0];
  switch (v.kind()) {
    case VK::kString: return v;
    case VK::kInt: return Value::String(std::to_string(v.int_value()));
    case VK::kUint: return Value::String(std::to_string(v.uint_value()));
    case VK::kDouble: return Value::String(DoubleText(v.double_value()));
    case VK::kBool: return Value::String(v.bool_value() ? "true" : "false");
    case VK::kBytes:
      // Bytes may hold any sequence, so they are checked before becoming a string. ToBytes, going
      // the other way, needs no check.
      if (!base::IsValidUTF8(v.text())) return Value::Error("invalid UTF-8 in bytes, cannot convert to string");
      return Value::String(v.text());
    case VK::kTimestamp: return Value::String(FormatTimestamp(v));
    case VK::kDuration: return Value::String(FormatDuration(v));
    default: return NoOverload();
  }
}

Value ToBytes(Args a, const EvalLimits&) {
  if (a[0].kind() == VK::kBytes) return a[0];
  if (a[0].kind() == VK::kString) return Value::Bytes(a[0].text());
  return NoOverload();
}

Value ToBool(Args a, const EvalLimits&) {
  if (a[0].kind() == VK::kBool) return a[0];
  if (a[0].kind() != VK::kString) return NoOverload();
  const std::string& s = a[0].text();
  // Spellings are matched exactly: "True" converts, while "tRUE" and " true" are errors.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return Value::Bool(true);
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return Value::Bool(false);
  }
  return Value::Error("cannot convert to bool");
}

// Does nothing at run time but hand back its argument.
Value Dyn(Args a, const EvalLimits&) { return a[0]; }
Value TypeOf(Args a, const EvalLimits&) { return Value::Type(TypeName(a[0])); }

// Both bounds are inclusive, and a member call's receiver counts, so "contains" takes 2.
struct FunctionEntry {
  std::string_view name;
  Function fn;
  size_t min_args;
  size_t max_args;
};

// A function must be listed here to be found by this file's lookup. The counts must match what it
// reads: too low a min_args would let it index past the end of its arguments. Both names for the
// "in" operator lead to the same function.
constexpr FunctionEntry kFunctions[] = {
    {op::kEquals, Eq, 2, 2},        {op::kNotEquals, Ne, 2, 2},      {op::kLess, Lt, 2, 2},          {op::kLessEquals, Le, 2, 2},
    {op::kGreater, Gt, 2, 2},       {op::kGreaterEquals, Ge, 2, 2},  {op::kLogicalNot, Not, 1, 1},   {op::kAdd, Add, 2, 2},
    {op::kSubtract, Sub, 2, 2},     {op::kMultiply, Mul, 2, 2},      {op::kDivide, Div, 2, 2},       {op::kModulo, Mod, 2, 2},
    {op::kNegate, Neg, 1, 1},       {op::kIndex, Index, 2, 2},       {op::kIn, In, 2, 2},            {op::kOldIn, In, 2, 2},
    {"size", Size, 1, 1},           {"contains", Contains, 2, 2},    {"startsWith", StartsWith, 2, 2}, {"endsWith", EndsWith, 2, 2},
    {"matches", Matches, 2, 2},     {"int", ToInt, 1, 1},            {"uint", ToUint, 1, 1},         {"double", ToDouble, 1, 1},
    {"string", ToString, 1, 1},     {"bytes", ToBytes, 1, 1},        {"bool", ToBool, 1, 1},         {"dyn", Dyn, 1, 1},
    {"type", TypeOf, 1, 1},
};

}  // namespace

// Name and count must both match, so "size" with two arguments is not found in the table and goes
// on to FindTimeFunction. Its answer is returned as it is, null included.
Function FindFunction(std::string_view name, size_t args) {
  for (const FunctionEntry& e : kFunctions) {
    if (e.name == name && args >= e.min_args && args <= e.max_args) return e.fn;
  }
  return FindTimeFunction(name, args);
}

}  // namespace quorl::shared::cel
