/*
 * Drives the opening and the follow loop with fakes, on the test's own thread and without waiting.
 * A Rig wires one opener to the fakes; a test queues events or failures, opens the vault, calls
 * Run or Read, and then looks at the recorded calls and reports. Run returns by itself because the
 * fake watch closes once its queue is empty. The last tests cover which refresh is current: the
 * fallback, or the one an opening has published and not yet retired.
 */
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vault/follow/testing/fakes.h"

#include "base/format.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorl::core::kernel::usecase::vault::follow {
namespace {

using port::vaultport::RefreshOutcome;
using port::vaultport::RefreshResult;
using port::vaultport::ScanResult;
using port::vaultport::VaultEvent;
using Kind = VaultEvent::Kind;

using testing::FakeRecorder;
using testing::FakeRefresh;
using testing::FakeScan;
using testing::FakeWatcher;
using testing::FixedFallback;
using testing::RecordedReports;

// Events and a watch failure must be set before Open, because the fake watcher copies its queue
// into each watch it hands out.
struct Rig {
  Rig() {
    // Rebuilding returns the scan through this pointer; left unset, the opening would get a null
    // scan. The members declared below are already built when this body runs.
    scan->self = scan;
    opener.watcher = watcher;
    opener.scan = scan;
    opener.Buffered = recorder;
    opener.Refresh = refresh;
  }
  std::shared_ptr<OpenVault> Open() {
    return opener.Begin(base::Context::Background(), vault, reports);
  }

  Vault vault{shared::note::domain::VaultID("v"), "v", "/vault"};
  std::shared_ptr<FakeWatcher> watcher = std::make_shared<FakeWatcher>();
  std::shared_ptr<FakeScan> scan = std::make_shared<FakeScan>();
  std::shared_ptr<FakeRefresh> refresh = std::make_shared<FakeRefresh>();
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  VaultOpener opener;
  std::shared_ptr<RecordedReports> reports = std::make_shared<RecordedReports>();
  // These refer into reports, so they must stay declared after it: members are initialised in the
  // order of declaration.
  std::vector<VaultChanges>& changes = reports->changes;
  std::vector<std::string>& errors = reports->errors;
};

TEST(Follow, AWatchThatCannotStartStillReads) {
  Rig rig;
  rig.watcher->fail = base::NewError("no watches left");
  auto open = rig.Open();
  EXPECT_EQ(open->GetUnwatchedReason().Message(), "no watches left");
  // Without a watch Run has nothing to follow and must return at once, or the test would hang
  // here.
  open->Run(base::Context::Background());
  int progress = 0;
  auto read = open->Read(base::Context::Background(), [&] { ++progress; });
  EXPECT_FALSE(read.Err);
  EXPECT_EQ(read.Value.Indexed, 1);
  EXPECT_EQ(progress, 1);
}

TEST(Follow, ALostSignalScansAndAsksForAReload) {
  Rig rig;
  // One lost signal, after which the fake watch closes and Run ends.
  rig.watcher->events = {{Kind::Lost, {}}};
  rig.Open()->Run(base::Context::Background());
  EXPECT_EQ(rig.scan->scans, 1);
  ASSERT_EQ(rig.changes.size(), 1u);
  // The reload carries no paths, yet ShouldReadAssets must hold, since nobody knows which assets
  // changed.
  EXPECT_EQ(rig.changes[0], (VaultChanges{.ShouldReload = true}));
  EXPECT_TRUE(rig.changes[0].ShouldReadAssets());
  // The step succeeded, which is reported as an empty error and recorded as "none".
  EXPECT_EQ(rig.errors, std::vector<std::string>{"none"});
}

TEST(Follow, ABatchReportsItsNotesAndAssets) {
  Rig rig;
  rig.watcher->events = {{Kind::Batch, {"a.md", "b.md", "c.png"}}};
  // Indexed and removed notes end up together in Paths, in that order, while c.png stays apart in
  // Assets.
  rig.refresh->answer = {.Indexed = {"a.md"}, .Removed = {"b.md"}, .Assets = {"c.png"}};
  rig.Open()->Run(base::Context::Background());
  ASSERT_EQ(rig.refresh->calls.size(), 1u);
  ASSERT_EQ(rig.changes.size(), 1u);
  EXPECT_EQ(rig.changes[0], (VaultChanges{.Paths = {"a.md", "b.md"}, .Assets = {"c.png"}}));
}

TEST(Follow, AFailedStepIsReportedAndTheNextSuccessClearsIt) {
  Rig rig;
  rig.watcher->events = {{Kind::Batch, {"a.md"}}, {Kind::Batch, {"a.md"}}};
  // Only the first refresh fails; the second finds the queue empty and gives the answer below.
  rig.refresh->failures = {base::NewError("index busy")};
  rig.refresh->answer = {.Indexed = {"a.md"}};
  rig.Open()->Run(base::Context::Background());
  // Batch one reports "index busy" and no change. Batch two reports "none", which clears the
  // error, and the only change.
  EXPECT_EQ(rig.errors, (std::vector<std::string>{"index busy", "none"}));
  EXPECT_EQ(rig.changes.size(), 1u);
}

TEST(Follow, TheFirstReadRefreshesWhatWasWrittenMeanwhile) {
  Rig rig;
  // Stands for a note written while the first scan is under way, which the scan may have passed
  // already.
  rig.scan->during_scan = [&] { rig.recorder->recorded = {"x.md"}; };
  auto open = rig.Open();
  // The progress callback may be null.
  auto read = open->Read(base::Context::Background(), nullptr);
  EXPECT_FALSE(read.Err);
  EXPECT_FALSE(rig.recorder->recording);
  EXPECT_EQ(rig.refresh->calls, (std::vector<std::vector<std::string>>{{"x.md"}}));

  // The same write, but the scan fails: its error is returned and x.md is not refreshed.
  Rig failing;
  failing.scan->fail = base::NewError("walk failed");
  failing.scan->during_scan = [&] { failing.recorder->recorded = {"x.md"}; };
  auto bad = failing.Open()->Read(base::Context::Background(), nullptr);
  EXPECT_EQ(bad.Err.Message(), "walk failed");
  EXPECT_TRUE(failing.refresh->calls.empty());
}

// Finishes the repairs, noting what the opening had done by then.
class NotedRepairs final : public port::vault::PendingRepairs {
 public:
  explicit NotedRepairs(std::function<std::string()> note) : note_(std::move(note)) {}
  // Takes the note before returning, so it is kept for a failing repair too. The method is const,
  // hence the mutable list.
  base::Error FinishRepairs(const base::Context&, const Vault& vault) const override {
    noted.push_back(vault.Name + ": " + note_());
    return fail;
  }
  mutable std::vector<std::string> noted;
  base::Error fail;

 private:
  std::function<std::string()> note_;
};

TEST(Follow, TheUnfinishedRepairsRunOnceTheFirstReadIsDone) {
  Rig rig;
  rig.scan->during_scan = [&] { rig.recorder->recorded = {"x.md"}; };
  // The counts are read when the repair runs, not when it is made, and so show what came before
  // it.
  auto repairs = std::make_shared<NotedRepairs>([&] {
    return base::Sprintf("%d scans, %d refreshes", rig.scan->scans, static_cast<int>(rig.refresh->calls.size()));
  });
  rig.opener.Repairs = repairs;
  // A failed repair must not fail the read; its error goes to the reports instead.
  repairs->fail = base::NewError("a.md cannot be read");
  auto read = rig.Open()->Read(base::Context::Background(), nullptr);
  EXPECT_FALSE(read.Err);
  // One scan, then the refresh of x.md, and only then the repair.
  EXPECT_EQ(repairs->noted, std::vector<std::string>{"v: 1 scans, 1 refreshes"});
  EXPECT_EQ(rig.errors, std::vector<std::string>{"a.md cannot be read"});

  // A scan that failed leaves the index behind the files: no repair yet.
  Rig failing;
  failing.scan->fail = base::NewError("walk failed");
  // The same repairs object is used again, so a second entry in noted would betray a repair after
  // the failed scan.
  failing.opener.Repairs = repairs;
  EXPECT_TRUE(failing.Open()->Read(base::Context::Background(), nullptr).Err);
  EXPECT_EQ(repairs->noted.size(), 1u);
}

TEST(Follow, RebuildingReachesTheScansOfTheOpening) {
  Rig rig;
  rig.opener.ShouldRebuild = true;
  // Opening alone passes the flag on; neither Run nor Read is needed.
  rig.Open();
  EXPECT_EQ(rig.scan->rebuilt_with, std::vector<bool>{true});
}

TEST(CurrentRefresh, FallsBackWhenNothingIsPublished) {
  auto fallback = std::make_shared<FakeRefresh>();
  auto published = std::make_shared<FakeRefresh>();
  CurrentRefresh current(std::make_unique<const FixedFallback>(fallback));
  EXPECT_EQ(current.Get(), fallback);
  current.Publish(published);
  EXPECT_EQ(current.Get(), published);
  // Asks for the current refresh when it executes rather than keeping one, so the call reaches
  // whatever is published at that moment.
  UpdateIndex update{[&] { return current.Get(); }};
  EXPECT_TRUE(update.Execute(base::Context::Background(), {}, {"a.md"}));
  EXPECT_EQ(published->calls.size(), 1u);
  current.Retire();
  EXPECT_EQ(current.Get(), fallback);
}

// The window's pass runner starts each shown vault through the openings: a
// fresh opener each time, the rebuild it asks for, and the opening's refresh
// current only between its Publish and its Retire.
TEST(VaultOpenings, EachStartOpensAfreshAndPublishesItsRefreshWhileShown) {
  Rig rig;
  auto fallback = std::make_shared<FakeRefresh>();
  auto current = std::make_shared<CurrentRefresh>(std::make_unique<const FixedFallback>(fallback));
  int made = 0;
  VaultOpenings openings(
      [&] {
        // Each call returns a copy of the opener that shares the rig's fakes, so both starts are
        // recorded by the same scan.
        ++made;
        return rig.opener;
      },
      current);
  const base::Context ctx = base::Context::Background();
  auto started = openings.Start(ctx, rig.vault, true, rig.reports);
  auto again = openings.Start(ctx, rig.vault, false, rig.reports);
  EXPECT_EQ(made, 2);
  // The flag given to Start decides for each opening: true for the first, false for the second.
  EXPECT_EQ(rig.scan->rebuilt_with, (std::vector<bool>{true, false}));
  // Starting publishes nothing; the fallback stays current until Publish.
  EXPECT_EQ(current->Get(), fallback);
  started->Publish();
  EXPECT_EQ(current->Get(), rig.refresh);
  started->Retire();
  EXPECT_EQ(current->Get(), fallback);
  EXPECT_FALSE(started->Unwatched());
  EXPECT_EQ(started->ReadNotes(ctx).Value.Indexed, 1);

  // Without a current refresh there is nothing to publish into.
  VaultOpenings unpublished([&] { return rig.opener; }, nullptr);
  auto shown = unpublished.Start(ctx, rig.vault, false, rig.reports);
  // With a null current refresh both calls must do nothing, and in particular not crash.
  shown->Publish();
  shown->Retire();
  rig.watcher->fail = base::NewError("no watches left");
  EXPECT_EQ(unpublished.Start(ctx, rig.vault, false, rig.reports)->Unwatched().Message(), "no watches left");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vault::follow
