/*
 * Drives the change reporter, pass runner, index events, vault report and model follower against
 * fakes, and checks what comes out on the other side. The fakes write a line to a Journal as they
 * are called, so one ordered list shows both which collaborators were reached and in what order.
 * Tests that start a vault run its work on other threads: they wait with Eventually for a line to
 * appear, and stop the vault before the fakes it refers to go out of scope. State that leaves no
 * line, such as the ready flag or the current error, is read from the Runtime.
 */
#include "core/kernel/usecase/windowsession/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"

namespace quorl::core::kernel::usecase::windowsession {
namespace {

using base::testing::Eventually;
using domain::logs::Entry;
using domain::logs::Level;
using testing::FakeModel;
using testing::FakeWake;
using testing::Join;
using testing::Journal;

// The name holds quotes so that the expected strings show where a value is escaped: diagnostics
// lines carry alpha "one" as it is, while log properties carry it quoted with backslashes.
const Vault kQuotedVault{VaultID("01HZX00000000000000000000A"), "alpha \"one\"", "/vaults/alpha"};

class FakeTexts final : public port::textversion::VersionChecks {
 public:
  explicit FakeTexts(Journal& j) : j_(j) {}
  base::Result<void> ReportFilesChanged(const base::Context&, const Vault&,
                                        const std::vector<std::string>& paths) override {
    // Noted before the failure is decided, so a failing check still leaves its line in the
    // journal.
    j_.Add("check " + Join(paths));
    if (fail) return base::Fail(base::NewError("the version store is locked"));
    return base::Ok();
  }
  // Kept so a test can play the version store and call the listener by hand.
  void SetListener(std::shared_ptr<port::textversion::VersionListener> l) override { listener = std::move(l); }
  std::shared_ptr<port::textversion::VersionListener> listener;
  bool fail = false;

 private:
  Journal& j_;
};

// An empty path list still leaves the space after "change". A reload without paths therefore reads
// "change  reload" with two spaces, and a bare notice reads "change " with one at the end.
std::string Describe(const Change& c) {
  return "change " + Join(c.Paths) + (c.ShouldReload ? " reload" : "") +
         (c.VersionPaths.empty() ? "" : " versions " + Join(c.VersionPaths));
}

TEST(ChangeReporterTest, EachReportReachesTriggersPagesChecksAndWorker) {
  struct Case {
    std::string name;
    std::vector<std::string> notes, others;
    bool everything;
    std::vector<std::string> want;
    bool want_all;
    std::vector<std::string> want_paths;
  };
  // The expected lines fix the order pages, text check, then worker, with sources woken before
  // notes when both are due. Paths keep the reported order there, notes before other files, but
  // come out of the trigger requests sorted: b.md,a.md goes in and a.md,b.md comes out. A reload
  // names no paths, so nothing is cleared and both kinds are woken; an empty change wakes nobody.
  const std::vector<Case> cases = {
      {"notes only", {"b.md", "a.md"}, {}, false,
       {"change b.md,a.md", "check b.md,a.md", "clear b.md,a.md", "wake notes"}, false, {"a.md", "b.md"}},
      {"other files only", {}, {"x.pdf"}, false,
       {"change x.pdf", "check x.pdf", "clear x.pdf", "wake sources"}, false, {"x.pdf"}},
      {"both, notes first", {"n.md"}, {"x.pdf"}, false,
       {"change n.md,x.pdf", "check n.md,x.pdf", "clear n.md,x.pdf", "wake sources", "wake notes"}, false,
       {"n.md", "x.pdf"}},
      {"everything", {}, {}, true, {"change  reload", "check ", "wake sources", "wake notes"}, true, {}},
      {"nothing still tells the pages", {}, {}, false, {"change ", "check "}, false, {}},
  };
  for (const Case& c : cases) {
    Journal j;
    auto texts = std::make_shared<FakeTexts>(j);
    testing::FakeNotices notices([&](const Change& change) { j.Add(Describe(change)); });
    // The diagnostics may be null here because the fake check succeeds and nothing has to be
    // printed.
    ChangeReporter reporter(&notices, std::make_shared<FakeWake>(j), texts, nullptr);
    auto passes = std::make_shared<TriggerPasses>();
    (void)passes->Take();  // past the first pass over everything
    std::shared_ptr<port::vault::FollowReports> reports =
        reporter.NewChangeReporter(passes, base::Context::Background(), kQuotedVault, nullptr);
    reports->Changed({.Paths = c.notes, .ShouldReload = c.everything, .Assets = c.others});
    EXPECT_EQ(j.Lines(), c.want) << c.name;
    // Trigger requests write no journal line, so they are read back by taking them. The earlier
    // Take used up the initial request for everything; without it, all would be true in every
    // case.
    TriggerPasses::Taken taken = passes->Take();
    EXPECT_EQ(taken.all, c.want_all) << c.name;
    EXPECT_EQ(taken.paths, c.want_paths) << c.name;
  }
}

// A failed check is printed and changes nothing else.
TEST(ChangeReporterTest, AFailedTextCheckIsOnlyPrinted) {
  Journal j;
  auto texts = std::make_shared<FakeTexts>(j);
  texts->fail = true;
  std::vector<std::string> lines;
  auto diag = std::make_shared<const Diagnostics>(
      std::make_shared<testing::FakeLines>([&](std::string_view line) -> base::Result<void> {
        lines.emplace_back(line);
        return base::Ok();
      }),
      nullptr);
  // With no pages and no worker to tell, and CheckTexts returning nothing, the printed line is the
  // sole sign of the failure.
  ChangeReporter reporter(nullptr, nullptr, texts, diag);
  reporter.CheckTexts(base::Context::Background(), kQuotedVault, {"a.pdf"});
  EXPECT_EQ(lines, (std::vector<std::string>{"check the text versions of alpha \"one\": the version store is locked\n"}));
}

// Stands in for the indexing worker's session. Run blocks until its context ends, so "index"
// without "index ended" means the indexing is still going on.
class FakeSession final : public indexing::VaultSession {
 public:
  explicit FakeSession(Journal& j) : j_(j) {}
  void Run(const base::Context& ctx, bool rebuild, usecase::indexing::NoteReading&) override {
    j_.Add(rebuild ? "index rebuild" : "index");
    ctx.Wait();
    j_.Add("index ended");
  }
  void ReportVersionsChanged(const Vault&, const std::string& path) override { j_.Add("recut " + path); }

 private:
  Journal& j_;
};

TEST(ChangeReporterTest, AVersionChangeRecutsAndTellsThePages) {
  Journal j;
  auto texts = std::make_shared<FakeTexts>(j);
  testing::FakeNotices notices([&](const Change& change) { j.Add(Describe(change)); });
  ChangeReporter reporter(&notices, nullptr, texts, nullptr);
  reporter.ListenVersions(std::make_shared<FakeSession>(j));
  ASSERT_TRUE(texts->listener);
  texts->listener->ReportVersionsChanged(kQuotedVault, "book.pdf");
  // The text is recut before the pages hear of it. The path travels in VersionPaths and Paths
  // stays empty, hence the two spaces after "change".
  EXPECT_EQ(j.Lines(), (std::vector<std::string>{"recut book.pdf", "change  versions book.pdf"}));
}

// A vault's passes as the test sets them up: a watch that runs until its
// context ends or the test ends it, or none.
struct FakePasses {
  Journal& j;
  // When set, Run returns at once and Unwatched hands this error to the runner, as for a vault
  // that could not be watched at all.
  base::Error unwatched;
  // Ends the watch while its context is still alive, which is how a test tells a watch that died
  // from one that was stopped.
  base::Signal watch_ends;
  // The reports the runner passed to Start, guarded by mu; a test uses them to speak as the watch.
  std::shared_ptr<port::vault::FollowReports> reporters;
  std::mutex mu;

  // Refers back to the FakePasses, which must therefore outlive the running vault. Tests declare
  // it before the runner and call Stop before it leaves scope.
  class Started final : public StartedPasses {
   public:
    explicit Started(FakePasses& p) : p_(p) {}
    usecase::indexing::ScanOutcome ReadNotes(const base::Context&) override { return {}; }
    void Run(const base::Context& ctx) override {
      if (p_.unwatched) return;
      (void)p_.watch_ends.Wait(ctx);
      // Written whether the signal fired or the context ended, so this line alone does not tell
      // the two apart.
      p_.j.Add("watch ended");
    }
    base::Error Unwatched() const override { return p_.unwatched; }
    void Publish() override { p_.j.Add("publish"); }
    void Retire() override { p_.j.Add("retire"); }

   private:
    FakePasses& p_;
  };
  class Passes final : public VaultPasses {
   public:
    explicit Passes(FakePasses& p) : p_(p) {}
    std::shared_ptr<StartedPasses> Start(const base::Context&, const Vault&, bool rebuild,
                                         std::shared_ptr<port::vault::FollowReports> r) override {
      p_.j.Add(rebuild ? "passes rebuild" : "passes");
      {
        std::lock_guard lock(p_.mu);
        p_.reporters = std::move(r);
      }
      return std::make_shared<Started>(p_);
    }

   private:
    FakePasses& p_;
  };
  std::unique_ptr<VaultPasses> AsPasses() { return std::make_unique<Passes>(*this); }
};

class FakeSessions final : public indexing::VaultSessions {
 public:
  explicit FakeSessions(Journal& j) : j_(j) {}
  std::shared_ptr<indexing::VaultSession> OpenSession(const Vault&) override { return std::make_shared<FakeSession>(j_); }

 private:
  Journal& j_;
};

class PassRunnerTest : public ::testing::Test {
 protected:
  // Builds a runner whose collaborators all write to j_. closing_ is copied into the parts here,
  // so a test that wants a program context must set it before this call. The feed is left out, so
  // no change-feed loop runs.
  std::shared_ptr<PassRunner> Runner(std::unique_ptr<VaultPasses> passes, TriggerSource triggers = {}) {
    diag_ = std::make_shared<const Diagnostics>(
        std::make_shared<testing::FakeLines>([this](std::string_view line) -> base::Result<void> {
          j_.Add("say " + std::string(line));
          return base::Ok();
        }),
        nullptr);
    return std::make_shared<PassRunner>(PassRunnerParts{
        .runtime = runtime_,
        .diag = diag_,
        .closing = closing_,
        .sessions = std::make_shared<FakeSessions>(j_),
        .reporter = std::make_unique<const ChangeReporter>(nullptr, nullptr, nullptr, diag_),
        .passes = std::move(passes),
        .triggers = std::move(triggers),
        .report = std::make_shared<testing::FakeVaultReports>(
            [this](const Vault& v, std::string_view message, const base::Error& err) {
              EXPECT_EQ(v, kQuotedVault);
              j_.Add("report " + std::string(message) + (err ? ": " + err.Message() : ""));
            }),
    });
  }
  std::shared_ptr<RunningVault> Start(PassRunner& runner) {
    return runner.Build(base::Context::Background(), kQuotedVault, false, runner.OpenIndexSession(kQuotedVault));
  }
  // Wait comes last and lets the vault's tasks finish, since they use j_ and the test's
  // FakePasses. After it the journal can be read as final, which the checks on its last line rely
  // on.
  static void Stop(RunningVault& running) {
    running.Retire();
    running.Cancel();
    running.Wait();
  }

  Journal j_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>();
  std::shared_ptr<const Diagnostics> diag_;
  // Empty unless a test sets it; the vault's work then ends through Stop alone.
  std::optional<base::Context> closing_;
};

TEST_F(PassRunnerTest, AnUnwatchedVaultStillIndexesAndStopsQuietly) {
  FakePasses passes{.j = j_, .unwatched = base::NewError("inotify watch limit reached")};
  auto runner = Runner(passes.AsPasses());
  auto running = Start(*runner);
  ASSERT_TRUE(Eventually([&] { return j_.Has("index"); }));
  // Read without a further wait: once indexing has begun, the missing watch must already be
  // recorded, printed and reported.
  EXPECT_EQ(runtime_->GetWatchError(), "inotify watch limit reached");
  EXPECT_TRUE(j_.Has("say not watching alpha \"one\": inotify watch limit reached\n"));
  EXPECT_TRUE(j_.Has("report Vault watch unavailable: inotify watch limit reached"));
  Stop(*running);
  // The fake's Run returned immediately, yet a watch that never started must not also be reported
  // as one that stopped. The recorded error outlasts the stop as well.
  EXPECT_FALSE(j_.Has("report Vault watch stopped"));
  EXPECT_EQ(j_.Lines().back(), "report Vault closed");
  EXPECT_EQ(runtime_->GetWatchError(), "inotify watch limit reached");
}

// A write that lands while the first read runs must go through the
// opening's refresh, which the read records: the opening is made current
// before its read begins. The trigger opening, asked after the read's task
// starts, holds the start until the read has begun, so a late publish shows.
TEST_F(PassRunnerTest, TheOpeningIsCurrentBeforeItsReadBegins) {
  class AfterTheRead final : public port::window::TriggerOpening {
   public:
    explicit AfterTheRead(Journal& j) : j_(j) {}
    // Holds back the caller until the read is in the journal, then returns no runner, so the vault
    // goes on without triggers.
    std::shared_ptr<TriggerRunner> Open() const override {
      (void)Eventually([&] { return j_.Has("index"); });
      return nullptr;
    }

   private:
    Journal& j_;
  };
  FakePasses passes{.j = j_};
  auto runner = Runner(passes.AsPasses(), TriggerSource{.Open = std::make_shared<AfterTheRead>(j_)});
  auto running = Start(*runner);
  ASSERT_TRUE(Eventually([&] { return j_.Has("index") && j_.Has("publish"); }));
  const std::vector<std::string> lines = j_.Lines();
  // Gives the index of the first match, or the length of the list if there is none. The comparison
  // is meaningful because both lines were waited for before the copy was taken.
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("publish"), at("index")) << Join(lines);
  Stop(*running);
}

// Both halves share j_ and runtime_. The quiet stop has to run first: it proves that no stop
// report and no watch error exist yet, so what the second half finds can come only from its own
// watch.
TEST_F(PassRunnerTest, OnlyAWatchThatEndsByItselfIsReported) {
  {
    FakePasses passes{.j = j_};
    auto runner = Runner(passes.AsPasses());
    auto running = Start(*runner);
    ASSERT_TRUE(Eventually([&] { return j_.Has("index"); }));
    Stop(*running);
    EXPECT_FALSE(j_.Has("report Vault watch stopped"));
    EXPECT_EQ(runtime_->GetWatchError(), "");
    const std::vector<std::string> lines = j_.Lines();
    // The passes start before the vault is reported as opened, so their line leads the journal.
    EXPECT_EQ(lines.front(), "passes");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "report Vault opened"), 1);
    EXPECT_EQ(lines.back(), "report Vault closed");
  }
  FakePasses passes{.j = j_};
  auto runner = Runner(passes.AsPasses());
  auto running = Start(*runner);
  // Nothing has been retired or cancelled at this point, so the runner has to treat this end as a
  // failure.
  passes.watch_ends.Fire();
  ASSERT_TRUE(Eventually([&] { return j_.Has("report Vault watch stopped"); }));
  EXPECT_EQ(runtime_->GetWatchError(), "the watch stopped");
  Stop(*running);
}

TEST_F(PassRunnerTest, ThePassesReportFailuresAndChangesIntoTheVaultsWork) {
  // A journal apart from j_, so the lines of the trigger runs do not mix with those of the vault's
  // work.
  auto triggers = std::make_shared<Journal>();
  struct FailingRunner final : public TriggerRunner {
    Journal& j;
    explicit FailingRunner(Journal& journal) : j(journal) {}
    // The first trigger pass covers everything without being asked, so this failure arrives as
    // soon as the vault runs. Execute succeeds, which lets the test show that the loop survives a
    // failed pass.
    base::Error ExecuteAll(const base::Context&, const Vault&) override {
      j.Add("all");
      return base::NewError("plugin pdf failed to start");
    }
    base::Error Execute(const base::Context&, const Vault&, const std::vector<std::string>& paths) override {
      j.Add("files " + Join(paths));
      return {};
    }
    FrontmatterOutcome ExecuteFrontmatter(const base::Context&, const Vault&,
                                          const std::vector<std::string>&) override {
      return {};
    }
  };
  FakePasses passes{.j = j_};
  auto runner = Runner(passes.AsPasses(), TriggerSource{
                                            .Open = std::make_shared<testing::FakeTriggerOpening>(
                                                std::make_shared<FailingRunner>(*triggers)),
                                        });
  auto running = Start(*runner);
  ASSERT_TRUE(Eventually([&] { return j_.Has("report Vault trigger failed: plugin pdf failed to start"); }));
  EXPECT_TRUE(j_.Has("say run the triggers of alpha \"one\": plugin pdf failed to start\n"));

  std::shared_ptr<port::vault::FollowReports> reporters;
  {
    std::lock_guard lock(passes.mu);
    reporters = passes.reporters;
  }
  reporters->Failed(base::NewError("scan: permission denied"));
  EXPECT_EQ(runtime_->GetError(), "scan: permission denied");
  // An empty error clears the earlier failure instead of adding one.
  reporters->Failed({});
  EXPECT_EQ(runtime_->GetError(), "");
  // Notes and other files reach the triggers as one list, a.md,b.pdf, in a single run over files.
  reporters->Changed({.Paths = {"a.md"}, .ShouldReload = false, .Assets = {"b.pdf"}});
  EXPECT_TRUE(Eventually([&] { return triggers->Has("files a.md,b.pdf"); }));
  Stop(*running);
}

TEST_F(PassRunnerTest, TheProgramsEndStopsTheVaultsWork) {
  auto [program, quit] = base::WithCancel(base::Context::Background());
  // Has to be set before Runner is called, which copies it into the parts.
  closing_ = program;
  FakePasses passes{.j = j_};
  auto runner = Runner(passes.AsPasses());
  auto running = Start(*runner);
  ASSERT_TRUE(Eventually([&] { return j_.Has("index"); }));
  // Ends only the program's context. The vault was built under the background context and is
  // neither retired nor cancelled yet, so the work can stop only through the closing context.
  quit();
  EXPECT_TRUE(Eventually([&] { return j_.Has("index ended") && j_.Has("watch ended"); }));
  EXPECT_FALSE(j_.Has("report Vault watch stopped"));
  // Stopping must still work after the tasks have already ended by themselves.
  Stop(*running);
}

TEST(IndexEventsTest, ProgressBecomesLinesLogEntriesAndTheReadyFlag) {
  auto runtime = std::make_shared<Runtime>();
  std::vector<std::string> lines;
  auto diag = std::make_shared<const Diagnostics>(
      std::make_shared<testing::FakeLines>([&](std::string_view line) -> base::Result<void> {
        lines.emplace_back(line);
        return base::Ok();
      }),
      nullptr);
  std::vector<Entry> entries;
  IndexEvents events(runtime, diag, std::make_shared<testing::FakeLog>([&](Entry e) -> base::Result<void> {
                       entries.push_back(std::move(e));
                       return base::Ok();
                     }));
  events.ReportNotes(kQuotedVault, 12);
  // The notes count alone makes the vault ready; the texts have not been reported yet.
  EXPECT_TRUE(runtime->IsReady());
  events.ReportTexts(kQuotedVault, usecase::indexing::IndexResult{.Extracted = 3, .Chunks = 41});
  events.ReportError(base::NewError("disk \"full\""));
  EXPECT_EQ(runtime->GetError(), "disk \"full\"");
  // Two lines for three events: the error goes to the runtime and the log but is not printed here.
  EXPECT_EQ(lines, (std::vector<std::string>{"alpha \"one\": 12 notes\n", "alpha \"one\": 3 file texts, 41 chunks\n"}));
  // Text values are quoted and escaped, while counts are plain digits: 12 notes become "12". The
  // error entry has no vault property, since ReportError is not given a vault.
  const std::vector<Entry> want = {
      {.Level = Level::kInfo, .Source = "core", .Message = "Vault notes scanned",
       .Properties = {{"vault", R"("alpha \"one\"")"}, {"notes", "12"}}},
      {.Level = Level::kInfo, .Source = "core", .Message = "Vault texts indexed",
       .Properties = {{"vault", R"("alpha \"one\"")"}, {"extracted", "3"}, {"chunks", "41"}}},
      {.Level = Level::kError, .Source = "core", .Message = "Vault indexing error",
       .Properties = {{"error", R"("disk \"full\"")"}}},
  };
  EXPECT_EQ(entries, want);
  // Without a record nothing is logged, and nothing breaks.
  IndexEvents quiet(runtime, diag);
  quiet.ReportError(base::NewError("again"));
  EXPECT_EQ(entries.size(), 3u);
}

TEST(VaultReportTest, LevelsAndProperties) {
  std::vector<Entry> entries;
  std::shared_ptr<const VaultReports> report =
      NewVaultReport(std::make_shared<testing::FakeLog>([&](Entry e) -> base::Result<void> {
        entries.push_back(std::move(e));
        return base::Ok();
      }));
  report->Report(kQuotedVault, kVaultOpened, {});
  report->Report(kQuotedVault, kVaultWatchStopped, {});
  report->Report(kQuotedVault, kVaultTriggerFailed, base::NewError("plugin \"x\" failed"));
  // These entries identify the vault by its quoted id, unlike the index events, which log its
  // name.
  const std::string id = R"("01HZX00000000000000000000A")";
  // "Vault watch stopped" is a warning even without an error, and the trigger failure is one
  // because it carries an error. The error property appears only in the latter.
  const std::vector<Entry> want = {
      {.Level = Level::kInfo, .Source = "core", .Message = "Vault opened", .Properties = {{"vault", id}}},
      {.Level = Level::kWarning, .Source = "core", .Message = "Vault watch stopped", .Properties = {{"vault", id}}},
      {.Level = Level::kWarning, .Source = "core", .Message = "Vault trigger failed",
       .Properties = {{"vault", id}, {"error", R"("plugin \"x\" failed")"}}},
  };
  EXPECT_EQ(entries, want);
  // Without a log there is no report object at all; PassRunner checks for null before it reports.
  EXPECT_FALSE(NewVaultReport(nullptr));
}

// ---- Model follower ----

class CountingRunner final : public VaultRunner {
 public:
  std::shared_ptr<indexing::VaultSession> OpenIndexSession(const Vault&) override { return nullptr; }
  std::shared_ptr<RunningVault> Build(const base::Context&, const Vault&, bool, std::shared_ptr<indexing::VaultSession>) override {
    ++builds;
    // A stop is counted when the running vault is waited for. The hook captures this runner, which
    // must outlive the vaults it built.
    return std::make_shared<testing::FakeRunning>(testing::FakeRunning::Hooks{.wait = [this] { ++stops; }});
  }
  std::atomic<int> builds{0};
  std::atomic<int> stops{0};
};

TEST(FollowModelTest, OnlyAChangedModelRestartsTheVaultsWork) {
  Journal j;
  auto runtime = std::make_shared<Runtime>();
  auto owned_runner = std::make_unique<CountingRunner>();
  // Ownership moves into the session below, so this pointer is good only while the session lives.
  CountingRunner* runner = owned_runner.get();
  auto session = std::make_shared<Session>(runtime, std::move(owned_runner), nullptr, nullptr);
  auto rebuild = std::make_shared<const RebuildSession>(std::make_shared<Guard>(), session);
  auto model = std::make_shared<FakeModel>();
  FollowModel follow(model, std::make_shared<FakeWake>(j), runtime, rebuild);
  follow.Start(base::Context::Background());
  ASSERT_TRUE(model->Listening());
  session->StartVault(base::Context::Background(), kQuotedVault, false);
  ASSERT_EQ(runner->builds, 1);

  model->Change(false);
  EXPECT_EQ(runtime->GetModel(), (std::pair<std::string, std::string>{"mini@384", "r2"}));
  // An unchanged model still wakes the worker and has its description recorded, but the vault
  // keeps running: one build, no stop.
  EXPECT_EQ(j.Lines(), (std::vector<std::string>{"wake sources"}));
  EXPECT_EQ(runner->builds, 1);
  EXPECT_EQ(runner->stops, 0);

  model->Change(true);
  // Checked without waiting, so the restart has to finish inside the listener call: the old work
  // is stopped once, a second build follows, and the same vault stays current.
  EXPECT_EQ(runner->stops, 1);
  EXPECT_EQ(runner->builds, 2);
  EXPECT_EQ(runtime->GetCurrentVault(), kQuotedVault);

  // Without a source nothing is followed.
  FollowModel none(nullptr, nullptr, runtime, rebuild);
  none.Start(base::Context::Background());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::windowsession
