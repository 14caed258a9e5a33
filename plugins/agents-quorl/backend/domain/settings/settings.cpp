/*
 * Reads the pushed texts strictly as numbers and puts the accepted ones into the current settings
 * under one lock, so Get sees a push whole or not at all.
 */
#include "agents-quorl/backend/domain/settings/settings.h"

#include <charconv>
#include <string_view>
#include <system_error>

namespace quorl::plugins::agents_quorl::backend::domain::settings {
namespace {

// std::from_chars takes no leading plus, so one is dropped here: "+5" reads as 5. In "+-5" it
// stays, or the text would pass as -5.
std::string_view WithoutPlus(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

std::optional<double> ReadReal(std::string_view text) {
  text = WithoutPlus(text);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> ReadInteger(std::string_view text) {
  text = WithoutPlus(text);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The whole text has to be a number: "12abc" stops after "12" and is refused, as is a value too
  // large for int64_t.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const std::string* Find(const std::map<std::string, std::string>& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

}  // namespace

void Store::Configure(const std::map<std::string, std::string>& values) {
  std::lock_guard lock(mu_);
  if (const auto* text = Find(values, "temperature")) {
    if (auto value = ReadReal(*text)) current_.Temperature = *value;
  }
  if (const auto* text = Find(values, "maxTokens")) {
    if (auto value = ReadInteger(*text)) current_.MaxTokens = *value;
  }
  if (const auto* text = Find(values, "maxSteps")) {
    // Zero and negative steps keep the earlier value, while maxTokens takes any integer.
    if (auto value = ReadInteger(*text); value && *value > 0) current_.MaxSteps = *value;
  }
}

Settings Store::Get() const {
  std::lock_guard lock(mu_);
  return current_;
}

}  // namespace quorl::plugins::agents_quorl::backend::domain::settings
