#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>
#include <thread>

namespace quorl::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverDone) {
  const Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(ContextTest, CancelReachesChildrenWithCause) {
  auto [parent, cancel] = WithCancelCause(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  const Context grandchild = WithValue(child, &cancel, std::string("v"));
  const Error why = NewError("window closed");
  cancel(why);
  EXPECT_TRUE(grandchild.Done());
  EXPECT_EQ(grandchild.Err(), ErrCanceled());
  EXPECT_TRUE(Is(grandchild.Cause(), why));
  EXPECT_EQ(std::any_cast<std::string>(*grandchild.Value(&cancel)), "v");
  cancel_child();
}

TEST(ContextTest, CancellingAChildLeavesItsParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  cancel();
}

TEST(ContextTest, DeadlineEndsTheContext) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded());
  cancel();
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded());
}

// The threads of this process, or -1 where the system does not list them.
int CountThreads() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/task", ec);
  if (ec) return -1;
  int n = 0;
  for (; it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

TEST(ContextTest, ManyDeadlinesShareOneTimerThread) {
  // The timer thread, started once.
  { auto [ctx, cancel] = WithTimeout(Context::Background(), 1h); cancel(); }
  const int before = CountThreads();
  if (before < 0) GTEST_SKIP() << "no thread listing here";
  std::vector<Context> short_ones;
  for (int i = 0; i < 50; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
    cancel();
    short_ones.push_back(WithTimeout(Context::Background(), std::chrono::milliseconds(1 + i % 5)).first);
  }
  for (const Context& ctx : short_ones) EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_EQ(CountThreads(), before);
}

// The timer sleeps until its earliest deadline: a new earlier one must wake
// it, and one that lies past a removed deadline must still fire.
TEST(ContextTest, DeadlinesFireWhateverTheTimerSleepsFor) {
  auto [later, cancel_later] = WithTimeout(Context::Background(), 1h);
  auto [earlier, cancel_earlier] = WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(earlier.WaitFor(10s));
  EXPECT_FALSE(later.Done());
  cancel_later();
  cancel_earlier();

  auto [removed, cancel_removed] = WithTimeout(Context::Background(), 30ms);
  cancel_removed();
  auto [next, cancel_next] = WithTimeout(Context::Background(), 60ms);
  EXPECT_TRUE(next.WaitFor(10s));
  EXPECT_EQ(next.Err(), ErrDeadlineExceeded());
  cancel_next();
}

TEST(ContextTest, PastDeadlineIsDoneAtOnce) {
  auto [ctx, cancel] = WithDeadline(Context::Background(), Context::Clock::now() - 1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded());
}

TEST(ContextTest, WithoutCancelKeepsValuesButNotCancellation) {
  static const int key = 0;
  auto [parent, cancel] = WithCancel(Context::Background());
  const Context valued = WithValue(parent, &key, 42);
  const Context detached = WithoutCancel(valued);
  cancel();
  EXPECT_TRUE(valued.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_EQ(std::any_cast<int>(*detached.Value(&key)), 42);
}

TEST(ContextTest, OnDoneRunsOnceAndCanBeStopped) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> runs = 0, stopped_runs = 0;
  auto reg = ctx.OnDone([&] { ++runs; });
  auto stopped = ctx.OnDone([&] { ++stopped_runs; });
  EXPECT_TRUE(stopped.Stop());
  std::thread t([cancel = cancel] { cancel(); });
  t.join();
  cancel();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(stopped_runs.load(), 0);
  int late = 0;
  auto after = ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, ChildOutlivingCancelledParentHandleStaysDone) {
  Context child = [] {
    auto [parent, cancel] = WithCancel(Context::Background());
    auto [c, cancel_child] = WithCancel(parent);
    cancel();
    return c;
  }();
  EXPECT_TRUE(child.Done());
}

// A cancel function is called from any thread: a timer and the owner's
// cleanup may end the same context at once (the thread sanitizer run
// checks that they do not race).
TEST(ContextTest, CancelFunctionsRunOnSeveralThreadsAtOnce) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  for (int round = 0; round < 50; ++round) {
    auto [plain, cancel_plain] = WithCancel(parent);
    auto [caused, cancel_caused] = WithCancelCause(parent);
    auto [timed, cancel_timed] = WithTimeout(parent, 1h);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, cancel_plain = cancel_plain, cancel_caused = cancel_caused,
                            cancel_timed = cancel_timed] {
        // All four start together, so that the cancels overlap.
        ready.fetch_add(1);
        while (ready.load() < 4) std::this_thread::yield();
        cancel_plain();
        cancel_caused(Error());
        cancel_timed();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(plain.Done() && caused.Done() && timed.Done());
  }
  EXPECT_FALSE(parent.Done());
  cancel_parent();
}

}  // namespace
}  // namespace quorl::base
