/*
 * Holds the current settings behind a shared mutex: Update takes it exclusively, and the getters
 * take it shared and return copies, so a caller keeps no reference into the store.
 */
#include "tools-saved-search/backend/internal/adapter/settings/settings.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>

namespace quorl::plugins::tools_saved_search::backend::settings {

namespace {

// An optional sign and decimal digits, nothing else, 0 or more.
std::optional<int64_t> ReadMinutes(std::string_view text) {
  // The number parser takes a minus but no plus, so one plus is removed first; "++5" still fails
  // on the second.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as the blank in "5 " leaves end short of the text's end, and a number too
  // large sets ec; both are refused.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

void Store::Update(const std::map<std::string, std::string>& values) {
  std::unique_lock lock(mu_);
  if (auto it = values.find("refreshMinutes"); it != values.end()) {
    if (auto minutes = ReadMinutes(it->second)) settings_.RefreshMinutes = *minutes;
  }
  if (auto it = values.find("defaultFolder"); it != values.end()) folder_ = it->second;
}

refresh::Settings Store::GetSettings() const {
  std::shared_lock lock(mu_);
  return settings_;
}

std::string Store::GetDefaultFolder() const {
  std::shared_lock lock(mu_);
  return folder_;
}

}  // namespace quorl::plugins::tools_saved_search::backend::settings
