// Instants and spans of time: their texts (RFC 3339 for an instant, "1h2m3.5s"
// for a span), their arithmetic, and the standard functions that make and
// read them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shared/cel/functions.h"
#include "shared/cel/value.h"

namespace quorl::shared::cel {

// A timestamp from RFC 3339 text ("2009-02-13T23:31:30.5+01:00"), within the
// years 1 to 9999; otherwise an error value.
Value ParseTimestamp(std::string_view text);
// A duration from a signed sequence of decimal numbers each with its unit
// (h, m, s, ms, us, ns), within what 64 bits of nanoseconds hold; otherwise
// an error value.
Value ParseDuration(std::string_view text);

// "2009-02-13T23:31:30.123Z": in UTC, the fraction without trailing zeros.
std::string FormatTimestamp(const Value& timestamp);
// "3730s", "-1.5s": seconds, the fraction without trailing zeros.
std::string FormatDuration(const Value& duration);

// a + b and a - b where a timestamp or a duration takes part (an error value
// for a result out of range); nullopt when neither kind does.
std::optional<Value> AddTimes(const Value& a, const Value& b);
std::optional<Value> SubtractTimes(const Value& a, const Value& b);

// timestamp(), duration() and the accessors (getFullYear ... getMilliseconds,
// with or without a time zone), or null.
Function FindTimeFunction(std::string_view name, size_t args);

}  // namespace quorl::shared::cel
