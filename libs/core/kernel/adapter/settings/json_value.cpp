/*
 * Turns JSON text into a tree of values and back, and lays out compact JSON for reading.
 * DecodeValue lets base::ReadJson drive Builder, which keeps the containers still open on a stack
 * and hands each finished one to its parent. AppendValue walks such a tree recursively and writes
 * compact text. IndentJson works on characters alone, so names, order and number spellings pass
 * through it unchanged.
 */
#include "core/kernel/adapter/settings/json_value.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "base/json.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

// Builds a value from what the reader meets.
class Builder : public base::JsonHandler {
 public:
  base::Result<void> Null() override { return Put(Value(nullptr)); }
  base::Result<void> Bool(bool v) override { return Put(Value(v)); }
  base::Result<void> Number(std::string_view literal) override {
    // strtod needs a terminated string, which a view does not promise, hence the copy. Integers
    // beyond 2^53 are rounded: 9007199254740993 becomes 9007199254740992.
    return Put(Value(std::strtod(std::string(literal).c_str(), nullptr)));
  }
  base::Result<void> String(std::string v) override { return Put(Value(std::move(v))); }
  base::Result<void> BeginObject() override {
    stack_.push_back({Value::object(), {}});
    return base::Ok();
  }
  base::Result<void> Key(std::string key) override {
    // The name waits here until its value is complete. A nested object has an entry of its own on
    // the stack, so its names do not disturb this one.
    stack_.back().key = std::move(key);
    return base::Ok();
  }
  base::Result<void> EndObject() override { return Close(); }
  base::Result<void> BeginArray() override {
    stack_.push_back({Value::array(), {}});
    return base::Ok();
  }
  base::Result<void> EndArray() override { return Close(); }

  // Moves the result out, so it can be taken once.
  Value Take() { return std::move(result_); }

 private:
  struct Open {
    Value value;
    std::string key;
  };

  // Puts a finished value where it belongs. For {"a":[1]}, the 1 goes into the open array, the
  // closed array goes under "a", and the closed object finds the stack empty and becomes the
  // result.
  base::Result<void> Put(Value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (Open& top = stack_.back(); top.value.is_object()) {
      // A repeated name: the later value wins.
      top.value[top.key] = std::move(v);
    } else {
      top.value.push_back(std::move(v));
    }
    return base::Ok();
  }

  base::Result<void> Close() {
    Value done = std::move(stack_.back().value);
    // The container must leave the stack before Put runs, or it would be put into itself.
    stack_.pop_back();
    return Put(std::move(done));
  }

  std::vector<Open> stack_;
  Value result_;
};

}  // namespace

base::Result<Value> DecodeValue(std::string_view text) {
  Builder builder;
  QUORL_ASSIGN_OR_RETURN(const size_t end, base::ReadJson(text, builder));
  // The reader stops after the first value. For "1 2" it ends at 1, and the error names offset 2.
  const size_t rest = base::SkipJsonSpace(text, end);
  if (rest != text.size()) {
    return base::Fail(base::MakeError<base::JsonSyntaxError>(rest, "unexpected data after the value"));
  }
  return builder.Take();
}

// Appends as it goes, so after a failure out may hold part of a value; EncodeValue then returns
// the error and drops that text.
base::Result<void> AppendValue(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return base::Ok();
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return base::Ok();
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      // Integers take the same way through a double, so a whole number prints alike however the
      // tree stores it.
      const double number = value.get<double>();
      if (!std::isfinite(number)) {
        return base::Fail(base::Errorf("the number %v cannot be written as JSON", number));
      }
      out += base::FormatJsonNumber(number);
      return base::Ok();
    }
    case Value::value_t::string:
      base::AppendJsonString(out, value.get_ref<const std::string&>());
      return base::Ok();
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const Value& element : value) {
        if (!first) out += ',';
        first = false;
        QUORL_RETURN_IF_ERROR(AppendValue(out, element));
      }
      out += ']';
      return base::Ok();
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        base::AppendJsonString(out, name);
        out += ':';
        QUORL_RETURN_IF_ERROR(AppendValue(out, member));
      }
      out += '}';
      return base::Ok();
    }
    // DecodeValue never makes one of these; it can come only from a value built in code.
    case Value::value_t::binary:
      break;
  }
  return base::Fail(base::NewError("a binary value cannot be written as JSON"));
}

base::Result<std::string> EncodeValue(const Value& value) {
  std::string out;
  QUORL_RETURN_IF_ERROR(AppendValue(out, value));
  return out;
}

// Expects valid compact JSON: brackets must balance for depth to hold, and white space between
// tokens would be copied as it is.
std::string IndentJson(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  const auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (c == '"') {
      const size_t start = i;
      // Texts are copied whole so that brackets, commas and colons inside them cause no line
      // breaks. A backslash skips the character after it, so an escaped quote does not end the
      // text.
      for (++i; i < compact.size() && compact[i] != '"'; ++i) {
        if (compact[i] == '\\') ++i;
      }
      out.append(compact.substr(start, i - start + 1));
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        // An empty container is taken in one step with its closing bracket, so depth does not
        // change.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the closing bracket lines up with the line that opened
        // it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += ',';
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::settings
