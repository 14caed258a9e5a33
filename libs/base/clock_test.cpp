#include "base/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorl::base {
namespace {

using namespace std::chrono_literals;

TEST(RealClockTest, NowIsTheWallClock) {
  RealClock clock;
  const Time before = Time::Now();
  const Time now = clock.Now();
  EXPECT_FALSE(now.IsZero());
  EXPECT_LE(before, now);
  EXPECT_LE(now, Time::Now());
}

TEST(RealClockTest, AfterFiresOnceTheDurationPassed) {
  RealClock clock;
  const auto start = std::chrono::steady_clock::now();
  const Timer timer = clock.After(20ms);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  ASSERT_TRUE(timer.Wait(ctx));
  EXPECT_TRUE(timer.Fired());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(RealClockTest, NonPositiveDurationsFireAtOnce) {
  RealClock clock;
  EXPECT_TRUE(clock.After(0s).Fired());
  EXPECT_TRUE(clock.After(-1s).Fired());
  EXPECT_TRUE(clock.At(clock.Now()).Fired());
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(clock.Sleep(ctx, 0s));
}

TEST(RealClockTest, SleepEndsWithTheContext) {
  RealClock clock;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  const auto result = clock.Sleep(ctx, 1h);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ErrCanceled());

  auto [short_ctx, short_cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_EQ(clock.Sleep(short_ctx, 1h).error(), ErrDeadlineExceeded());
}

// A timer dropped before it fires leaves nothing behind (the leak checker of
// the sanitizer build sees to that) and later timers still fire.
TEST(RealClockTest, DroppedTimersAreForgotten) {
  RealClock clock;
  for (int i = 0; i < 100; ++i) (void)clock.After(1h);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  EXPECT_TRUE(clock.Sleep(ctx, 1ms));
}

}  // namespace
}  // namespace quorl::base
