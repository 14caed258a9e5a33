#include "base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/signal.h"
#include "base/testing/eventually.h"

namespace quorl::base {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

TEST(ThreadsTest, CloseEndsTheContextAndWaitsUntilEveryTaskLetGo) {
  Threads threads;
  auto held = std::make_shared<int>(0);
  std::atomic<int> started = 0, ended = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads.Go([&, held](const Context& ctx) {
      ++started;
      // Would wait an hour unless Close ends the context.
      (void)ctx.WaitFor(1h);
      ++ended;
    }));
  }
  ASSERT_TRUE(Eventually([&] { return started == 3; }));
  EXPECT_EQ(threads.Running(), 3u);
  threads.Close();
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(threads.Running(), 0u);
  EXPECT_EQ(held.use_count(), 1);  // the captures are gone too
}

TEST(ThreadsTest, ClosedRefusesAndDropsTheTaskUnrun) {
  Threads threads;
  threads.Close();
  auto held = std::make_shared<int>(0);
  bool ran = false;
  EXPECT_FALSE(threads.Go([&ran, held](const Context&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
  threads.Close();  // again: nothing to wait for
}

TEST(ThreadsTest, ManyShortTasksAreReapedAsTheyEnd) {
  std::atomic<int> ran = 0;
  {
    Threads threads;
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(threads.Go([&](const Context&) { ++ran; }));
    ASSERT_TRUE(Eventually([&] { return threads.Running() == 0; }));
  }
  EXPECT_EQ(ran, 500);
}

// An owner let go by one of its own tasks (the task held its last
// reference) waits there for its other tasks, not for that one.
TEST(ThreadsTest, AnOwnerLetGoByItsOwnTaskWaitsForTheOthers) {
  struct Owner {
    Threads threads;
  };
  auto owner = std::make_shared<Owner>();
  std::atomic<bool> otherEnded = false, sawOtherEnded = false;
  Signal go, done;
  ASSERT_TRUE(owner->threads.Go([&](const Context& ctx) {
    (void)ctx.WaitFor(1h);
    otherEnded = true;
  }));
  ASSERT_TRUE(owner->threads.Go([&otherEnded, &sawOtherEnded, go, done, last = owner](const Context&) mutable {
    (void)go.Wait(Context::Background());
    last.reset();  // the owner closes on this thread
    sawOtherEnded = otherEnded.load();
    done.Fire();
  }));
  owner.reset();
  go.Fire();
  ASSERT_TRUE(done.Wait(Context::Background()));
  EXPECT_TRUE(sawOtherEnded);
}

}  // namespace
}  // namespace quorl::base
