/*
 * Checks the task list and the two classes that write to it, mostly through what List and a
 * subscription return. The watcher tests rest on a subscription that holds one list at most: they
 * first take the list that is there from the start, so that whatever TryNext finds later must come
 * from a change. The last two tests run the notice and dependency writers against a real Tasks,
 * which also shows that their IDs replace rows as intended.
 */
#include "core/kernel/usecase/tasks/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/eventually.h"

namespace quorl::core::kernel::usecase::tasks {
namespace {

using domain::connection::FailureReason;
using domain::plugin::DependencyState;
using domain::plugin::DependencyStatus;

std::vector<std::string> IDs(const std::vector<Task>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.ID);
  return out;
}

// Leaves Cancel unset, so such a task also serves as the case without a hook.
Task Named(std::string id, std::string title = "") {
  Task t;
  t.ID = std::move(id);
  t.Title = std::move(title);
  return t;
}

TEST(TasksTest, KeepsFirstSeenOrderAndReplacesInPlace) {
  Tasks tasks;
  tasks.Set(Named("A", "old"));
  tasks.Set(Named("B"));
  // Setting A again must change its title but not move it behind B.
  tasks.Set(Named("A", "new"));
  auto list = tasks.List();
  EXPECT_EQ(IDs(list), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(list[0].Title, "new");

  tasks.Remove("A");
  // Remove also forgets the place in the order, so A comes back as a new ID behind B.
  tasks.Set(Named("A"));
  EXPECT_EQ(IDs(tasks.List()), (std::vector<std::string>{"B", "A"}));
}

TEST(TasksTest, SlowWatcherReadsOnlyTheNewestList) {
  Tasks tasks;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto watch = tasks.Subscribe(ctx);
  // The current list, even an empty one, is there at once.
  auto first = watch.TryNext();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->empty());

  tasks.Set(Named("A"));
  tasks.Set(Named("B"));
  tasks.Set(Named("C"));
  // The three Sets each published a list, but the watch holds one, so only the list after C is
  // left.
  auto got = watch.Next(ctx);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(IDs(**got), (std::vector<std::string>{"A", "B", "C"}));
  // Shows that the lists after A and B were dropped and not queued behind the newest.
  EXPECT_FALSE(watch.TryNext().has_value());
  cancel();
}

TEST(TasksTest, EmptyIDAndUnknownRemoveTellNobody) {
  Tasks tasks;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto watch = tasks.Subscribe(ctx);
  // Takes the starting list; without this the check below would find it and fail.
  ASSERT_TRUE(watch.TryNext().has_value());
  tasks.Set(Named(""));
  tasks.Remove("missing");
  tasks.Clear();  // nothing to clear
  EXPECT_FALSE(watch.TryNext().has_value());
  EXPECT_TRUE(tasks.List().empty());
  cancel();
}

TEST(TasksTest, WatchEndsWithItsContext) {
  Tasks tasks;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto watch = tasks.Subscribe(ctx);
  ASSERT_TRUE(watch.TryNext().has_value());
  std::thread reader([&] {
    // Waits on a context that never ends, so only the end of the watch can wake it. That gives a
    // filled outer optional with an empty inner one.
    auto ended = watch.Next(base::Context::Background());
    EXPECT_TRUE(ended.has_value() && !ended->has_value());
  });
  // May come before or during the reader's wait; Next has to return in both cases, or join would
  // hang.
  cancel();
  reader.join();
  tasks.Set(Named("A"));  // the dropped watcher is no longer told
  EXPECT_FALSE(watch.TryNext().has_value());
}

TEST(TasksTest, CancelCallsTheHookOutsideTheLockAndKeepsTheTask) {
  Tasks tasks;
  EXPECT_FALSE(tasks.Cancel("A"));
  tasks.Set(Named("A"));
  EXPECT_FALSE(tasks.Cancel("A"));  // no hook

  int calls = 0;
  Task t = Named("B");
  // The hook removes its own task, as work that stops does.
  t.Cancel = [&] {
    ++calls;
    tasks.Remove("B");
  };
  tasks.Set(std::move(t));
  // Would deadlock if Cancel held the mutex while the hook calls Remove.
  EXPECT_TRUE(tasks.Cancel("B"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(IDs(tasks.List()), (std::vector<std::string>{"A"}));

  Task c = Named("C");
  c.Cancel = [&] { ++calls; };
  tasks.Set(std::move(c));
  // This hook removes nothing, so C must still be listed: Cancel itself never drops a task.
  EXPECT_TRUE(tasks.Cancel("C"));
  EXPECT_EQ(IDs(tasks.List()), (std::vector<std::string>{"A", "C"}));
}

TEST(TasksTest, ClearTellsWatchersAnEmptyList) {
  Tasks tasks;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  tasks.Set(Named("A"));
  auto watch = tasks.Subscribe(ctx);
  // Subscribed after the Set, so the first list already holds A. Reading it here leaves the watch
  // empty, and the next list can only be the one from Clear.
  ASSERT_EQ(watch.TryNext()->size(), 1u);
  tasks.Clear();
  auto got = watch.TryNext();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
  cancel();
}

TEST(TasksTest, WritersNeverWaitForWatchersAndWatchersSeeTheLastList) {
  Tasks tasks;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto watch = tasks.Subscribe(ctx);  // never read while the writers run
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 500; ++i) {
        // Each writer reuses one ID, so 2000 Sets leave four tasks.
        Task t = Named("w" + std::to_string(w));
        t.Count = i;
        tasks.Set(std::move(t));
      }
    });
  }
  for (auto& t : writers) t.join();
  // The one list kept must be the last one published. As lists are published under the same lock
  // as the changes, it holds each writer's final Count, 499; publishing outside the lock could
  // leave an older list here.
  auto got = watch.TryNext();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 4u);
  for (const auto& t : *got) EXPECT_EQ(t.Count, 499);
  cancel();
}

TEST(ConnectionNoticeTasksTest, OneNoticePerConnectionAndReason) {
  struct Case {
    FailureReason reason;
    std::string id;
    std::string about;
  };
  // The value 9 stands outside the named reasons and must take the default sentence, with the same
  // ID text as kUnavailable.
  const Case cases[] = {
      {FailureReason::kKeyRejected, "connection set aside c1 key rejected", "One rejected the key, so Two answered."},
      {FailureReason::kPaymentRequired, "connection set aside c1 payment required", "One needs payment, so Two answered."},
      {FailureReason::kRateLimited, "connection set aside c1 rate limited", "One hit its rate limit, so Two answered."},
      {FailureReason::kInvalidRequest, "connection set aside c1 invalid request",
       "One refused the request, so Two answered."},
      {FailureReason::kUnavailable, "connection set aside c1 unavailable", "One is not available, so Two answered."},
      {static_cast<FailureReason>(9), "connection set aside c1 unavailable", "One is not available, so Two answered."},
  };
  for (const auto& c : cases) {
    Tasks tasks;
    ConnectionNoticeTasks notices(tasks);
    notices.Execute({"c1", "One", c.reason, "Two"});
    // The same connection and reason a second time must replace the first notice, which the size
    // of 1 below checks.
    notices.Execute({"c1", "One", c.reason, "Two"});
    auto list = tasks.List();
    ASSERT_EQ(list.size(), 1u) << c.id;
    EXPECT_EQ(list[0].ID, c.id);
    EXPECT_EQ(list[0].Title, "Another connection answered");
    EXPECT_EQ(list[0].About, c.about);
    EXPECT_EQ(list[0].Kind, domain::task::TaskKind::kNotice);
    EXPECT_FALSE(list[0].Cancel);
  }
  // With the connection unchanged, a different reason alone makes a different ID, hence two
  // notices.
  Tasks tasks;
  ConnectionNoticeTasks notices(tasks);
  notices.Execute({"c1", "One", FailureReason::kRateLimited, "Two"});
  notices.Execute({"c1", "One", FailureReason::kKeyRejected, "Two"});
  EXPECT_EQ(tasks.List().size(), 2u);
}

// Takes one requirement through its states in turn on the same list, so each step also checks what
// it does to the row left by the step before.
TEST(DependencyTasksTest, FollowsTheStatus) {
  Tasks tasks;
  DependencyTasks deps(tasks);
  domain::plugin::DependencyRequirement req;
  req.ID = "ocr-model";
  int cancels = 0;
  auto hook = [&] { ++cancels; };

  DependencyStatus st;
  st.State = DependencyState::kProvisioning;
  st.BytesDownloaded = 10;
  st.BytesTotal = 100;
  deps.Execute(req, st, hook);
  auto list = tasks.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, "provision:ocr-model");
  EXPECT_EQ(list[0].Title, "Downloading ocr-model");
  EXPECT_EQ(list[0].Count, 10);
  EXPECT_EQ(list[0].Total, 100);
  EXPECT_EQ(list[0].Unit, domain::task::TaskUnit::kBytes);
  // Cancelling calls the hook but keeps the row, so the failure that follows overwrites an
  // existing task.
  EXPECT_TRUE(tasks.Cancel("provision:ocr-model"));
  EXPECT_EQ(cancels, 1);

  st.State = DependencyState::kFailed;
  st.Error = "checksum mismatch";
  // Still one task afterwards: the failure replaces the download under the same ID.
  deps.Execute(req, st, hook);
  list = tasks.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Error, "checksum mismatch");
  EXPECT_EQ(list[0].Title, "Could not download ocr-model");

  st.State = DependencyState::kNone;  // names no state: left as it is
  deps.Execute(req, st, hook);
  EXPECT_EQ(tasks.List().size(), 1u);

  st.State = DependencyState::kReady;
  deps.Execute(req, st, hook);
  EXPECT_TRUE(tasks.List().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::tasks
