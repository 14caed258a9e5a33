/*
 * Drives RunSteps with counting steps to check that each index runs once, that the worker bound
 * holds, and that a failure or a cancelled context stops further steps. Steps may run on several
 * threads, so what they share is atomic or locked, except in the last test, which expects no step
 * to run.
 */
#include "core/kernel/usecase/search/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

namespace quorl::core::kernel::usecase::search {
namespace {

TEST(RunStepsTest, EveryStepOnceAtMostWorkersAtATime) {
  for (int workers : {0, 1, 3}) {
    std::atomic<int> inside{0}, most{0};
    std::mutex mu;
    std::multiset<size_t> ran;
    auto done = RunSteps(base::Context::Background(), 40, workers, [&](const base::Context&, size_t i) {
      const int now = ++inside;
      int seen = most.load();
      // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a
      // peak at least as high.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(mu);
        ran.insert(i);
      }
      --inside;
      return base::Ok();
    });
    ASSERT_TRUE(done) << workers;
    EXPECT_EQ(ran.size(), 40u);
    EXPECT_EQ(std::set<size_t>(ran.begin(), ran.end()).size(), 40u);
    if (workers > 0) {
      EXPECT_LE(most.load(), workers);
    }
  }
}

TEST(RunStepsTest, TheFirstFailureCancelsTheRestAndIsReturned) {
  const base::Error broken = base::NewError("broken");
  std::atomic<int> ran{0};
  auto done = RunSteps(base::Context::Background(), 100, 1, [&](const base::Context& ctx, size_t i) -> base::Result<void> {
    ++ran;
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (i == 2) return base::Fail(broken);
    return base::Ok();
  });
  // One worker takes steps 0, 1 and 2 in order, so the count is exact.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), broken);
  EXPECT_EQ(ran.load(), 3);  // one at a time: nothing after the failure
}

TEST(RunStepsTest, ADoneContextRunsNothing) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  int ran = 0;
  auto done = RunSteps(ctx, 5, 2, [&](const base::Context&, size_t) {
    ++ran;
    return base::Ok();
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), base::ErrCanceled());
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::search
