// The ACP adapter's settings, as the host pushes them.
#pragma once

#include <chrono>
#include <map>
#include <shared_mutex>
#include <string>

namespace quorl::plugins::agents_acp::backend::domain::settings {

// One record per process, shared by the task runner and the completion.
class Settings {
 public:
  // "requestTimeout" in seconds; a push without it keeps the earlier value.
  void Apply(const std::map<std::string, std::string>& push);
  // 0 until set (read as 120 s by its users).
  std::chrono::nanoseconds RequestTimeout() const;

 private:
  mutable std::shared_mutex mu_;
  std::chrono::nanoseconds request_timeout_{0};
};

}  // namespace quorl::plugins::agents_acp::backend::domain::settings
