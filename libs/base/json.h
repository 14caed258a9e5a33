// JSON text helpers beside nlohmann::json (which holds values in general),
// and the one way JSON text is read: ReadJson below, or ParseJson into an
// nlohmann value. Both refuse nesting deeper than kMaxJsonDepth, so a
// hostile text ends in an error rather than a deep stack, and every value
// read can be copied, compared and written by recursive code.
//
// Our writer escapes the way stored files and peers expect: "<", ">" and "&"
// as \u003c \u003e \u0026, U+2028 and U+2029 escaped, and each invalid UTF-8
// byte as \ufffd, so JSON written here is safe to embed in HTML and always
// valid UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace quorl::base {

// How many arrays and objects a JSON value read here may nest, the outermost
// counting one: "[[1]]" nests 2 levels. As deep as frontmatter may nest.
inline constexpr int kMaxJsonDepth = 256;

// A text that is not valid JSON, and the byte offset where reading stopped:
// "invalid JSON at offset 0: unexpected end". Readers below return it, also
// for a value that nests too deeply, at the bracket that opens one level too
// many: "invalid JSON at offset 256: nests deeper than 256 levels".
class JsonSyntaxError : public ErrorNode {
 public:
  JsonSyntaxError(size_t offset, std::string what) : Offset(offset), What(std::move(what)) {}
  std::string Message() const override;

  size_t Offset;
  std::string What;
};

// A finite number as JavaScript writes it (and JSON.stringify): the shortest
// digits that read back the same, in exponent form only below 1e-6 or from
// 1e21 on ("1e+21", "1.5e-7"); 0 for both zeros.
std::string FormatJsonNumber(double value);

// Appends s as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view s);
std::string JsonString(std::string_view s);

// A JSON array of the texts, or of the integers (in decimal); "[]" for none.
std::string JsonArray(std::span<const std::string> items);
std::string JsonArray(std::span<const int64_t> items);

// What ReadJson meets in a JSON value, in order. Numbers come as the literal
// text they were written with, so the handler decides what a number becomes
// (or writes it back with its own digits); strings and keys come decoded,
// a lone surrogate escape as U+FFFD. A failure a handler returns ends the
// reading with it.
class JsonHandler {
 public:
  virtual ~JsonHandler() = default;
  virtual Result<void> Null() = 0;
  virtual Result<void> Bool(bool value) = 0;
  virtual Result<void> Number(std::string_view literal) = 0;
  virtual Result<void> String(std::string value) = 0;
  virtual Result<void> BeginObject() = 0;
  virtual Result<void> Key(std::string key) = 0;
  virtual Result<void> EndObject() = 0;
  virtual Result<void> BeginArray() = 0;
  virtual Result<void> EndArray() = 0;
};

// Reads the JSON value that starts at pos (white space before it is
// skipped) into handler: the offset just after it. Fails when no valid
// value starts there. The functions below read with it, so each refuses
// nesting deeper than kMaxJsonDepth.
Result<size_t> ReadJson(std::string_view text, JsonHandler& handler, size_t pos = 0);

// Calls member with the decoded key and the value's text exactly as written
// for each member, in order, of the JSON object that starts at pos (white
// space before it is skipped): the offset just after the object. Fails when
// no valid object starts there, or with member's first failure.
Result<size_t> ForEachJsonMember(std::string_view text, size_t pos,
                                 const std::function<Result<void>(std::string key, std::string_view value)>& member);

// The offset of the first character at or after pos that is no JSON white
// space (space, tab, line feed, carriage return).
size_t SkipJsonSpace(std::string_view text, size_t pos);

// The end of the JSON value that starts at pos (white space before it is
// skipped): the offset just after it. Fails when no valid value starts there.
Result<size_t> ScanJsonValue(std::string_view text, size_t pos = 0);

// The one JSON value of text with insignificant white space removed and every
// string written again with the escapes above; number literals are kept as
// written. Fails unless text is exactly one valid value (white space around it allowed).
Result<std::string> CompactJson(std::string_view text);

// The one JSON value of text (white space around it allowed) as nlohmann
// reads it: what json::parse gives, but never more than kMaxJsonDepth
// levels deep, and a JsonSyntaxError with its offset for a text it refuses.
// Read JSON with these rather than json::parse.
Result<nlohmann::json> ParseJson(std::string_view text);
// The same, object members kept in the order written.
Result<nlohmann::ordered_json> ParseOrderedJson(std::string_view text);

}  // namespace quorl::base
