#include "base/task_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/signal.h"

namespace quorl::base {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, AllSucceed) {
  TaskGroup group(Context::Background());
  std::atomic<int> ran = 0;
  for (int i = 0; i < 10; ++i) {
    group.Go([&](const Context&) -> Result<void> {
      ++ran;
      return Ok();
    });
  }
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(ran, 10);
  EXPECT_TRUE(group.context().Done());  // Wait ends the group's context
}

TEST(TaskGroupTest, FirstFailureCancelsTheOthersAndIsReported) {
  const Error boom = NewError("boom");
  TaskGroup group(Context::Background());
  std::atomic<int> started = 0, stopped = 0;
  Signal all_started;
  for (int i = 0; i < 3; ++i) {
    group.Go([&](const Context& ctx) -> Result<void> {
      if (++started == 3) all_started.Fire();
      // Would wait an hour unless the group's context ends.
      if (!ctx.WaitFor(1h)) return Ok();
      ++stopped;
      return Fail(ctx.Err());
    });
  }
  group.Go([&](const Context&) -> Result<void> {
    QUORL_RETURN_IF_ERROR(all_started.Wait(Context::Background()));
    return Fail(Wrap(boom, "index a.md"));
  });
  const auto result = group.Wait();
  ASSERT_FALSE(result);
  EXPECT_TRUE(Is(result.error(), boom));
  EXPECT_EQ(result.error().Message(), "index a.md: boom");
  EXPECT_EQ(stopped, 3);
  EXPECT_TRUE(Is(group.context().Cause(), boom));
}

TEST(TaskGroupTest, ParentCancellationReachesTasks) {
  auto [parent, cancel] = WithCancel(Context::Background());
  TaskGroup group(parent);
  Signal started;
  group.Go([&](const Context& ctx) -> Result<void> {
    started.Fire();
    ctx.Wait();
    return Fail(ctx.Err());
  });
  ASSERT_TRUE(started.Wait(Context::Background()));
  cancel();
  EXPECT_EQ(group.Wait().error(), ErrCanceled());
}

TEST(TaskGroupTest, LimitBoundsTasksRunningAtOnce) {
  constexpr int kLimit = 3;
  TaskGroup group(Context::Background(), kLimit);
  std::atomic<int> running = 0, most = 0, ran = 0;
  for (int i = 0; i < 30; ++i) {
    group.Go([&](const Context&) -> Result<void> {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(1ms);
      --running;
      ++ran;
      return Ok();
    });
  }
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(ran, 30);
  EXPECT_LE(most, kLimit);
  EXPECT_GE(most, 1);
}

// The limit must not serialise: kLimit tasks that each wait for all of them
// to be running can only finish when they really run at once.
TEST(TaskGroupTest, LimitLetsThatManyRunTogether) {
  constexpr int kLimit = 3;
  TaskGroup group(Context::Background(), kLimit);
  std::atomic<int> arrived = 0;
  Signal all_in;
  for (int i = 0; i < kLimit; ++i) {
    group.Go([&](const Context&) -> Result<void> {
      if (++arrived == kLimit) all_in.Fire();
      auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
      return all_in.Wait(ctx);
    });
  }
  EXPECT_TRUE(group.Wait());
}

// Queued work is not started once the group stopped, and Wait does not call
// that success even though no task failed.
TEST(TaskGroupTest, TasksQueuedAfterTheEndAreNotRunAndNotSuccess) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  TaskGroup group(parent, 1);
  Signal started, release;
  std::atomic<int> ran = 0;
  group.Go([&](const Context&) -> Result<void> {
    ++ran;
    started.Fire();
    return release.Wait(Context::Background());  // finishes successfully
  });
  for (int i = 0; i < 5; ++i) {
    group.Go([&](const Context&) -> Result<void> {
      ++ran;
      return Ok();
    });
  }
  ASSERT_TRUE(started.Wait(Context::Background()));
  cancel_parent();
  release.Fire();
  const auto result = group.Wait();
  EXPECT_EQ(ran, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ErrCanceled());
}

TEST(TaskGroupTest, TasksStartMoreTasks) {
  TaskGroup group(Context::Background(), 2);
  std::atomic<int> ran = 0;
  std::function<Result<void>(const Context&, int)> spawn = [&](const Context&, int depth) -> Result<void> {
    ++ran;
    if (depth < 4) {
      for (int i = 0; i < 2; ++i) {
        group.Go([&, depth](const Context& ctx) { return spawn(ctx, depth + 1); });
      }
    }
    return Ok();
  };
  group.Go([&](const Context& ctx) { return spawn(ctx, 0); });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(ran, 31);  // a full binary tree of depth 4
}

// Threads are kept between groups, but a task never waits for one: tasks of
// many groups, each waiting for all of them, all run at once.
TEST(TaskGroupTest, TasksOfManyGroupsWaitingOnEachOtherAllRun) {
  constexpr int kGroups = 8;
  constexpr int kTasks = 16;
  for (int round = 0; round < 3; ++round) {  // later rounds meet the kept threads
    std::atomic<int> arrived = 0;
    Signal all_in;
    std::vector<std::unique_ptr<TaskGroup>> groups;
    for (int g = 0; g < kGroups; ++g) {
      groups.push_back(std::make_unique<TaskGroup>(Context::Background()));
      for (int i = 0; i < kTasks; ++i) {
        groups.back()->Go([&](const Context&) -> Result<void> {
          if (++arrived == kGroups * kTasks) all_in.Fire();
          auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
          return all_in.Wait(ctx);
        });
      }
    }
    for (auto& group : groups) EXPECT_TRUE(group->Wait());
  }
}

TEST(TaskGroupTest, DestructorWaits) {
  std::atomic<bool> done = false;
  {
    TaskGroup group(Context::Background());
    group.Go([&](const Context&) -> Result<void> {
      std::this_thread::sleep_for(10ms);
      done = true;
      return Ok();
    });
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorl::base
