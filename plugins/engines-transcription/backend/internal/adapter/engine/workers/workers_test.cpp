/*
 * Checks that each index has run exactly once when RunTasks returns, and that counts below one
 * fall back to the processor count.
 */
#include "engines-transcription/backend/internal/adapter/engine/workers/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::workers {
namespace {

TEST(WorkersTest, EveryIndexRunsOnceAndTheCallWaitsForAll) {
  for (int count : {1, 3, 64}) {
    // Atomic counters, so that an index run twice on different threads would still be counted
    // correctly.
    std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
    RunTasks(count, [&](int i) { seen[static_cast<size_t>(i)]++; });
    for (auto& s : seen) EXPECT_EQ(s.load(), 1) << count;
  }
}

TEST(WorkersTest, CountsBelowOneMeanTheProcessors) {
  EXPECT_GE(GetWorkerCount(), 1);
  EXPECT_EQ(Resolve(0), GetWorkerCount());
  EXPECT_EQ(Resolve(-2), GetWorkerCount());
  EXPECT_EQ(Resolve(5), 5);
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::workers
