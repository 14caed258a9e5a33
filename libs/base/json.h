// JSON text helpers beside nlohmann::json (which reads and writes in general).
//
// Our writer escapes the way stored files and peers expect: "<", ">" and "&"
// as \u003c \u003e \u0026, U+2028 and U+2029 escaped, and each invalid UTF-8
// byte as \ufffd, so JSON written here is safe to embed in HTML and always
// valid UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::base {

// Appends s as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view s);
std::string JsonString(std::string_view s);

// A JSON array of the texts, or of the integers (in decimal); "[]" for none.
std::string JsonArray(std::span<const std::string> items);
std::string JsonArray(std::span<const int64_t> items);

// The end of the JSON value that starts at pos (white space before it is
// skipped): the offset just after it. Fails when no valid value starts there.
Result<size_t> ScanJsonValue(std::string_view text, size_t pos = 0);

// The one JSON value of text with insignificant white space removed and every
// string written again with the escapes above; number literals are kept as
// written. Fails unless text is exactly one valid value (white space around it allowed).
Result<std::string> CompactJson(std::string_view text);

}  // namespace quorl::base
