// What the coding-agent adapters' settings pushes share: texts read as
// durations and flags.
#pragma once

#include <chrono>
#include <map>
#include <shared_mutex>
#include <string>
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

// The settings every coding-agent adapter takes from the host's push.
struct AdapterValues {
  std::string ExecutablePath;                  // "executablePath", trimmed
  bool MayReadHooks = false;                   // "readsHooksAndSkills" exactly "true"
  std::chrono::nanoseconds RequestTimeout{0};  // "requestTimeout"; 0 means 120 s
  friend bool operator==(const AdapterValues&, const AdapterValues&) = default;
};

// One record per adapter process, shared by its use cases. A push is applied
// whole under the write lock, so readers see all of it or none.
class AdapterSettings {
 public:
  // Applies the keys it knows; a key the push does not carry keeps its value.
  void Apply(const std::map<std::string, std::string>& push);
  AdapterValues Get() const;

 private:
  mutable std::shared_mutex mu_;
  AdapterValues values_;
};

}  // namespace quorl::plugin::agents::settings
