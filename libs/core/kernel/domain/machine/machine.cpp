/*
 * Turns a profile name and raw machine figures into a thread budget, worker count, memory limit
 * and nice value. ResolveCompute first repairs the figures through Normalize, then picks a row of
 * kLevels and applies its percentages with integer division, which rounds down. The repair must
 * come first, because GetBudget divides by the core count.
 */
#include "core/kernel/domain/machine/machine.h"

#include <algorithm>
#include <array>

namespace quorl::core::kernel::domain::machine {
namespace {

struct Level {
  std::string_view Name;
  int ThreadShare;  // percent of the performance threads
  int MemoryShare;  // percent of the memory
  bool OneThread;
  int Nice;
  int WorkersDivisor;
};

constexpr std::array<Level, 5> kLevels = {{
    {"eco", 0, 25, true, 19, 1},
    {"low", 25, 25, false, 15, 2},
    {"balanced", 50, 50, false, 10, 2},
    {"high", 75, 75, false, 5, 1},
    {"maximum", 100, 90, false, 0, 1},
}};

const Level& GetLevel(std::string_view name) {
  for (const auto& level : kLevels) {
    if (level.Name == name) return level;
  }
  // The fallback is picked by position, so "balanced" must stay third in kLevels.
  return kLevels[2];
}

int GetBudget(const Specs& specs, const Level& level) {
  if (level.OneThread) return 1;
  // Rounded up, so 20 logical processors on 14 cores count as 2 threads per core; 6 fast cores
  // then give 12 threads, and a 75 percent share is 9.
  const int threads_per_core = (specs.LogicalCPUs + specs.PhysicalCPUs - 1) / specs.PhysicalCPUs;
  const int64_t performance_threads =
      std::min<int64_t>(specs.LogicalCPUs, static_cast<int64_t>(specs.PerformanceCPUs) * threads_per_core);
  return static_cast<int>(std::max<int64_t>(1, performance_threads * level.ThreadShare / 100));
}

}  // namespace

Specs Normalize(Specs specs) {
  if (specs.LogicalCPUs <= 0) specs.LogicalCPUs = 1;
  // Order matters: each core count is bounded by the one repaired just before it.
  if (specs.PhysicalCPUs <= 0 || specs.PhysicalCPUs > specs.LogicalCPUs) specs.PhysicalCPUs = specs.LogicalCPUs;
  if (specs.PerformanceCPUs <= 0 || specs.PerformanceCPUs > specs.PhysicalCPUs) {
    specs.PerformanceCPUs = specs.PhysicalCPUs;
  }
  if (specs.TotalRAMMB > 0 && specs.AvailableRAMMB > specs.TotalRAMMB) specs.AvailableRAMMB = specs.TotalRAMMB;
  return specs;
}

ResolvedCompute ResolveCompute(std::string_view profile, const Specs& given) {
  const Specs specs = Normalize(given);
  const Level& level = GetLevel(profile);
  ResolvedCompute resolved;
  resolved.Profile = std::string(level.Name);
  resolved.CoreBudget = GetBudget(specs, level);
  resolved.Workers = std::max(1, resolved.CoreBudget / level.WorkersDivisor);
  // A total of 0 means unknown and gives a limit of 0.
  resolved.MemoryLimitMB = specs.TotalRAMMB > 0 ? specs.TotalRAMMB * level.MemoryShare / 100 : 0;
  resolved.Nice = level.Nice;
  return resolved;
}

}  // namespace quorl::core::kernel::domain::machine
