/*
 * Reads pushed setting texts into typed values behind a shared mutex. Apply writes under the
 * exclusive lock, and Get returns a copy, which later pushes leave unchanged. A timeout that can't
 * be read becomes zero, which OrDefault turns into the default limit.
 */
#include "plugin/agents/settings/settings.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

namespace quorl::plugin::agents::settings {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

std::chrono::nanoseconds ParseSeconds(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return {};
  // A leading "+" reads as Go's ParseFloat reads it.
  std::string_view digits = trimmed;
  if (digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  // The whole text has to be used up: "12s" stops at the "s" and gives zero, as does "1e400",
  // which is out of range.
  if (ec != std::errc() || end != digits.data() + digits.size()) return {};
  // from_chars reads "nan" and "inf" too; neither is a time.
  if (!std::isfinite(value) || !(value > 0) || value >= 9223372036.0) return {};
  // The cast cuts off fractions of a nanosecond, so 0.5 gives 500000000 but 1e-10 gives zero.
  return std::chrono::nanoseconds(static_cast<int64_t>(value * 1e9));
}

void AdapterSettings::Apply(const std::map<std::string, std::string>& push) {
  std::unique_lock lock(mu_);
  if (auto it = push.find("requestTimeout"); it != push.end()) values_.RequestTimeout = ParseSeconds(it->second);
  if (auto it = push.find("executablePath"); it != push.end()) values_.ExecutablePath = std::string(Trim(it->second));
  if (auto it = push.find("readsHooksAndSkills"); it != push.end()) values_.MayReadHooks = it->second == "true";
}

AdapterValues AdapterSettings::Get() const {
  std::shared_lock lock(mu_);
  return values_;
}

}  // namespace quorl::plugin::agents::settings
