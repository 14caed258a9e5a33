/*
 * Checks the profile table against a plain, a hybrid and a nearly unknown machine, the fallback
 * for unlisted names, and the repair of inconsistent specs.
 */
#include "core/kernel/domain/machine/machine.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::machine {
namespace {

struct Row {
  std::string name;
  int budget;
  int workers;
  int64_t memory;
  int nice;
};

// A negative memory or nice in a row means that value is not compared, so a row can leave out what
// its case is not about.
void ExpectRows(const Specs& specs, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    const auto got = ResolveCompute(row.name, specs);
    EXPECT_EQ(got.CoreBudget, row.budget) << row.name;
    EXPECT_EQ(got.Workers, row.workers) << row.name;
    if (row.memory >= 0) {
      EXPECT_EQ(got.MemoryLimitMB, row.memory) << row.name;
    }
    if (row.nice >= 0) {
      EXPECT_EQ(got.Nice, row.nice) << row.name;
    }
  }
}

// All 16 threads count here. "low" gets 25 percent, 4 threads, halved to 2 workers; "maximum"
// memory is 32768 * 90 / 100, cut down to 29491.
TEST(ResolveComputeTest, SixteenThreadsOnEightFastCores) {
  ExpectRows({16, 8, 8, 32768, 0}, {{"eco", 1, 1, 8192, 19},
                                    {"low", 4, 2, 8192, 15},
                                    {"balanced", 8, 4, 16384, 10},
                                    {"high", 12, 12, 24576, 5},
                                    {"maximum", 16, 16, 29491, 0}});
}

// Two threads on each of 6 fast cores make 12. "low" gets 3 of them but 1 worker, since 3 / 2
// rounds down.
TEST(ResolveComputeTest, AHybridMachineCountsOnlyItsFastCores) {
  ExpectRows({20, 14, 6, 16384, 0},
             {{"low", 3, 1, -1, -1}, {"balanced", 6, 3, -1, -1}, {"high", 9, 9, -1, -1}, {"maximum", 12, 12, 14745, 0}});
}

TEST(ResolveComputeTest, OneProcessorAndUnknownMemory) {
  for (const char* name : {"eco", "low", "balanced", "high", "maximum"}) {
    // 25 percent of one thread rounds to 0, which the floor of 1 then lifts.
    const auto got = ResolveCompute(name, {1, 0, 0, 0, 0});
    EXPECT_EQ(got.CoreBudget, 1) << name;
    EXPECT_EQ(got.Workers, 1) << name;
    EXPECT_EQ(got.MemoryLimitMB, 0) << name;
  }
}

TEST(ResolveComputeTest, UnknownNamesAreBalanced) {
  for (const char* name : {"Balanced", "", "turbo"}) {
    const auto got = ResolveCompute(name, {16, 8, 8, 32768, 0});
    EXPECT_EQ(got.Profile, "balanced") << name;
    EXPECT_EQ(got.CoreBudget, 8) << name;
    EXPECT_EQ(got.Nice, 10) << name;
  }
}

TEST(NormalizeTest, FillsAndBoundsTheFields) {
  // The core count is cut to 4 first, and the missing fast-core count then takes that 4.
  EXPECT_EQ(Normalize({4, 8, 0, 0, 0}), (Specs{4, 4, 4, 0, 0}));
  EXPECT_EQ(Normalize({0, 0, 0, 100, 200}), (Specs{1, 1, 1, 100, 100}));
  // With the total unknown, the available figure is left as given.
  EXPECT_EQ(Normalize({8, 4, 6, 0, 200}), (Specs{8, 4, 4, 0, 200}));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::machine
