// The time limit of each request: the plugin setting "requestTimeout", a
// default per operation, and a long first limit for a model of an
// "openai-compatible" connection that has not answered yet (a local server
// may still be loading it).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace quorl::plugins::connections_llm::backend::domain::limits {

inline constexpr std::chrono::seconds kFirstCompatible{600};
inline constexpr std::chrono::seconds kComplete{120};
inline constexpr std::chrono::seconds kDefault{60};

// The configured limit of a "requestTimeout" text: seconds, more than 0,
// finite and below 9223372036; anything else is zero (not set).
std::chrono::nanoseconds ParseTimeout(std::string_view text);

class Limits {
 public:
  // Each push replaces the configured limit; a push without the key clears it.
  void Configure(const std::map<std::string, std::string>& settings);
  // operation: "complete", "chat", "embed", "list" or "rerank".
  std::chrono::nanoseconds Get(std::string_view type, std::string_view base_url, std::string_view model,
                               std::string_view operation) const;
  // The pair has answered once: base address and model as configured.
  void MarkServed(std::string_view base_url, std::string_view model);

 private:
  mutable std::mutex mu_;
  std::chrono::nanoseconds timeout_{0};
  std::set<std::string, std::less<>> served_;
};

}  // namespace quorl::plugins::connections_llm::backend::domain::limits
