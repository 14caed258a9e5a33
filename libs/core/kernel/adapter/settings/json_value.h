// Generic JSON values of the settings file: read with numbers as 64-bit
// floats (as the file's format says every number is), written compactly with
// object members in byte order, texts escaped as every stored file is and
// numbers as JavaScript prints them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quorl::core::kernel::adapter::settings {

using Value = nlohmann::json;

// The one JSON value of text (white space around it allowed). A syntax fault
// is a base::JsonSyntaxError with its offset.
base::Result<Value> DecodeValue(std::string_view text);

// Compact JSON. Fails for a number that is not finite.
base::Result<void> AppendValue(std::string& out, const Value& value);
base::Result<std::string> EncodeValue(const Value& value);

// Compact JSON laid out with each member and element on a line of its own,
// nested levels two more spaces in, ": " after names, empty objects and
// arrays kept as "{}" and "[]".
std::string IndentJson(std::string_view compact);

}  // namespace quorl::core::kernel::adapter::settings
