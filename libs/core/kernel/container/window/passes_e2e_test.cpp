// The shown vault's four loops over the real parts: vault folders in
// temporary folders, the real index with its change feed, the indexing
// worker and the vault watch. The change-feed loop's quiet time runs on a
// fake clock; the plugins' side is a recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/container/window/session.h"
#include "core/kernel/container/window/testing/session_rig.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"
#include "platform/watch/testing/fake_source.h"

namespace quorl::core::kernel::container::window {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using domain::logs::Entry;
using shared::note::domain::FileType;
using shared::note::domain::Vault;
using usecase::windowsession::testing::FakeModel;
using usecase::windowsession::testing::RecordingTriggers;
using namespace std::chrono_literals;

const base::Context kBackground = base::Context::Background();

// The note type stays empty for files that are no notes: T("application/pdf") against
// T("text/markdown", "note").
FileType T(std::string content, std::string note = "") {
  return FileType{.Content = shared::note::domain::ContentType(content), .Note = shared::note::domain::NoteType(note)};
}

// What the plugins were told, and what the host log got.
class Recorder final : public port::plugin::PluginFileChanges {
 public:
  // Hands out a plain pointer to this recorder, so the recorder must outlive whatever emits into
  // it.
  port::plugin::PluginFileChanges* Emit() { return this; }
  void EmitFilesChanged(std::string_view vault_id, const std::vector<FileType>& types) override {
    std::lock_guard lock(mu_);
    vaults_.emplace_back(vault_id);
    emitted_.push_back(types);
  }
  // The log's callback captures this recorder and takes the same lock as the emitter, so log
  // entries and announcements may arrive while the test reads.
  std::shared_ptr<const port::plugincalls::LogWriter> Record() {
    return std::make_shared<windowsession::testing::FakeLog>([this](Entry entry) -> base::Result<void> {
      std::lock_guard lock(mu_);
      entries_.push_back(std::move(entry));
      return base::Ok();
    });
  }
  // Returns a copy made under the lock, so a test can compare it while more announcements arrive.
  std::vector<std::vector<FileType>> Emitted() const {
    std::lock_guard lock(mu_);
    return emitted_;
  }
  // Drops the log entries along with the announcements, so a Count made afterwards sees only later
  // messages.
  void Clear() {
    std::lock_guard lock(mu_);
    emitted_.clear();
    entries_.clear();
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Entry& e : entries_) out.push_back(e.Message);
    return out;
  }
  // Must not hold the lock itself: Messages takes it, and the mutex is not recursive. The whole
  // message text has to match.
  int Count(const std::string& message) const {
    auto m = Messages();
    return static_cast<int>(std::count(m.begin(), m.end(), message));
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> vaults_;
  std::vector<std::vector<FileType>> emitted_;
  std::vector<Entry> entries_;
};

class PassesEndToEnd : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on an index that failed
  // to open.
  void SetUp() override { ASSERT_TRUE(index_); }

  // The recorder's emitter, its log and the fake clock replace whatever the caller set in those
  // three options; triggers, model and watch source pass through. Call it before StartReady, which
  // uses the rig.
  void Build(testing::SessionRigOptions options = {}) {
    options.emit = recorder_.Emit();
    options.feed_clock = clock_;
    options.record = recorder_.Record();
    rig_ = std::make_unique<testing::SessionRig>(index_.shared(), std::move(options));
  }
  Vault Folder(const std::string& name, int notes) {
    return testing::MakeVaultFolder(tree_.Path(name).string(), "01HZX00000000000000000000A", name, notes);
  }
  // Makes the parent folders first, because an ofstream creates none. The temporary stream closes
  // at the end of the statement, so the text is written out on return; an existing file is
  // replaced, not appended to.
  void Write(const Vault& vault, const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(vault.Path) / fs::path(path).parent_path());
    std::ofstream(fs::path(vault.Path) / path) << text;
  }
  // A failed read marks the test as failed and yields a default head, since a function that
  // returns a value cannot use ASSERT_TRUE.
  domain::filechange::Head Head(const Vault& vault) {
    auto head = index_.db().FileChanges().GetHead(kBackground, vault.ID);
    EXPECT_TRUE(head);
    return head ? *head : domain::filechange::Head{};
  }
  // The paths the feed recorded after seq.
  std::vector<std::string> ChangedAfter(const Vault& vault, int64_t seq) {
    // The head read now is the upper bound, so a change recorded later shows up only in the next
    // call. A failed read gives an empty list, which lets a polling caller try again.
    auto files = index_.db().FileChanges().ListChangedFiles(kBackground, vault.ID, seq, Head(vault).Cursor.Seq);
    std::vector<std::string> paths;
    if (files) {
      for (const auto& f : *files) paths.push_back(f.Path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Lets the feed loop pass every quiet time it waits in, until it waits
  // for news with nothing pending. A loop that arms its timer late ends this
  // early, so it only lets later, unwanted announcements show.
  void Settle() {
    while (Eventually([&] { return clock_->PendingTimers() > 0; }, 300ms)) clock_->Advance(windowsession::kFeedQuiet);
  }
  // Lets the feed loop pass its quiet times until the announcements are
  // want, then settles and checks that nothing more came. On a loaded
  // machine the loop may arm its next timer at any time, so the wait is for
  // the announcements themselves.
  void SettleTo(const std::vector<std::vector<FileType>>& want) {
    // Compares before it advances the clock, so time stops moving once want is reached. Otherwise
    // a poll that finds a timer advances one quiet time and leaves the result to a later poll. An
    // announcement too many never equals want, so the wait then runs to its limit.
    EXPECT_TRUE(Eventually([&] {
      if (recorder_.Emitted() == want) return true;
      if (clock_->PendingTimers() > 0) clock_->Advance(windowsession::kFeedQuiet);
      return false;
    }, 30s)) << ::testing::PrintToString(recorder_.Emitted());
    Settle();
    EXPECT_EQ(recorder_.Emitted(), want);
  }
  void StartReady(const Vault& vault) {
    rig_->w.start->Execute(kBackground, vault);
    ASSERT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); }));
  }

  base::testing::TempTree tree_;
  adapter::index::testing::TempIndex index_;
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  Recorder recorder_;
  // Declared last and so destroyed first, while the recorder, clock, index and folders it works
  // with still exist.
  std::unique_ptr<testing::SessionRig> rig_;
};

TEST_F(PassesEndToEnd, TenWritesWithinTheQuietTimeGiveOneFilesChanged) {
  Build();
  const Vault a = Folder("alpha", 2);
  StartReady(a);
  // Both notes must be in the feed before the clock moves, or the first announcement could cover
  // only one of them.
  ASSERT_TRUE(Eventually([&] { return ChangedAfter(a, 0).size() == 2; }));
  {
    SCOPED_TRACE("the first scan is announced once");
    // Two plain notes give one entry, because an announcement lists distinct types and not files.
    ASSERT_NO_FATAL_FAILURE(SettleTo({{T("text/markdown", "note")}}));
  }
  recorder_.Clear();

  // Marks where the first scan ended, so that its two notes stay out of the list compared below.
  const int64_t before = Head(a).Cursor.Seq;
  Write(a, "new/n0.md", "# Zero\n");
  // The fake clock stands still from here until SettleTo, so the nine writes that follow fall into
  // the quiet time the first one began.
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; })) << "the loop waits out the quiet time";
  std::vector<std::string> want = {"new/n0.md"};
  for (int i = 1; i < 9; ++i) {
    Write(a, "new/n" + std::to_string(i) + ".md", "---\ntype: task\n---\n# Task\n");
    want.push_back("new/n" + std::to_string(i) + ".md");
  }
  Write(a, "new/scan.pdf", "%PDF-1.4\n");
  want.push_back("new/scan.pdf");
  std::sort(want.begin(), want.end());
  // All ten paths, n0 to n8 and the PDF, have to be recorded before time moves on; otherwise they
  // could be split over two announcements.
  ASSERT_TRUE(Eventually([&] { return ChangedAfter(a, before) == want; }));
  // Ten files make three types: the PDF, n0 without frontmatter as a plain note, and n1 to n8 as
  // tasks.
  SettleTo({{T("application/pdf"), T("text/markdown", "note"), T("text/markdown", "task")}});
}

TEST_F(PassesEndToEnd, APluginChangeAndANewFeedAnnounceTheWholeFeedAgain) {
  Build();
  const Vault a = Folder("alpha", 1);
  // Written before the vault starts, so the first scan finds it beside the folder's one note.
  Write(a, "book.pdf", "%PDF-1.4\n");
  StartReady(a);
  ASSERT_TRUE(Eventually([&] { return ChangedAfter(a, 0).size() == 2; }));
  const std::vector<std::vector<FileType>> whole = {{T("application/pdf"), T("text/markdown", "note")}};
  ASSERT_NO_FATAL_FAILURE(SettleTo(whole));  // the first scan
  recorder_.Clear();

  // No file changes here, so an announcement equal to the first one shows that the feed was read
  // from its start.
  rig_->plugins.Signal();
  ASSERT_NO_FATAL_FAILURE(SettleTo(whole));
  recorder_.Clear();

  // A rebuilt index gives the vault a feed of another identity: the next
  // send reads it from its start, not from the number sent last.
  index_.Exec("UPDATE change_feeds SET feed_id = 'rebuilt'");
  // The write gives the loop news to act on. The new file is only a note, so the PDF type in the
  // expected announcement can come only from reading the older entries again.
  Write(a, "late.md", "# Late\n");
  SettleTo(whole);
}

TEST_F(PassesEndToEnd, AnEmptyFeedIsNeverAnnounced) {
  Build();
  const Vault a = Folder("alpha", 0);
  StartReady(a);
  EXPECT_EQ(Head(a).Cursor.Seq, 0);
  // A plugin change repeats the whole feed in the test above; with the feed still at 0 there is
  // nothing to repeat.
  rig_->plugins.Signal();
  Settle();
  EXPECT_TRUE(recorder_.Emitted().empty());
}

TEST_F(PassesEndToEnd, ChangeReportsBeforeTheTriggerLoopWakesGiveOnePassOverTheirUnion) {
  auto triggers = std::make_shared<RecordingTriggers>();
  // Keeps the first pass from finishing until Release, so the reports below pile up behind it.
  triggers->Hold();
  Build({.triggers = std::make_shared<windowsession::testing::FakeTriggerOpening>(triggers)});
  const Vault a = Folder("alpha", 1);
  // Subscribed before the vault starts, so no report of the writes below can be missed.
  auto changes = rig_->notices.SubscribeChanges();
  StartReady(a);
  ASSERT_TRUE(Eventually([&] { return triggers->Passes().size() == 1; }));

  // Two reports with one path in common while the first pass still runs.
  auto reported = [&](std::vector<std::string> want) {
    // The wanted paths may be spread over several reports, so each report strikes out its own
    // until none is left. Next failing or returning nothing ends the wait with false.
    while (!want.empty()) {
      auto next = changes.Next(kBackground);
      if (!next || !*next) return false;
      for (const auto& p : (*next)->Paths) std::erase(want, p);
    }
    return true;
  };
  Write(a, "b.md", "# B\n");
  Write(a, "a.md", "# A\n");
  // Waiting here keeps the two writes of b.md in separate reports; written back to back they could
  // arrive as one.
  ASSERT_TRUE(reported({"a.md", "b.md"}));
  Write(a, "b.md", "# B again\n");
  Write(a, "c.pdf", "%PDF-1.4\n");
  ASSERT_TRUE(reported({"b.md", "c.pdf"}));
  triggers->Release();
  ASSERT_TRUE(Eventually([&] { return triggers->Passes().size() >= 2; }));
  // Entry 0 is the held pass. The reports {a.md, b.md} and {b.md, c.pdf} merge into one pass that
  // names b.md once.
  EXPECT_EQ(triggers->Passes()[1], "files a.md b.md c.pdf");

  // A plugin change runs every trigger over the whole vault again.
  rig_->plugins.Signal();
  EXPECT_TRUE(Eventually([&] { return triggers->Passes().back() == "all"; }));
}

TEST_F(PassesEndToEnd, ANoteWhoseFrontmatterChangedReachesTheFrontmatterPass) {
  auto triggers = std::make_shared<RecordingTriggers>();
  Build({.triggers = std::make_shared<windowsession::testing::FakeTriggerOpening>(triggers)});
  const Vault a = Folder("alpha", 1);
  Write(a, "task.md", "---\ntype: task\n---\n# Task\n");
  StartReady(a);
  ASSERT_TRUE(Eventually([&] { return !triggers->Passes().empty(); }));
  EXPECT_EQ(triggers->Passes()[0], "all");

  // Only the status line is new; the type and the body stay as they were.
  Write(a, "task.md", "---\ntype: task\nstatus: done\n---\n# Task\n");
  // The two passes are awaited separately, so the test demands no order between them.
  EXPECT_TRUE(Eventually([&] { return triggers->Has("frontmatter task.md"); }));
  EXPECT_TRUE(Eventually([&] { return triggers->Has("files task.md"); }));
}

TEST_F(PassesEndToEnd, AVaultThatCannotBeWatchedStillIndexesAndStopsWithoutNews) {
  auto source = std::make_shared<platform::watch::testing::FakeSource>();
  // Set before the vault starts, since that is when its watch is placed.
  source->FailNext(true);
  Build({.watch_source = source});
  const Vault a = Folder("alpha", 3);
  StartReady(a);
  EXPECT_EQ(GetVaultState(*rig_->runtime).WatchError, rig_->runtime->GetWatchError());
  EXPECT_NE(rig_->runtime->GetWatchError(), "");
  auto lines = rig_->Lines();
  // Only the start of the line is compared, as the rest is the watch's own error text.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("not watching alpha: "); }));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "alpha: 3 notes\n"), lines.end());
  EXPECT_EQ(recorder_.Count("Vault watch unavailable"), 1);
  EXPECT_EQ(recorder_.Count("Vault notes scanned"), 1);

  rig_->w.session->StopVault();
  // No watch ever ran, so closing the vault must not report one as stopped.
  EXPECT_EQ(recorder_.Count("Vault watch stopped"), 0);
  EXPECT_EQ(recorder_.Messages().back(), "Vault closed");
}

TEST_F(PassesEndToEnd, StoppingAWatchedVaultIsNoLostWatch) {
  Build();
  const Vault a = Folder("alpha", 1);
  StartReady(a);
  EXPECT_EQ(rig_->runtime->GetWatchError(), "");
  rig_->w.session->StopVault();
  // A stop that was asked for must leave the watch error empty, unlike a watch that ends by
  // itself.
  EXPECT_EQ(rig_->runtime->GetWatchError(), "");
  const std::vector<std::string> messages = recorder_.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Vault watch stopped"), 0);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Vault opened"), 1);
  EXPECT_EQ(messages.back(), "Vault closed");
  // Polled, because the hub may let go of the watch after StopVault has returned.
  EXPECT_TRUE(Eventually([&] { return rig_->hub->PlacedWatches().empty(); }));
}

TEST_F(PassesEndToEnd, OnlyAChangedModelRestartsTheVaultsWork) {
  auto model = std::make_shared<FakeModel>();
  Build({.model = model});
  const Vault a = Folder("alpha", 2);
  StartReady(a);

  model->Change(false);
  // The new description reaches the runtime even though the model counts as unchanged; the vault
  // stays open and ready.
  EXPECT_EQ(rig_->runtime->GetModel(), (std::pair<std::string, std::string>{"mini@384", "r2"}));
  EXPECT_EQ(recorder_.Count("Vault closed"), 0);
  EXPECT_TRUE(rig_->runtime->IsReady());

  model->Change(true);
  EXPECT_EQ(recorder_.Count("Vault closed"), 1);
  // One opening from StartReady and one from the restart.
  EXPECT_EQ(recorder_.Count("Vault opened"), 2);
  EXPECT_EQ(rig_->runtime->GetCurrentVault(), a);
  EXPECT_TRUE(Eventually([&] { return rig_->runtime->IsReady(); })) << "the restarted vault is scanned again";
}

}  // namespace
}  // namespace quorl::core::kernel::container::window
