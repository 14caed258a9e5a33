/*
 * Exercises tab reports and activation, plugin opens, the window control, the vault list and file
 * imports. Most collaborators are fakes that record what reached them, so a test can check the
 * answer and also that a refused call went no further. Calls that block run through std::async,
 * and the test thread waits for a sign that they are inside, such as a pending timer or a fired
 * signal, before it advances the clock, cancels or pre-empts. The import tests copy files in a
 * temporary tree and use the production importer and writers.
 */
#include "core/kernel/usecase/windowsession/plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/internal/adapter/filesystem/importedfiles/importedfiles.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "core/kernel/usecase/vaultimport/import.h"
#include "core/kernel/port/vaultport/testing/admission.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"

namespace quorl::core::kernel::usecase::windowsession {
namespace {

using base::testing::Eventually;
using base::testing::FakeClock;
using base::testing::File;
using base::testing::TempTree;
using domain::plugin::ErrUnavailable;
using domain::window::ErrNoHostWindow;
using domain::window::ErrTabNotShown;
using domain::window::ErrUnsavedPrompt;
using namespace std::chrono_literals;

const base::Context kBackground = base::Context::Background();

// The id fixes the other fields: "b" gives the name "vault b", which the expected messages quote,
// and the path "/vaults/b", which makes the vault count as shown.
Vault MakeVault(const std::string& id) { return Vault{VaultID(id), "vault " + id, "/vaults/" + id}; }

// ---- Tabs ----

struct TabWindow {
  // show is built from reports, notices and clock, so those three must stay declared above it. The
  // callback captures this, which ties it to the window's address.
  TabWindow() : show(reports, &notices, clock) { notices.tab_ids = [this](const std::string& id) { Front(id); }; }

  // Locked because an activation started by Activate publishes from its own thread while the test
  // reads the list.
  void Front(const std::string& id) {
    std::lock_guard lock(mu);
    fronted.push_back(id);
  }
  std::vector<std::string> Fronted() {
    std::lock_guard lock(mu);
    return fronted;
  }
  // Runs the activation on its own task, once the page reported tabs.
  std::future<base::Result<OpenTabs>> Activate(const std::string& id, base::Context ctx = kBackground) {
    // id and ctx are copied since the task outlives this call. Keep the future in a variable
    // declared after the window: its destructor waits for the task, which still uses the window.
    return std::async(std::launch::async, [this, id, ctx] { return show.Execute(ctx, id); });
  }

  std::shared_ptr<TabReports> reports = std::make_shared<TabReports>();
  // Time moves only through Advance, so a two second limit costs no real waiting and cannot expire
  // by accident.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  testing::FakeNotices notices;
  ShowTab show;
  std::mutex mu;
  std::vector<std::string> fronted;
};

const std::vector<Tab> kTabs = {Tab{.ID = "t1", .Path = "a.md"}, Tab{.ID = "t2", .Path = "b.md"},
                                Tab{.ID = "t3", .Path = "c.md"}};

TEST(TabReportsTest, BeforeAnyReportTheTabsAreEmptyAndAReportReplacesThemWhole) {
  TabReports reports;
  EXPECT_EQ(reports.GetOpenTabs(), OpenTabs{});
  reports.ReportOpenTabs(kTabs, "t1", R"({"split":"row"})");
  EXPECT_EQ(reports.GetOpenTabs(), (OpenTabs{.Tabs = kTabs, .ActiveID = "t1", .Layout = R"({"split":"row"})"}));
  // Nothing of the earlier report may survive, neither the active id nor the layout, so the result
  // equals the state before any report.
  reports.ReportOpenTabs({}, "", "");
  EXPECT_EQ(reports.GetOpenTabs(), OpenTabs{});
}

TEST(TabReportsTest, ASignalFiresAtTheFirstReportAfterItWasTaken) {
  TabReports reports;
  base::Signal first = reports.Wait();
  EXPECT_EQ(reports.Wait().Fired(), false);
  reports.ReportOpenTabs(kTabs, "t1", "");
  EXPECT_TRUE(first.Fired());
  // Taken after the report, so that report does not fire it. A waiter therefore has to take its
  // signal before it reads the tabs, or a report in between would go unnoticed.
  base::Signal second = reports.Wait();
  EXPECT_FALSE(second.Fired());
  reports.ReportOpenTabs(kTabs, "t2", "");
  EXPECT_TRUE(second.Fired());
}

TEST(ShowTabTest, TheActiveTabIsStillBroughtToTheFrontAndAnsweredAtOnce) {
  TabWindow w;
  w.reports->ReportOpenTabs(kTabs, "t2", "");
  // Runs on the test thread: t2 is already active, so the call has to return without another
  // report or a step of the clock.
  auto shown = w.show.Execute(kBackground, "t2");
  ASSERT_TRUE(shown) << shown.error().Message();
  EXPECT_EQ(shown->ActiveID, "t2");
  EXPECT_EQ(w.Fronted(), std::vector<std::string>{"t2"});
  // No timer is left behind, as there was nothing to wait for.
  EXPECT_EQ(w.clock->PendingTimers(), 0u);
}

TEST(ShowTabTest, AnUnknownTabIsNotFoundAndNothingIsPublished) {
  TabWindow w;
  // The first round has no report at all, the second has tabs without this id; both must give the
  // same error.
  for (const bool reported : {false, true}) {
    if (reported) w.reports->ReportOpenTabs(kTabs, "t1", "");
    // The quote inside the id shows that the message escapes it: t"9 appears as "t\"9".
    auto shown = w.show.Execute(kBackground, "t\"9");
    ASSERT_FALSE(shown);
    EXPECT_TRUE(base::Is(shown.error(), domain::plugin::ErrNoOpenTab()));
    EXPECT_TRUE(base::Is(shown.error(), base::ErrNotExist()));
    EXPECT_EQ(shown.error().Message(), "editor: \"t\\\"9\": no open tab has that id: file does not exist");
  }
  EXPECT_TRUE(w.Fronted().empty());
}

TEST(ShowTabTest, OnlyTheReportThatMakesTheTabActiveEndsTheWait) {
  TabWindow w;
  w.reports->ReportOpenTabs(kTabs, "t1", "");
  auto shown = w.Activate("t3");
  // A pending timer shows that the activation has begun its wait, so the reports below arrive
  // during it and not before it.
  ASSERT_TRUE(Eventually([&] { return w.clock->PendingTimers() == 1; }));
  EXPECT_EQ(w.Fronted(), std::vector<std::string>{"t3"});
  // The page reports another tab active: the wait goes on.
  w.reports->ReportOpenTabs(kTabs, "t2", "");
  // These 20ms are real time, since the future knows nothing of the fake clock. A timeout means
  // that the call has not returned.
  EXPECT_EQ(shown.wait_for(20ms), std::future_status::timeout);
  w.reports->ReportOpenTabs(kTabs, "t3", "after");
  auto got = shown.get();
  ASSERT_TRUE(got) << got.error().Message();
  // The layout "after" shows that the answer comes from the report that ended the wait, not from
  // the tabs read at the start.
  EXPECT_EQ(*got, (OpenTabs{.Tabs = kTabs, .ActiveID = "t3", .Layout = "after"}));
}

TEST(ShowTabTest, ATabThePageNeverShowsFailsAfterTwoSeconds) {
  TabWindow w;
  w.reports->ReportOpenTabs(kTabs, "t1", "");
  auto shown = w.Activate("t2");
  ASSERT_TRUE(Eventually([&] { return w.clock->PendingTimers() == 1; }));
  // One millisecond short of the limit: 1999ms must leave the call waiting, and the next 1ms
  // completes the 2s named in the message.
  w.clock->Advance(1999ms);
  EXPECT_EQ(shown.wait_for(20ms), std::future_status::timeout);
  w.clock->Advance(1ms);
  auto got = shown.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrTabNotShown()));
  EXPECT_EQ(got.error().Message(), "editor: activate tab \"t2\" within 2s: the window did not show the tab in time");
}

TEST(ShowTabTest, ACallerThatGivesUpGetsItsOwnError) {
  TabWindow w;
  w.reports->ReportOpenTabs(kTabs, "t1", "");
  auto [ctx, cancel] = base::WithCancel(kBackground);
  auto shown = w.Activate("t2", ctx);
  ASSERT_TRUE(Eventually([&] { return w.clock->PendingTimers() == 1; }));
  // The clock is never advanced here, so only the cancellation can end the wait.
  cancel();
  auto got = shown.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
  EXPECT_FALSE(base::Is(got.error(), ErrTabNotShown()));
}

// ---- Opening a vault for a plugin ----

class CountingPages final : public port::window::Pages {
 public:
  bool RequestFlush(const base::Context&) override { return true; }
  void CancelFlush() override { ++cancelled; }
  bool IsQuestionOpen() override { return question.load(); }
  std::atomic<bool> question{false};
  std::atomic<int> cancelled{0};
};

// Answers as told, or waits until the open's context ends.
class Switch final : public VaultSwitch {
 public:
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault,
                             const std::shared_ptr<PluginOpen>& open) const override {
    ++calls;
    // Records whether the open passed its PluginOpen along, which tells a plugin's switch from one
    // of the user.
    inside = open != nullptr;
    // Fired before the wait, so that a test can cancel or pre-empt knowing that the admission is
    // already held.
    entered.Fire();
    if (wait) {
      ctx.Wait();
      return base::Fail(ctx.Cause());
    }
    if (fail) return base::Fail(fail);
    shown = vault.ID.str();
    return base::Ok();
  }
  bool wait = false;
  base::Error fail;
  mutable std::atomic<int> calls{0};
  mutable std::atomic<bool> inside{false};
  mutable std::string shown;
  base::Signal entered;
};

struct Opener {
  // open keeps references to the guard, the pages and the switcher, so they are declared above it
  // and destroyed after it. The identity check refuses just the id "gone"; other ids pass.
  Opener()
      : open(*guard,
             std::make_shared<testing::FakeIdentity>([this](const Vault& v) -> base::Result<void> {
               if (v.ID == "gone") return base::Fail(gone);
               return base::Ok();
             }),
             *pages, *switcher) {}

  std::shared_ptr<Guard> guard = std::make_shared<Guard>();
  std::shared_ptr<CountingPages> pages = std::make_shared<CountingPages>();
  std::shared_ptr<Switch> switcher = std::make_shared<Switch>();
  base::Error gone = base::NewError("the folder no longer holds the vault");
  OpenPluginVault open;
};

TEST(OpenPluginVaultTest, OpensInsideItsAdmissionAndFreesTheWindowAfterwards) {
  Opener o;
  ASSERT_TRUE(o.open.Execute(kBackground, MakeVault("b")));
  EXPECT_EQ(o.switcher->shown, "b");
  EXPECT_TRUE(o.switcher->inside);
  // The guard admits a new holder only if the plugin's admission was given back.
  EXPECT_TRUE(o.guard->TryBegin());
}

TEST(OpenPluginVaultTest, RefusalsByCause) {
  // switches is the number of times the switcher must have run: 0 means that the open was refused
  // before it. An empty causes list leaves the exact message to show that the error came through
  // unchanged.
  struct Case {
    std::string name;
    std::function<void(Opener&)> arrange;
    std::string vault;
    std::vector<base::Error> causes;
    std::string message;
    int switches;
  };
  // The busy case takes the guard and keeps it, and the closing case ends the guard for good. The
  // two prompt cases share one message although the first stops before the switch and the second
  // after it.
  const std::vector<Case> cases = {
      {"identity", [](Opener&) {}, "gone", {}, "the folder no longer holds the vault", 0},
      {"busy window", [](Opener& o) { ASSERT_TRUE(o.guard->TryBegin()); }, "b",
       {ErrUnavailable(), domain::window::ErrWindowFlushing()},
       "vault b cannot be opened now: unavailable: the window is flushing pending writes", 0},
      {"closing window", [](Opener& o) { o.guard->End(true); }, "b",
       {ErrUnavailable(), domain::window::ErrWindowClosing()},
       "vault b cannot be opened now: unavailable: this window is closing", 0},
      {"unsaved prompt shown", [](Opener& o) { o.pages->question = true; }, "b", {ErrUnsavedPrompt()},
       "the window has unsaved changes and is prompting the user; retry after the prompt closes", 0},
      {"a page raised the question during the switch",
       [](Opener& o) { o.switcher->fail = domain::window::ErrPendingReview(); }, "b", {ErrUnsavedPrompt()},
       "the window has unsaved changes and is prompting the user; retry after the prompt closes", 1},
      {"other failure of the switch", [](Opener& o) { o.switcher->fail = base::NewError("disk gone"); }, "b", {},
       "disk gone", 1},
  };
  for (const Case& c : cases) {
    // A fresh opener for each case, since arrange leaves the guard, the pages or the switcher
    // changed.
    Opener o;
    c.arrange(o);
    auto opened = o.open.Execute(kBackground, MakeVault(c.vault));
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().Message(), c.message) << c.name;
    for (const base::Error& cause : c.causes) EXPECT_TRUE(base::Is(opened.error(), cause)) << c.name;
    EXPECT_EQ(o.switcher->calls.load(), c.switches) << c.name;
    // In none of these cases does the open's context end, so no flush may be cancelled.
    EXPECT_EQ(o.pages->cancelled.load(), 0) << c.name;
  }
  // The prompt's refusal leaves the window free at once.
  Opener prompted;
  prompted.pages->question = true;
  ASSERT_FALSE(prompted.open.Execute(kBackground, MakeVault("b")));
  EXPECT_TRUE(prompted.guard->TryBegin());
}

TEST(OpenPluginVaultTest, AUserSwitchDuringThePluginsOpenTakesOver) {
  Opener o;
  o.switcher->wait = true;
  auto opened = std::async(std::launch::async, [&] { return o.open.Execute(kBackground, MakeVault("b")); });
  // Without this wait the user's TryBegin could come first, and the plugin would then meet a busy
  // window instead of being pre-empted.
  ASSERT_TRUE(o.switcher->entered.Wait(kBackground));
  // The user's switch pre-empts the open and waits until it let go.
  ASSERT_TRUE(o.guard->TryBegin());
  auto got = opened.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrUnavailable()));
  // The cause names the user, although the plugin's own context was never cancelled.
  EXPECT_TRUE(base::Is(got.error(), domain::window::ErrUserTookOver()));
  EXPECT_EQ(got.error().Message(),
            "vault b cannot be opened now: unavailable: the user closed the window or switched its vault");
  // Cancelled once, by the open itself, as no page is asking the user.
  EXPECT_EQ(o.pages->cancelled.load(), 1);
}

TEST(OpenPluginVaultTest, APluginThatGivesUpGetsUnavailableWithItsCause) {
  Opener o;
  o.switcher->wait = true;
  auto [ctx, cancel] = base::WithCancel(kBackground);
  // The lambda gets its own copy of ctx through the init capture; the opener is taken by reference
  // and outlives the future.
  auto opened = std::async(std::launch::async, [&, ctx = ctx] { return o.open.Execute(ctx, MakeVault("b")); });
  ASSERT_TRUE(o.switcher->entered.Wait(kBackground));
  cancel();
  auto got = opened.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrUnavailable()));
  // The cause is the plugin's own cancellation here, while ErrUnavailable is the same as after a
  // user's switch.
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
  EXPECT_TRUE(o.guard->TryBegin());
}

// The first flush gets no answer until its context ends; later ones are
// answered at once.
class FirstSilentPages final : public port::window::Pages {
 public:
  bool RequestFlush(const base::Context& ctx) override {
    // Request 1 is the plugin's and blocks; request 2, from the user's switch, falls through.
    // waiting is set first so that the test can tell when the plugin is inside.
    if (++requests == 1) {
      waiting = true;
      ctx.Wait();
    }
    // The blocked request also returns true once its context has ended, so the return value alone
    // does not show that the user took over.
    return true;
  }
  void CancelFlush() override { ++cancelled; }
  bool IsQuestionOpen() override { return false; }
  std::atomic<int> requests{0};
  std::atomic<bool> waiting{false};
  std::atomic<int> cancelled{0};
};

// Has no writes to wait for: the signal from Seal has already fired when it is handed out, so a
// flush depends on the pages alone.
class IdleWrites final : public port::window::Writes {
 public:
  base::Signal Seal() override {
    base::Signal idle;
    idle.Fire();
    return idle;
  }
  void Open() override {}
};

// Lets the session start vaults without an index or background work: there is no index session,
// and each build gives a new fake.
class NothingRuns final : public VaultRunner {
 public:
  std::shared_ptr<indexing::VaultSession> OpenIndexSession(const Vault&) override { return nullptr; }
  std::shared_ptr<RunningVault> Build(const base::Context&, const Vault&, bool,
                                      std::shared_ptr<indexing::VaultSession>) override {
    return std::make_shared<testing::FakeRunning>();
  }
};

TEST(OpenPluginVaultTest, AUserSwitchWhileThePluginsSwitchWaitsForThePagesWins) {
  auto runtime = std::make_shared<Runtime>();
  auto session = std::make_shared<Session>(runtime, std::make_unique<NothingRuns>(), nullptr, nullptr);
  session->StartVault(kBackground, MakeVault("a"), false);
  auto guard = std::make_shared<Guard>();
  auto pages = std::make_shared<FirstSilentPages>();
  IdleWrites writes;
  PageFlush flush(*pages, writes);
  auto show = std::make_unique<ShowVault>(*guard, nullptr, flush, nullptr, *session, std::make_shared<FakeClock>());
  // No identity check is given, so the open goes straight to the guard.
  OpenPluginVault open(*guard, nullptr, *pages, *show);

  auto opened = std::async(std::launch::async, [&] { return open.Execute(kBackground, MakeVault("b")); });
  ASSERT_TRUE(Eventually([&] { return pages->waiting.load(); }));
  // The user picks another vault while the pages still flush for the plugin.
  ASSERT_TRUE(show->Execute(kBackground, MakeVault("c"), nullptr));
  auto got = opened.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrUnavailable()));
  EXPECT_TRUE(base::Is(got.error(), domain::window::ErrUserTookOver()));
  // Neither the starting vault a nor the plugin's b may remain.
  EXPECT_EQ(runtime->GetCurrentVault().ID, VaultID("c"));
  // A lower bound, because the test does not fix how often the two switches together cancel a
  // flush.
  EXPECT_GE(pages->cancelled.load(), 1);
}

// ---- The window control ----

struct ControlWindow {
  // show and control are built from runtime and reports, so the member order matters. ShowTab gets
  // null notices, so an activation brings nothing to the front here.
  ControlWindow()
      : show(std::make_shared<ShowTab>(reports, nullptr, std::make_shared<FakeClock>())),
        control(runtime, reports,
                std::make_shared<testing::FakeNoteFocus>(
                    [this](const base::Context&, const Vault& v, const std::string& path) -> base::Result<NoteRef> {
                      seen.push_back(v.ID.str() + " " + path);
                      return NoteRef{.Path = path, .Title = "A"};
                    }),
                std::make_shared<testing::FakeFileFocus>(
                    [this](const base::Context&, const Vault& v,
                           const shared::note::domain::Place& place) -> base::Result<void> {
                      // Notes are recorded as "a n.md"; files also carry their number of ranges,
                      // as in "a f.pdf 1".
                      seen.push_back(v.ID.str() + " " + place.Path + " " + std::to_string(place.Ranges.size()));
                      return base::Ok();
                    }),
                show) {}

  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  std::shared_ptr<TabReports> reports = std::make_shared<TabReports>();
  std::shared_ptr<ShowTab> show;
  std::vector<std::string> seen;
  PluginWindow control;
};

TEST(PluginWindowTest, WithoutAVaultFolderEveryCallAnswersThatThereIsNoWindow) {
  ControlWindow w;
  // Tabs are reported first, so the refusals below can only come from the vault and not from
  // missing tabs.
  w.reports->ReportOpenTabs(kTabs, "t1", "");
  // The second vault has an ID and a name but no path, which must count as no window just like an
  // empty vault.
  for (const Vault& shown : {Vault{}, Vault{.ID = VaultID("v"), .Name = "no folder", .Path = ""}}) {
    w.runtime->SetVault(shown);
    std::vector<base::Error> errors = {
        w.control.FocusNote(kBackground, "a.md").error(),
        w.control.FocusFile(kBackground, "a.pdf", {}).error(),
        w.control.ReadOpenTabs(kBackground).error(),
        w.control.ActivateTab(kBackground, "t1").error(),
    };
    for (const base::Error& err : errors) {
      EXPECT_TRUE(base::Is(err, ErrNoHostWindow()));
      EXPECT_EQ(err.Message(), "the host has no window");
    }
  }
  // The shown vault is checked before the focus ports are called, so neither of them recorded
  // anything.
  EXPECT_TRUE(w.seen.empty());
}

TEST(PluginWindowTest, CallsGoToTheShownVault) {
  ControlWindow w;
  w.runtime->SetVault(MakeVault("a"));
  auto tabs = w.control.ReadOpenTabs(kBackground);
  ASSERT_TRUE(tabs);
  // With a vault shown, no report yet is a success with empty tabs, not an error.
  EXPECT_EQ(*tabs, OpenTabs{});
  auto note = w.control.FocusNote(kBackground, "n.md");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->Path, "n.md");
  ASSERT_TRUE(w.control.FocusFile(kBackground, "f.pdf", {ByteRange{.Start = 0, .End = 4}}));
  EXPECT_EQ(w.seen, (std::vector<std::string>{"a n.md", "a f.pdf 1"}));
  w.reports->ReportOpenTabs(kTabs, "t1", "");
  // t1 is already the active tab, so this returns at once. Another id would wait on a fake clock
  // that nobody advances.
  auto active = w.control.ActivateTab(kBackground, "t1");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->ActiveID, "t1");
}

// ---- The vault list ----

struct VaultCalls {
  std::shared_ptr<testing::RecordingVaults> fake = std::make_shared<testing::RecordingVaults>();
  // One fake stands behind all six ports, so its list shows the order of calls across them. open
  // may be null as long as the test opens no vault.
  VaultUses Uses(const OpenPluginVault* open) {
    return VaultUses{.add = fake,
                     .check = fake,
                     .rename = fake,
                     .remove = fake,
                     .find = fake,
                     .missing = fake,
                     .open = open};
  }
};

TEST(PluginVaultsTest, EachCallReachesItsUseCase) {
  Opener o;
  auto runtime = std::make_shared<Runtime>();
  runtime->SetVault(MakeVault("a"));
  VaultCalls v;
  PluginVaults vaults(runtime, v.Uses(&o.open));

  auto added = vaults.AddVault(kBackground, "/srv/notes", "Notes");
  ASSERT_TRUE(added);
  // The folder check refuses "/", so the list below holds "check /" with no "add" after it.
  ASSERT_FALSE(vaults.AddVault(kBackground, "/", "all"));
  ASSERT_TRUE(vaults.RenameVault(kBackground, "b", "Beta"));
  ASSERT_FALSE(vaults.RenameVault(kBackground, "unknown", "x"));
  // a is the vault the runtime shows, and the remover refuses it; b below is not shown and goes.
  auto shown = vaults.RemoveVault(kBackground, "a");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().Message(), "vault a is the vault the window shows");
  ASSERT_TRUE(vaults.RemoveVault(kBackground, "b"));
  ASSERT_TRUE(vaults.OpenVault(kBackground, "b"));
  EXPECT_EQ(o.switcher->shown, "b");
  ASSERT_FALSE(vaults.OpenVault(kBackground, "unknown"));
  EXPECT_TRUE(vaults.IsMissing(MakeVault("gone")));
  EXPECT_FALSE(vaults.IsMissing(MakeVault("b")));

  // Read as a trace: a rename is "find b" and then "rename vault b Beta", while an unknown id ends
  // at its find. Both removals carry "shown a", the ID taken from the runtime. IsMissing leaves no
  // entry.
  EXPECT_EQ(v.fake->Calls(), (std::vector<std::string>{
                         "check /srv/notes", "add /srv/notes Notes", "check /", "find b", "rename vault b Beta",
                         "find unknown", "remove a shown a", "remove b shown a", "find b", "find unknown"}));
  // Only the open of b got as far as the switcher; the unknown id did not.
  EXPECT_EQ(o.switcher->calls.load(), 1);
}

TEST(PluginVaultsTest, WithoutAFolderCheckPluginsAddNoVault) {
  Opener o;
  VaultCalls v;
  VaultUses uses = v.Uses(nullptr);
  uses.check = nullptr;
  PluginVaults vaults(std::make_shared<Runtime>(), uses);
  auto added = vaults.AddVault(kBackground, "/srv/notes", "Notes");
  ASSERT_FALSE(added);
  EXPECT_TRUE(base::Is(added.error(), ErrUnavailable()));
  // The missing check is noticed before any use case runs, so the folder is not added unchecked.
  EXPECT_TRUE(v.fake->Calls().empty());
}

// ---- Importing dropped files ----

class ImportFilesTest : public ::testing::Test {
 protected:
  // The result borrows admission_ and notices_ from the fixture, so it must not outlive the test.
  // tasks_ is shared.
  ImportFiles NewImports() {
    auto importer = std::make_unique<vaultimport::Import>(
        std::make_shared<internal::adapter::filesystem::vaultwriter::VaultWriters>(
            internal::adapter::filesystem::vaultwriter::Options{},
            std::make_shared<internal::adapter::filesystem::vaultwriter::Locks>()),
        std::make_shared<internal::adapter::filesystem::importedfiles::Files>());
    return ImportFiles(std::move(importer), &admission_, tasks_, &notices_);
  }
  std::string Outside(const std::string& rel) { return tree_.Path("outside/" + rel).string(); }

  // The sources lie beside the vault, not in it. old.png makes Media exist beforehand and must not
  // show up among published paths.
  TempTree tree_{{File("vault/Media/old.png", "old"), File("outside/a.md", "# A\n"), File("outside/b.png", "png"),
                  File("outside/In/c.md", "c")}};
  Vault vault_{.ID = VaultID("V1"), .Name = "vault", .Path = tree_.Path("vault").string()};
  std::shared_ptr<testing::FakeTasks> tasks_ = std::make_shared<testing::FakeTasks>();
  std::vector<Change> changes;
  testing::FakeNotices notices_{[this](const Change& change) { changes.push_back(change); }};
  bool refuse = false;
  int writing = 0;
  // Each admitted import raises writing, and the release of its hold lowers it again. A count of 0
  // after an admitted import thus shows that the hold was given back.
  port::vaultport::testing::ScriptedAdmission admission_{[this]() -> base::Result<base::Hold> {
    if (refuse) return base::Fail(domain::window::ErrWindowClosing());
    ++writing;
    return base::Hold([this] { --writing; });
  }};
};

TEST_F(ImportFilesTest, TheTopLevelPublishesOnlyThePathsDirectlyInItAndClearsTheTask) {
  NewImports().Execute(kBackground, vault_, "", {Outside("a.md"), Outside("b.png"), Outside("In")});
  ASSERT_EQ(changes.size(), 1u);
  // In arrives with In/c.md inside it, but only the folder is published, being the direct child of
  // the top level "".
  EXPECT_EQ(changes[0], (Change{.Paths = {"a.md", "b.png", "In"}}));
  EXPECT_TRUE(tasks_->All().empty());
  // One add and an empty list together mean that the task was shown once and then removed, not
  // added again with an error.
  EXPECT_EQ(tasks_->Added(), 1);
  EXPECT_EQ(writing, 0);
}

TEST_F(ImportFilesTest, AFolderPublishesItsDirectChildren) {
  NewImports().Execute(kBackground, vault_, "Media", {Outside("b.png"), Outside("In")});
  ASSERT_EQ(changes.size(), 1u);
  // Paths are relative to the vault, not to the target folder, and Media/old.png is left out
  // because this import did not bring it.
  EXPECT_EQ(changes[0], (Change{.Paths = {"Media/b.png", "Media/In"}}));
}

TEST_F(ImportFilesTest, FiveFailedSourcesSummariseThreeAndTheRestCounted) {
  std::vector<std::string> missing;
  for (const char* name : {"p.md", "q.md", "r.md", "s.md", "t.md"}) missing.push_back(Outside(name));
  NewImports().Execute(kBackground, vault_, "Media", missing);
  // No source was copied, so there are no direct children and no notice goes out, not even an
  // empty one.
  EXPECT_TRUE(changes.empty());
  auto all = tasks_->All();
  ASSERT_EQ(all.size(), 1u);
  // The key is ImportTaskID("Media"). The failed task uses the ID of the running one, so a single
  // entry is left.
  const Task& task = all.at("import files Media");
  EXPECT_EQ(task.Title, "Import files");
  EXPECT_EQ(task.About, "Media");
  // "p.md: ...; q.md: ...; r.md: ...; and 2 more"
  EXPECT_TRUE(task.Error.starts_with("p.md: ")) << task.Error;
  EXPECT_NE(task.Error.find("; q.md: "), std::string::npos) << task.Error;
  EXPECT_NE(task.Error.find("; r.md: "), std::string::npos) << task.Error;
  // Five failures less the three that are spelled out leave 2, so s.md and t.md are counted but
  // not named.
  EXPECT_TRUE(task.Error.ends_with("; and 2 more")) << task.Error;
  EXPECT_EQ(task.Error.find("s.md"), std::string::npos) << task.Error;
  EXPECT_EQ(writing, 0);
}

TEST_F(ImportFilesTest, AFailureOfTheWholeImportStaysInTheTask) {
  auto [ctx, cancel] = base::WithCancel(kBackground);
  // Cancelled before the import starts, so the error belongs to the import as a whole and not to a
  // single source.
  cancel();
  NewImports().Execute(ctx, vault_, "", {Outside("a.md")});
  auto all = tasks_->All();
  ASSERT_EQ(all.size(), 1u);
  // The top level is the folder "", which leaves the ID ending in a blank.
  EXPECT_EQ(all.begin()->second.ID, "import files ");
  EXPECT_FALSE(all.begin()->second.Error.empty());
}

TEST_F(ImportFilesTest, NothingHappensWithoutSourcesVaultOrAdmission) {
  NewImports().Execute(kBackground, vault_, "", {});
  // This vault has a path but no ID, and that alone is enough to stop the import.
  NewImports().Execute(kBackground, Vault{.Path = vault_.Path}, "", {Outside("a.md")});
  refuse = true;
  NewImports().Execute(kBackground, vault_, "", {Outside("a.md")});
  // All three calls return before a task is made, so a refused import leaves no trace for the user
  // either.
  EXPECT_EQ(tasks_->Added(), 0);
  EXPECT_TRUE(changes.empty());
  EXPECT_FALSE(std::filesystem::exists(tree_.Path("vault/a.md")));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::windowsession
