// The assistant's three settings, taken from the host's configuration
// pushes. A value once accepted stays until another accepted value replaces
// it: a push without a key, or with a value that does not read, keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorl::plugins::agents_quorl::backend::domain::settings {

inline constexpr int kDefaultMaxSteps = 25;

struct Settings {
  std::optional<double> Temperature;  // unset: left out of model requests
  std::optional<int64_t> MaxTokens;   // unset: 0 in model requests
  int64_t MaxSteps = 0;               // 0: unset

  int64_t GetMaxSteps() const { return MaxSteps > 0 ? MaxSteps : kDefaultMaxSteps; }
  int64_t GetMaxTokens() const { return MaxTokens.value_or(0); }
};

class Store {
 public:
  // "temperature", "maxTokens", "maxSteps"; other keys are not read.
  void Configure(const std::map<std::string, std::string>& values);
  // All three as of one push.
  Settings Get() const;

 private:
  mutable std::mutex mu_;
  Settings current_;
};

}  // namespace quorl::plugins::agents_quorl::backend::domain::settings
