#include "core/kernel/usecase/indexing/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "base/signal.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/domain/searchsource/testing/hashed_source.h"
#include "core/kernel/usecase/indexing/testing/counts.h"
#include "core/kernel/usecase/indexing/testing/readings.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "shared/note/domain/errors.h"

namespace quorl::core::kernel::usecase::indexing {

struct WorkerProbe {
  // The wake of a cut request whose path the pass has already taken.
  static void WakeRead(Worker& w) { w.WakeRead(); }
};

namespace {

using base::testing::Eventually;
using namespace std::chrono_literals;

// The file-text and vector stages, counting their calls. A blocking vector
// run reports one embedded chunk of "a.md" and then waits for its context.
class FakeStages : public port::vaultport::TextIndexer, public port::vaultport::VectorEmbedder {
 public:
  explicit FakeStages(base::Clock& clock) : clock_(clock) {}

  IndexOutcome IndexWithProgress(const base::Context&, const Vault&, const port::vaultport::IndexProgressFunc&,
                                 const port::vaultport::SkipPath&) const override {
    ++texts_calls;
    return {texts_result, {}};
  }
  IndexOutcome IndexOne(const base::Context&, const Vault&, const std::string& path) const override {
    std::lock_guard lock(mu_);
    cut_.push_back(path);
    IndexResult r;
    r.Extracted = 1;
    return {r, {}};
  }
  EmbedOutcome EmbedWithProgress(const base::Context& ctx, const Vault&, const port::vaultport::EmbedProgressFunc& progress,
                                 const port::vaultport::SkipChunk&) const override {
    // Read first: a test that saw this call counted may then change block or
    // the result for the next call without reaching this one.
    const bool blocking = block.load();
    EmbedResult r = embed_result;
    base::Error failure = embed_error;
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      times_.push_back(clock_.Now());
      hook = std::exchange(during_next_embed_, nullptr);
    }
    ++embed_calls;
    if (hook) hook();
    if (!blocking) return {r, failure};
    r.CurrentSource = "a.md";
    r.Active = {"a.md"};
    r.Embedded = 1;
    if (progress) progress(r);
    ++blocked;
    base::Signal never;
    const bool done = never.Wait(ctx).has_value();
    --blocked;
    return {r, done ? base::Error() : base::Errorf("embedding stopped: %w", ctx.Err())};
  }

  // Runs once, on the worker's thread, inside the next vector run: what it
  // posts is all queued before the worker looks at its wakes again.
  void DuringNextEmbed(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    during_next_embed_ = std::move(hook);
  }

  std::vector<std::string> Cut() const {
    std::lock_guard lock(mu_);
    return cut_;
  }
  std::vector<base::Time> EmbedTimes() const {
    std::lock_guard lock(mu_);
    return times_;
  }

  IndexResult texts_result;
  EmbedResult embed_result;
  base::Error embed_error;
  mutable std::atomic<int> texts_calls{0};
  mutable std::atomic<int> embed_calls{0};
  mutable std::atomic<int> blocked{0};
  std::atomic<bool> block{false};

 private:
  base::Clock& clock_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> cut_;
  mutable std::vector<base::Time> times_;
  mutable std::function<void()> during_next_embed_;
};

class FakeEvents : public Events {
 public:
  void FinishTask(const std::string& id) override { list.Remove(id); }
  void ReportError(const base::Error&) override { ++errors; }
  void ReportNotes(const Vault&, int64_t) override { ++notes; }
  void ReportTask(Task task) override { list.Set(std::move(task)); }
  void ReportTexts(const Vault&, const IndexResult&) override { ++texts; }

  std::optional<Task> Find(const std::string& id) const {
    for (auto& t : list.List()) {
      if (t.ID == id) return t;
    }
    return std::nullopt;
  }
  bool AnyError() const {
    for (auto& t : list.List()) {
      if (!t.Error.empty()) return true;
    }
    return false;
  }

  tasks::Tasks list;
  std::atomic<int> errors{0}, notes{0}, texts{0};
};

Vault MakeVault(const char* id) { return Vault{VaultID(id), std::string("vault ") + id, std::string("/v/") + id}; }

class WorkerTest : public ::testing::Test {
 protected:
  explicit WorkerTest(int64_t width = 16) : source_(std::make_shared<domain::searchsource::testing::HashedSource>(width)) {}

  Worker& MakeWorker() {
    WorkerOptions o;
    ReadWholeVault r;
    r.Texts = std::shared_ptr<const port::vaultport::TextIndexer>(stages_, stages_.get());
    r.Vectors = std::shared_ptr<const port::vaultport::VectorEmbedder>(stages_, stages_.get());
    auto readings = std::make_unique<testing::RecordedReadings>(std::move(r));
    readings_ = readings.get();
    o.Reading = std::move(readings);
    o.Source = source_;
    o.OnIndexChanged = std::make_unique<testing::CountedChanges>(index_changes_);
    o.Events = &events_;
    o.Clock = &clock_;
    worker_ = std::make_unique<Worker>(std::move(o));
    return *worker_;
  }

  void Start(const Vault& vault, bool rebuild = false) {
    session_ = worker_->NewSession(vault);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx, rebuild] {
      testing::FixedNotes notes(ScanOutcome{.Value = {.Notes = 3}});
      session_->Run(ctx, rebuild, notes);
    });
  }

  // Starts vault A and blocks its second vector step (after a source wake)
  // with one chunk of "a.md" embedded.
  void StartBlockedInVectors(Worker& w) {
    Start(MakeVault("A"));
    ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 1; }));
    stages_->block = true;
    w.WakeSources();
    ASSERT_TRUE(Eventually([&] { return stages_->blocked == 1; }));
  }

  void Stop() {
    if (!thread_.joinable()) return;
    cancel_();
    thread_.join();
  }

  ~WorkerTest() override { Stop(); }

  base::testing::FakeClock clock_;
  std::shared_ptr<domain::searchsource::testing::HashedSource> source_;
  std::shared_ptr<FakeStages> stages_ = std::make_shared<FakeStages>(clock_);
  FakeEvents events_;
  std::atomic<int> index_changes_{0};
  std::unique_ptr<Worker> worker_;
  std::unique_ptr<Session> session_;
  base::CancelFunc cancel_;
  std::thread thread_;
  const testing::RecordedReadings* readings_ = nullptr;  // the worker's
};

TEST_F(WorkerTest, TenNoteWakesGiveOneVectorStepAfterTheQuiet) {
  Worker& w = MakeWorker();
  const base::Time start = clock_.Now();
  Start(MakeVault("A"));
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 1 && events_.notes == 1; }));

  for (int i = 0; i < 10; ++i) {
    if (i > 0) clock_.Advance(500ms);
    w.WakeNotes();
    // Every wake restarts the quiet; the clock keeps dropped timers.
    ASSERT_TRUE(Eventually([&] { return clock_.PendingTimers() == static_cast<size_t>(i + 1); }));
  }
  const base::Time last = start.Add(4500ms);
  clock_.Advance(7999ms);  // the earlier timers fire, but they were dropped
  EXPECT_EQ(stages_->embed_calls, 1);
  clock_.Advance(1ms);
  ASSERT_TRUE(Eventually([&] { return index_changes_ == 1; }));
  EXPECT_EQ(stages_->embed_calls, 2);
  EXPECT_EQ(stages_->EmbedTimes().back().UnixNanos(), last.Add(8s).UnixNanos());

  // Nothing more happens for the same change.
  clock_.Advance(60s);
  w.WakeSources();  // a later step that changes nothing reports nothing
  ASSERT_TRUE(Eventually([&] { return stages_->texts_calls == 2 && stages_->embed_calls == 3; }));
  Stop();
  EXPECT_EQ(index_changes_, 1);
  EXPECT_TRUE(events_.list.List().empty());
}

TEST_F(WorkerTest, WritesToAnotherVaultWakeNothing) {
  Worker& w = MakeWorker();
  Start(MakeVault("A"));
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 1; }));
  w.WakeWrittenVault(VaultID("B"));
  w.WakeSources();
  ASSERT_TRUE(Eventually([&] { return stages_->texts_calls == 2; }));
  // A note wake, had one been posted, is served before a second source wake.
  w.WakeSources();
  ASSERT_TRUE(Eventually([&] { return stages_->texts_calls == 3; }));
  EXPECT_EQ(clock_.PendingTimers(), 0u);

  w.WakeWrittenVault(VaultID("A"));
  EXPECT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
}

TEST_F(WorkerTest, ANewVaultDropsTheOldNoteWakesButKeepsSourceWakes) {
  Worker& w = MakeWorker();
  auto old_session = w.NewSession(MakeVault("A"));
  w.WakeNotes();
  w.WakeSources();
  Start(MakeVault("B"));
  // The first step reads the texts once, the carried source wake once more.
  ASSERT_TRUE(Eventually([&] { return stages_->texts_calls == 2; }));
  w.WakeSources();
  ASSERT_TRUE(Eventually([&] { return stages_->texts_calls == 3; }));
  EXPECT_EQ(clock_.PendingTimers(), 0u);

  // A new session for the same vault keeps its note queue.
  Stop();
  w.WakeNotes();
  Start(MakeVault("B"));
  EXPECT_TRUE(Eventually([&] { return clock_.PendingTimers() == 1; }));
}

TEST_F(WorkerTest, ANoteWakeInterruptsVectorMakingWithoutAnError) {
  Worker& w = MakeWorker();
  Start(MakeVault("A"));
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 1; }));
  const base::Time start = clock_.Now();

  stages_->block = true;
  w.WakeSources();
  ASSERT_TRUE(Eventually([&] { return stages_->blocked == 1; }));
  ASSERT_TRUE(events_.Find(kVectorsTaskID).has_value());

  stages_->block = false;
  w.WakeNotes();
  ASSERT_TRUE(Eventually([&] { return stages_->blocked == 0 && clock_.PendingTimers() == 1; }));
  EXPECT_FALSE(events_.Find(kVectorsTaskID).has_value());
  EXPECT_FALSE(events_.AnyError());
  EXPECT_EQ(index_changes_, 0);
  EXPECT_FALSE(w.GetSkips().IsVectorSkipped("a.md", "h"));

  clock_.Advance(8s);
  ASSERT_TRUE(Eventually([&] { return index_changes_ == 1; }));
  EXPECT_EQ(stages_->embed_calls, 3);
  EXPECT_EQ(stages_->EmbedTimes().back().UnixNanos(), start.Add(8s).UnixNanos());
}

// A read wake whose paths were already taken by the pass still stops the
// vector step under way; the vectors are made all the same.
TEST_F(WorkerTest, AReadWakeWithNothingToCutResumesTheVectorsItStopped) {
  Worker& w = MakeWorker();
  ASSERT_NO_FATAL_FAILURE(StartBlockedInVectors(w));
  const int changes = index_changes_;

  stages_->block = false;
  WorkerProbe::WakeRead(w);
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 3 && index_changes_ == changes + 1; }));
  EXPECT_TRUE(stages_->Cut().empty());
  EXPECT_FALSE(events_.Find(kVectorsTaskID).has_value());
  EXPECT_FALSE(events_.AnyError());
}

TEST_F(WorkerTest, AUserCancelSkipsTheActiveSourcesAndReportsTheChange) {
  Worker& w = MakeWorker();
  ASSERT_NO_FATAL_FAILURE(StartBlockedInVectors(w));
  auto task = events_.Find(kVectorsTaskID);
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->About, "a.md");
  EXPECT_EQ(task->Count, 1);
  stages_->block = false;
  EXPECT_TRUE(events_.list.Cancel(kVectorsTaskID));

  ASSERT_TRUE(Eventually([&] { return index_changes_ == 1; }));
  EXPECT_TRUE(w.GetSkips().IsVectorSkipped("a.md", "h"));
  EXPECT_FALSE(events_.Find(kVectorsTaskID).has_value());
  EXPECT_FALSE(events_.AnyError());
}

TEST_F(WorkerTest, AnotherHolderOfTheIndexShowsANotice) {
  stages_->embed_result.IsBusy = true;
  Worker& w = MakeWorker();
  Start(MakeVault("A"));
  ASSERT_TRUE(Eventually([&] { return events_.Find(kBusyTaskID).has_value(); }));
  auto notice = *events_.Find(kBusyTaskID);
  EXPECT_EQ(notice.About, "another program is indexing this vault");
  EXPECT_EQ(notice.Kind, domain::task::TaskKind::kNotice);
  EXPECT_FALSE(events_.Find(kVectorsTaskID).has_value());

  // Once the vault is embedded here again, the notice goes.
  stages_->embed_result.IsBusy = false;
  w.WakeSources();
  EXPECT_TRUE(Eventually([&] { return !events_.Find(kBusyTaskID).has_value(); }));
}

// A source whose model cannot be had yet (it answers unavailable, as the
// embeddings engine does offline) leaves the words index whole: the vectors'
// task is a notice that says so, not a failure; any other cause fails it.
struct VectorFailure {
  const char* name;
  base::Error cause;
  bool is_notice;
};

class VectorFailureTest : public WorkerTest, public ::testing::WithParamInterface<VectorFailure> {};

TEST_P(VectorFailureTest, AModelNotYetHadIsANoticeAndOtherCausesFail) {
  const VectorFailure& c = GetParam();
  stages_->embed_error = c.cause;
  MakeWorker();
  Start(MakeVault("A"));
  ASSERT_TRUE(Eventually([&] { return events_.Find(kVectorsTaskID).has_value(); }));
  const Task task = *events_.Find(kVectorsTaskID);
  if (c.is_notice) {
    EXPECT_EQ(task.Kind, domain::task::TaskKind::kNotice);
    EXPECT_EQ(task.Error, "");
    EXPECT_EQ(task.Title, "Search by meaning waits for its model");
    EXPECT_NE(task.About.find("searchable by their words"), std::string::npos) << task.About;
  } else {
    EXPECT_EQ(task.Kind, domain::task::TaskKind::kTask);
    EXPECT_EQ(task.Error, "embedding vault A: " + c.cause.Message());
  }
  // The texts' step went through either way.
  EXPECT_FALSE(events_.Find(kTextsTaskID).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, VectorFailureTest,
    ::testing::Values(
        VectorFailure{"ModelUnavailable",
                      base::Wrap(base::NewError(base::ErrorCode::kUnavailable, "fetch model.onnx: could not resolve host"),
                                 "index 64 chunks"),
                      true},
        VectorFailure{"Internal", base::NewError(base::ErrorCode::kInternal, "the model cannot be read"), false},
        VectorFailure{"NoCode", base::NewError("the model cannot be read"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The other program ending wakes nothing here: the vectors are tried again
// after each quiet while it holds the index, and its notice goes once the
// claim is had: at once while that run goes on, also when it then fails.
enum class RunAfter { kEmbeds, kFails, kGoesOn };

class BusyNoticeTest : public WorkerTest, public ::testing::WithParamInterface<RunAfter> {};

TEST_P(BusyNoticeTest, GoesWhenTheOtherHolderLetsGo) {
  const RunAfter after = GetParam();
  stages_->embed_result.IsBusy = true;
  MakeWorker();
  Start(MakeVault("A"));
  ASSERT_TRUE(Eventually([&] { return events_.Find(kBusyTaskID).has_value() && clock_.PendingTimers() == 1; }));

  // Still held at the first retry: the notice stays, another retry waits.
  clock_.Advance(8s);
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 2 && clock_.PendingTimers() == 1; }));
  EXPECT_TRUE(events_.Find(kBusyTaskID).has_value());

  stages_->embed_result.IsBusy = false;
  if (after == RunAfter::kFails) stages_->embed_error = base::NewError("the model cannot be read");
  if (after == RunAfter::kGoesOn) stages_->block = true;
  clock_.Advance(8s);
  EXPECT_TRUE(Eventually([&] { return !events_.Find(kBusyTaskID).has_value(); }));
  EXPECT_EQ(stages_->embed_calls, 3);
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  const auto vectors = events_.Find(kVectorsTaskID);
  switch (after) {
    case RunAfter::kEmbeds:
      EXPECT_FALSE(vectors.has_value());
      break;
    case RunAfter::kFails:
      ASSERT_TRUE(vectors.has_value());
      EXPECT_EQ(vectors->Error, "embedding vault A: the model cannot be read");
      break;
    case RunAfter::kGoesOn:
      EXPECT_EQ(stages_->blocked, 1);
      ASSERT_TRUE(vectors.has_value());
      EXPECT_EQ(vectors->About, "a.md");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Retried, BusyNoticeTest, ::testing::Values(RunAfter::kEmbeds, RunAfter::kFails, RunAfter::kGoesOn),
                         [](const auto& info) {
                           switch (info.param) {
                             case RunAfter::kEmbeds: return "Embeds";
                             case RunAfter::kFails: return "Fails";
                             case RunAfter::kGoesOn: return "GoesOn";
                           }
                           return "";
                         });

TEST_F(WorkerTest, RebuildReachesOnlyTheFirstTextStep) {
  Worker& w = MakeWorker();
  Start(MakeVault("A"), /*rebuild=*/true);
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 1; }));
  w.WakeSources();
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 2; }));
  Stop();
  const std::vector<bool> rebuilds = readings_->Rebuilds();
  // Each step opens one reading for the texts and one for the vectors.
  ASSERT_EQ(rebuilds.size(), 4u);
  EXPECT_EQ(rebuilds, (std::vector<bool>{true, false, false, false}));
}

TEST_F(WorkerTest, RegisteredTextsAreCutUnlessSkipped) {
  Worker& w = MakeWorker();
  Start(MakeVault("A"));
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 1; }));

  w.GetSkips().AddTexts("skipped.pdf");
  // Both texts arrive while the worker is busy, so one read wake takes both:
  // from the test's own thread the worker could take the first alone.
  stages_->DuringNextEmbed([&] {
    session_->RequestCut(MakeVault("A"), "skipped.pdf");
    session_->ReportVersionsChanged(MakeVault("A"), "scan.pdf");
  });
  w.WakeSources();
  ASSERT_TRUE(Eventually([&] { return index_changes_ == 1; }));
  EXPECT_EQ(stages_->Cut(), (std::vector<std::string>{"scan.pdf"}));
  EXPECT_EQ(stages_->embed_calls, 3);  // the first step, the source wake, the cut

  // Off the skip list, the text is cut, with one more vector step.
  w.GetSkips().Clear(std::vector<std::string>{"skipped.pdf"});
  session_->RequestCut(MakeVault("A"), "skipped.pdf");
  ASSERT_TRUE(Eventually([&] { return stages_->Cut().size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return stages_->embed_calls == 4; }));
  Stop();
  EXPECT_EQ(stages_->embed_calls, 4);
}

class NoSourceWorkerTest : public WorkerTest {
 protected:
  NoSourceWorkerTest() : WorkerTest(0) {}
};

TEST_F(NoSourceWorkerTest, WalksAndIndexesTextsButMakesNoVectors) {
  stages_->texts_result.Extracted = 2;
  Worker& w = MakeWorker();
  Start(MakeVault("A"));
  ASSERT_TRUE(Eventually([&] { return index_changes_ == 1; }));
  w.WakeSources();
  ASSERT_TRUE(Eventually([&] { return index_changes_ == 2; }));
  EXPECT_EQ(stages_->embed_calls, 0);
  EXPECT_EQ(events_.texts, 2);
  EXPECT_TRUE(events_.list.List().empty());
}

TEST(VectorPlanTest, PlansAroundCancelledChunks) {
  struct Case {
    std::optional<port::indexing::VectorProgress> counts;  // none: the counts fail
    int64_t skipped;
    VectorPlan want;
  };
  const Case cases[] = {
      {port::indexing::VectorProgress{100, 0}, 30, {70, true, 30, 0}},
      {port::indexing::VectorProgress{100, 80}, 30, {0, false, 20, 0}},
      {port::indexing::VectorProgress{10, 10}, 5, {0, false, 0, 0}},
      {port::indexing::VectorProgress{10, 12}, 5, {0, false, 0, 0}},
      {std::nullopt, 7, {0, true, 7, 0}},
  };
  base::testing::FakeClock clock;
  FakeEvents events;
  for (const auto& c : cases) {
    WorkerOptions o;
    o.Events = &events;
    o.Clock = &clock;
    o.VectorCounts = std::make_unique<testing::HeldCounts>(c.counts);
    Worker w(std::move(o));
    w.GetSkips().SetSkippedChunks(c.skipped, w.GetSkips().GetGeneration());
    VectorPlan got = w.PlanVectors(base::Context::Background(), MakeVault("A"));
    EXPECT_EQ(got.Pending, c.want.Pending);
    EXPECT_EQ(got.HasPending, c.want.HasPending);
    EXPECT_EQ(got.Skipped, c.want.Skipped);
    EXPECT_EQ(got.Generation, w.GetSkips().GetGeneration());
  }
}

TEST(VectorPlanTest, TotalDiscountsOnlyNewSkips) {
  struct Case {
    VectorPlan plan;
    int64_t embedded, skipped, want;
  };
  const Case cases[] = {
      {{70, true, 30, 0}, 10, 30, 70},  // the same skips as planned
      {{70, true, 30, 0}, 10, 40, 60},  // ten chunks newly skipped
      {{70, true, 30, 0}, 65, 40, 65},  // never below what was made
      {{70, true, 30, 0}, 10, 0, 70},   // fewer skips than planned add nothing
      {{0, true, 7, 0}, 12, 0, 0},      // no counts: no total
  };
  for (const auto& c : cases) {
    EmbedResult r;
    r.Embedded = c.embedded;
    r.Skipped = c.skipped;
    EXPECT_EQ(c.plan.GetTotal(r), c.want);
  }
}

TEST(ReportWritesTest, WakesOnSuccessOrAnOutdatedIndexOnly) {
  const base::Error other = base::NewError("disk full");
  const base::Error outdated = shared::note::domain::WrapIndexOutdated(other, {"a.md"});
  struct Case {
    std::vector<base::Error> errors;
    int wakes;
  };
  const Case cases[] = {
      {{}, 0},
      {{other}, 0},
      {{base::Error()}, 1},
      {{outdated}, 1},
      {{other, base::Error(), base::Error()}, 1},
  };
  for (const auto& c : cases) {
    testing::WokenVaults wake;
    ReportWrites(&wake, VaultID("A"), c.errors);
    for (const VaultID& v : wake.woken) EXPECT_EQ(v, VaultID("A"));
    EXPECT_EQ(static_cast<int>(wake.woken.size()), c.wakes);
  }
  ReportWrites(nullptr, VaultID("A"), std::vector<base::Error>{base::Error()});  // no wake: nothing
}

TEST(ReadWholeVaultTest, AFailedWalkStopsTheReading) {
  struct Notes : port::vaultport::ProgressScanning {
    ScanOutcome Execute(const base::Context& ctx, const Vault& v) override { return ScanWithProgress(ctx, v, {}); }
    ScanOutcome ScanWithProgress(const base::Context&, const Vault&, const port::vaultport::ScanProgress&) override {
      ScanOutcome out;
      out.Value.Notes = 4;
      out.Err = base::ErrCanceled();
      return out;
    }
  };
  base::testing::FakeClock clock;
  auto stages = std::make_shared<FakeStages>(clock);
  ReadWholeVault r;
  r.Notes = std::make_shared<Notes>();
  r.Texts = stages;
  r.Vectors = stages;
  ReadOutcome out = r.Execute(base::Context::Background(), MakeVault("A"));
  EXPECT_EQ(out.Value.Notes.Notes, 4);
  EXPECT_TRUE(base::Is(out.Err, base::ErrCanceled()));
  EXPECT_EQ(out.Err.Message(), "reading the notes of vault A: context canceled");
  EXPECT_EQ(stages->texts_calls, 0);
  EXPECT_EQ(stages->embed_calls, 0);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::indexing
