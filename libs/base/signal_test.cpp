/*
 * Tests Signal through its copies and across threads, covering the three ways a wait can end: the
 * signal fires, the context is cancelled, or its deadline passes. The later tests fix which
 * outcome wins when the context has already ended, and then let firing and cancelling race.
 */
#include "base/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"

namespace quorl::base {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

TEST(SignalTest, FiresOnceForEveryCopy) {
  const Signal signal;
  const Signal copy = signal;
  EXPECT_FALSE(signal.Fired());
  copy.Fire();
  copy.Fire();
  EXPECT_TRUE(signal.Fired());
  EXPECT_TRUE(signal.Wait(Context::Background()).has_value());
}

TEST(SignalTest, FireFromAnotherThreadWakesEveryWaiter) {
  const Signal signal;
  std::atomic<int> woken = 0;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (signal.Wait(Context::Background())) ++woken;
    });
  }
  // Fires through a copy held by a thread that is joined at once. Waiters that have not reached
  // Wait by then find the flag already set, so the count is 4 whatever the timing.
  std::thread([signal] { signal.Fire(); }).join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
}

TEST(SignalTest, WaitEndsWhenTheContextIsCancelled) {
  const Signal signal;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> started = false;
  Result<void> result;
  std::thread waiter([&, ctx = ctx] {
    // Set just before Wait, so the cancel below may still arrive before the waiter blocks; the
    // expected result is the same.
    started = true;
    result = signal.Wait(ctx);
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  cancel();
  // result is a plain variable written by the waiter, so it may be read only after the join.
  waiter.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrCanceled());
  EXPECT_FALSE(signal.Fired());
}

TEST(SignalTest, WaitEndsAtTheDeadline) {
  const Signal signal;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  // Nothing fires this signal, so only the 20 ms deadline can end the wait.
  auto result = signal.Wait(ctx);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ErrDeadlineExceeded());
}

TEST(SignalTest, FiredBeatsAnEndedContext) {
  const Signal signal;
  signal.Fire();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // Wait must look at the flag before the context, or this would fail with the cancellation error.
  EXPECT_TRUE(signal.Wait(ctx).has_value());
}

TEST(SignalTest, EndedContextFailsAtOnce) {
  const Signal signal;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The signal is unfired here, so the ended context decides the outcome.
  EXPECT_EQ(signal.Wait(ctx).error(), ErrCanceled());
}

// Cancellation and firing race with many short waits; the sanitizers and
// the lack of hangs are the checks.
TEST(SignalTest, CancelAndFireRaceWithWaits) {
  for (int round = 0; round < 200; ++round) {
    const Signal signal;
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread waiter([signal, ctx = ctx] {
      auto r = signal.Wait(ctx);
      // Either outcome is valid, depending on which thread gets there first; a failure must carry
      // the cancellation error.
      if (!r) {
        EXPECT_EQ(r.error(), ErrCanceled());
      }
    });
    std::thread firer([signal] { signal.Fire(); });
    cancel();
    waiter.join();
    firer.join();
  }
}

}  // namespace
}  // namespace quorl::base
