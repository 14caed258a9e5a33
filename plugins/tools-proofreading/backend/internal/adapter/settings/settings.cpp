/*
 * Keeps the current settings and merges each push from the host into them. Update parses the
 * values one by one and overwrites only the fields whose text is valid, while GetRunConfig hands
 * out a copy; one mutex guards both.
 */
#include "tools-proofreading/backend/internal/adapter/settings/settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace quorl::plugins::tools_proofreading::backend::internal::adapter::settings {

namespace {

std::optional<std::string> Find(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// The whole text as a decimal integer of at least min.
std::optional<int64_t> ReadInteger(const std::map<std::string, std::string>& values, const std::string& key,
                                   int64_t min) {
  auto text = Find(values, key);
  if (!text || text->empty()) return std::nullopt;
  int64_t v = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, v);
  // Each test stops a different input: ec catches " 7" and numbers too large for int64_t, ptr
  // catches the rest of "7x", and min catches a value that is too small.
  if (ec != std::errc() || ptr != end || v < min) return std::nullopt;
  return v;
}

std::optional<double> ReadNumber(const std::map<std::string, std::string>& values, const std::string& key) {
  auto text = Find(values, key);
  if (!text || text->empty()) return std::nullopt;
  double v = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, v);
  // from_chars accepts "nan" and "inf", so finiteness needs its own test. Zero passes.
  if (ec != std::errc() || ptr != end || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

}  // namespace

void Store::Update(const std::map<std::string, std::string>& values) {
  // Held across all four fields, so a reader gets the settings from before or after a push, never
  // a mix.
  std::unique_lock lock(mu_);
  if (auto v = ReadInteger(values, "batchSize", 1)) config_.BatchSize = *v;
  if (auto v = ReadInteger(values, "overlap", 0)) config_.Overlap = *v;
  if (auto v = ReadInteger(values, "inFlight", 1)) config_.InFlight = *v;
  if (auto v = ReadNumber(values, "maxEditDistance")) config_.MaxEditDistance = *v;
}

domain::settings::Config Store::GetRunConfig() const {
  std::shared_lock lock(mu_);
  // Copied under the lock, so a later Update does not change the caller's settings.
  return config_;
}

}  // namespace quorl::plugins::tools_proofreading::backend::internal::adapter::settings
