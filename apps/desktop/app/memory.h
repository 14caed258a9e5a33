// The soft limit on the program's memory, set at start from the performance
// profile's budget unless the user or some earlier part already set one;
// and the allocator's arenas, fewer than it would make on a machine of many
// cores.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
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

// How many malloc arenas the window program allocates from, unless the
// user chose through glibc's MALLOC_ARENA_MAX or its tunables: none (the
// allocator's own choice, eight per core) when they did.
inline constexpr int kWindowArenas = 8;
std::optional<int> MallocArenas(const EnvLookup& getenv);

// The size from which the window program's allocations are mapped blocks
// of their own, unless the user chose through MALLOC_MMAP_THRESHOLD_ or
// glibc's tunables.
inline constexpr int kWindowMapThreshold = 512 * 1024;
std::optional<int> MallocMapThreshold(const EnvLookup& getenv);

// Caps the allocator's arenas at MallocArenas and fixes its map threshold
// at MallocMapThreshold; before the program starts its threads.
void CapMallocArenas();

// The process's own setter: it caps SQLite's soft heap limit and gives freed
// memory back to the system when the limit is lowered. The first call picks
// up kMemoryLimitVariable when it holds a number of bytes.
int64_t SetProcessMemoryLimit(int64_t bytes);

}  // namespace quorl::desktop::app
