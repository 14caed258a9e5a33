/*
 * Drives Slots from real threads to check the order of grants, the leaving of a queue when a
 * context ends, and the cap on places held at once. A Caller makes one Acquire on its own thread
 * and adds its name to a shared list on success; it does not give the place back, so the test
 * does. Tests wait for Waiting() to reach a count before the next step, which fixes the queue
 * order without sleeps.
 */
#include "core/kernel/usecase/searchslot/slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"
#include "core/kernel/usecase/searchslot/testing/steps.h"

namespace quorl::core::kernel::usecase::searchslot {
namespace {

using base::testing::Eventually;

// A caller on its own thread: acquires, records the order of grants.
class Caller {
 public:
  Caller(Slots& slots, Priority priority, std::vector<std::string>& order, std::mutex& mu, std::string name,
         base::Context ctx = base::Context::Background())
      : thread_([&slots, priority, &order, &mu, name, ctx, this] {
          result_ = slots.Acquire(ctx, priority);
          if (result_) {
            std::lock_guard lock(mu);
            order.push_back(name);
          }
          // Set last: once Done() answers true, result_ is written and can be read from the test's
          // thread.
          done_ = true;
        }) {}
  // Waits for Acquire to return, so a test must grant or cancel a Caller before it leaves scope.
  // After that, order can be read without mu.
  ~Caller() { thread_.join(); }
  bool Done() const { return done_; }
  const base::Result<void>& result() const { return result_; }

 private:
  base::Result<void> result_;
  std::atomic<bool> done_{false};
  // Declared last so that result_ and done_ exist before the thread starts to use them.
  std::thread thread_;
};

TEST(SlotsTest, InteractiveWaitersGoBeforeBackgroundOnes) {
  Slots slots(4);
  const base::Context ctx = base::Context::Background();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(slots.Acquire(ctx, Priority::kBackground));
  EXPECT_EQ(slots.Free(), 0);
  std::vector<std::string> order;
  std::mutex mu;
  {
    Caller fifth(slots, Priority::kBackground, order, mu, "fifth");
    // fifth must be queued first; otherwise sixth could win by arrival and not by priority.
    ASSERT_TRUE(Eventually([&] { return slots.Waiting() == 1; }));
    Caller sixth(slots, Priority::kInteractive, order, mu, "sixth");
    ASSERT_TRUE(Eventually([&] { return slots.Waiting() == 2; }));
    slots.Release();
    ASSERT_TRUE(Eventually([&] { return sixth.Done(); }));
    EXPECT_FALSE(fifth.Done());
    slots.Release();
    ASSERT_TRUE(Eventually([&] { return fifth.Done(); }));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"sixth", "fifth"}));
  EXPECT_EQ(slots.Free(), 0);  // handed over, never through the free count
  // The two releases above moved places to sixth and fifth, so four are still held here.
  for (int i = 0; i < 4; ++i) slots.Release();
  EXPECT_EQ(slots.Free(), 4);
}

TEST(SlotsTest, ANewcomerDoesNotOvertakeAWaiter) {
  Slots slots(1);
  ASSERT_TRUE(slots.Acquire(base::Context::Background(), Priority::kBackground));
  std::vector<std::string> order;
  std::mutex mu;
  Caller waiter(slots, Priority::kBackground, order, mu, "waiter");
  ASSERT_TRUE(Eventually([&] { return slots.Waiting() == 1; }));
  slots.Release();
  ASSERT_TRUE(Eventually([&] { return waiter.Done(); }));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // Acquire takes a free place without looking at ctx, so an ended context makes a probe that
  // cannot block: it would succeed if the place were free.
  EXPECT_FALSE(slots.Acquire(ctx, Priority::kInteractive));  // nothing free: the waiter holds it
}

TEST(SlotsTest, AWaiterWhoseContextEndsLeavesItsQueue) {
  Slots slots(1);
  ASSERT_TRUE(slots.Acquire(base::Context::Background(), Priority::kBackground));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<std::string> order;
  std::mutex mu;
  {
    Caller gives_up(slots, Priority::kInteractive, order, mu, "gives up", ctx);
    ASSERT_TRUE(Eventually([&] { return slots.Waiting() == 1; }));
    cancel();
    ASSERT_TRUE(Eventually([&] { return gives_up.Done(); }));
    ASSERT_FALSE(gives_up.result());
    EXPECT_EQ(gives_up.result().error(), base::ErrCanceled());
  }
  EXPECT_EQ(slots.Waiting(), 0u);
  // Gives back the test's own place. Had the cancelled waiter stayed queued, the place would go to
  // it and Free() would stay 0.
  slots.Release();
  EXPECT_EQ(slots.Free(), 1);
  EXPECT_TRUE(order.empty());
}

TEST(SlotsTest, APlaceHandedToAWaiterThatGaveUpGoesToTheNext) {
  // The release lands between the waiter's context ending and its leaving.
  testing::ReleaseOnFirstLeaving steps;
  Slots slots(1, &steps);
  steps.Aim(slots);
  ASSERT_TRUE(slots.Acquire(base::Context::Background(), Priority::kBackground));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<std::string> order;
  std::mutex mu;
  {
    Caller first(slots, Priority::kBackground, order, mu, "first", ctx);
    ASSERT_TRUE(Eventually([&] { return slots.Waiting() == 1; }));
    Caller second(slots, Priority::kBackground, order, mu, "second");
    ASSERT_TRUE(Eventually([&] { return slots.Waiting() == 2; }));
    // first wakes and its Leaving step releases the test's place, which goes to first as the head
    // of the queue. first then misses itself in both queues and calls Release again, which serves
    // second.
    cancel();
    ASSERT_TRUE(Eventually([&] { return first.Done() && second.Done(); }));
    EXPECT_FALSE(first.result());
    EXPECT_TRUE(second.result());
  }
  EXPECT_EQ(order, std::vector<std::string>{"second"});
  EXPECT_EQ(slots.Free(), 0);
  slots.Release();
  EXPECT_EQ(slots.Free(), 1);
}

TEST(SlotsTest, WithoutWaitersAHandedPlaceReturnsToTheFreeCount) {
  testing::ReleaseOnFirstLeaving steps;
  Slots slots(1, &steps);
  steps.Aim(slots);
  ASSERT_TRUE(slots.Acquire(base::Context::Background(), Priority::kBackground));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<std::string> order;
  std::mutex mu;
  {
    Caller first(slots, Priority::kInteractive, order, mu, "first", ctx);
    ASSERT_TRUE(Eventually([&] { return slots.Waiting() == 1; }));
    cancel();
    ASSERT_TRUE(Eventually([&] { return first.Done(); }));
    EXPECT_FALSE(first.result());
  }
  // The test itself makes no Release: the step gave the place to first, and first, finding nobody
  // behind it, returned it to the count.
  EXPECT_EQ(slots.Free(), 1);
  EXPECT_EQ(slots.Waiting(), 0u);
}

TEST(SlotsTest, ManyCallersNeverHoldMoreThanThePlaces) {
  Slots slots(4);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  // 16 threads with 100 turns each make 1600 grants, half of the threads interactive and half
  // background.
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(slots.Acquire(base::Context::Background(), t % 2 ? Priority::kInteractive : Priority::kBackground));
        const int now = ++inside;
        int seen = most.load();
        // Raises most to now unless another thread stored as much already; a failed exchange
        // reloads seen, and the loop tests again.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Counted out before the release, else the next holder could be counted beside this one
        // and push most to 5.
        --inside;
        slots.Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 4);
  EXPECT_EQ(slots.Free(), 4);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchslot
