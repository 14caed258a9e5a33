/*
 * Exercises the claims and the task reporting against fakes, without a real host. The claim tests
 * cover separate names, a cancelled wait, and two threads that take one claim in turn, steered by
 * signals so that the order does not depend on timing. The task tests use a RecordingQueue, which
 * stores or refuses host calls, and a Reports collector, whose lines show exactly which failures
 * reached the report hook.
 */
#include "tools-media-importer/backend/usecase/link/claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {
namespace {

namespace host = plugin::sdk::host;

TEST(Claims, OneWorkOfAKindPerAddressAndVault) {
  Claims claims;
  const WorkTarget a{"v1", "K1"};
  EXPECT_TRUE(claims.Claim(WorkKind::kText, a));
  EXPECT_FALSE(claims.Claim(WorkKind::kText, a));
  EXPECT_TRUE(claims.Claim(WorkKind::kCopy, a));               // the other kind runs beside it
  EXPECT_TRUE(claims.Claim(WorkKind::kText, {"v2", "K1"}));    // another vault
  EXPECT_TRUE(claims.Claim(WorkKind::kText, {"v1", "K2"}));    // another address
  // The separator keeps vault and key apart: "v1\0K1" is not "v1K\01".
  EXPECT_TRUE(claims.Claim(WorkKind::kText, {"v1K", "1"}));
  // Releasing an unknown name must neither crash nor disturb the claims taken above.
  claims.Release(WorkKind::kText, {"nobody", "none"});         // not held: nothing
  claims.Release(WorkKind::kText, a);
  EXPECT_TRUE(claims.Claim(WorkKind::kText, a));
}

TEST(Claims, ACancelledWaitTakesNothing) {
  Claims claims;
  const WorkTarget a{"v", "K"};
  ASSERT_TRUE(claims.Claim(WorkKind::kText, a));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the wait begins, so WaitClaim finds the claim held and its wait ends at once
  // instead of blocking the test.
  cancel();
  auto waited = claims.WaitClaim(ctx, WorkKind::kText, a);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), ctx.Err());
  // Had the failed wait inserted or removed the entry, either this or the release and new wait
  // below would come out differently.
  EXPECT_FALSE(claims.Claim(WorkKind::kText, a));  // still the first holder's
  claims.Release(WorkKind::kText, a);
  EXPECT_TRUE(claims.WaitClaim(base::Context::Background(), WorkKind::kText, a).has_value());
}

TEST(Claims, WaitersTakeTheClaimOneAfterTheOther) {
  Claims claims;
  const WorkTarget a{"v", "K"};
  ASSERT_TRUE(claims.Claim(WorkKind::kCopy, a));
  std::mutex mu;
  std::condition_variable cv;
  std::deque<int> acquired;
  // Counts threads between taking and releasing the claim; a value above 1 at any moment means
  // that two held it together.
  std::atomic<int> holders = 0;
  std::atomic<bool> overlapped = false;
  // One signal per thread keeps the current holder inside its claim until the test has made its
  // checks.
  base::Signal go[2];
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&, i] {
      ASSERT_TRUE(claims.WaitClaim(base::Context::Background(), WorkKind::kCopy, a).has_value());
      if (++holders > 1) overlapped = true;
      {
        std::lock_guard lock(mu);
        acquired.push_back(i);
      }
      cv.notify_all();
      (void)go[i].Wait(base::Context::Background());
      // Lowered before the release, since the other thread may take the claim at once and would
      // otherwise see a count of 2.
      --holders;
      claims.Release(WorkKind::kCopy, a);
    });
  }
  // Blocks until some thread has taken the claim and returns its index. The predicate covers a
  // notification sent before the wait began.
  auto next = [&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !acquired.empty(); });
    int i = acquired.front();
    acquired.pop_front();
    return i;
  };
  // The test itself held the claim until now, so neither thread could pass earlier; which of the
  // two wins is left open.
  claims.Release(WorkKind::kCopy, a);
  const int first = next();
  // The first thread is parked on its signal and still holds the claim, so a direct attempt must
  // fail.
  EXPECT_FALSE(claims.Claim(WorkKind::kCopy, a));
  go[first].Fire();
  const int second = next();
  EXPECT_NE(first, second);
  go[second].Fire();
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(claims.Claim(WorkKind::kCopy, a));
}

// Records the queue calls; fails them when told to.
class RecordingQueue final : public host::Queue {
 public:
  // The queue's methods are const, so what they record has to be mutable.
  mutable std::vector<host::Task> reported;
  mutable std::vector<std::string> finished;
  mutable bool saw_cancelled_ctx = false;
  bool fail = false;
  base::Result<std::unique_ptr<host::Turn>> EnqueueWork(const base::Context&, host::Work) const override {
    return base::Fail(base::NewError("no turns here"));
  }
  base::Result<void> ReportTask(const base::Context& ctx, const host::Task& task) const override {
    // Sticky: one call with an ended context is enough to keep it true, and it is noted before the
    // fail switch is looked at.
    saw_cancelled_ctx = saw_cancelled_ctx || ctx.Done();
    if (fail) return base::Fail(base::NewError("host gone"));
    reported.push_back(task);
    return {};
  }
  base::Result<void> FinishTask(const base::Context& ctx, std::string_view id) const override {
    saw_cancelled_ctx = saw_cancelled_ctx || ctx.Done();
    if (fail) return base::Fail(base::NewError("host gone"));
    finished.emplace_back(id);
    return {};
  }
};

struct Reports {
  std::vector<std::string> lines;
  ReportFunc Func() {
    // The function points back at this object, so a Reports must outlive the Tasks that was given
    // its Func.
    return [this](std::string_view what, const base::Error& err) {
      lines.push_back(std::string(what) + ": " + err.Message());
    };
  }
};

host::Task TextTask() {
  return host::Task{.ID = GetTaskID(WorkKind::kText, "v", "a/b.md"),
                    .Title = "Fetching the text of a link",
                    .Detail = "a/b.md",
                    .IsUserStarted = true};
}

TEST(Tasks, AFailureStaysListedAndACancellationFinishes) {
  RecordingQueue queue;
  Reports reports;
  Tasks tasks(queue, reports.Func());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();  // the work was stopped: its task is still ended

  // The cancellation is wrapped with %w, so it is recognised by looking through the chain of
  // errors, not by comparing the outermost one.
  tasks.EndTask(ctx, base::Errorf("fetch: %w", base::ErrCanceled()), TextTask());
  EXPECT_EQ(queue.finished, std::vector<std::string>{"text:v:a/b.md"});
  EXPECT_TRUE(queue.reported.empty());

  // The same cancelled context with a real failure: the error decides what happens to the task,
  // not the state of the context.
  tasks.EndTask(ctx, base::NewError("page answered 500"), TextTask());
  ASSERT_EQ(queue.reported.size(), 1u);
  EXPECT_EQ(queue.reported[0].FailureReason, "page answered 500");
  EXPECT_EQ(queue.finished.size(), 1u);  // a failed task is never finished

  tasks.EndTask(base::Context::Background(), base::Error(), TextTask());
  EXPECT_EQ(queue.finished.size(), 2u);
  // Two of the three calls came in with a cancelled context, yet the queue saw none that had
  // ended.
  EXPECT_FALSE(queue.saw_cancelled_ctx);
  EXPECT_TRUE(reports.lines.empty());
}

TEST(Tasks, HostFailuresGoToTheReport) {
  RecordingQueue queue;
  queue.fail = true;
  Reports reports;
  Tasks tasks(queue, reports.Func());
  tasks.ReportTask(base::Context::Background(), TextTask());
  tasks.EndTask(base::Context::Background(), base::Error(), TextTask());
  // The work itself succeeded in the EndTask call; both lines come from the queue's refusals.
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"show the task text:v:a/b.md: host gone",
                                                     "finish the task text:v:a/b.md: host gone"}));
  // Without a report hook they are dropped.
  Tasks silent(queue, nullptr);
  silent.ReportTask(base::Context::Background(), TextTask());
  silent.ReportBackgroundError(base::Context::Background(), "copy the video of", base::NewError("x"), "a.md");
}

TEST(Tasks, BackgroundErrorsAreReportedOnceAndNotWhenAlreadyFetching) {
  RecordingQueue queue;
  Reports reports;
  Tasks tasks(queue, reports.Func());
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  const auto bg = base::Context::Background();
  // Three calls that must stay silent, each for its own reason: no error, a wrapped
  // ErrAlreadyFetching, and a context that has ended. Only the fourth call leaves a line.
  tasks.ReportBackgroundError(bg, "copy the video of", base::Error(), "a.md");
  tasks.ReportBackgroundError(bg, "copy the video of", base::Errorf("begin: %w", ErrAlreadyFetching()), "a.md");
  tasks.ReportBackgroundError(ended, "copy the video of", base::NewError("late"), "a.md");
  tasks.ReportBackgroundError(bg, "fetch the text of", base::NewError("it said nothing"), "links/v.md");
  EXPECT_EQ(reports.lines, std::vector<std::string>{"fetch the text of links/v.md: it said nothing"});
  EXPECT_EQ(GetCopyTaskID("v", "links/v.md"), "copy:v:links/v.md");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
