// The limits a plugin works within: the host pushes them among its
// configuration values ("host.performanceProfile", "host.performanceThreads",
// "host.performanceNice"), and a plugin reads them once when it starts
// (with no values) and again at each push.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::plugin::sdk::performance {

inline constexpr std::string_view kProfileKey = "host.performanceProfile";
inline constexpr std::string_view kThreadsKey = "host.performanceThreads";
inline constexpr std::string_view kNiceKey = "host.performanceNice";

struct Limits {
  // "eco", "low", "balanced", "high" or "maximum".
  std::string Profile = "balanced";
  // At least 1.
  int Threads = 1;
  // A process priority offset as nice takes it; higher is gentler.
  int64_t Nice = 10;

  friend bool operator==(const Limits&, const Limits&) = default;
};

// The limits of the three values as the host sent them; an absent one is
// nullopt. Anything unusable falls back: the profile to "balanced" (the
// names are matched exactly, capitals are not a profile), the threads to 1
// (also for zero and below), the niceness to 10.
Limits FromValues(std::optional<std::string_view> profile, std::optional<std::string_view> threads,
                  std::optional<std::string_view> nice);

// The limits of a table of configuration values: any map of texts to texts
// (the lifecycle's table, a protobuf map). Read() gives the start-up limits.
template <typename Values>
Limits Read(const Values& values) {
  auto get = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  return FromValues(get(kProfileKey), get(kThreadsKey), get(kNiceKey));
}

inline Limits Read() { return FromValues(std::nullopt, std::nullopt, std::nullopt); }

}  // namespace quorl::plugin::sdk::performance
