/*
 * Drives the change-feed loop and the trigger loop on a thread of their own, and checks the
 * merging of requests and the listing of file types directly. For the feed loop, FakeFeed stands
 * in for the feed, both watches, the content types and the plugins, while a fake clock decides
 * when waits end: a test writes, waits until the loop has a timer pending, moves the clock and
 * then waits for the result. For the trigger loop, a recording runner keeps the history of passes
 * and can hold one open while requests gather. Both fixtures cancel and join the loop before
 * checking that no watch remains.
 */
#include "core/kernel/usecase/windowsession/feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/usecase/windowsession/testing/fakes.h"

namespace quorl::core::kernel::usecase::windowsession {
namespace {

using base::testing::Eventually;
using base::testing::FakeClock;
using domain::filechange::Cursor;
using domain::filechange::File;
using domain::filechange::Head;
using namespace std::chrono_literals;

// The note type stays empty for files that are not notes; the content type is not stored but
// worked out from the path when a pass lists the files.
File F(std::string path, std::string note = "") {
  return File{.Path = std::move(path), .NoteType = shared::note::domain::NoteType(note)};
}
// One expected pair of an emission, in the form ListFileTypes gives.
FileType T(std::string content, std::string note = "") {
  return FileType{.Content = shared::note::domain::ContentType(content), .Note = shared::note::domain::NoteType(note)};
}

const Vault kVault{VaultID("01HZX00000000000000000000A"), "alpha", "/vaults/alpha"};

// A feed in memory: files recorded under growing numbers, watchers told
// after each write, and every emission kept.
class FakeFeed final : public port::window::VaultFeed,
                       public port::plugin::PluginChangeWatch,
                       public port::search::ContentTypes,
                       public port::plugin::PluginFileChanges {
 public:
  // Records files and tells the watchers, as a committed index write does.
  void Write(std::vector<File> files) {
    {
      std::lock_guard lock(mu_);
      // Numbers start at 1, so a cursor at 0 stands before every entry. An empty list leaves the
      // number where it is.
      for (File& f : files) entries_[++seq_] = std::move(f);
    }
    // Told after the entries are in and the lock is released, so a pass woken by this finds them.
    // An empty write is told too, which gives tests a wake without news.
    writes_.Publish(0);
  }
  // Numbering starts again under another feed id. Nothing is published, so the loop hears of it
  // only through a later write.
  void Rebuild(std::string feed_id) {
    std::lock_guard lock(mu_);
    feed_id_ = std::move(feed_id);
    entries_.clear();
    seq_ = 0;
  }
  // Sets how many of the next head reads fail, replacing what was left of an earlier count.
  void FailReads(int times) { fail_reads_ = times; }

  void PluginsChanged() { plugins_.Publish(0); }

  base::Listening WatchWrites(const VaultID& vault, std::function<void()> fn) const override {
    EXPECT_EQ(vault, kVault.ID);
    // Subscribed under the background context, so cancelling the test's context does not end this
    // subscription directly; TearDown's count shows whether the loop let go of it.
    return base::Listen<int>(writes_.Subscribe(base::Context::Background()), [fn = std::move(fn)](int) { fn(); });
  }
  base::Listening WatchPluginChanges(std::function<void()> fn) override {
    return base::Listen<int>(plugins_.Subscribe(base::Context::Background()), [fn = std::move(fn)](int) { fn(); });
  }
  base::Result<Head> ReadHead(const base::Context&, const VaultID&) const override {
    // Counted before the failure check, so failed reads count too. Tests use the number to tell
    // that a pass has run even when it emitted nothing.
    ++head_reads;
    if (fail_reads_ > 0) {
      --fail_reads_;
      return base::Fail(base::NewError("read the change feed: disk I/O error"));
    }
    std::lock_guard lock(mu_);
    // A feed without entries has an empty id as well as number 0, also right after Rebuild.
    return Head{.Cursor = Cursor{.FeedID = seq_ == 0 ? "" : feed_id_, .Seq = seq_}};
  }
  base::Result<std::vector<File>> ListFiles(const base::Context&, const VaultID&, int64_t from,
                                            int64_t to) const override {
    std::lock_guard lock(mu_);
    lists.push_back({from, to});
    std::vector<File> files;
    // The range leaves out from and includes to: from 0 to 2 gives entries 1 and 2, and from 2 to
    // 2 gives none. A cursor already sent can thus be passed as from without repeating its file.
    for (auto it = entries_.upper_bound(from); it != entries_.end() && it->first <= to; ++it) {
      files.push_back(it->second);
    }
    return files;
  }
  std::string GetContentType(std::string_view path) const override {
    if (path.ends_with(".md")) return "text/markdown";
    if (path.ends_with(".pdf")) return "application/pdf";
    return "application/octet-stream";
  }
  void EmitFilesChanged(std::string_view vault_id, const std::vector<FileType>& types) override {
    EXPECT_EQ(vault_id, kVault.ID.str());
    std::lock_guard lock(mu_);
    emitted_.push_back(types);
  }

  // The feed's parts, lent: the fake outlives every loop of a test.
  FeedEvents Events(std::shared_ptr<base::Clock> clock) {
    FeedEvents e;
    // An aliasing pointer built on an empty owner: it is not null, so it passes for a present
    // part, but it owns nothing and never deletes the fake.
    e.Feed = std::shared_ptr<const port::window::VaultFeed>(std::shared_ptr<void>(), this);
    e.WatchPlugins = this;
    e.Types = std::shared_ptr<const port::search::ContentTypes>(std::shared_ptr<void>(), this);
    e.Emit = this;
    e.Clock = std::move(clock);
    return e;
  }

  std::vector<std::vector<FileType>> Emitted() const {
    std::lock_guard lock(mu_);
    return emitted_;
  }
  // Counts both topics, so 2 means that the write watch and the plugin watch are both in place.
  size_t Watchers() const {
    std::lock_guard lock(mu_);
    return writes_.Subscribers() + plugins_.Subscribers();
  }

  mutable std::vector<std::pair<int64_t, int64_t>> lists;  // guarded by mu_
  mutable std::atomic<int> head_reads{0};

 private:
  mutable std::mutex mu_;
  std::string feed_id_ = "feed-1";
  int64_t seq_ = 0;
  std::map<int64_t, File> entries_;
  base::Topic<int> writes_{{.capacity = 1024}};
  base::Topic<int> plugins_{{.capacity = 1024}};
  std::vector<std::vector<FileType>> emitted_;
  mutable std::atomic<int> fail_reads_{0};
};

class FeedLoopTest : public ::testing::Test {
 protected:
  void Run() {
    // Start runs on the test's thread and places the write watch, so a write made right after this
    // helper returns is not missed.
    std::shared_ptr<VaultLoop> loop = feed_.Events(clock_).Start(ctx_, kVault);
    ASSERT_TRUE(loop);
    // The task holds its own reference to the loop, which therefore lives until Run has returned.
    done_ = std::async(std::launch::async, [this, loop] { loop->Run(ctx_); });
  }
  void TearDown() override {
    // The order matters: Run ends when the context does, so joining before the cancel would block
    // forever. The watches are counted after the join, when the loop has had its chance to drop
    // them.
    cancel_();
    if (done_.valid()) done_.get();
    EXPECT_EQ(feed_.Watchers(), 0u) << "the loop left a watch behind";
  }
  // Lets the quiet time pass once the loop waits in it.
  void PassQuiet() {
    // Moving the clock before the loop has set its timer would be lost on it: the timer would then
    // count from the later time and nothing would fire it.
    ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
    // The full quiet time also covers the shorter settle time, so this helper ends either wait.
    clock_->Advance(kFeedQuiet);
  }
  // The loop waits for news, with nothing pending.
  bool Idle() { return clock_->PendingTimers() == 0; }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  FakeFeed feed_;
  // Declared before the two members copied from it, since members are initialized in order of
  // declaration.
  std::pair<base::Context, base::CancelFunc> pair_ = base::WithCancel(base::Context::Background());
  base::Context ctx_ = pair_.first;
  base::CancelFunc cancel_ = pair_.second;
  // Declared last and so destroyed first: the future of std::async waits for its task, while the
  // feed and clock that task uses still exist.
  std::future<void> done_;
};

const std::vector<FileType> kNoteType = {T("text/markdown", "note")};

TEST_F(FeedLoopTest, WritesWithinTheQuietTimeGiveOneEmission) {
  Run();
  feed_.Write({F("n0.md", "note")});
  // The pending timer shows that the first write's wake was taken. The nine writes that follow
  // fall into the wait and leave a wake for a second pass.
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  for (int i = 1; i < 10; ++i) feed_.Write({F("n" + std::to_string(i) + ".md", "note")});
  clock_->Advance(kFeedQuiet);
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 1; }));
  // Ten notes share one content type and note type, so they make a single pair.
  EXPECT_EQ(feed_.Emitted()[0], kNoteType);
  // The writes during the quiet cause one more pass, which finds the head
  // where it was sent and emits nothing.
  PassQuiet();
  // One head read at the start and one for each of the two passes make three. Idle alone would not
  // do, as no timer is pending between the clock's move and the pass itself.
  ASSERT_TRUE(Eventually([&] { return feed_.head_reads >= 3 && Idle(); }));
  EXPECT_EQ(feed_.Emitted().size(), 1u);

  // The next write lists only what came after the last send.
  feed_.Write({F("b.pdf")});
  PassQuiet();
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 2; }));
  // The ten notes lie at or before the cursor sent, so their type does not come again.
  EXPECT_EQ(feed_.Emitted()[1], (std::vector<FileType>{T("application/pdf")}));
}

TEST_F(FeedLoopTest, AWriteAfterAQuietSpellWaitsOnlyForItsBurstToSettle) {
  Run();
  feed_.Write({F("a.pdf")});
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  // The first write has no emission before it, so 5 ms are enough.
  clock_->Advance(kFeedSettle);
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 1; }));
  EXPECT_EQ(feed_.Emitted()[0], (std::vector<FileType>{T("application/pdf")}));

  // Right after a pass, a write waits for the rest of the quiet time.
  feed_.Write({F("b.md", "note")});
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  // With the first write at 0 ms, the emission came at 5 ms and its quiet time ends at 505 ms. The
  // clock now reaches 10 ms, where a mere settle wait would be over, yet the timer must still be
  // pending.
  clock_->Advance(kFeedSettle);
  EXPECT_EQ(clock_->PendingTimers(), 1u);
  EXPECT_EQ(feed_.Emitted().size(), 1u);
  // The remaining 495 ms bring the clock to exactly 505 ms.
  clock_->Advance(kFeedQuiet - kFeedSettle);
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 2; }));
  EXPECT_EQ(feed_.Emitted()[1], kNoteType);

  // After a quiet spell, only the settle time again.
  ASSERT_TRUE(Eventually([&] { return Idle(); }));
  // At 1005 ms the quiet time after the second emission is over, so the next write needs the
  // settle time alone.
  clock_->Advance(kFeedQuiet);
  feed_.Write({F("c.pdf")});
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  clock_->Advance(kFeedSettle);
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 3; }));
}

// A pass that finds nothing new tells the plugins nothing, so it does not
// hold back the next write: a file dropped then waits only for its burst.
TEST_F(FeedLoopTest, APassThatEmitsNothingDoesNotDelayTheNextWrite) {
  Run();
  feed_.Write({F("a.pdf")});
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  feed_.Write({F("b.md", "note")});  // within the settle time: one more wake
  clock_->Advance(kFeedSettle);
  // The pass reads the head after the wait, so this one emission covers both files although the
  // second write left a wake of its own.
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 1; }));
  // The second wake's pass finds both writes sent.
  PassQuiet();
  ASSERT_TRUE(Eventually([&] { return feed_.head_reads >= 3 && Idle(); }));
  ASSERT_EQ(feed_.Emitted().size(), 1u);

  // A quiet time after the emission, though soon after the empty pass.
  clock_->Advance(kFeedSettle);
  // The emission was at 5 ms, the empty pass at 505 ms, and it is now 510 ms. Counted from the
  // emission the quiet time is over; counted from the empty pass it would last until 1005 ms.
  feed_.Write({F("c.pdf")});
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  clock_->Advance(kFeedSettle);
  // Also ends when a timer is still pending, so a wrong wait shows up as the message below instead
  // of a timeout.
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 2 || clock_->PendingTimers() == 1; }));
  EXPECT_EQ(feed_.Emitted().size(), 2u) << "the write waited for a quiet time after a pass that emitted nothing";
}

TEST_F(FeedLoopTest, APluginChangeEmitsTheWholeFeedAgain) {
  feed_.Write({F("a.md", "note"), F("b.pdf")});
  Run();  // starts at the head: nothing new yet
  // The plugin watch may be placed only once the loop runs, and a change published before that
  // would reach nobody.
  ASSERT_TRUE(Eventually([&] { return feed_.Watchers() == 2; }));
  feed_.PluginsChanged();
  PassQuiet();
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 1; }));
  EXPECT_EQ(feed_.Emitted()[0],
            (std::vector<FileType>{T("application/pdf"), T("text/markdown", "note")}));
  // Listed from 0, although the loop started with its cursor at 2: a plugin change sets aside what
  // was sent before.
  EXPECT_EQ(feed_.lists.back(), (std::pair<int64_t, int64_t>{0, 2}));
}

TEST_F(FeedLoopTest, AnEmptyFeedNeverEmits) {
  Run();
  ASSERT_TRUE(Eventually([&] { return feed_.Watchers() == 2; }));
  feed_.PluginsChanged();
  PassQuiet();
  ASSERT_TRUE(Eventually([&] { return feed_.head_reads >= 2 && Idle(); }));
  feed_.Write({});  // a write that recorded nothing
  PassQuiet();
  ASSERT_TRUE(Eventually([&] { return feed_.head_reads >= 3 && Idle(); }));
  EXPECT_TRUE(feed_.Emitted().empty());
  // The head at number 0 settles the matter: even the request for the whole feed does not get as
  // far as listing files.
  EXPECT_TRUE(feed_.lists.empty());
}

TEST_F(FeedLoopTest, ANewFeedIsListedFromItsStart) {
  feed_.Write({F("a.md", "note"), F("b.md", "note")});
  Run();
  feed_.Rebuild("feed-2");
  feed_.Write({F("a.md", "note"), F("c.md", "task"),
               F("d.md", "task")});
  PassQuiet();
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 1; }));
  // The old cursor stood at 2 in feed-1. Carried over to feed-2 it would list entry 3 alone, d.md,
  // and the note type of a.md would be lost; the changed id makes the listing start at 0.
  EXPECT_EQ(feed_.lists.back(), (std::pair<int64_t, int64_t>{0, 3}));
  EXPECT_EQ(feed_.Emitted()[0], (std::vector<FileType>{T("text/markdown", "note"),
                                                       T("text/markdown", "task")}));
}

TEST_F(FeedLoopTest, AFailedSendIsTriedOnceMoreByItself) {
  Run();
  // Set after the loop was prepared, so that the failure meets the pass and not the head read at
  // the start.
  feed_.FailReads(1);
  feed_.Write({F("a.md", "note")});
  PassQuiet();  // fails
  PassQuiet();  // the loop's own retry
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 1; }));

  // Two failures in a row: one retry, then the loop waits for news.
  feed_.FailReads(2);
  feed_.Write({F("b.md", "task")});
  PassQuiet();
  PassQuiet();
  // Reads so far: one at the start, a failure and its retry for the first write, then two failures
  // for the second. No timer after the fifth means no further retry is planned.
  ASSERT_TRUE(Eventually([&] { return feed_.head_reads >= 5 && Idle(); }));
  EXPECT_EQ(feed_.Emitted().size(), 1u);
  // Records nothing but wakes the loop. The cursor did not move on failure, so b.md is still found
  // as unsent, while a.md is not repeated.
  feed_.Write({});
  PassQuiet();
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 2; }));
  EXPECT_EQ(feed_.Emitted()[1], (std::vector<FileType>{T("text/markdown", "task")}));
}

TEST_F(FeedLoopTest, AFailedFullSendStaysFull) {
  feed_.Write({F("a.md", "note")});
  Run();
  ASSERT_TRUE(Eventually([&] { return feed_.Watchers() == 2; }));
  feed_.FailReads(2);
  feed_.PluginsChanged();
  PassQuiet();
  PassQuiet();
  // The start's read plus the failed pass and its failed retry make three.
  ASSERT_TRUE(Eventually([&] { return feed_.head_reads >= 3 && Idle(); }));
  EXPECT_TRUE(feed_.Emitted().empty());
  feed_.Write({});  // nothing new, but the plugins still wait for the whole feed
  PassQuiet();
  ASSERT_TRUE(Eventually([&] { return feed_.Emitted().size() == 1; }));
  // The cursor already stood at a.md when the loop started, so a pass over news alone would emit
  // nothing; the emission shows that the request for the whole feed survived both failures.
  EXPECT_EQ(feed_.Emitted()[0], kNoteType);
}

TEST(FeedEventsTest, MissingPartsGiveNoLoop) {
  FakeFeed feed;
  const base::Context ctx = base::Context::Background();
  for (int missing = 0; missing < 3; ++missing) {
    // The null clock is allowed and is not what stops the loop; neither the clock nor the plugin
    // watch is among the required parts.
    FeedEvents e = feed.Events(nullptr);
    switch (missing) {
      case 0: e.Feed = nullptr; break;
      case 1: e.Types = nullptr; break;
      case 2: e.Emit = nullptr; break;
    }
    EXPECT_FALSE(e.Start(ctx, kVault)) << missing;
  }
  // A refused start must not leave a write watch behind.
  EXPECT_EQ(feed.Watchers(), 0u);
}

TEST(ListFileTypesTest, SortsByContentThenNoteAndDropsRepeats) {
  auto type = [](std::string_view path) -> std::string {
    return path.ends_with(".md") ? "text/markdown" : path.ends_with(".png") ? "image/png" : "application/pdf";
  };
  const std::vector<File> files = {F("a.md", "task"), F("b.png"),
                                   F("c.md", "note"), F("d.md", "task"),
                                   F("e.pdf"),                    F("f.png")};
  // Six files give four pairs: the two images fall together, as do a.md and d.md. Content types
  // order first, and the note type decides between equal ones, so note comes before task.
  EXPECT_EQ(ListFileTypes(files, type), (std::vector<FileType>{T("application/pdf"),
                                                               T("image/png"),
                                                               T("text/markdown", "note"),
                                                               T("text/markdown", "task")}));
  EXPECT_TRUE(ListFileTypes({}, type).empty());
}

// ---- Trigger loop ----

class TriggerLoopTest : public ::testing::Test {
 protected:
  void Run() {
    // The source goes when this helper returns; the loop lives on with the shared parts it took
    // from it.
    TriggerSource source{
        .Open = std::make_shared<testing::FakeTriggerOpening>(runner_),
        .Watch = plugins_.get(),
        .WatchFrontmatter = frontmatter_,
    };
    std::shared_ptr<VaultLoop> loop = source.Start(ctx_, passes_, [this](const base::Error& err) {
      // The callback runs on the loop's thread while a test may be reading the failures.
      std::lock_guard lock(mu_);
      failures_.push_back(err.Message());
    }, kVault);
    ASSERT_TRUE(loop);
    done_ = std::async(std::launch::async, [this, loop] { loop->Run(ctx_); });
  }
  void Stop() {
    cancel_();
    // A test may call Stop itself before TearDown does; get leaves the future invalid, so the
    // second call skips the join. The lock is taken after the join, because the failure callback
    // needs it and the loop could not end while it was held here.
    if (done_.valid()) done_.get();
    std::lock_guard lock(mu_);
    EXPECT_EQ(plugins_->Subscribers(), 0u) << "the plugin watch outlived the loop";
    EXPECT_EQ(frontmatter_->Subscribers(), 0u) << "the frontmatter watch outlived the loop";
  }
  void TearDown() override { Stop(); }

  // The loop places its watches in its own time, so tests wait for this before publishing a
  // change.
  bool Watching() {
    std::lock_guard lock(mu_);
    return plugins_->Subscribers() > 0 && frontmatter_->Subscribers() > 0;
  }
  void PluginsChanged() {
    std::lock_guard lock(mu_);
    plugins_->Publish();
  }
  void FrontmatterChanged(std::vector<std::string> paths) {
    std::lock_guard lock(mu_);
    frontmatter_->Publish(paths);
  }
  std::vector<std::string> Failures() {
    std::lock_guard lock(mu_);
    return failures_;
  }
  // Compares the whole history, so each expected list repeats the passes before it.
  bool PassesAre(const std::vector<std::string>& want) {
    return Eventually([&] { return runner_->Passes() == want; });
  }

  std::shared_ptr<testing::RecordingTriggers> runner_ = std::make_shared<testing::RecordingTriggers>();
  std::shared_ptr<TriggerPasses> passes_ = std::make_shared<TriggerPasses>();
  std::pair<base::Context, base::CancelFunc> pair_ = base::WithCancel(base::Context::Background());
  base::Context ctx_ = pair_.first;
  base::CancelFunc cancel_ = pair_.second;
  // Must be joined by Stop: the mutex and the failures declared below are destroyed before this
  // future, and the loop's callback uses both.
  std::future<void> done_;
  std::mutex mu_;
  std::shared_ptr<testing::FakePluginChanges> plugins_ = std::make_shared<testing::FakePluginChanges>();
  std::shared_ptr<testing::FakeFrontmatter> frontmatter_ = std::make_shared<testing::FakeFrontmatter>();
  std::vector<std::string> failures_;
};

TEST_F(TriggerLoopTest, RequestsBeforeTheLoopWakesMakeOnePassOverTheirSortedUnion) {
  runner_->Hold();
  Run();
  // The held pass has already taken the first request for everything. Paths asked for earlier than
  // that would be absorbed by it and make no pass of their own.
  ASSERT_TRUE(Eventually([&] { return runner_->Waiting(); }));
  passes_->Request({"b.md", "a.md"});
  passes_->Request({"c.pdf", "a.md"});
  passes_->Request({});
  runner_->Release();
  EXPECT_TRUE(PassesAre({"all", "files a.md b.md c.pdf"}));

  // Everything absorbs the paths asked before it.
  runner_->Hold();
  passes_->Request({"d.md"});
  // d.md is now taken by the held pass and so keeps its own entry in the history; e.md still waits
  // and is absorbed by the request for everything.
  ASSERT_TRUE(Eventually([&] { return runner_->Waiting(); }));
  passes_->Request({"e.md"});
  passes_->RequestAll();
  runner_->Release();
  EXPECT_TRUE(PassesAre({"all", "files a.md b.md c.pdf", "files d.md", "all"}));
}

TEST_F(TriggerLoopTest, APluginChangeRunsEveryTriggerAgain) {
  Run();
  ASSERT_TRUE(PassesAre({"all"}));
  ASSERT_TRUE(Eventually([&] { return Watching(); }));
  PluginsChanged();
  EXPECT_TRUE(PassesAre({"all", "all"}));
}

TEST_F(TriggerLoopTest, KeptFrontmatterWaitsForTheNextWake) {
  runner_->Keep({"b.md"});
  runner_->FailWith(base::NewError("plugin tagger failed to start"));
  Run();
  ASSERT_TRUE(PassesAre({"all"}));
  ASSERT_TRUE(Eventually([&] { return Watching(); }));
  FrontmatterChanged({"b.md", "a.md"});
  ASSERT_TRUE(PassesAre({"all", "frontmatter a.md b.md"}));
  // Failures are reported and stop nothing; kept paths wake nothing by
  // themselves, also after a failure.
  ASSERT_TRUE(Eventually([&] { return Failures().size() == 2; }));
  EXPECT_EQ(Failures()[1], "plugin tagger failed to start");
  runner_->FailWith({});
  FrontmatterChanged({"c.md"});
  // The runner kept b.md from the pass before, and it joins c.md in the next one. Exactly three
  // entries show that keeping it caused no pass in between.
  EXPECT_TRUE(PassesAre({"all", "frontmatter a.md b.md", "frontmatter b.md c.md"}));
}

TEST_F(TriggerLoopTest, AFailureWhileTheVaultStopsIsNotReported) {
  runner_->Hold();
  Run();
  ASSERT_TRUE(Eventually([&] { return runner_->Waiting(); }));
  Stop();  // the held pass ends with the context's error
  // The pass did begin and is recorded; its error came after the context ended, so it is dropped
  // and the failures stay empty.
  EXPECT_EQ(runner_->Passes(), (std::vector<std::string>{"all"}));
  EXPECT_TRUE(Failures().empty());
}

TEST(TriggerSourceTest, NoRunnerGivesNoLoop) {
  auto passes = std::make_shared<TriggerPasses>();
  const base::Context ctx = base::Context::Background();
  // Two ways to have no triggers: no opening at all, and an opening that yields no runner.
  EXPECT_FALSE(TriggerSource{}.Start(ctx, passes, nullptr, kVault));
  EXPECT_FALSE(TriggerSource{.Open = std::make_shared<testing::FakeTriggerOpening>(nullptr)}.Start(ctx, passes, nullptr,
                                                                                                  kVault));
}

TEST(TriggerPassesTest, TakeClearsAndSorts) {
  TriggerPasses passes;
  EXPECT_TRUE(passes.Take().all) << "a new vault's first pass covers everything";
  passes.Request({"z.md", "a b.md", "Z.md"});
  passes.RequestFrontmatter({"n.md"});
  // n.md is both requested and kept, and comes out once below, since both go into the same set.
  passes.KeepFrontmatter({"m.md", "n.md"});
  TriggerPasses::Taken taken = passes.Take();
  EXPECT_FALSE(taken.all);
  // Byte order puts capitals before small letters, so Z.md comes ahead of a b.md.
  EXPECT_EQ(taken.paths, (std::vector<std::string>{"Z.md", "a b.md", "z.md"}));
  EXPECT_EQ(passes.TakeFrontmatter(), (std::vector<std::string>{"m.md", "n.md"}));
  EXPECT_TRUE(passes.Take().paths.empty());
  EXPECT_TRUE(passes.TakeFrontmatter().empty());

  // One wake however many requests; keeping wakes nothing.
  const base::Context background = base::Context::Background();
  // Taking the requests does not take the wake, so it is still here although nothing waits any
  // more; a loop can wake to an empty pass.
  EXPECT_TRUE(passes.Wait(background));
  auto [ctx, cancel] = base::WithCancel(background);
  cancel();
  // No wake is left, and the ended context lets Wait return instead of blocking the test.
  EXPECT_FALSE(passes.Wait(ctx));
  passes.KeepFrontmatter({"k.md"});
  EXPECT_FALSE(passes.Wait(ctx));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::windowsession
