/*
 * Runs the limit and allocator rules against environments held in maps, one table row per case, so
 * those results don't depend on the variables of the test process. The process's own setter is
 * tested apart, on the real limit, which it changes and puts back.
 */
#include "desktop/app/memory.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorl::desktop::app {
namespace {

TEST(ApplyMemoryLimitTest, SetsTheBudgetOnlyWhenNothingElseDecided) {
  const struct {
    const char* name;
    int64_t budgetMiB;
    // std::less<> lets find take the string_view as it is; the plain maps further down need a
    // std::string made first.
    std::map<std::string, std::string, std::less<>> env;
    int64_t inForce;
    // With the variable set this stays kNoMemoryLimit, since ApplyMemoryLimit returns before it
    // calls the setter and the fake setter doesn't read the variable.
    int64_t want;  // the limit afterwards
  } cases[] = {
      {"budget 0", 0, {}, kNoMemoryLimit, kNoMemoryLimit},
      {"negative budget", -5, {}, kNoMemoryLimit, kNoMemoryLimit},
      {"budget applied", 512, {}, kNoMemoryLimit, int64_t{512} << 20},
      {"variable present but empty", 64, {{"QUORL_MEMORY_LIMIT", ""}}, kNoMemoryLimit, int64_t{64} << 20},
      {"variable set", 512, {{"QUORL_MEMORY_LIMIT", "100000000"}}, kNoMemoryLimit, kNoMemoryLimit},
      {"a limit already in force", 512, {}, int64_t{1} << 30, int64_t{1} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t limit = c.inForce;
    // A budget of 512 leaves {-1, 536870912} here: a read, then the write. The loop at the end
    // skips the last entry, and its i + 1 form also holds for an empty list, where size() - 1
    // would wrap.
    std::vector<int64_t> calls;
    ApplyMemoryLimit(
        c.budgetMiB,
        [&](int64_t bytes) {
          calls.push_back(bytes);
          const int64_t previous = limit;
          if (bytes >= 0) limit = bytes;
          return previous;
        },
        [&](std::string_view name) {
          auto it = c.env.find(name);
          return it == c.env.end() ? std::string() : it->second;
        });
    EXPECT_EQ(limit, c.want);
    // Nothing but reads, unless the budget is the one set.
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_LT(calls[i], 0);
  }
}

TEST(ProcessMemoryLimitTest, ReportsAndReplacesTheLimit) {
  // May be a limit from the environment, as the first call reads it, so the test compares with
  // this value and not with kNoMemoryLimit.
  const int64_t before = SetProcessMemoryLimit(-1);
  EXPECT_EQ(SetProcessMemoryLimit(int64_t{256} << 20), before);
  EXPECT_EQ(SetProcessMemoryLimit(-1), int64_t{256} << 20);
  // Puts back the limit found at the start, because it is shared by the whole process and would
  // otherwise stay at 256 MiB for later tests.
  EXPECT_EQ(SetProcessMemoryLimit(before), int64_t{256} << 20);
}

// The user's own choice of arenas, through either of glibc's ways, stands.
TEST(MallocArenasTest, CapsUnlessTheUserChose) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<int> arenas;
  };
  // The last row shows that a GLIBC_TUNABLES without arena_max doesn't count as a choice of
  // arenas.
  const std::vector<Case> cases = {
      {{}, kWindowArenas},
      {{{"MALLOC_ARENA_MAX", "2"}}, std::nullopt},
      {{{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=1:glibc.malloc.arena_max=4"}}, std::nullopt},
      {{{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=1"}}, kWindowArenas},
  };
  for (const auto& c : cases) {
    const auto got = MallocArenas([&c](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    });
    // Each row holds at most one variable, so the first entry is enough to name it.
    EXPECT_EQ(got, c.arenas) << (c.env.empty() ? "no variables" : c.env.begin()->first + "=" + c.env.begin()->second);
  }
}

TEST(MallocMapThresholdTest, FixedUnlessTheUserChose) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<int> threshold;
  };
  // Mirrors the arenas' table: here arena_max is the tunable that must not count, and
  // mmap_threshold is found even as the second in the list.
  const std::vector<Case> cases = {
      {{}, kWindowMapThreshold},
      {{{"MALLOC_MMAP_THRESHOLD_", "65536"}}, std::nullopt},
      {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max=4:glibc.malloc.mmap_threshold=65536"}}, std::nullopt},
      {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max=4"}}, kWindowMapThreshold},
  };
  for (const auto& c : cases) {
    const auto got = MallocMapThreshold([&c](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(got, c.threshold) << (c.env.empty() ? "no variables" : c.env.begin()->first + "=" + c.env.begin()->second);
  }
}

}  // namespace
}  // namespace quorl::desktop::app
