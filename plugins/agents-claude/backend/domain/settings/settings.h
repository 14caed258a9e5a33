// The Claude adapter's settings, as the host pushes them.
#pragma once

#include <chrono>
#include <map>
#include <shared_mutex>
#include <string>

namespace quorl::agents_claude::backend::domain::settings {

struct Values {
  std::string ExecutablePath;            // "executablePath", trimmed
  bool MayReadHooks = false;             // "readsHooksAndSkills" exactly "true"
  std::chrono::nanoseconds RequestTimeout{0};  // "requestTimeout"; 0 means 120 s
  friend bool operator==(const Values&, const Values&) = default;
};

// One record per process, shared by the completion and the task runner. A
// push is applied whole under the write lock, so readers see all of it or
// none.
class Settings {
 public:
  // Applies the keys it knows; a key the push does not carry keeps its value.
  void Apply(const std::map<std::string, std::string>& push);
  Values Get() const;

 private:
  mutable std::shared_mutex mu_;
  Values values_;
};

}  // namespace quorl::agents_claude::backend::domain::settings
