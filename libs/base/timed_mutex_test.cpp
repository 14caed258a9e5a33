/*
 * Checks TimedMutex both by its own calls and under the standard lock guards, first with one
 * holder and one waiter, then with threads competing for it.
 */
#include "base/timed_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quorl::base {
namespace {

using namespace std::chrono_literals;

TEST(TimedMutexTest, ATimedLockGivesUpWhileHeldAndTakesItOnceFree) {
  TimedMutex mu;
  std::unique_lock held(mu);
  bool taken = true;
  // The join makes the write to the plain bool visible before it is read.
  std::thread other([&] { taken = mu.try_lock_for(5ms); });
  other.join();
  EXPECT_FALSE(taken);
  EXPECT_FALSE(mu.try_lock());

  // A waiter that starts before the unlock gets the lock once it comes.
  std::thread waiter([&] {
    taken = mu.try_lock_for(std::chrono::minutes(1));
    if (taken) mu.unlock();
  });
  held.unlock();
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

TEST(TimedMutexTest, GuardsACounterAcrossThreads) {
  TimedMutex mu;
  int count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (i % 2) {
          std::lock_guard guard(mu);
          ++count;
        } else {
          // A limit of 1 ms can run out while another thread holds the lock; counting without a
          // retry would race.
          while (!mu.try_lock_for(1ms)) {
          }
          ++count;
          mu.unlock();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 4000);
}

}  // namespace
}  // namespace quorl::base
