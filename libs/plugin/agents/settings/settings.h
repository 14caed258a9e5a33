// What the coding-agent adapters' settings pushes share: texts read as
// durations and flags.
#pragma once

#include <chrono>
#include <string_view>

namespace quorl::plugin::agents::settings {

// Seconds as text ("90", " 30 ", "1e3", "0.5") as a duration; 0 for a text
// that is no finite positive number or that would overflow 64 bits of
// nanoseconds (9223372036 s or more).
std::chrono::nanoseconds ParseSeconds(std::string_view text);

// A time limit as read: 0 means the default of 120 seconds.
inline constexpr std::chrono::seconds kDefaultRequestTimeout{120};
inline std::chrono::nanoseconds OrDefault(std::chrono::nanoseconds limit) {
  return limit > std::chrono::nanoseconds::zero() ? limit : std::chrono::nanoseconds(kDefaultRequestTimeout);
}

// The trimmed text: surrounding blanks, tabs and line breaks removed.
std::string_view Trim(std::string_view text);

}  // namespace quorl::plugin::agents::settings
