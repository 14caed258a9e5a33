#include "plugin/agents/ticker/ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quorl::plugin::agents::ticker {
namespace {

// fn fails at its first tick and succeeds after; stop keeps the failure.
TEST(TickerTest, StopKeepsTheEarlierFailure) {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  auto stop = Start(std::chrono::milliseconds(1), [&]() -> base::Result<void> {
    std::lock_guard lock(mu);
    ++calls;
    cv.notify_all();
    if (calls == 1) return base::Fail(base::NewError("sweep failed"));
    return base::Ok();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return calls >= 3; });
  }
  auto first = stop();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "sweep failed");
  int after = 0;
  {
    std::lock_guard lock(mu);
    after = calls;
  }
  auto again = stop();  // a second call answers the same, and fn runs no more
  ASSERT_FALSE(again);
  std::lock_guard lock(mu);
  EXPECT_EQ(calls, after);
}

TEST(TickerTest, StopBeforeAnyTick) {
  std::atomic<int> calls = 0;
  auto stop = Start(std::chrono::hours(1), [&]() -> base::Result<void> {
    ++calls;
    return base::Ok();
  });
  EXPECT_TRUE(stop());
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace quorl::plugin::agents::ticker
