/*
 * Runs Wait on the real clock: durations of zero or less, an hour's wait cut short by cancel, and
 * a 20ms wait that runs out.
 */
#include "platform/webshell/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/testing/eventually.h"

namespace quorl::platform::webshell {
namespace {

using namespace std::chrono_literals;

TEST(WaitTest, NoTimeAnswersTheContextAtOnce) {
  auto [cancelled, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  struct Case {
    std::chrono::nanoseconds d;
    bool live;
    bool ok;
  };
  // Negative durations take the same early return as zero, so only the context decides: -5s
  // succeeds on a live one and gives ErrCanceled on a cancelled one.
  const Case cases[] = {{0ns, true, true}, {-5s, true, true}, {0ns, false, false}, {-5s, false, false}};
  for (const Case& c : cases) {
    auto waited = Wait(c.live ? base::Context::Background() : cancelled, c.d);
    EXPECT_EQ(waited.has_value(), c.ok) << c.d.count() << " " << c.live;
    if (!c.ok) {
      EXPECT_EQ(waited.error(), base::ErrCanceled());
    }
  }
}

TEST(WaitTest, ACancelledContextEndsTheWaitMidway) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<bool> done{false};
  base::Result<void> waited;
  std::thread waiter([&, ctx = ctx] {
    waited = Wait(ctx, std::chrono::hours(1));
    done = true;
  });
  // May run before the waiter reaches Wait; the expected error is the same either way.
  cancel();
  EXPECT_TRUE(base::testing::Eventually([&] { return done.load(); }));
  // waited is not atomic, so it is read only after the join.
  waiter.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), base::ErrCanceled());
}

TEST(WaitTest, ALiveContextWaitsTheTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Wait(base::Context::Background(), 20ms));
  // Only a lower bound, since a busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace
}  // namespace quorl::platform::webshell
