/*
 * Turns the JSON text of a call's arguments into a Value tree, checks and tidies that tree against
 * a Schema, and writes values and schemas back as JSON. DecodeArguments drives a Builder that
 * lives for one decode; NormalizeValue then walks the tree, calling itself through NormalizeObject
 * and NormalizeArray with a path that grows at every level. The first failing check ends the walk
 * with a sentence that names that path. Numbers stay text from reading to writing, so no digit is
 * lost to a double; ReadInteger and CompareExact work on that text.
 */
#include "plugin/sdk/tools/check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/multiprecision/cpp_int.hpp>

#include "base/format.h"
#include "base/json.h"

namespace quorl::plugin::sdk::tools {

namespace {

using boost::multiprecision::cpp_int;

// Digits an integer may have before it is treated as a plain number; also
// bounds the exponent, so no huge integer is ever built from a short literal.
constexpr int64_t kMaxIntegerDigits = 1000;

// Builds the tree from the reader's events with a stack of open containers. For {"a":[1]} the
// object is pushed, Key notes "a", the array is pushed and takes 1; EndArray then files the array
// under "a", and EndObject leaves the object as the root.
class Builder final : public base::JsonHandler {
 public:
  base::Result<void> Null() override { return Put(Value{}); }
  base::Result<void> Bool(bool value) override { return Put(Value{value}); }
  // Keeps the literal as written: whether it is an integer, and which limits it breaks, is decided
  // later from the text.
  base::Result<void> Number(std::string_view literal) override {
    return Put(Value{Value::Number{std::string(literal)}});
  }
  base::Result<void> String(std::string value) override { return Put(Value{std::move(value)}); }
  base::Result<void> BeginObject() override {
    stack_.push_back(Open{Value{Value::Object{}}, {}});
    return base::Ok();
  }
  // Needs an open object on top of the stack. The name waits there until its value is complete,
  // even while nested containers are pushed above it.
  base::Result<void> Key(std::string key) override {
    stack_.back().key = std::move(key);
    return base::Ok();
  }
  base::Result<void> EndObject() override { return Close(); }
  base::Result<void> BeginArray() override {
    stack_.push_back(Open{Value{Value::Array{}}, {}});
    return base::Ok();
  }
  base::Result<void> EndArray() override { return Close(); }

  // Moves the root out, so it is called once, after reading has succeeded.
  Value Take() { return std::move(root_); }

 private:
  // A container whose end has not been read; key is the name of the member being read and stays
  // unused for an array.
  struct Open {
    Value value;
    std::string key;
  };

  // The value is moved out before the pop destroys its entry; Put then files it in the enclosing
  // container, or as the root if none is left.
  base::Result<void> Close() {
    Value done = std::move(stack_.back().value);
    stack_.pop_back();
    return Put(std::move(done));
  }

  base::Result<void> Put(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return base::Ok();
    }
    Open& top = stack_.back();
    if (auto* list = std::get_if<Value::Array>(&top.value.v)) {
      list->push_back(std::move(value));
    } else {
      // A repeated name keeps its last value, as JSON readers commonly do.
      std::get<Value::Object>(top.value.v)[std::move(top.key)] = std::move(value);
    }
    return base::Ok();
  }

  // The innermost open container is at the back; empty before the outermost value begins and again
  // after it ends.
  std::vector<Open> stack_;
  Value root_;
};

void Write(const Value& value, std::string& out) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Value::Number>) {
          // Written unquoted and unchanged, so 1.50 comes out as 1.50.
          out += v.literal;
        } else if constexpr (std::is_same_v<T, std::string>) {
          base::AppendJsonString(out, v);
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            Write(v[i], out);
          }
          out += ']';
        } else {
          out += '{';
          bool first = true;
          for (const auto& [name, member] : v) {
            if (!first) out += ',';
            first = false;
            base::AppendJsonString(out, name);
            out += ':';
            Write(member, out);
          }
          out += '}';
        }
      },
      value.v);
}

// single_type keeps the two spellings apart: one word is written as "string" when it is set and as
// ["string"] when it is not.
void WriteTypes(const Schema& s, std::string& out) {
  if (s.single_type && s.types.size() == 1) {
    base::AppendJsonString(out, s.types[0]);
    return;
  }
  out += '[';
  for (size_t i = 0; i < s.types.size(); ++i) {
    if (i) out += ',';
    base::AppendJsonString(out, s.types[i]);
  }
  out += ']';
}

void WriteSchemaTo(const Schema& s, std::string& out) {
  // A false schema accepts nothing, so any other keyword beside the empty "not" is dropped here
  // without changing what matches.
  if (s.IsFalse()) {
    out += "false";
    return;
  }
  if (s.IsEmpty()) {
    out += "true";
    return;
  }
  out += '{';
  bool first = true;
  // Puts a comma before every key but the first, so each keyword below can be left out
  // independently of the others.
  auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    base::AppendJsonString(out, name);
    out += ':';
  };
  if (!s.types.empty()) {
    key("type");
    WriteTypes(s, out);
  }
  if (!s.description.empty()) {
    key("description");
    base::AppendJsonString(out, s.description);
  }
  if (s.items) {
    key("items");
    WriteSchemaTo(*s.items, out);
  }
  if (s.min_items) {
    key("minItems");
    out += std::to_string(*s.min_items);
  }
  if (s.max_items) {
    key("maxItems");
    out += std::to_string(*s.max_items);
  }
  if (s.minimum) {
    key("minimum");
    out += FormatLimit(*s.minimum);
  }
  if (s.maximum) {
    key("maximum");
    out += FormatLimit(*s.maximum);
  }
  if (!s.properties.empty()) {
    key("properties");
    out += '{';
    // Written in the order the schema declares them.
    for (size_t i = 0; i < s.properties.size(); ++i) {
      if (i) out += ',';
      base::AppendJsonString(out, s.properties[i].name);
      out += ':';
      WriteSchemaTo(s.properties[i].schema, out);
    }
    out += '}';
  }
  if (!s.required.empty()) {
    key("required");
    out += base::JsonArray(s.required);
  }
  if (s.additional_properties) {
    key("additionalProperties");
    WriteSchemaTo(*s.additional_properties, out);
  }
  if (s.not_schema) {
    key("not");
    WriteSchemaTo(*s.not_schema, out);
  }
  out += '}';
}

// A null pointer stays null, which keeps "no such keyword" distinct from an empty schema that
// accepts everything.
std::unique_ptr<Schema> CloneOf(const std::unique_ptr<Schema>& s) {
  return s ? std::make_unique<Schema>(s->Clone()) : nullptr;
}

// False for an empty type list, although such a schema accepts every type; callers have to handle
// that case themselves.
bool HasType(const Schema& s, std::string_view word) {
  return std::find(s.types.begin(), s.types.end(), word) != s.types.end();
}

// The case numbers follow the order of the alternatives in Value's variant, so the two must change
// together. A number counts as an integer by its worth, not its spelling: 1.0 and 1e2 are
// "integer", 1.5 is "number".
std::string TypeOf(const Value& value) {
  switch (value.v.index()) {
    case 0: return "null";
    case 1: return "boolean";
    case 2: return ReadInteger(std::get<Value::Number>(value.v).literal) ? "integer" : "number";
    case 3: return "string";
    case 4: return "array";
    default: return "object";
  }
}

std::string WriteTypeWord(std::string_view word) {
  if (word == "null") return "null";
  if (word == "array" || word == "object" || word == "integer") return base::Sprintf("an %s", word);
  return base::Sprintf("a %s", word);
}

base::Result<void> CheckType(const Schema& schema, const Value& value, std::string_view path) {
  if (schema.types.empty()) return base::Ok();
  std::string actual = TypeOf(value);
  // Every integer is also a number, but not the other way round: 3 passes for "number", 3.5 fails
  // for "integer".
  if (HasType(schema, actual) || (actual == "integer" && HasType(schema, "number"))) return base::Ok();
  std::vector<std::string> words;
  for (const auto& w : schema.types) {
    // The message leaves null out when another type is allowed: with ["string","null"], a 3 at
    // limit gives "the argument limit must be a string, not an integer".
    if (w != "null") words.push_back(w);
  }
  // Only null was allowed, so it has to be named after all.
  if (words.empty()) words = schema.types;
  std::string expected;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) expected += " or ";
    expected += WriteTypeWord(words[i]);
  }
  return base::Fail(
      base::NewError(base::Sprintf("the argument %s must be %s, not %s", path, expected, WriteTypeWord(actual))));
}

// Names all offenders in one sentence, each with its full path. Both callers pass at least one
// name.
base::Error DescribeArguments(std::string_view path, const std::vector<std::string>& names, std::string_view singular,
                              std::string_view plural) {
  if (names.size() == 1) {
    return base::NewError(base::Sprintf("the argument %s %s", JoinProperty(path, names[0]), singular));
  }
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) joined += ", ";
    joined += JoinProperty(path, names[i]);
  }
  return base::NewError(base::Sprintf("the arguments %s %s", joined, plural));
}

// Missing names are reported before unknown ones, so a misspelt required name shows up as missing
// first. Unknown names are refused only when additional_properties is the false schema; a null
// pointer lets them through.
base::Result<void> CheckProperties(const Schema& schema, const Value::Object& object, std::string_view path) {
  std::vector<std::string> missing;
  for (const auto& name : schema.required) {
    if (!object.contains(name)) missing.push_back(name);
  }
  if (!missing.empty()) return base::Fail(DescribeArguments(path, missing, "is missing", "are missing"));
  if (schema.additional_properties && schema.additional_properties->IsFalse()) {
    std::vector<std::string> unknown;
    for (const auto& [name, value] : object) {
      if (!schema.Property(name)) unknown.push_back(name);
    }
    if (!unknown.empty()) return base::Fail(DescribeArguments(path, unknown, "is not known", "are not known"));
  }
  return base::Ok();
}

// Returns the problem as text, empty when the length fits. Equal bounds are tested first: with
// both at 3, two items give "exactly 3" rather than "at least 3".
std::string CheckLength(const Schema& schema, size_t n) {
  auto count = static_cast<int64_t>(n);
  if (schema.min_items && schema.max_items && *schema.min_items == *schema.max_items && count != *schema.min_items) {
    return base::Sprintf("it must have exactly %d items", *schema.min_items);
  }
  if (schema.min_items && count < *schema.min_items) {
    return base::Sprintf("it must have at least %d items", *schema.min_items);
  }
  if (schema.max_items && count > *schema.max_items) {
    return base::Sprintf("it must have at most %d items", *schema.max_items);
  }
  return {};
}

// The literal as a double; beyond the range it is ±infinity, below it zero
// (from_chars leaves the value unset there, so the order of magnitude is
// read off the literal).
double ReadDouble(std::string_view literal) {
  double d = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec == std::errc()) return d;
  bool negative = !literal.empty() && literal[0] == '-';
  std::string_view rest = negative ? literal.substr(1) : literal;
  size_t e = rest.find_first_of("eE");
  std::string_view mantissa = rest.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = rest.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
    // The cap keeps a long exponent from overflowing int64; it is far beyond a double's range, so
    // it does not change the outcome.
    for (char c : ex) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    if (neg) exponent = -exponent;
  }
  // Position of the first significant digit relative to the decimal point.
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  // The power of ten of the leading digit, roughly: 12 gives 2, 0.001 gives -2. With the exponent
  // added, a positive sum means too large and any other too small: 1e400 gives 401 and infinity,
  // 1e-400 gives -399 and zero.
  int64_t magnitude = 0;
  size_t lead = whole.find_first_not_of('0');
  if (lead != std::string_view::npos) {
    magnitude = static_cast<int64_t>(whole.size() - lead);
  } else if (dot != std::string_view::npos) {
    std::string_view fraction = mantissa.substr(dot + 1);
    size_t first = fraction.find_first_not_of('0');
    // An all-zero fraction gets a value no capped exponent can lift above zero; half the minimum
    // leaves room for the addition.
    magnitude = first == std::string_view::npos ? std::numeric_limits<int64_t>::min() / 2
                                                : -static_cast<int64_t>(first);
  }
  double huge = std::numeric_limits<double>::infinity();
  double result = magnitude + exponent > 0 ? huge : 0.0;
  return negative ? -result : result;
}

// -1, 0 or 1 as the exact integer compares with the finite limit.
int CompareExact(const std::string& integer, double limit) {
  // cpp_int reads a leading 0 as octal, so the text must be plain decimal, as ReadInteger returns
  // it. Comparing exactly matters above 2^53: 9007199254740993 would round to 9007199254740992 as
  // a double and slip past that maximum.
  cpp_int v(integer);
  // With limit 2.5 the floor is 2: 2 compares as -1 and 3 as 1, and equality cannot occur.
  double below = std::floor(limit);
  if (below == limit) {
    cpp_int l(limit);
    return v < l ? -1 : (v > l ? 1 : 0);
  }
  // Between two whole numbers: v < limit exactly when v <= floor(limit).
  return v <= cpp_int(below) ? -1 : 1;
}

base::Result<Value> NormalizeNumber(const Schema& schema, std::string literal, std::string_view path) {
  std::optional<std::string> integer = ReadInteger(literal);
  // Unless "number" is allowed, an integer is rewritten in plain digits, so 1e2 becomes 100. Where
  // "number" is allowed the literal keeps its spelling.
  if (integer && !HasType(schema, "number")) literal = *integer;
  // Exact for integers; fractions, and integers too long for ReadInteger, are compared as doubles.
  auto below = [&](double limit) {
    return integer ? CompareExact(*integer, limit) < 0 : ReadDouble(literal) < limit;
  };
  auto above = [&](double limit) {
    return integer ? CompareExact(*integer, limit) > 0 : ReadDouble(literal) > limit;
  };
  if (schema.minimum && below(*schema.minimum)) {
    return base::Fail(DescribeInvalid(path, "it must be at least " + FormatLimit(*schema.minimum)));
  }
  if (schema.maximum && above(*schema.maximum)) {
    return base::Fail(DescribeInvalid(path, "it must be at most " + FormatLimit(*schema.maximum)));
  }
  return Value{Value::Number{std::move(literal)}};
}

base::Result<Value> NormalizeObject(const Schema& schema, Value::Object object, std::string_view path) {
  // A null for a declared, optional property counts as left out, so it goes before its type is
  // checked. A required null stays and must pass its own schema; an undeclared null stays and can
  // still be refused as unknown.
  std::erase_if(object, [&](const auto& member) {
    if (!member.second.IsNull() || !schema.Property(member.first)) return false;
    return std::find(schema.required.begin(), schema.required.end(), member.first) == schema.required.end();
  });
  QUORL_RETURN_IF_ERROR(CheckProperties(schema, object, path));
  for (auto& [name, member] : object) {
    const Schema* property = schema.Property(name);
    // Undeclared members are held to additional_properties; if that is null too, NormalizeValue
    // returns them as they are.
    if (!property) property = schema.additional_properties.get();
    QUORL_ASSIGN_OR_RETURN(member, NormalizeValue(property, std::move(member), JoinProperty(path, name)));
  }
  return Value{std::move(object)};
}

base::Result<Value> NormalizeArray(const Schema& schema, Value::Array list, std::string_view path) {
  // Checked before the items, so a wrong length is reported ahead of any bad item.
  if (std::string problem = CheckLength(schema, list.size()); !problem.empty()) {
    return base::Fail(DescribeInvalid(path, problem));
  }
  for (size_t i = 0; i < list.size(); ++i) {
    QUORL_ASSIGN_OR_RETURN(list[i], NormalizeValue(schema.items.get(), std::move(list[i]), JoinIndex(path, i)));
  }
  return Value{std::move(list)};
}

}  // namespace

std::string WriteJson(const Value& value) {
  std::string out;
  Write(value, out);
  return out;
}

// Stands for "false" as {"not": {}}: nothing can fail to match the schema that accepts everything.
Schema Schema::False() {
  Schema s;
  s.not_schema = std::make_unique<Schema>();
  return s;
}

bool Schema::IsFalse() const { return not_schema && not_schema->IsEmpty(); }

// single_type is not looked at, since it only affects how types are written. A new keyword must be
// added here, in Clone and in WriteSchemaTo; otherwise a schema holding only that keyword would be
// written as true.
bool Schema::IsEmpty() const {
  return types.empty() && description.empty() && properties.empty() && required.empty() && !additional_properties &&
         !items && !minimum && !maximum && !min_items && !max_items && !not_schema;
}

// Points into properties, so the result is good only while that list is unchanged; null when the
// name is not declared.
const Schema* Schema::Property(std::string_view name) const {
  for (const auto& p : properties) {
    if (p.name == name) return &p.schema;
  }
  return nullptr;
}

// A deep copy: the child schemas are owned through unique_ptr, so the copy shares nothing with its
// source.
Schema Schema::Clone() const {
  Schema s;
  s.types = types;
  s.single_type = single_type;
  s.description = description;
  for (const auto& p : properties) s.properties.push_back({p.name, p.schema.Clone()});
  s.required = required;
  s.additional_properties = CloneOf(additional_properties);
  s.items = CloneOf(items);
  s.minimum = minimum;
  s.maximum = maximum;
  s.min_items = min_items;
  s.max_items = max_items;
  s.not_schema = CloneOf(not_schema);
  return s;
}

std::string WriteSchema(const Schema& schema) {
  std::string out;
  WriteSchemaTo(schema, out);
  return out;
}

// Empty input gives no value at all, which callers can tell apart from the JSON text null.
base::Result<std::optional<Value>> DecodeArguments(std::string_view bytes) {
  if (bytes.empty()) return std::optional<Value>();
  Builder builder;
  // The sentence is what the agent reads; the reader's error stays findable
  // below it (base::JsonSyntaxError, with the offset where reading stopped).
  auto end = base::ReadJson(bytes, builder);
  if (!end) return base::Fail(base::WrapWithMessage("the arguments are not JSON", {end.error()}));
  // Only space may follow the value: for "{} x" the reader stops at 2, the skip ends at 3, and the
  // error carries offset 3.
  if (size_t rest = base::SkipJsonSpace(bytes, *end); rest != bytes.size()) {
    return base::Fail(base::WrapWithMessage(
        "the arguments are not JSON", {base::MakeError<base::JsonSyntaxError>(rest, "text after the value")}));
  }
  return std::optional<Value>(builder.Take());
}

// A null schema accepts anything unchanged. Keywords bind only their own kind of value: a schema
// without types but with a minimum lets a string pass.
base::Result<Value> NormalizeValue(const Schema* schema, Value value, std::string_view path) {
  if (!schema) return value;
  QUORL_RETURN_IF_ERROR(CheckType(*schema, value, path));
  if (auto* object = std::get_if<Value::Object>(&value.v)) return NormalizeObject(*schema, std::move(*object), path);
  if (auto* list = std::get_if<Value::Array>(&value.v)) return NormalizeArray(*schema, std::move(*list), path);
  if (auto* number = std::get_if<Value::Number>(&value.v)) {
    return NormalizeNumber(*schema, std::move(number->literal), path);
  }
  return value;
}

// Returns the whole number in plain digits, or nothing if the literal has a fraction or is too
// long. For 1.50e2 the exponent is 2, two digits follow the dot, and 150 loses one trailing zero
// to leave 15; 2 + 1 - 2 = 1 zero goes back on, giving 150.
std::optional<std::string> ReadInteger(std::string_view literal) {
  std::string text(literal);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  int64_t exponent = 0;
  size_t e = text.find('e');
  if (e != std::string::npos) {
    std::string_view ex = std::string_view(text).substr(e + 1);
    bool negative = false;
    if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
      negative = ex[0] == '-';
      ex.remove_prefix(1);
    }
    if (ex.empty()) return std::nullopt;
    for (char c : ex) {
      if (c < '0' || c > '9') return std::nullopt;
      exponent = exponent * 10 + (c - '0');
      // Leaving inside the loop also keeps the exponent from overflowing, however many digits it
      // has.
      if (exponent > kMaxIntegerDigits) return std::nullopt;
    }
    if (negative) exponent = -exponent;
    // Cut off before the digits after the dot are counted, or the exponent's characters would be
    // counted too.
    text.resize(e);
  }
  std::string digits;
  int64_t fraction = 0;
  if (size_t dot = text.find('.'); dot != std::string::npos) {
    fraction = static_cast<int64_t>(text.size() - dot - 1);
    digits = text.substr(0, dot) + text.substr(dot + 1);
  } else {
    digits = text;
  }
  int64_t trailing = 0;
  // Afterwards the last digit is not zero, so a negative z below can only mean a real fraction:
  // 1.0 gives z = 0, 1.5 gives -1.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++trailing;
  }
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // Zero in any spelling, -0.0 included. It must return before z is tested: 0e-5 would reach -4
  // there and be taken for a fraction.
  if (digits.empty()) return std::string("0");
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int64_t z = exponent + trailing - fraction;
  // The limit is on the written-out length: 12e998 has 1000 digits and passes, 12e999 does not.
  if (z < 0 || z + static_cast<int64_t>(digits.size()) > kMaxIntegerDigits) return std::nullopt;
  std::string out = negative ? "-" : "";
  out += digits;
  out.append(static_cast<size_t>(z), '0');
  return out;
}

std::string FormatLimit(double limit) {
  // Also catches -0.0, which would otherwise print as "-0".
  if (limit == 0) return "0";
  char buf[400];
  // Fixed notation avoids exponents: 1e21 is written with all its zeros. The longest finite
  // doubles need under 400 characters this way.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, limit, std::chars_format::fixed);
  if (ec != std::errc()) return base::FormatJsonNumber(limit);
  return std::string(buf, end);
}

// An empty path is the top level: "a" stays "a", and "b" below it becomes "a.b".
std::string JoinProperty(std::string_view path, std::string_view name) {
  if (path.empty()) return std::string(name);
  return base::Sprintf("%s.%s", path, name);
}

std::string JoinIndex(std::string_view path, size_t index) { return base::Sprintf("%s[%d]", path, index); }

// With an empty path the fault lies in the arguments as a whole, so no single one is named.
base::Error DescribeInvalid(std::string_view path, std::string_view problem) {
  if (path.empty()) return base::NewError(base::Sprintf("the arguments are invalid: %s", problem));
  return base::NewError(base::Sprintf("the argument %s is invalid: %s", path, problem));
}

base::Error DescribeDecodeError(std::string_view path) {
  if (path.empty()) return base::NewError("the arguments are invalid");
  return base::NewError(base::Sprintf("the argument %s is invalid", path));
}

}  // namespace quorl::plugin::sdk::tools
