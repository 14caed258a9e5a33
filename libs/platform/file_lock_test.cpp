/*
 * Checks the locks with separate opens of one file inside a single process, which conflict as two
 * processes would. The waiting tests run LockFirstByte on a second thread against a fake clock.
 * They wait for its pending timer before they advance the clock or cancel, so the steps happen in
 * a known order without real 20 ms sleeps.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"

namespace quorl::platform {
namespace {

TEST(FileLockTest, ASecondOpenInTheSameProcessIsRefusedUntilTheFirstLetsGo) {
  const std::string dir = std::filesystem::temp_directory_path() / ("file-lock-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto root = RootedFolder::Open(dir);
  ASSERT_TRUE(root);
  auto first = root->OpenFile("x.claim", O_RDWR | O_CREAT, 0644);
  // A second open gives its own open file description; a duplicated descriptor would share the
  // first one's lock.
  auto second = root->OpenFile("x.claim", O_RDWR | O_CREAT, 0644);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(TryLockFirstByte(*first));
  auto refused = TryLockFirstByte(*second);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrLocked()));
  ASSERT_TRUE(UnlockFirstByte(*first));
  EXPECT_TRUE(TryLockFirstByte(*second));
  ASSERT_TRUE(first->Close());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorl::platform

namespace quorl::platform {
namespace {

// A lock file opened twice, with holder having the lock and waiter ready to ask for it.
struct HeldLock {
  std::string dir;
  RootedFolder root;
  File holder;
  File waiter;
};

// The tag and process id keep the folders of different tests and runs apart.
HeldLock HoldLock(const std::string& tag) {
  HeldLock h;
  h.dir = std::filesystem::temp_directory_path() / ("file-lock-" + tag + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(h.dir);
  h.root = std::move(*RootedFolder::Open(h.dir));
  h.holder = std::move(*h.root.OpenFile("x.lock", O_RDWR | O_CREAT, 0600));
  h.waiter = std::move(*h.root.OpenFile("x.lock", O_RDWR | O_CREAT, 0600));
  EXPECT_TRUE(TryLockFirstByte(h.holder));
  return h;
}

TEST(FileLockTest, TheWaitingFormTakesTheLockOnceTheHolderLetsGo) {
  HeldLock h = HoldLock("wait");
  base::testing::FakeClock clock;
  std::atomic<bool> taken = false;
  std::thread waiter([&] { taken = LockFirstByte(base::Context::Background(), h.waiter, clock).has_value(); });
  // A pending timer shows that the first try was refused and the thread now sleeps; advancing
  // earlier would not count towards that sleep.
  ASSERT_TRUE(base::testing::Eventually([&] { return clock.PendingTimers() == 1; }));
  clock.Advance(std::chrono::milliseconds(20));
  // A new timer means the second try was refused too, so the lock is still not taken.
  ASSERT_TRUE(base::testing::Eventually([&] { return clock.PendingTimers() == 1; }));
  EXPECT_FALSE(taken);
  // Closing the file is enough to release its lock, without an unlock call.
  ASSERT_TRUE(h.holder.Close());
  clock.Advance(std::chrono::milliseconds(20));
  waiter.join();
  EXPECT_TRUE(taken);
  std::filesystem::remove_all(h.dir);
}

TEST(FileLockTest, TheWaitEndsWithTheContextOrAfterTheLongestWait) {
  HeldLock h = HoldLock("give-up");
  base::testing::FakeClock clock;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<void> cancelled;
  std::thread first([&] { cancelled = LockFirstByte(ctx, h.waiter, clock); });
  ASSERT_TRUE(base::testing::Eventually([&] { return clock.PendingTimers() == 1; }));
  // The clock is never advanced here, so only the cancelled context can end the sleep.
  cancel();
  first.join();
  // The plain result may be read now because join has ended the thread that writes it.
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled()));

  base::testing::FakeClock later;
  base::Result<void> timed_out;
  std::atomic<bool> done = false;
  std::thread second([&] {
    timed_out = LockFirstByte(base::Context::Background(), h.waiter, later, std::chrono::seconds(30));
    done = true;
  });
  // 30 s in steps of 20 ms makes 1500 advances, just enough to reach the limit.
  for (int i = 0; i < 1500 && !done; ++i) {
    // Waiting for done as well covers the last round, when the thread returns and sets no new
    // timer.
    if (!base::testing::Eventually([&] { return done || later.PendingTimers() == 1; })) break;
    later.Advance(std::chrono::milliseconds(20));
  }
  second.join();
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(base::Is(timed_out.error(), ErrLocked()));
  EXPECT_NE(timed_out.error().Message().find("x.lock"), std::string::npos) << timed_out.error().Message();
  std::filesystem::remove_all(h.dir);
}

}  // namespace
}  // namespace quorl::platform
