/*
 * Tests the semaphore's limit on a single thread, then a cancelled wait, then contention between
 * eight threads. Each test ends by checking Available, which shows whether places were lost or
 * gained.
 */
#include "base/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorl::base {
namespace {

TEST(SemaphoreTest, HoldsAtMostItsPlaces) {
  Semaphore places(2);
  ASSERT_TRUE(places.Acquire(Context::Background()));
  ASSERT_TRUE(places.TryAcquire());
  EXPECT_FALSE(places.TryAcquire());
  places.Release();
  EXPECT_TRUE(places.TryAcquire());
  EXPECT_EQ(places.Available(), 0);
}

TEST(SemaphoreTest, AWaitEndsWithItsContextHoldingNothing) {
  Semaphore places(1);
  ASSERT_TRUE(places.TryAcquire());
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The cancel may land before or during the wait; Acquire must fail the same way in both cases,
  // since the only place stays taken until after the join.
  std::thread later([cancel = cancel] { cancel(); });
  auto got = places.Acquire(ctx);
  later.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ErrCanceled());
  places.Release();
  EXPECT_EQ(places.Available(), 1);  // the cancelled waiter took none
}

TEST(SemaphoreTest, ConcurrentHoldersNeverExceedThePlaces) {
  Semaphore places(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(places.Acquire(Context::Background()));
        // Counted after Acquire and uncounted before Release, so inside never exceeds the number
        // of places really held.
        const int now = ++inside;
        int seen = most.load();
        // Raises most to now unless another thread has already stored a higher value; a failed
        // exchange reloads seen.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
        places.Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(places.Available(), 3);
}

}  // namespace
}  // namespace quorl::base
