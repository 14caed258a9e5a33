/*
 * Checks the queues' order, limits, timeouts and cancellation with real threads but a fake clock,
 * so no test sits out a real wait. The harness starts each blocking call on its own thread and
 * returns only when that call is waiting or done, which makes the arrival order certain. Most
 * tests take the single place first, queue others behind it, then release it and watch who gets
 * in. HasLine at the end shows that no count or waiter was left over.
 */
#include "core/kernel/usecase/modelcall/queues.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/domain/connection/connection.h"

namespace quorl::core::kernel::usecase::modelcall {
namespace {

namespace dc = domain::connection;
using base::testing::Eventually;
using base::testing::FakeClock;
using domain::modelcall::Priority;

struct QueuesHarness {
  FakeClock clock;
  Queues queues{clock};
  const base::Context ctx = base::Context::Background();

  // A call that waits on its own thread and records the order it got in.
  struct Waiting {
    std::thread thread;
    std::atomic<bool> done{false};
    base::Result<Place> got = base::Fail(base::NewError("not yet"));
  };
  std::unique_ptr<Waiting> Start(const base::Context& c, int64_t capacity, Priority priority,
                                 std::vector<std::string>* order = nullptr, std::string name = "",
                                 std::mutex* order_mu = nullptr) {
    auto w = std::make_unique<Waiting>();
    auto* raw = w.get();
    // Counted before the thread starts: one timer more means the call has passed its queueing and
    // is in its timed wait. Starting calls one after another thus fixes their place in the queue.
    const size_t timers = clock.PendingTimers();
    raw->thread = std::thread([=, this] {
      raw->got = queues.Acquire(c, "c1", capacity, priority);
      if (order != nullptr && raw->got) {
        std::lock_guard lock(*order_mu);
        order->push_back(name);
      }
      // Set last, so a test that sees done may read got and order without waiting for the join.
      raw->done = true;
    });
    // Waiting, with its timer set, or done at once.
    EXPECT_TRUE(Eventually([&] { return raw->done || clock.PendingTimers() == timers + 1; }));
    return w;
  }
};

TEST(QueuesTest, CapacityBelowOneMeansNoLimitAndNoLine) {
  QueuesHarness h;
  std::vector<Place> held;
  // Five places at once would block if 0 were taken as a real limit.
  for (int i = 0; i < 5; ++i) held.push_back(h.queues.Acquire(h.ctx, "c1", 0, Priority::kBackground).value());
  EXPECT_FALSE(h.queues.HasLine("c1"));
  for (auto& r : held) r.Release();
}

TEST(QueuesTest, ServesInteractiveFirstThenBackgroundInArrivalOrder) {
  QueuesHarness h;
  // Holds the only place, so the three calls below have to queue.
  auto first = h.queues.Acquire(h.ctx, "c1", 1, Priority::kBackground).value();
  std::vector<std::string> order;
  std::mutex mu;
  auto bg1 = h.Start(h.ctx, 1, Priority::kBackground, &order, "bg1", &mu);
  auto bg2 = h.Start(h.ctx, 1, Priority::kBackground, &order, "bg2", &mu);
  // Arrives last but is expected first, ahead of both background calls.
  auto in1 = h.Start(h.ctx, 1, Priority::kInteractive, &order, "in1", &mu);
  first.Release();
  ASSERT_TRUE(Eventually([&] { return in1->done.load(); }));
  // in1 still holds the single place, so a finished bg1 would mean two calls running at capacity
  // 1.
  EXPECT_FALSE(bg1->done);
  in1->got->Release();
  ASSERT_TRUE(Eventually([&] { return bg1->done.load(); }));
  EXPECT_FALSE(bg2->done);
  bg1->got->Release();
  ASSERT_TRUE(Eventually([&] { return bg2->done.load(); }));
  bg2->got->Release();
  for (auto* w : {bg1.get(), bg2.get(), in1.get()}) w->thread.join();
  EXPECT_EQ(order, (std::vector<std::string>{"in1", "bg1", "bg2"}));
  EXPECT_FALSE(h.queues.HasLine("c1"));
  // A stray release of a connection without a line changes nothing.
  first.Release();
  EXPECT_FALSE(h.queues.HasLine("c1"));
}

TEST(QueuesTest, CapacityTwoRunsTwoAndARaisedCapacityHandsOutMore) {
  QueuesHarness h;
  auto a = h.queues.Acquire(h.ctx, "c1", 2, Priority::kInteractive).value();
  auto b = h.queues.Acquire(h.ctx, "c1", 2, Priority::kInteractive).value();
  auto c = h.Start(h.ctx, 2, Priority::kInteractive);
  // Two of two places are taken, so c has to wait until a goes.
  EXPECT_FALSE(c->done);
  a.Release();
  ASSERT_TRUE(Eventually([&] { return c->done.load(); }));
  c->thread.join();
  // A later call with a higher capacity runs at once.
  auto d = h.queues.Acquire(h.ctx, "c1", 3, Priority::kBackground).value();
  // b, c and d are running here, three of three. The line must last until the final one is
  // released.
  b.Release();
  c->got->Release();
  d.Release();
  EXPECT_FALSE(h.queues.HasLine("c1"));
}

TEST(QueuesTest, WaitersGiveUpAfterTheirLimit) {
  for (const auto& [priority, limit] : {std::pair{Priority::kInteractive, std::chrono::seconds(60)},
                                        std::pair{Priority::kBackground, std::chrono::seconds(600)}}) {
    QueuesHarness h;
    auto running = h.queues.Acquire(h.ctx, "c1", 1, Priority::kBackground).value();
    auto w = h.Start(h.ctx, 1, priority);
    // Stops one second short, at 59 s or 599 s, to show that the waiter does not give up early;
    // the next second completes the limit.
    h.clock.Advance(limit - std::chrono::seconds(1));
    EXPECT_FALSE(w->done);
    h.clock.Advance(std::chrono::seconds(1));
    // Ends through the timer alone, as running keeps its place until after the checks.
    w->thread.join();
    ASSERT_FALSE(w->got);
    EXPECT_EQ(w->got.error(), dc::ErrConnectionBusy());
    EXPECT_EQ(w->got.error().Message(), "the connection stayed busy");
    running.Release();
    EXPECT_FALSE(h.queues.HasLine("c1"));  // no waiter left behind
  }
}

// A clock whose wait timer fires at once, after the hook ran.
class HookedClock final : public base::Clock {
 public:
  explicit HookedClock(std::function<void()> before_firing) : before_firing_(std::move(before_firing)) {}
  base::Time Now() const override { return base::Time(); }
  base::Timer After(std::chrono::nanoseconds) override {
    // Runs before the fired timer is handed back, so a place released by the hook is granted
    // before the timeout can be noticed.
    before_firing_();
    base::Signal fired;
    fired.Fire();
    return base::Timer(fired);
  }

 private:
  std::function<void()> before_firing_;
};

TEST(QueuesTest, TheGrantBeatsTheTimer) {
  // Declared ahead of the clock because the hook refers to it; it is empty until the first Acquire
  // fills it.
  Place running;
  // The timer fires only after the place was handed over.
  HookedClock clock([&] { running.Release(); });
  auto queues = std::make_unique<Queues>(clock);
  const auto ctx = base::Context::Background();
  // A free place is granted without a wait, so the hook does not run here but in the second call,
  // when running holds the place to release.
  running = queues->Acquire(ctx, "c1", 1, Priority::kInteractive).value();
  auto got = queues->Acquire(ctx, "c1", 1, Priority::kInteractive);
  // If the timeout was recorded as well, Leave finds the waiter granted and keeps the place
  // instead of failing with busy.
  ASSERT_TRUE(got);
  EXPECT_TRUE(queues->HasLine("c1"));
  got->Release();
  EXPECT_FALSE(queues->HasLine("c1"));
}

TEST(QueuesTest, ACancelledWaiterIsSkipped) {
  QueuesHarness h;
  auto running = h.queues.Acquire(h.ctx, "c1", 1, Priority::kBackground).value();
  auto [cctx, cancel] = base::WithCancel(h.ctx);
  // Interactive, so it would be served before next if it stayed in the queue.
  auto cancelled = h.Start(cctx, 1, Priority::kInteractive);
  auto next = h.Start(h.ctx, 1, Priority::kBackground);
  cancel();
  // Joined before the release, so the cancelled waiter has left the line by the time the place
  // comes free.
  cancelled->thread.join();
  ASSERT_FALSE(cancelled->got);
  EXPECT_EQ(cancelled->got.error(), base::ErrCanceled());
  running.Release();
  ASSERT_TRUE(Eventually([&] { return next->done.load(); }));
  next->thread.join();
  ASSERT_TRUE(next->got);
  next->got->Release();
  EXPECT_FALSE(h.queues.HasLine("c1"));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::modelcall
