/*
 * Builds YAML values, reads them back and compares them, all on top of one variant that holds
 * exactly one alternative at a time. Integers and floats each have two forms: a binary number from
 * Int or Float, or a literal kept by Number and parsed again on every request. The accessors ask
 * the variant for the alternative they need and fall back to a neutral answer when it holds
 * another, so calling the wrong one does not throw. JsonNumber and operator== build on these
 * accessors, and equality walks nested lists and maps recursively.
 */
#include "shared/note/yaml/value.h"

#include <cmath>
#include <limits>

#include "base/format.h"
#include "shared/note/yaml/resolve.h"

namespace quorl::shared::note::yaml {

// Frontmatter holds a value per key: it stays the size of a text.
static_assert(sizeof(Value) <= 40);

Value Value::Bool(bool b) {
  Value v;
  v.data_ = b;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.data_ = i;
  return v;
}

Value Value::Float(double d) {
  Value v;
  v.data_ = d;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.data_ = std::move(s);
  return v;
}

Value Value::List(Items items) {
  Value v;
  v.data_ = std::move(items);
  return v;
}

Value Value::Map(Members members) {
  Value v;
  v.data_ = std::move(members);
  return v;
}

std::optional<Value> Value::Number(std::string_view literal) {
  // Integers are tried first because the float grammar, as spelled out in JsonNumber, also takes
  // bare digits such as "12". Only whether it parses is asked here, not whether it fits, so a
  // thirty-digit number is still stored as an integer.
  if (internal::ParseInt(literal)) {
    Value v;
    v.data_ = IntLiteral{std::string(literal)};
    return v;
  }
  if (internal::IsCoreFloat(literal)) {
    Value v;
    v.data_ = FloatLiteral{std::string(literal)};
    return v;
  }
  return std::nullopt;
}

bool Value::bool_value() const {
  const bool* b = std::get_if<bool>(&data_);
  return b && *b;
}

std::string_view Value::literal() const {
  if (const IntLiteral* i = std::get_if<IntLiteral>(&data_)) return i->text;
  if (const FloatLiteral* f = std::get_if<FloatLiteral>(&data_)) return f->text;
  return {};
}

// Values that are not integer literals answer true as well, so this alone does not show that a
// value is an integer.
bool Value::fits_int64() const {
  if (const IntLiteral* i = std::get_if<IntLiteral>(&data_)) {
    const auto parsed = internal::ParseInt(i->text);
    return !parsed || parsed->fits;
  }
  return true;
}

// A float gives 0 here rather than its truncated value.
int64_t Value::int_value() const {
  if (const int64_t* i = std::get_if<int64_t>(&data_)) return *i;
  if (const IntLiteral* l = std::get_if<IntLiteral>(&data_)) {
    if (auto parsed = internal::ParseInt(l->text)) return parsed->value;
  }
  return 0;
}

double Value::float_value() const {
  if (const double* d = std::get_if<double>(&data_)) return *d;
  if (const FloatLiteral* f = std::get_if<FloatLiteral>(&data_)) return internal::ParseFloat(f->text).value_or(0);
  if (kind() == Kind::kInt) {
    // Beyond 64 bits int_value() stops at the nearest bound, so the conversion starts from the
    // literal instead.
    if (fits_int64()) return static_cast<double>(int_value());
    return internal::ParseFloat(literal()).value_or(0);
  }
  return 0;
}

const std::string& Value::string_value() const {
  // The result is a reference, so the fallback needs an object that outlives the call; all values
  // of other kinds share this one.
  static const std::string kEmpty;
  const std::string* s = std::get_if<std::string>(&data_);
  return s ? *s : kEmpty;
}

const Value::Items& Value::items() const {
  static const Items kEmpty;
  const Items* items = std::get_if<Items>(&data_);
  return items ? *items : kEmpty;
}

Value::Items& Value::mutable_items() {
  // Switching the alternative destroys what was held, so references taken earlier from
  // string_value() or members() become invalid.
  if (!std::holds_alternative<Items>(data_)) data_ = Items{};
  return std::get<Items>(data_);
}

const Value::Members& Value::members() const {
  static const Members kEmpty;
  const Members* members = std::get_if<Members>(&data_);
  return members ? *members : kEmpty;
}

Value::Members& Value::mutable_members() {
  if (!std::holds_alternative<Members>(data_)) data_ = Members{};
  return std::get<Members>(data_);
}

// A linear search in written order. Members may repeat a key, and then the first wins. The pointer
// leads into this value's own storage and lasts only until its members change.
const Value* Value::Find(std::string_view key) const {
  for (const Member& m : members()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

std::optional<std::string> Value::JsonNumber() const {
  if (kind() == Kind::kInt) {
    // An empty literal marks a number made by Int, which has no written form to convert.
    if (literal().empty()) return std::to_string(int_value());
    return internal::IntToDecimal(literal());
  }
  if (kind() != Kind::kFloat) return std::nullopt;
  if (literal().empty()) {
    double d = float_value();
    if (!std::isfinite(d)) return std::nullopt;
    return base::FormatFloat(d);
  }
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? into JSON's
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
  std::string_view s = literal();
  std::string out;
  // Reading s[0] relies on the check above having already dealt with empty literals.
  if (s[0] == '-' || s[0] == '+') {
    if (s[0] == '-') out += '-';
    s.remove_prefix(1);
  }
  // Digits, points and exponents contain none of these letters, so a hit can only be an infinity
  // or NaN.
  if (s.empty() || s.find_first_of("iInN") != std::string_view::npos) {
    return std::nullopt;  // .inf, .nan
  }
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  std::string_view exponent = e == std::string_view::npos ? std::string_view() : s.substr(e);
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  // JSON allows no leading zeros and needs a digit before the point. "-007.50e+3" splits into
  // "007", "50" and "e+3" and gives "-7.50e+3"; ".5" has an empty whole part and gives "0.5"; "5."
  // has no fraction, so the point is dropped.
  size_t first = whole.find_first_not_of('0');
  out += first == std::string_view::npos ? std::string("0") : std::string(whole.substr(first));
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  out += exponent;
  return out;
}

bool operator==(const Value& a, const Value& b) {
  // Kinds must match first, so the integer 1 and the float 1.0 are not equal.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.bool_value() == b.bool_value();
    case Value::Kind::kInt:
      if (a.fits_int64() && b.fits_int64()) return a.int_value() == b.int_value();
      // Both int_value() results could be clamped to the same bound, so exact decimal digits
      // decide: 0xFFFFFFFFFFFFFFFF equals 18446744073709551615.
      return a.JsonNumber() == b.JsonNumber();
    case Value::Kind::kFloat: {
      double x = a.float_value(), y = b.float_value();
      // This has to come before the comparison below, since NaN != NaN is true for doubles.
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
      if (x != y) return false;
      // Two literals beyond the double range are both infinity: compare digits.
      if (std::isinf(x) && a.JsonNumber() && b.JsonNumber()) return a.JsonNumber() == b.JsonNumber();
      return true;
    }
    case Value::Kind::kString:
      return a.string_value() == b.string_value();
    case Value::Kind::kList:
      return a.items() == b.items();
    case Value::Kind::kMap:
      // Members are compared pair by pair in order, so {a: 1, b: 2} and {b: 2, a: 1} are not
      // equal.
      return a.members() == b.members();
  }
  return false;
}

std::string_view Value::KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "boolean";
    case Kind::kInt: return "integer";
    case Kind::kFloat: return "float";
    case Kind::kString: return "text";
    case Kind::kList: return "list";
    case Kind::kMap: return "mapping";
  }
  return "value";
}

}  // namespace quorl::shared::note::yaml
