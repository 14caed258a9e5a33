// Tag resolution of plain scalars: the YAML 1.2 core schema plus timestamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/note/yaml/node.h"

namespace quorl::shared::note::yaml {

// The tag a plain (unquoted, untagged) scalar with this text resolves to:
//   "!!null"      "", "~", "null", "Null", "NULL"
//   "!!bool"      true/True/TRUE, false/False/FALSE (not yes/no/on/off)
//   "!!int"       [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+ (octal and hexadecimal
//                 ones of at most kMaxRadixDigits digits)
//   "!!float"     [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?,
//                 [-+]?.inf (any of .inf/.Inf/.INF), .nan/.NaN/.NAN
//   "!!timestamp" 2001-12-14, 2001-12-14t21:59:43.10-05:00,
//                 2001-12-14 21:59:43.10 -5, 2001-12-15T02:59:43.1Z (a real
//                 date and time of day)
//   "!!str"       anything else.
std::string_view ResolveTag(std::string_view plain);

// Octal and hexadecimal integers are written with at most this many digits;
// a longer "0x..." is a text.
inline constexpr size_t kMaxRadixDigits = 1024;

namespace internal {

bool IsCoreInt(std::string_view s);
bool IsCoreFloat(std::string_view s);  // false for texts that are integers
bool IsTimestamp(std::string_view s);
bool IsNull(std::string_view s);
// true/false for the core booleans; nothing otherwise.
std::optional<bool> ParseBool(std::string_view s);

struct ParsedInt {
  int64_t value = 0;  // clamped to the 64-bit range when !fits
  bool fits = true;
};
// A core-schema integer; nothing when s is none.
std::optional<ParsedInt> ParseInt(std::string_view s);
// A core-schema float, or an integer read as a float (for "!!float 1");
// beyond the double range gives an infinity (or zero below it).
std::optional<double> ParseFloat(std::string_view s);
// The exact decimal digits of a core-schema integer literal, with "-" for a
// negative one; empty when s is none.
std::string IntToDecimal(std::string_view s);

}  // namespace internal
}  // namespace quorl::shared::note::yaml
