/*
 * Checks on real time that a timer fires and that Stop tells whether it came in time.
 */
#include "readers-pdf/backend/internal/adapter/clock/clock.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/testing/eventually.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::clock {
namespace {

TEST(AfterFuncTest, FiresOnceUnlessStopped) {
  std::atomic<int> fired = 0;
  auto timer = AfterFunc(std::chrono::milliseconds(1), [&] { ++fired; });
  ASSERT_TRUE(base::testing::Eventually([&] { return fired == 1; }));
  // The function has already run, so there is nothing left to cancel.
  EXPECT_FALSE(timer->Stop());
  std::atomic<int> never = 0;
  // An hour outlasts the test, so only Stop can end this timer.
  auto stopped = AfterFunc(std::chrono::hours(1), [&] { ++never; });
  EXPECT_TRUE(stopped->Stop());
  EXPECT_FALSE(stopped->Stop());
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::clock
