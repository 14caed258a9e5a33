/*
 * Drives EnsureIndexed with the real Runs, Tasks and Changes and a fake indexer that waits at a
 * gate. A test asks, can wait for started to know that the run is under way, looks at the task,
 * then fires go and waits for the run's end before it checks the outcome. Runs have threads of
 * their own, so a test must not expect their effects right after Execute. The last test uses
 * Changes alone.
 */
#include "core/kernel/usecase/indexing/ondemand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/signal.h"
#include "base/testing/eventually.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::usecase::indexing {
namespace {

using base::testing::Eventually;
using domain::plugin::IndexState;
using domain::plugin::IndexStatus;
using shared::note::domain::VaultID;

Vault MakeVault(const char* id, const char* name) { return {.ID = VaultID(id), .Name = name, .Path = "/v"}; }

// The index's answer whether it holds a vault, set by the test.
class FakeIndexed final : public port::indexing::VaultIndexed {
 public:
  bool Execute(const base::Context&, const Vault& vault) const override {
    std::lock_guard lock(mu_);
    return held_.contains(vault.ID.str());
  }
  void Hold(const std::string& id) {
    std::lock_guard lock(mu_);
    held_.insert(id);
  }

 private:
  mutable std::mutex mu_;
  std::set<std::string> held_;
};

// An index function that waits for the test's go, counts its calls and
// answers the outcome the test set; on success the index then holds the vault.
struct GatedIndex final : port::indexing::VaultIndexer {
  explicit GatedIndex(FakeIndexed& i) : indexed(i) {}
  FakeIndexed& indexed;
  std::atomic<int> calls{0};
  base::Signal started;
  base::Signal go;
  std::mutex mu;
  std::string fail;  // empty: succeed
  std::string who;   // the caller the run's context carried

  base::Result<void> IndexVault(const base::Context& ctx, const Vault& vault) override {
    ++calls;
    {
      // Stored before started fires, so that a test that has waited for started finds the caller
      // here.
      std::lock_guard lock(mu);
      who = domain::plugin::GetCaller(ctx).first.Who;
    }
    started.Fire();
    // Ends on go or on the end of the run's context; in the second case the error returned becomes
    // the vault's recorded failure. The mutex is free meanwhile.
    if (auto waited = go.Wait(ctx); !waited) return waited;
    std::lock_guard lock(mu);
    if (!fail.empty()) return base::Fail(base::NewError(fail));
    indexed.Hold(vault.ID.str());
    return base::Ok();
  }
};

// ensure is declared last, so it is destroyed first and its destructor can wait for runs that
// still use the members above it.
struct Fixture {
  Runs runs;
  FakeIndexed indexed;
  tasks::Tasks tasks;
  Changes changes;
  GatedIndex index{indexed};
  EnsureIndexed ensure{runs, indexed, tasks, changes};

  Fixture() { runs.SetIndexer(std::nullopt, &index); }
  ~Fixture() {
    // A test may leave its run at the gate; without this the wait below would never return.
    index.go.Fire();
    ensure.Wait();
  }
};

// Follows one vault through three stages: two questions share a run, the recorded success answers
// the next one without a run, and after Clear a question starts a second run.
TEST(EnsureIndexed, TwoQuestionsAtOnceStartOneRunWhoseTaskGoesOnSuccess) {
  Fixture f;
  auto sub = f.changes.Subscribe();
  const Vault v = MakeVault("v1", "Notes");

  EXPECT_EQ(f.ensure.Execute(base::Context::Background(), v), IndexState{.Status = IndexStatus::kIndexing});
  EXPECT_EQ(f.ensure.Execute(base::Context::Background(), v), IndexState{.Status = IndexStatus::kIndexing});
  ASSERT_TRUE(f.index.started.Wait(base::Context::Background()));

  ASSERT_TRUE(Eventually([&] { return f.tasks.List().size() == 1; }));
  const auto task = f.tasks.List().front();
  EXPECT_EQ(task.ID, "indexing\tv1");
  EXPECT_EQ(task.Title, "Indexing the vault");
  EXPECT_EQ(task.About, "Notes");
  EXPECT_TRUE(task.IsUserStarted);  // the index did not hold it
  EXPECT_TRUE(task.Error.empty());
  EXPECT_EQ(f.index.who, "Indexing");

  f.index.go.Fire();
  f.ensure.Wait();
  EXPECT_EQ(f.index.calls.load(), 1);
  EXPECT_TRUE(f.tasks.List().empty());
  EXPECT_EQ(sub.signals->Size(), 1u);

  // Indexed now: answered without a new run.
  EXPECT_EQ(f.ensure.Execute(base::Context::Background(), v), IndexState{.Status = IndexStatus::kIndexed});
  f.ensure.Wait();
  EXPECT_EQ(f.index.calls.load(), 1);

  // A change on disk clears the outcome: the next question runs again, and
  // the task of a vault the index held is not user-started.
  f.runs.Clear("v1");
  EXPECT_EQ(f.ensure.Execute(base::Context::Background(), v).Status, IndexStatus::kIndexing);
  // go stays fired from the first run, so the second passes the gate at once.
  f.ensure.Wait();
  EXPECT_EQ(f.index.calls.load(), 2);
  sub.end();
}

TEST(EnsureIndexed, TaskOfAVaultTheIndexHeldIsNotUserStarted) {
  Fixture f;
  f.indexed.Hold("v1");
  // The index holds the vault but Runs has no outcome for it, so the question still starts a run.
  EXPECT_EQ(f.ensure.Execute(base::Context::Background(), MakeVault("v1", "N")).Status, IndexStatus::kIndexing);
  // The task is set on the run's thread, which may come after Execute has answered.
  ASSERT_TRUE(Eventually([&] { return f.tasks.List().size() == 1; }));
  EXPECT_FALSE(f.tasks.List().front().IsUserStarted);
}

TEST(EnsureIndexed, AFailedRunAnswersItsTextUntilTheVaultChanges) {
  Fixture f;
  f.index.fail = "disk on fire";
  // Opened in advance, so the run does not stop at the gate and fails with the text above.
  f.index.go.Fire();
  const Vault v = MakeVault("v1", "N");
  EXPECT_EQ(f.ensure.Execute(base::Context::Background(), v).Status, IndexStatus::kIndexing);
  f.ensure.Wait();

  // Asked twice, to show that reading a failure does not use it up.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f.ensure.Execute(base::Context::Background(), v),
              (IndexState{.Status = IndexStatus::kFailed, .Reason = "disk on fire"}));
  }
  EXPECT_EQ(f.index.calls.load(), 1);
  ASSERT_EQ(f.tasks.List().size(), 1u);  // the failed task stays, with its error
  EXPECT_EQ(f.tasks.List().front().Error, "disk on fire");

  {
    std::lock_guard lock(f.index.mu);
    f.index.fail.clear();
  }
  // Clear forgets the failure but not the failed task. The second run sets a task under the same
  // id and removes it on success, hence the empty list at the end.
  f.runs.Clear("v1");
  EXPECT_EQ(f.ensure.Execute(base::Context::Background(), v).Status, IndexStatus::kIndexing);
  f.ensure.Wait();
  EXPECT_EQ(f.ensure.Execute(base::Context::Background(), v).Status, IndexStatus::kIndexed);
  EXPECT_TRUE(f.tasks.List().empty());
}

// Without SetIndexer a claim finds nothing to start, so the index alone decides: the held vault is
// indexed, the other fails with the fixed reason, and no task appears.
TEST(EnsureIndexed, WithoutAnIndexerAnswersWhatTheIndexHolds) {
  Runs runs;
  FakeIndexed indexed;
  tasks::Tasks tasks;
  Changes changes;
  EnsureIndexed ensure{runs, indexed, tasks, changes};
  indexed.Hold("held");
  EXPECT_EQ(ensure.Execute(base::Context::Background(), MakeVault("held", "H")).Status, IndexStatus::kIndexed);
  EXPECT_EQ(ensure.Execute(base::Context::Background(), MakeVault("other", "O")),
            (IndexState{.Status = IndexStatus::kFailed, .Reason = "the index does not contain this vault"}));
  EXPECT_TRUE(tasks.List().empty());
}

TEST(EnsureIndexed, TheProgramsEndCancelsARunInProgress) {
  Runs runs;
  FakeIndexed indexed;
  tasks::Tasks tasks;
  Changes changes;
  GatedIndex index{indexed};
  auto [program, endProgram] = base::WithCancel(base::Context::Background());
  runs.SetIndexer(program, &index);
  EnsureIndexed ensure{runs, indexed, tasks, changes};

  // The caller's own end does not stop the run.
  auto [request, endRequest] = base::WithCancel(base::Context::Background());
  EXPECT_EQ(ensure.Execute(request, MakeVault("v1", "N")).Status, IndexStatus::kIndexing);
  ASSERT_TRUE(index.started.Wait(base::Context::Background()));
  endRequest();
  EXPECT_EQ(ensure.Execute(base::Context::Background(), MakeVault("v1", "N")).Status, IndexStatus::kIndexing);

  // go is never fired here, so the run ends only through this call; without it Wait would hang.
  endProgram();
  ensure.Wait();
  const auto state = ensure.Execute(base::Context::Background(), MakeVault("v1", "N"));
  EXPECT_EQ(state.Status, IndexStatus::kFailed);
  // The error of the cancelled wait was recorded like other failures, so it answers this question
  // without a new run.
  EXPECT_EQ(state.Reason, base::ErrCanceled().Message());
}

TEST(Changes, ASlowSubscriberHoldsOneSignalAndNeverBlocksTheReporter) {
  Changes changes;
  auto slow = changes.Subscribe();
  auto other = changes.Subscribe();
  // Each queue has room for one signal: the first report fills it and the other 99 are dropped
  // without waiting.
  for (int i = 0; i < 100; ++i) changes.ReportChange();
  EXPECT_EQ(slow.signals->Size(), 1u);
  EXPECT_EQ(other.signals->Size(), 1u);

  slow.end();
  slow.end();  // a second end does nothing
  EXPECT_TRUE(slow.signals->IsClosed());
  changes.ReportChange();  // reaches only the one still subscribed
  // This is still the signal from the first burst; taking it out makes room, and the next report
  // fills the queue again.
  ASSERT_TRUE(other.signals->TryPop().has_value());
  changes.ReportChange();
  EXPECT_EQ(other.signals->Size(), 1u);
  other.end();
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::indexing
