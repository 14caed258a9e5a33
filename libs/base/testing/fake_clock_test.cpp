/*
 * Checks the fake clock from two sides. The first tests stay on one thread: they make timers,
 * advance by chosen steps and ask which have fired. The last two put a real thread to sleep on the
 * clock and end that sleep by an advance or by cancelling its context. Those wait for
 * PendingTimers to reach 1 before they act, since the sleeper registers its timer at a moment the
 * test does not control.
 */
#include "base/testing/fake_clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/testing/eventually.h"

namespace quorl::base::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, TimeMovesOnlyByAdvance) {
  const Time start = Time::FromUnixNanos(1'000);
  FakeClock clock(start);
  EXPECT_EQ(clock.Now(), start);
  clock.Advance(1500ms);
  EXPECT_EQ(clock.Now(), start.Add(1500ms));
  clock.Advance(-1s);  // never back
  EXPECT_EQ(clock.Now(), start.Add(1500ms));
  EXPECT_FALSE(FakeClock().Now().IsZero());
}

TEST(FakeClockTest, TimersFireInTimeOrderAsTimePasses) {
  FakeClock clock;
  // Made out of order; each step lists which timers have fired after it.
  const std::vector<std::chrono::seconds> delays = {5s, 1s, 3s, 3s};
  std::vector<Timer> timers;
  for (auto d : delays) timers.push_back(clock.After(d));
  struct Step {
    std::chrono::milliseconds advance;
    std::vector<bool> fired;
  };
  // The steps add up to 999ms, 1s, 3s, 4.999s and then an hour more, so the 1s and 3s timers are
  // checked right at their due time and the 5s timer 1ms before it.
  const std::vector<Step> steps = {
      {999ms, {false, false, false, false}},
      {1ms, {false, true, false, false}},   // exactly due
      {2s, {false, true, true, true}},      // equal times fire together
      {1999ms, {false, true, true, true}},
      {1h, {true, true, true, true}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    clock.Advance(steps[i].advance);
    for (size_t t = 0; t < timers.size(); ++t) EXPECT_EQ(timers[t].Fired(), steps[i].fired[t]) << "timer " << t;
  }
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(FakeClockTest, AfterCountsFromTheCurrentTime) {
  FakeClock clock;
  // Moves away from the start first: a 2s delay wrongly counted from there would be over already,
  // and the check after the next second would catch it.
  clock.Advance(10s);
  const Timer timer = clock.After(2s);
  clock.Advance(1s);
  EXPECT_FALSE(timer.Fired());
  clock.Advance(1s);
  EXPECT_TRUE(timer.Fired());
  EXPECT_TRUE(clock.After(0s).Fired());
  EXPECT_TRUE(clock.After(-5s).Fired());
}

TEST(FakeClockTest, AtFiresAtThatTime) {
  FakeClock clock;
  const Time when = clock.Now().Add(2s);
  clock.Advance(1s);
  // Asked for late, it still fires at the time named, not a delay later.
  const Timer timer = clock.At(when);
  clock.Advance(999ms);
  EXPECT_FALSE(timer.Fired());
  clock.Advance(1ms);
  EXPECT_TRUE(timer.Fired());
  // The clock stands exactly at when by now (1s + 999ms + 1ms), so At fires without an Advance.
  EXPECT_TRUE(clock.At(when).Fired());
  EXPECT_TRUE(clock.At(clock.Now()).Fired());
}

TEST(FakeClockTest, AdvanceWakesASleeper) {
  FakeClock clock;
  // Starts as a failure, so the final check passes only if Sleep itself returned success.
  Result<void> slept = Fail(NewError("unset"));
  std::thread sleeper([&] { slept = clock.Sleep(Context::Background(), 1min); });
  // Advancing before the sleeper has its timer would make that timer due a minute after the new
  // time, and join would wait forever.
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  clock.Advance(1min);
  sleeper.join();
  EXPECT_TRUE(slept);
}

TEST(FakeClockTest, SleepEndsWithTheContext) {
  FakeClock clock;
  auto [ctx, cancel] = WithCancel(Context::Background());
  Result<void> slept;
  std::thread sleeper([&, ctx = ctx] { slept = clock.Sleep(ctx, 1min); });
  ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  // The clock is not advanced in this test, so only the cancelled context can end the sleep.
  cancel();
  sleeper.join();
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error(), ErrCanceled());
}

}  // namespace
}  // namespace quorl::base::testing
