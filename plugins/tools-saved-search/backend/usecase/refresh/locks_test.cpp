/*
 * Drives the vault locks from several threads to pin down who gets the lock next and what a
 * cancelled request leaves behind. A lock call blocks, so where the order matters the tests poll
 * the queue length or the hold's context before the next step. Several checks work by not hanging:
 * a lock that was lost would leave the next request waiting forever.
 */
#include "tools-saved-search/backend/usecase/refresh/locks.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {
namespace {

using base::testing::Eventually;

TEST(VaultLocksTest, InteractiveWaitersGoBeforeBackgroundOnes) {
  VaultLocks locks;
  auto first = locks.LockInteractive(base::Context::Background(), "V");
  ASSERT_TRUE(first);
  std::mutex mu;
  std::vector<std::string> order;
  // Starts a thread that takes the lock, notes its name and lets go. The name is noted while the
  // lock is held, so the list shows the order of the grants.
  auto take = [&](bool interactive, std::string name) {
    return std::thread([&, interactive, name] {
      Release release;
      if (interactive) {
        auto got = locks.LockInteractive(base::Context::Background(), "V");
        ASSERT_TRUE(got);
        release = *got;
      } else {
        auto got = locks.LockBackground(base::Context::Background(), "V");
        ASSERT_TRUE(got);
        release = got->Release;
      }
      {
        std::lock_guard lock(mu);
        order.push_back(name);
      }
      release();
    });
  };
  std::thread b1 = take(false, "background 1");
  // Each thread has to be in its queue before the next one starts, or the two of a kind could line
  // up either way round.
  ASSERT_TRUE(Eventually([&] { return locks.Waiting("V") == 1; }));
  std::thread b2 = take(false, "background 2");
  ASSERT_TRUE(Eventually([&] { return locks.Waiting("V") == 2; }));
  std::thread i1 = take(true, "interactive 1");
  ASSERT_TRUE(Eventually([&] { return locks.Waiting("V") == 3; }));
  std::thread i2 = take(true, "interactive 2");
  ASSERT_TRUE(Eventually([&] { return locks.Waiting("V") == 4; }));
  (*first)();
  for (auto* t : {&b1, &b2, &i1, &i2}) t->join();
  // The interactive requests came last and are served first; within each kind the order of arrival
  // holds.
  EXPECT_EQ(order, (std::vector<std::string>{"interactive 1", "interactive 2", "background 1", "background 2"}));
}

TEST(VaultLocksTest, AnInteractiveWaiterAsksTheBackgroundHolderToYield) {
  VaultLocks locks;
  auto hold = locks.LockBackground(base::Context::Background(), "V");
  ASSERT_TRUE(hold);
  EXPECT_FALSE(hold->Run.Done());
  std::atomic<bool> got{false};
  std::thread interactive([&] {
    auto release = locks.LockInteractive(base::Context::Background(), "V");
    ASSERT_TRUE(release);
    got = true;
    (*release)();
  });
  // Nothing has been released yet, so it is the waiting request that ends this context, as the
  // cause below confirms.
  ASSERT_TRUE(Eventually([&] { return hold->Run.Done(); }));
  EXPECT_EQ(hold->Run.Cause(), ErrInteractiveWaiting());
  EXPECT_EQ(hold->Run.Cause().Message(), "an interactive run of the vault is waiting");
  // Yielding is cooperative: the waiter gets the lock only on release.
  EXPECT_FALSE(got.load());
  hold->Release();
  interactive.join();
  EXPECT_TRUE(got.load());
  // Free again: a background request gets it at once.
  auto again = locks.LockBackground(base::Context::Background(), "V");
  ASSERT_TRUE(again);
  again->Release();
  again->Release();  // twice changes nothing
  auto third = locks.LockInteractive(base::Context::Background(), "V");
  ASSERT_TRUE(third);
  (*third)();
}

TEST(VaultLocksTest, AnInteractiveHolderIsNeverAskedToYield) {
  VaultLocks locks;
  auto first = locks.LockInteractive(base::Context::Background(), "V");
  ASSERT_TRUE(first);
  // Both waiters share this context, so one cancel ends both, whether or not they have reached
  // their queues by then.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread background([&, ctx = ctx] {
    auto hold = locks.LockBackground(ctx, "V");
    EXPECT_FALSE(hold);
  });
  std::thread interactive([&, ctx = ctx] {
    auto release = locks.LockInteractive(ctx, "V");
    EXPECT_FALSE(release);
  });
  cancel();
  background.join();
  interactive.join();
  // The cancelled waiters left no trace: after the release the lock is free.
  (*first)();
  // A cancelled waiter still in a queue would have been handed the lock by the release above, and
  // this call would not return.
  auto hold = locks.LockBackground(base::Context::Background(), "V");
  ASSERT_TRUE(hold);
  EXPECT_FALSE(hold->Run.Done());
  hold->Release();
}

TEST(VaultLocksTest, AWaiterCancelledAtTheGrantHandsTheLockOn) {
  // Run many times: the grant and the cancel race, and either outcome must
  // leave the lock with the next waiter, never stuck.
  for (int round = 0; round < 200; ++round) {
    VaultLocks locks;
    auto first = locks.LockInteractive(base::Context::Background(), "V");
    ASSERT_TRUE(first);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::atomic<bool> waiting{false};
    std::thread racer([&, ctx = ctx] {
      waiting = true;
      auto release = locks.LockInteractive(ctx, "V");
      // The racer has something to release only if it was granted the lock. If it gave up, Wait
      // has either taken it out of the queue or passed the grant on.
      if (release) (*release)();
    });
    // The flag is set before the lock call, so the racer may not be queued yet; that order has to
    // work as well.
    ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
    std::thread canceller([&, cancel = cancel] { cancel(); });
    (*first)();
    canceller.join();
    racer.join();
    // Returns only if the lock is really free: a grant that nobody took over would leave isHeld
    // set without a holder.
    auto next = locks.LockInteractive(base::Context::Background(), "V");
    ASSERT_TRUE(next);
    (*next)();
  }
}

TEST(VaultLocksTest, BatchSlotAndVaultList) {
  VaultLocks locks;
  EXPECT_TRUE(locks.List().empty());
  auto b = locks.LockBatch(base::Context::Background(), "V2");
  ASSERT_TRUE(b);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The slot is taken for the whole life of this thread, so its request can end only through its
  // context.
  std::thread second([&, ctx = ctx] {
    auto again = locks.LockBatch(ctx, "V2");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), base::ErrCanceled());
  });
  cancel();
  second.join();
  (*b)();
  (*b)();
  auto c = locks.LockBatch(base::Context::Background(), "V2");
  ASSERT_TRUE(c);
  (*c)();
  auto i = locks.LockInteractive(base::Context::Background(), "V1");
  ASSERT_TRUE(i);
  (*i)();
  // V2 was locked first, so the result shows the sorting. Both are listed although nothing holds
  // them any more, and for V2 a batch lock was enough.
  EXPECT_EQ(locks.List(), (std::vector<std::string>{"V1", "V2"}));
}

}  // namespace
}  // namespace quorl::plugins::tools_saved_search::backend::refresh
