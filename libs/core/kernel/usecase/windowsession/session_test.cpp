/*
 * Runs window sessions against in-memory fakes and checks what they did, mostly by comparing a
 * shared journal of event lines with an exact expected order. A Window struct wires the fakes, the
 * runtime state, the guard, the flush and the session together, and a test usually starts vault
 * "a", clears the journal, performs one action and reads the journal, the runtime and the
 * published changes. Tests about waiting run the blocking call on a second thread and poll a
 * counter until it is really blocked, before they advance the fake clock, cancel or switch. For
 * that reason the state shared with those threads is atomic or locked.
 */
#include "core/kernel/usecase/windowsession/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"

namespace quorl::core::kernel::usecase::windowsession {
namespace {

using base::testing::Eventually;
using base::testing::FakeClock;
using testing::FakeTasks;
using testing::Journal;
using namespace std::chrono_literals;

// Everything derives from the id: "a" gives the name "vault a" and the path "/vaults/a". Two calls
// with one id therefore give equal vaults, which lets tests compare the current vault with a
// freshly made one.
Vault MakeSessionVault(const std::string& id) { return Vault{VaultID(id), "vault " + id, "/vaults/" + id}; }

// Plays the page's side of a flush with an answer the test picks. The fields are atomic because
// tests change or poll them while a flush runs on another thread.
class FakePages final : public port::window::Pages {
 public:
  enum class Answer { kWritten, kUnsaved, kSilent };
  explicit FakePages(Journal& journal) : journal_(journal) {}

  bool RequestFlush(const base::Context& ctx) override {
    ++requests;
    journal_.Add("flush");
    // The answer is read once per request, so changing it later affects the next flush and not one
    // already blocked in the silent case.
    switch (answer.load()) {
      case Answer::kWritten:
        return true;
      case Answer::kUnsaved:
        return false;
      case Answer::kSilent:
        // Raised before blocking, so a test that sees waiting == 1 knows the request has arrived
        // and read its answer. The wait ends only with the context, and then counts as true: a
        // page that stayed silent has not objected.
        ++waiting;
        ctx.Wait();
        --waiting;
        return true;
    }
    return false;
  }
  void CancelFlush() override { journal_.Add("end flush"); }
  bool IsQuestionOpen() override { return false; }

  std::atomic<Answer> answer{Answer::kWritten};
  std::atomic<int> requests{0};
  std::atomic<int> waiting{0};

 private:
  Journal& journal_;
};

class FakeWrites final : public port::window::Writes {
 public:
  explicit FakeWrites(Journal& journal) : journal_(journal) {}
  // Hands back a signal that has already fired, as if no write were in progress, so a flush never
  // has to wait for writes to drain.
  base::Signal Seal() override {
    journal_.Add("seal");
    sealed = true;
    base::Signal idle;
    idle.Fire();
    return idle;
  }
  void Open() override {
    journal_.Add("open writes");
    sealed = false;
  }
  std::atomic<bool> sealed{false};

 private:
  Journal& journal_;
};

class FakeRunner final : public VaultRunner {
 public:
  explicit FakeRunner(Journal& journal) : journal_(journal) {}
  std::shared_ptr<indexing::VaultSession> OpenIndexSession(const Vault& vault) override {
    journal_.Add("index session " + vault.ID.str());
    return nullptr;
  }
  // Keeps the context for later inspection and logs " rebuild" only when the flag is set, so
  // "build a" and "build a rebuild" tell the two kinds of start apart. The hooks copy the id
  // because they run long after this call has returned, when the vault is stopped.
  std::shared_ptr<RunningVault> Build(const base::Context& ctx, const Vault& vault, bool rebuild,
                                      std::shared_ptr<indexing::VaultSession>) override {
    journal_.Add("build " + vault.ID.str() + (rebuild ? " rebuild" : ""));
    built_ctx = ctx;
    const std::string id = vault.ID.str();
    return std::make_shared<testing::FakeRunning>(testing::FakeRunning::Hooks{
        .retire = [this, id] { journal_.Add("retire " + id); },
        .cancel = [this, id] { journal_.Add("cancel " + id); },
        .wait = [this, id] { journal_.Add("wait " + id); },
    });
  }
  base::Context built_ctx = base::Context::Background();

 private:
  Journal& journal_;
};

// One window's session with fakes around it.
struct Window {
  // Members are built in the order they are declared below, not in the order of this list. That
  // order matters for the runner: its raw pointer is taken while owned_runner still holds it,
  // before the session's initializer moves it away.
  explicit Window(base::Error embedder_error = {}, std::shared_ptr<port::vault::VaultRecorder> recorded = nullptr)
      : tasks(std::make_shared<FakeTasks>(&journal)),
        pages(std::make_shared<FakePages>(journal)),
        writes(std::make_shared<FakeWrites>(journal)),
        owned_runner(std::make_unique<FakeRunner>(journal)),
        runner(owned_runner.get()),
        clock(std::make_shared<FakeClock>()),
        diag(std::make_shared<Diagnostics>(
            std::make_shared<testing::FakeLines>([this](std::string_view line) -> base::Result<void> {
              // The line is logged before the failure is chosen, so the journal shows attempted
              // writes even while fail_writes is on.
              journal.Add("say " + std::string(line));
              if (fail_writes) return base::Fail(base::NewError("disk full"));
              return base::Ok();
            }),
            tasks)),
        guard(std::make_shared<Guard>()),
        flush(std::make_unique<PageFlush>(*pages, *writes)),
        session(std::make_shared<Session>(runtime, std::move(owned_runner), std::move(recorded), diag, embedder_error)),
        show(std::make_unique<ShowVault>(
            *guard, std::make_unique<testing::FakeIdentity>([this](const Vault& v) -> base::Result<void> {
              journal.Add("check " + v.ID.str());
              // Only the id "gone" is refused. The callback reads the gone member through this,
              // which is fine although that member is built later, since the check first runs
              // inside Execute.
              if (v.ID == "gone") return base::Fail(gone);
              return base::Ok();
            }),
            *flush, &notices, *session, clock)) {}

  // Returns a copy taken under the lock, so a test can compare it while another thread may still
  // publish.
  std::vector<Change> Changes() {
    std::lock_guard lock(mu);
    return changes;
  }

  // Declared first because the fakes below hold references or pointers to it: it is built before
  // them and destroyed after them.
  Journal journal;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  std::shared_ptr<FakeTasks> tasks;
  std::shared_ptr<FakePages> pages;
  std::shared_ptr<FakeWrites> writes;
  std::unique_ptr<FakeRunner> owned_runner;  // until the session takes it
  // Stays usable after owned_runner is emptied, as the session then owns the same object. Tests
  // read built_ctx through it.
  FakeRunner* runner;
  std::shared_ptr<FakeClock> clock;
  std::atomic<bool> fail_writes{false};
  std::shared_ptr<Diagnostics> diag;
  std::shared_ptr<Guard> guard;
  std::unique_ptr<PageFlush> flush;
  std::shared_ptr<Session> session;
  testing::FakeNotices notices{[this](const Change& change) {
    std::lock_guard lock(mu);
    changes.push_back(change);
  }};
  std::unique_ptr<ShowVault> show;
  base::Error gone = base::NewError("the folder no longer holds the vault");
  std::mutex mu;
  std::vector<Change> changes;
};

const base::Context kSessionCtx = base::Context::Background();

// Checks the zero state before any setter has run, then sets each value once and reads them back
// together, so a setter that wrote to the wrong field would show.
TEST(RuntimeTest, ReadsWhatWasSetAndZeroBefore) {
  Runtime rt;
  EXPECT_EQ(GetVaultState(rt), VaultState{});
  EXPECT_EQ(rt.GetModel(), (std::pair<std::string, std::string>{"", ""}));
  rt.SetVault(MakeSessionVault("a"));
  rt.SetReady(true);
  rt.SetError("scan failed");
  rt.SetWatchError("the watch stopped");
  rt.RecordModel("mini@384", "r1");
  EXPECT_EQ(GetVaultState(rt), (VaultState{MakeSessionVault("a"), true, "scan failed", "the watch stopped"}));
  EXPECT_EQ(rt.GetModel(), (std::pair<std::string, std::string>{"mini@384", "r1"}));
}

// The reference run for a full switch. Ready and an old error are set beforehand so that the reset
// is visible: after the switch the state must be {b, false, "", ""}, with nothing left over from
// "a".
TEST(ShowVaultTest, SwitchStopsResetsStartsThenReloadsThePages) {
  Window w(base::NewError("no embedding source"));
  w.session->StartVault(kSessionCtx, MakeSessionVault("a"), false);
  w.runtime->SetReady(true);
  w.runtime->SetError("old failure");
  w.journal.Clear();

  ASSERT_TRUE(w.show->Execute(kSessionCtx, MakeSessionVault("b"), nullptr));

  // The order is the point. The identity check and the flush come before anything is stopped,
  // writes are sealed before "a" is retired, and "a" has been waited for before "b" starts. Writes
  // open again only once "b" is built. The vectors task is first removed with the others and then
  // added again, because the missing embedder still applies to the new vault.
  const std::vector<std::string> want = {
      "check b",
      "flush",
      "seal",
      "retire a",
      "cancel a",
      "wait a",
      "remove walking the notes",
      "remove indexing the file texts",
      "remove making the vectors",
      "remove search by words only",
      "add making the vectors",
      "index session b",
      "build b",
      "open writes",
      "end flush",
  };
  EXPECT_EQ(w.journal.Lines(), want);
  EXPECT_EQ(GetVaultState(*w.runtime), (VaultState{MakeSessionVault("b"), false, "", ""}));
  // Exactly one change is published, and it asks for a reload; a second notice would fail this
  // comparison.
  EXPECT_EQ(w.Changes(), std::vector<Change>{Change{.ShouldReload = true}});
  EXPECT_EQ(w.tasks->Get("making the vectors")->Error, "no embedding source");
  EXPECT_EQ(w.tasks->Get("making the vectors")->Title, "Indexing");
  EXPECT_FALSE(w.writes->sealed);
  // The vault's work outlives the request that started it only through the
  // runner; the session passes the caller's context on.
  EXPECT_FALSE(w.runner->built_ctx.Done());
}

// Sameness goes by id alone: the name and path differ here, yet not even the identity check runs,
// as the empty journal shows.
TEST(ShowVaultTest, TheShownVaultAgainDoesNothing) {
  Window w;
  w.session->StartVault(kSessionCtx, MakeSessionVault("a"), false);
  w.journal.Clear();
  Vault renamed = MakeSessionVault("a");
  renamed.Name = "another name";
  renamed.Path = "/elsewhere";
  ASSERT_TRUE(w.show->Execute(kSessionCtx, renamed, nullptr));
  EXPECT_TRUE(w.journal.Lines().empty());
  EXPECT_TRUE(w.Changes().empty());
  EXPECT_EQ(w.pages->requests, 0);
}

TEST(ShowVaultTest, RefusalsLeaveTheShownVaultRunning) {
  Window w;
  w.session->StartVault(kSessionCtx, MakeSessionVault("a"), false);
  w.journal.Clear();

  // The identity check's error comes back unchanged, before any flush.
  auto gone = w.show->Execute(kSessionCtx, MakeSessionVault("gone"), nullptr);
  ASSERT_FALSE(gone);
  // Compared by equality and not with base::Is, so wrapping the error on its way out would fail
  // the test.
  EXPECT_EQ(gone.error(), w.gone);
  EXPECT_EQ(w.pages->requests, 0);

  // A page with unsaved edits: the switch is abandoned, writes were never
  // sealed and the flush request is left to the page's question.
  w.journal.Clear();
  w.pages->answer = FakePages::Answer::kUnsaved;
  auto pending = w.show->Execute(kSessionCtx, MakeSessionVault("b"), nullptr);
  ASSERT_FALSE(pending);
  EXPECT_TRUE(base::Is(pending.error(), ErrPendingReview()));
  EXPECT_EQ(pending.error().Message(), "pending review confirmation");
  // The exact list also proves what did not happen: there is no "seal", no "retire a" and no "end
  // flush" after the page's refusal.
  EXPECT_EQ(w.journal.Lines(), (std::vector<std::string>{"check b", "flush"}));
  EXPECT_EQ(w.runtime->GetCurrentVault(), MakeSessionVault("a"));
  EXPECT_TRUE(w.Changes().empty());

  // The guard was let go: the next switch is admitted.
  w.pages->answer = FakePages::Answer::kWritten;
  EXPECT_TRUE(w.show->Execute(kSessionCtx, MakeSessionVault("b"), nullptr));
}

// Pins the limit for a silent page at exactly three seconds of fake time: nothing at 2999 ms, done
// at 2999 + 1 = 3000 ms. Running out of time is no refusal, so the switch then goes through.
TEST(ShowVaultTest, SilentPagesGetThreeSecondsOnTheClock) {
  Window w;
  w.session->StartVault(kSessionCtx, MakeSessionVault("a"), false);
  w.pages->answer = FakePages::Answer::kSilent;
  auto done = std::async(std::launch::async, [&] { return w.show->Execute(kSessionCtx, MakeSessionVault("b"), nullptr); });
  // Both conditions are needed. If the clock advanced before the timer was set, the limit would
  // count from the later time and the final 1 ms would not reach it.
  ASSERT_TRUE(Eventually([&] { return w.pages->waiting == 1 && w.clock->PendingTimers() == 1; }));
  w.clock->Advance(2999ms);
  // This wait is in real time. It gives a switch that wrongly finished early a chance to be
  // noticed, at the cost of 20 ms.
  EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(w.runtime->GetCurrentVault(), MakeSessionVault("a"));
  w.clock->Advance(1ms);
  ASSERT_TRUE(done.get());
  EXPECT_EQ(w.runtime->GetCurrentVault(), MakeSessionVault("b"));
  EXPECT_EQ(w.Changes(), std::vector<Change>{Change{.ShouldReload = true}});
}

// Follows the guard through its states: flushing, when a switch and a second flush are refused,
// then closing, when switches and plugin opens are refused for good but a repeated flush succeeds.
TEST(GuardTest, FlushBeforeCloseHoldsThenClosesTheWindow) {
  Window w;
  w.session->StartVault(kSessionCtx, MakeSessionVault("a"), false);
  FlushPending flush_pending(*w.guard, *w.flush);
  w.pages->answer = FakePages::Answer::kSilent;
  auto [ctx, cancel] = base::WithCancel(kSessionCtx);
  // The init capture gives the task its own copy of the context; cancel stays with the test, which
  // uses it below to end the flush.
  auto flushed = std::async(std::launch::async, [&, ctx = ctx] { return flush_pending.Execute(ctx); });
  // Without this wait the switch below could reach the guard before the flush does and be
  // admitted.
  ASSERT_TRUE(Eventually([&] { return w.pages->waiting == 1; }));

  auto during = w.show->Execute(kSessionCtx, MakeSessionVault("b"), nullptr);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error(), ErrWindowFlushing());
  EXPECT_EQ(during.error().Message(), "the window is flushing pending writes");
  EXPECT_FALSE(flush_pending.Execute(kSessionCtx)) << "a second flush while the first holds the window";

  cancel();  // the caller's limit ends the flush; no page raised a question
  ASSERT_TRUE(flushed.get());
  EXPECT_TRUE(w.writes->sealed) << "writes stay sealed after a flush before close";

  auto after = w.show->Execute(kSessionCtx, MakeSessionVault("b"), nullptr);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ErrWindowClosing());
  EXPECT_EQ(after.error().Message(), "this window is closing");
  // Reset so that the zero checked below proves the repeated flush did not ask the page again.
  w.pages->requests = 0;
  EXPECT_TRUE(flush_pending.Execute(kSessionCtx)) << "answered at once";
  EXPECT_EQ(w.pages->requests, 0);
  EXPECT_FALSE(w.guard->TryBeginPluginOpen(kSessionCtx));

  // A rebuild on a closing window does nothing.
  w.journal.Clear();
  RebuildSession(w.guard, w.session).Execute(kSessionCtx);
  EXPECT_TRUE(w.journal.Lines().empty());
}

// A refused flush must leave no trace: the window is not closed, writes are not sealed, and the
// guard admits the next action.
TEST(GuardTest, AFlushThatFindsUnsavedEditsLeavesTheWindowOpen) {
  Window w;
  FlushPending flush_pending(*w.guard, *w.flush);
  w.pages->answer = FakePages::Answer::kUnsaved;
  EXPECT_FALSE(flush_pending.Execute(kSessionCtx));
  EXPECT_FALSE(w.guard->IsClosed());
  EXPECT_FALSE(w.writes->sealed);
  EXPECT_TRUE(w.guard->TryBegin());
}

// Two switches meet here: the plugin's, blocked on a silent page on its own thread, and the user's
// on the test thread. The user's must win, and the plugin's must end with an error that says why.
TEST(GuardTest, AUserSwitchPreemptsAPluginOpenAndWaitsForIt) {
  Window w;
  w.session->StartVault(kSessionCtx, MakeSessionVault("a"), false);
  auto admitted = w.guard->TryBeginPluginOpen(kSessionCtx);
  ASSERT_TRUE(admitted);
  PluginAdmission plugin = std::move(*admitted);

  // While the plugin's open holds the window, other admissions wait or fail.
  auto second = w.guard->TryBeginPluginOpen(kSessionCtx);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ErrWindowFlushing());

  // The plugin's switch runs inside its open and waits on silent pages.
  w.pages->answer = FakePages::Answer::kSilent;
  // The release comes right after Execute, on the plugin's thread, because the user's switch waits
  // for this open to end. If it were left until after the user's call, the test would hang.
  auto plugin_switch = std::async(std::launch::async, [&] {
    auto r = w.show->Execute(plugin.ctx, MakeSessionVault("p"), plugin.open);
    plugin.finish.Release();
    return r;
  });
  // Makes sure the plugin's flush has already taken the silent answer before the answer is changed
  // for the user's switch.
  ASSERT_TRUE(Eventually([&] { return w.pages->waiting == 1; }));

  // The user picks another vault: the plugin's open is cancelled, lets go,
  // and the user's switch runs.
  w.pages->answer = FakePages::Answer::kWritten;
  ASSERT_TRUE(w.show->Execute(kSessionCtx, MakeSessionVault("u"), nullptr));

  auto plugin_result = plugin_switch.get();
  ASSERT_FALSE(plugin_result);
  EXPECT_EQ(plugin_result.error(), ErrUserTookOver());
  EXPECT_EQ(plugin_result.error().Message(), "the user closed the window or switched its vault");
  // The cause on the plugin's context is the same error its switch returned, so work elsewhere
  // under that context can learn the reason too.
  EXPECT_EQ(plugin.ctx.Cause(), ErrUserTookOver());
  EXPECT_EQ(w.runtime->GetCurrentVault(), MakeSessionVault("u"));
  EXPECT_FALSE(w.writes->sealed);
  // The plugin's vault never started.
  for (const std::string& line : w.journal.Lines()) EXPECT_NE(line, "build p");
  // Everything was let go.
  EXPECT_TRUE(w.guard->TryBegin());
}

// The counterpart without a user: passing the admission's own open lets the switch in although the
// window is held, and the hold lasts beyond the switch until finish is released.
TEST(GuardTest, APluginSwitchInsideItsOpenSucceedsAndFinishFreesTheWindow) {
  Window w;
  auto admitted = w.guard->TryBeginPluginOpen(kSessionCtx);
  ASSERT_TRUE(admitted);
  ASSERT_TRUE(w.show->Execute(admitted->ctx, MakeSessionVault("p"), admitted->open));
  EXPECT_EQ(w.runtime->GetCurrentVault(), MakeSessionVault("p"));
  // Still the plugin's admission: a user action would pre-empt it.
  auto refused = w.guard->TryBeginPluginOpen(kSessionCtx);
  EXPECT_FALSE(refused);
  admitted->finish.Release();
  admitted->finish.Release();  // only the first call acts
  EXPECT_TRUE(admitted->open->end.Fired());
  EXPECT_TRUE(admitted->ctx.Done());
  // An ordinary finish leaves the plain cancel cause. ErrUserTookOver appears only when a user
  // action ended the open, so the two endings can be told apart.
  EXPECT_EQ(admitted->ctx.Cause(), base::ErrCanceled());
  EXPECT_TRUE(w.guard->TryBeginPluginOpen(kSessionCtx));
}

// Vault{} has no id, so there is nothing to scan: the window becomes ready at once, and stopping
// or rebuilding it leaves the journal empty.
TEST(SessionTest, AVaultWithoutIdentityIsReadyAtOnceAndStartsNothing) {
  Window w;
  StartWindow start(w.diag, base::Error(), nullptr, *w.session, false);
  start.Execute(kSessionCtx, Vault{});
  EXPECT_TRUE(w.runtime->IsReady());
  EXPECT_TRUE(w.journal.Lines().empty());
  w.session->StopVault();  // nothing runs: nothing happens
  EXPECT_TRUE(w.journal.Lines().empty());
  RebuildSession(w.guard, w.session).Execute(kSessionCtx);
  EXPECT_TRUE(w.journal.Lines().empty());
}

// Two failures are injected, a missing embedder and a recorder that refuses. Both are reported,
// and neither keeps the vault from being built.
TEST(SessionTest, StartWindowReportsTheMissingEmbedderAndPassesTheRebuildFlag) {
  const base::Error missing = base::NewError("no model is installed");
  Window w(missing, std::make_shared<testing::RefusingRecorder>(base::NewError("list locked")));
  std::vector<std::string> followed;
  testing::FakeFollow follow([&](const base::Context&) { w.journal.Add("follow"); });
  StartWindow start(w.diag, missing, &follow, *w.session, true);
  start.Execute(kSessionCtx, MakeSessionVault("a"));
  // The embedder's reason is said and posted before follow runs. The recorder's refusal comes
  // between opening the index session and the build, and the build still follows with the rebuild
  // flag.
  const std::vector<std::string> want = {
      "say not embedding: no model is installed\n",
      "add making the vectors",
      "follow",
      "index session a",
      "say not recording vault a as the vault opened: list locked\n",
      "build a rebuild",
  };
  EXPECT_EQ(w.journal.Lines(), want);
  EXPECT_EQ(w.tasks->Get("making the vectors")->Error, "no model is installed");

  // A rebuild restarts the same vault, never with the rebuild flag, and
  // posts the reason again.
  w.journal.Clear();
  RebuildSession(w.guard, w.session).Execute(kSessionCtx);
  auto lines = w.journal.Lines();
  // Asserted first because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "retire a");
  EXPECT_EQ(lines.back(), "build a");
  EXPECT_EQ(w.tasks->Get("making the vectors")->Error, "no model is installed");
}

// A diagnostics line that cannot be written must not vanish: the writer's error, here "disk full",
// becomes the error of a task the user can see.
TEST(SessionTest, AFailingDiagnosticsWriterShowsAsATask) {
  Window w;
  w.fail_writes = true;
  w.diag->Say("%s: %d notes\n", "a", 3);
  auto task = w.tasks->Get(kDiagnosticsTaskID);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Title, "Writing diagnostics");
  EXPECT_EQ(task->Error, "disk full");
  // No writer: lines are dropped quietly.
  Diagnostics none(nullptr, nullptr);
  none.Say("%s\n", "dropped");
}

// One switch succeeds and one is refused. The folder hears only of the first, "/vaults/b", while
// the tabs are shown after both, hence shown == 2.
TEST(SwitchVaultTest, TellsThePluginsOnSuccessAndShowsTheTabsEitherWay) {
  Window w;
  w.session->StartVault(kSessionCtx, MakeSessionVault("a"), false);
  int shown = 0;
  OpenTabs tabs{.Tabs = {{.ID = "t1", .Kind = "note", .Path = "a.md"}}, .ActiveID = "t1"};
  auto open_tabs = std::make_shared<testing::FakeOpenTabs>(tabs, [&](const OpenTabs& got) {
    EXPECT_EQ(got, tabs);
    ++shown;
  });
  testing::FakeVaultFolder folder;
  SwitchVault sw(*w.show, &folder, open_tabs.get(), open_tabs.get());
  EXPECT_TRUE(sw.Execute(kSessionCtx, MakeSessionVault("b"), nullptr));
  EXPECT_FALSE(sw.Execute(kSessionCtx, MakeSessionVault("gone"), nullptr));
  EXPECT_EQ(folder.Paths(), std::vector<std::string>{"/vaults/b"});
  EXPECT_EQ(shown, 2);
  // The three collaborators are optional: with all of them null the switch still changes the
  // vault, here through the user's wrapper.
  SwitchVault plain(*w.show, nullptr, nullptr, nullptr);
  UserSwitch user(plain);
  EXPECT_TRUE(user.ShowVault(kSessionCtx, MakeSessionVault("c")));
  EXPECT_EQ(w.runtime->GetCurrentVault(), MakeSessionVault("c"));
}

// Logs the closing of the door, so that a test can check it comes before the vault is stopped.
class FakeDoor final : public port::window::Door {
 public:
  explicit FakeDoor(Journal& journal) : journal_(journal) {}
  void Close() override { journal_.Add("close door"); }

 private:
  Journal& journal_;
};

// Closing must finish even when its caller has given up. The context is cancelled before Execute,
// yet the door, the vault and all three closers still run in order, and the first closer's error
// does not stop the later ones.
TEST(CloseWindowTest, ACancelledCallerStillRunsEveryCloserUnderOneSecond) {
  Window w;
  w.session->StartVault(kSessionCtx, MakeSessionVault("a"), false);
  w.journal.Clear();
  std::vector<base::Context> seen;
  const base::Error media = base::NewError("media server stuck");
  const base::Error index = base::NewError("index busy");
  // The inner callback copies name and err, which are parameters of this lambda and gone when the
  // closer runs; the window and the list of contexts are locals of the test and can be held by
  // reference.
  auto closer = [&](std::string name, base::Error err) {
    return std::make_unique<testing::FakeCloser>([&, name, err](const base::Context& ctx) -> base::Result<void> {
      w.journal.Add(name);
      seen.push_back(ctx);
      // Shows that the closers get a context that does not carry the caller's cancellation.
      EXPECT_FALSE(ctx.Done()) << name;
      auto deadline = ctx.Deadline();
      EXPECT_TRUE(deadline.has_value()) << name;
      if (deadline) {
        // Time has passed since the deadline was set, so what remains is at most one second and
        // usually a little less; equality would not hold.
        EXPECT_LE(*deadline - std::chrono::steady_clock::now(), 1s) << name;
      }
      return base::ToResult(err);
    });
  };
  std::vector<std::unique_ptr<port::window::WindowCloser>> owned;
  owned.push_back(closer("media", media));
  owned.push_back(closer("search source", {}));
  owned.push_back(closer("index", index));
  std::vector<port::window::WindowCloser*> closers;
  // CloseWindow gets only raw pointers, so owned has to stay alive until Execute has returned.
  for (const auto& c : owned) closers.push_back(c.get());
  FakeDoor door(w.journal);
  CloseWindow close(&door, std::move(closers), *w.session);
  auto [ctx, cancel] = base::WithCancel(kSessionCtx);
  cancel();
  auto closed = close.Execute(ctx);
  const std::vector<std::string> want = {"close door", "retire a", "cancel a", "wait a",
                                         "media",      "search source", "index"};
  EXPECT_EQ(w.journal.Lines(), want);
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), media));
  EXPECT_TRUE(base::Is(closed.error(), index));
  // The two errors are joined by a newline in the order the closers ran; "search source" succeeded
  // and adds no empty line.
  EXPECT_EQ(closed.error().Message(), "media server stuck\nindex busy");
  ASSERT_EQ(seen.size(), 3u);
  // One context for all three, ended once the close is over.
  EXPECT_EQ(seen[0].Deadline(), seen[2].Deadline());
  EXPECT_TRUE(seen[0].Done());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::windowsession
