/*
 * Checks one splice of a JSON text against a simple model and makes random cases to feed it.
 * CheckSplice lets ApplySetting change the text, sets the same value in a decoded copy of the old
 * document and compares the two. Cases draw from the generator passed in, so a seed repeats them,
 * and a changed order of draws changes them all.
 */
#include "core/kernel/adapter/settings/testing/splice_property.h"

#include "core/kernel/adapter/settings/json_value.h"
#include "core/kernel/adapter/settings/splice.h"

namespace quorl::core::kernel::adapter::settings::testing {
namespace {

// Whether old is new with one run of bytes inserted.
bool IsInsertion(std::string_view old_text, std::string_view new_text) {
  // Keeps the loop within new_text and the subtraction below from wrapping.
  if (new_text.size() < old_text.size()) return false;
  size_t prefix = 0;
  while (prefix < old_text.size() && old_text[prefix] == new_text[prefix]) ++prefix;
  // What follows the shared prefix must end the new text: for {} and {"x": 1} the prefix is { and
  // the tail } matches.
  return new_text.substr(new_text.size() - (old_text.size() - prefix)) == old_text.substr(prefix);
}

const char* const kNames[] = {"app", "org.example.a", "x", "y", "<", "é", "a\"b"};

std::string RandomName(std::mt19937& random) { return kNames[random() % std::size(kNames)]; }

std::string RandomScalar(std::mt19937& random) {
  switch (random() % 6) {
    case 0: return "1";
    case 1: return "-2.5e3";
    case 2: return "\"text <&>\"";
    case 3: return "true";
    case 4: return "null";
    default: return "[1, {\"z\": 2}]";
  }
}

// Layout 0 writes one line, 1 indents by two spaces, 2 by tabs. Nesting stops at depth 3. Names
// are drawn freely, so one object can repeat a name.
std::string RandomObject(std::mt19937& random, int depth, const std::string& indent, int layout) {
  const int members = static_cast<int>(random() % 4);
  if (members == 0) return random() % 2 ? "{}" : "{ }";
  std::string out = "{";
  const std::string inner = indent + (layout == 2 ? "\t" : "  ");
  for (int i = 0; i < members; ++i) {
    if (i > 0) out += ",";
    if (layout == 0) out += i > 0 ? " " : "";
    else out += "\n" + inner;
    std::string name = RandomName(random);
    std::string escaped;
    // The quote is the only character in kNames that JSON needs escaped.
    for (char c : name) {
      if (c == '"') escaped += "\\\"";
      else escaped += c;
    }
    out += "\"" + escaped + "\": ";
    out += depth < 3 && random() % 2 ? RandomObject(random, depth + 1, inner, layout) : RandomScalar(random);
  }
  if (layout != 0) out += "\n" + indent;
  out += "}";
  return out;
}

}  // namespace

std::string CheckSplice(std::string_view text, const std::vector<std::string>& path, std::string_view value_json) {
  auto before = DecodeValue(text);
  auto value = DecodeValue(value_json);
  auto got = ApplySetting(text, path, value_json);
  if (!got) return {};
  if (!before || !value) return "a change of a text that is not JSON, or to a value that is not, was made";
  auto after = DecodeValue(*got);
  if (!after) return "the changed text does not read: " + *got;
  Value want = *before;
  Value* at = &want;
  bool existed = true;
  for (size_t i = 0; i < path.size(); ++i) {
    if (!at->is_object()) return "a value on the path is no object, yet the change was made";
    // Builds absent parents as objects, so path x, y on {} gives {"x":{"y":null}} before the value
    // goes in.
    if (!at->contains(path[i])) {
      existed = false;
      (*at)[path[i]] = i + 1 < path.size() ? Value::object() : Value();
    }
    at = &(*at)[path[i]];
  }
  *at = *value;
  if (*after != want) {
    // dump throws on invalid UTF-8 unless told to replace it.
    const auto dump = [](const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); };
    return "the changed text reads as " + dump(*after) + ", not " + dump(want);
  }
  // Replacing a value may drop its old bytes, so only additions are held to this.
  if (!existed && !IsInsertion(text, *got)) return "an added member moved or dropped bytes of the text";
  return {};
}

SpliceCase RandomSpliceCase(std::mt19937& random) {
  SpliceCase c;
  const int layout = static_cast<int>(random() % 3);
  c.text = RandomObject(random, 0, "", layout);
  if (random() % 2) c.text += "\n";
  const int length = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < length; ++i) c.path.push_back(RandomName(random));
  c.value = RandomScalar(random);
  return c;
}

}  // namespace quorl::core::kernel::adapter::settings::testing
