#include "plugin/sdk/performance/performance.h"

#include <charconv>

namespace quorl::plugin::sdk::performance {

namespace {

// A decimal integer with an optional sign and nothing around it.
template <typename Int>
std::optional<Int> ParseDecimal(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars takes a minus itself, but a plus only here, and not both.
  if (text.empty() || (plus && (text.front() < '0' || text.front() > '9'))) return std::nullopt;
  Int value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string ReadProfile(std::optional<std::string_view> value) {
  // "balanced" is the default, so it needs no entry of its own.
  for (std::string_view known : {"eco", "low", "high", "maximum"}) {
    if (value == known) return std::string(known);
  }
  return "balanced";
}

int ReadThreads(std::optional<std::string_view> value) {
  if (!value) return 1;
  auto threads = ParseDecimal<int>(*value);
  return threads && *threads > 0 ? *threads : 1;
}

int64_t ReadNice(std::optional<std::string_view> value) {
  if (!value) return 10;
  return ParseDecimal<int64_t>(*value).value_or(10);
}

}  // namespace

Limits FromValues(std::optional<std::string_view> profile, std::optional<std::string_view> threads,
                  std::optional<std::string_view> nice) {
  return Limits{.Profile = ReadProfile(profile), .Threads = ReadThreads(threads), .Nice = ReadNice(nice)};
}

}  // namespace quorl::plugin::sdk::performance
