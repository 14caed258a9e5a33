/*
 * Picks the time limit of a request from the configured setting, the operation and whether the
 * model has answered before. Configure and MarkServed change the state that Get reads, all three
 * under one mutex, so they may run on different threads.
 */
#include "connections-llm/backend/domain/limits/limits.h"

#include <charconv>
#include <cmath>

#include "connections-llm/backend/domain/servicetype/servicetype.h"

namespace quorl::plugins::connections_llm::backend::domain::limits {

namespace {

std::string ServedKey(std::string_view base_url, std::string_view model) {
  std::string key(base_url);
  // The zero byte keeps pairs apart: without it "a" with "bc" and "ab" with "c" would share one
  // key.
  key.push_back('\0');
  key.append(model);
  return key;
}

}  // namespace

std::chrono::nanoseconds ParseTimeout(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  if (text.empty()) return {};
  // from_chars reads no leading "+"; a sign of its own is allowed.
  if (text.front() == '+') text.remove_prefix(1);
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::general);
  // Requires the whole text to be read, so "30s" is refused, and so is "1e400", which is out of
  // range.
  if (ec != std::errc() || end != text.data() + text.size()) return {};
  // The upper bound keeps the product below 2^63 nanoseconds, about 9223372036.85 s, so the cast
  // cannot overflow.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds >= 9223372036.0) return {};
  return std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
}

void Limits::Configure(const std::map<std::string, std::string>& settings) {
  auto it = settings.find("requestTimeout");
  const auto timeout = it == settings.end() ? std::chrono::nanoseconds(0) : ParseTimeout(it->second);
  std::lock_guard lock(mu_);
  timeout_ = timeout;
}

std::chrono::nanoseconds Limits::Get(std::string_view type, std::string_view base_url, std::string_view model,
                                     std::string_view operation) const {
  std::lock_guard lock(mu_);
  // Comes before the configured limit, so a short setting does not cut off a model that has yet to
  // answer.
  if (type == servicetype::kCompatible && !served_.contains(ServedKey(base_url, model))) return kFirstCompatible;
  if (timeout_.count() > 0) return timeout_;
  if (operation == "complete") return kComplete;
  return kDefault;
}

void Limits::MarkServed(std::string_view base_url, std::string_view model) {
  std::lock_guard lock(mu_);
  served_.insert(ServedKey(base_url, model));
}

}  // namespace quorl::plugins::connections_llm::backend::domain::limits
