// Changing one value of a JSON text in place: the bytes of the old value are
// replaced, a new member is inserted with the indentation of its neighbours,
// and every other byte stays as the user left it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quorl::core::kernel::adapter::settings {

// "not a JSON object; a setting cannot be written inside it"
const base::Error& ErrNotAnObject();
// "appears more than once"
const base::Error& ErrAppearsMoreThanOnce();
// "the setting path is empty"
const base::Error& ErrEmptySettingPath();
// "is not valid UTF-8", after the quoted name
const base::Error& ErrNameNotUTF8();

// The text with the value at the key path replaced by the value given as
// JSON text (compacted first; "<" written as \u003c). Objects on the path are
// read whole: a repeated name anywhere in one refuses the change, and so does a
// name on the path that is not valid UTF-8 (it could only be written as some
// other name); a text that is not one JSON value is refused whole. Failures
// name the chain of members that led to them ("app": "appearance": ...).
base::Result<std::string> ApplySetting(std::string_view text, const std::vector<std::string>& path,
                                       std::string_view value_json);

// ApplySetting of a value that is already the exact JSON text to write.
base::Result<std::string> SpliceValue(std::string_view text, const std::vector<std::string>& path,
                                      std::string_view encoded);

// The member of an object as found in its text: its unescaped name and the
// byte span of its value.
struct Member {
  std::string key;
  size_t from = 0;
  size_t to = 0;
};

// The members of the object that the text holds, in order; where a new member
// goes (just after the last value, or after "{"); and the members' indent.
struct Shape {
  std::vector<Member> members;
  size_t end = 0;
  std::string indent;
};
base::Result<Shape> ParseObjectShape(std::string_view text);

// The run of spaces and tabs that starts the line of the offset; empty on the
// text's first line.
std::string GetIndent(std::string_view text, size_t offset);

}  // namespace quorl::core::kernel::adapter::settings
