/*
 * Checks the clock adapter in two ways: entropy, the environment's start time and the core count
 * run against the real machine, while the tickers run on a fake clock moved by hand. The ticker
 * tests share one order of steps: start a wait on another thread, see its timer registered, then
 * advance the clock, reset, stop or cancel. Expected ticks are stated as offsets from the fake
 * clock's start, so they don't depend on how fast the machine is.
 */
#include "views-flashcards-studio/backend/internal/adapter/clock/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <future>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/time.h"

namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::clock {
namespace {

TEST(Entropy, FillsTheWholeBufferAndNeverRepeats) {
  Entropy entropy;
  std::array<uint8_t, 4096> a{};
  std::array<uint8_t, 4096> b{};
  entropy.Fill(a);
  entropy.Fill(b);
  // Both arrays start out zeroed, so a Fill that wrote nothing would leave them equal and fail
  // here.
  EXPECT_NE(a, b);
  // 4096 bytes from a good source leave no run of 64 zero bytes at the end.
  bool tail_zero = true;
  for (size_t i = a.size() - 64; i < a.size(); ++i) tail_zero = tail_zero && a[i] == 0;
  EXPECT_FALSE(tail_zero);
}

// A test run's start time: the clock reads it and runs on from it; no
// value, or one that is no time, leaves the machine's clock.
TEST(FromEnv, StartsAtTheTestsTimeOrKeepsTheMachinesClock) {
  const base::Time start = *base::ParseRFC3339("2026-06-15T12:00:00Z");
  auto shifted = FromEnv("2026-06-15T12:00:00Z");
  const base::Time first = shifted->Now();
  EXPECT_GE(first, start);
  // The minute is slack for a slow machine, as the shifted clock already runs between its making
  // and this reading.
  EXPECT_LT(first.Sub(start), std::chrono::minutes(1));
  ASSERT_TRUE(shifted->After(std::chrono::milliseconds(20)).Wait(base::Context::Background()));
  EXPECT_GE(shifted->Now().Sub(first), std::chrono::milliseconds(20));
  for (const char* value : {static_cast<const char*>(nullptr), "", "yesterday"}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    // Compares the pointers: the fallback has to be the very object System() gives, not an equal
    // clock.
    EXPECT_EQ(FromEnv(value).get(), System().get());
  }
}

TEST(Cores, CountsTheProcessorsOfTheProcess) {
  const int n = Cores();
  EXPECT_GE(n, 1);
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
  EXPECT_LE(n, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

class TickerTest : public ::testing::Test {
 protected:
  // Waits for the next tick on a task of its own, once it is waiting.
  std::future<base::Result<base::Time>> Waiting(ports::Ticker& ticker, const base::Context& ctx) {
    // Counted before the task starts; a later count would already include its timer and the wait
    // below would never see a rise.
    const size_t before = clock_.PendingTimers();
    // The ticker is captured by reference and must outlive the future; ctx is copied.
    auto next = std::async(std::launch::async, [&ticker, ctx] { return ticker.Next(ctx); });
    EXPECT_TRUE(base::testing::Eventually([&] { return clock_.PendingTimers() > before; }));
    return next;
  }

  base::testing::FakeClock clock_;
  // Set from clock_, so it has to stay declared after it.
  base::Time start_ = clock_.Now();
  Tickers tickers_{clock_};
};

TEST_F(TickerTest, TicksOncePerPeriod) {
  auto ticker = tickers_.CreateTicker(std::chrono::seconds(10));
  auto first = Waiting(*ticker, base::Context::Background());
  clock_.Advance(std::chrono::seconds(10));
  auto got = first.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, start_.Add(std::chrono::seconds(10)));
}

TEST_F(TickerTest, ALateWaiterGetsTheLatestTickAndNoBacklog) {
  auto ticker = tickers_.CreateTicker(std::chrono::seconds(10));
  clock_.Advance(std::chrono::seconds(35));
  // Called on the test's own thread: the ticks at 10, 20 and 30 s are past, so Next must answer 30
  // s without the clock moving.
  auto late = ticker->Next(base::Context::Background());
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, start_.Add(std::chrono::seconds(30)));
  auto next = Waiting(*ticker, base::Context::Background());
  // From 35 s to 40 s: the periods still count from the ticker's creation, not from the late read.
  clock_.Advance(std::chrono::seconds(5));
  EXPECT_EQ(next.get().value(), start_.Add(std::chrono::seconds(40)));
}

TEST_F(TickerTest, ResetCountsAgainAndStopEndsTheWait) {
  auto ticker = tickers_.CreateTicker(std::chrono::seconds(10));
  clock_.Advance(std::chrono::seconds(7));
  auto next = Waiting(*ticker, base::Context::Background());
  // Reset at 7 s while the wait is already running: the tick comes at 7 + 2 = 9 s, not at the old
  // 10 s.
  ticker->Reset(std::chrono::seconds(2));
  clock_.Advance(std::chrono::seconds(2));
  EXPECT_EQ(next.get().value(), start_.Add(std::chrono::seconds(9)));

  auto stopped = Waiting(*ticker, base::Context::Background());
  ticker->Stop();
  auto got = stopped.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ports::ErrTickerStopped()));

  auto other = tickers_.CreateTicker(std::chrono::seconds(10));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto cancelled = Waiting(*other, ctx);
  // This ticker is still running, so the error can only come from the context.
  cancel();
  auto ended = cancelled.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(base::Is(ended.error(), base::ErrCanceled()));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::clock
