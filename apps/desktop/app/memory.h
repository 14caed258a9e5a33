// The soft limit on the program's memory, set at start from the performance
// profile's budget unless the user or some earlier part already set one.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace quorl::desktop::app {

// The value that means "no limit in force".
inline constexpr int64_t kNoMemoryLimit = std::numeric_limits<int64_t>::max();

// Sets the soft limit in bytes and returns the one before; given a negative
// value it only reports the current limit.
using MemoryLimitSetter = std::function<int64_t(int64_t)>;
// An environment variable's value; "" when unset or empty.
using EnvLookup = std::function<std::string(std::string_view)>;

// The variable through which the user sets the limit from outside, in bytes.
inline constexpr std::string_view kMemoryLimitVariable = "QUORL_MEMORY_LIMIT";

// A budget below 1 MiB changes nothing; nor does a limit set through
// kMemoryLimitVariable, or one already in force. Otherwise the limit becomes
// budgetMiB << 20 bytes.
void ApplyMemoryLimit(int64_t budgetMiB, const MemoryLimitSetter& setLimit, const EnvLookup& getenv);

// The process's own setter: it caps SQLite's soft heap limit and gives freed
// memory back to the system when the limit is lowered. The first call picks
// up kMemoryLimitVariable when it holds a number of bytes.
int64_t SetProcessMemoryLimit(int64_t bytes);

}  // namespace quorl::desktop::app
