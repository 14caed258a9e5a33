/*
 * Tests the diff, the event filter, the shared period and the feed. EventsTest has no hub, so its
 * refreshes are called by hand and run on the test's thread, which makes counts of reads and
 * pending lists exact. RealHubTest watches a real folder through inotify, with a fake clock
 * holding the join window open until the test lets it pass. Scripted sources stand between both
 * fixtures and the code, and collected reports show which failures were passed on.
 */
#include "core/kernel/internal/adapter/settingevents/settingevents.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/internal/adapter/settingevents/testing/source.h"
#include "core/kernel/internal/adapter/settingevents/testing/values.h"
#include "platform/watch/inotify.h"
#include "platform/watch/testing/fake_source.h"

namespace quorl::core::kernel::internal::adapter::settingevents {
namespace {

using base::testing::Eventually;
using domain::settings::JoinPath;
using platform::watch::Event;
using platform::watch::EventKind;
namespace ks = kernel::adapter::settings;

const base::Context kEventsCtx = base::Context::Background();

// Values that a test sets and the read function hands out, counting reads.
class FakeValues {
 public:
  void Set(Values values) {
    std::lock_guard lock(mu_);
    values_ = std::move(values);
    fail_ = false;
  }
  void Fail() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }
  // The function keeps a pointer to this object, so the object must outlive every call of it. A
  // failing read is counted too, which lets tests tell a failed read from none.
  std::function<base::Result<Values>()> Read() {
    return [this]() -> base::Result<Values> {
      std::lock_guard lock(mu_);
      ++reads_;
      if (fail_) return base::Fail(base::NewError("quorl.json: unreadable"));
      return values_;
    };
  }
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  Values values_;
  bool fail_ = false;
  int reads_ = 0;
};

// Errors reported so far.
struct Reports {
  // The returned function writes into this object under mu, since reports may come from the joiner
  // thread as well as from the test.
  std::function<void(const base::Error&)> Func() {
    return [this](const base::Error& err) {
      std::lock_guard lock(mu);
      texts.push_back(err.Message());
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mu);
    return texts;
  }
  std::mutex mu;
  std::vector<std::string> texts;
};

std::vector<Setting> Take(Changes& changes) {
  // The ten seconds only keep a missing list from hanging the run; a list that is already queued
  // is returned at once.
  auto [ctx, cancel] = base::WithTimeout(kEventsCtx, std::chrono::seconds(10));
  auto next = changes.Next(ctx);
  cancel();
  if (!next || !*next) {
    ADD_FAILURE() << "no list came";
    return {};
  }
  // Two layers are taken off: the result, then the optional that would be empty for a closed
  // queue.
  return **next;
}

TEST(DiffTest, ReportsAddedChangedAndRemovedKeysInByteOrder) {
  const Values before{{JoinPath({"app", "appearance", "mode"}), "\"dark\""},
                      {JoinPath({"x.y", "k"}), "3"},
                      {JoinPath({"x.y", "same"}), "true"},
                      {JoinPath({"x.y", "was-null"}), "null"}};
  const Values after{{JoinPath({"app", "appearance", "mode"}), "\"light\""},
                     {JoinPath({"x.y", "new"}), "[1]"},
                     {JoinPath({"x.y", "same"}), "true"}};
  // "same" is equal on both sides and left out. "k" and "was-null" are gone from the second
  // snapshot and both read "null", although the latter held that text before. Within "x.y" the
  // order is k, new, was-null.
  EXPECT_EQ(Diff(before, after), (std::vector<Setting>{{{"app", "appearance", "mode"}, "\"light\""},
                                                       {{"x.y", "k"}, "null"},
                                                       {{"x.y", "new"}, "[1]"},
                                                       {{"x.y", "was-null"}, "null"}}));
  // Equal snapshots give an empty list, which is what keeps a refresh without changes from queuing
  // anything.
  EXPECT_TRUE(Diff(after, after).empty());
}

TEST(DiffTest, SaveEventsAreThoseOfTheFileOrLost) {
  struct Case {
    Event event;
    bool save;
  };
  // Only the last part of the path counts, and it must match exactly, case included: the lock file
  // and the dotted temporary name both contain the file's name but are not saves. The lost event
  // names the folder and still counts, because its kind is checked before its path.
  const Case cases[] = {
      {{"/c/quorl/quorl.json", EventKind::Write}, true},
      {{"/c/quorl/quorl.json", EventKind::Rename}, true},
      {{"/c/quorl/quorl.json.lock", EventKind::Write}, false},
      {{"/c/quorl/.quorl.json.12345", EventKind::Create}, false},
      {{"/c/quorl/vaults.json", EventKind::Write}, false},
      {{"/c/quorl/Quorl.json", EventKind::Write}, false},
      {{"/c/quorl", EventKind::Lost}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSaveEvent("quorl.json", c.event), c.save) << c.event.Path;
}

// The events with no hub: only refreshes of the program reach subscribers.
class EventsTest : public ::testing::Test {
 protected:
  Source MakeSource(FakeValues& values) {
    testing::ScriptedSource& source = ReadOf(values);
    // This value becomes the baseline only when the first read fails.
    source.initial = [] { return Values{{JoinPath({"app", "k"}), "\"default\""}}; };
    source.report = reports.Func();
    return Source{&source, nullptr, dir.Path("quorl/quorl.json").string()};
  }
  // A source that reads values; it lasts as long as the test.
  testing::ScriptedSource& ReadOf(FakeValues& values) {
    // A deque keeps references to its elements valid when it grows at the end, and the events hold
    // a pointer to such an element for a whole period.
    sources.emplace_back().read = values.Read();
    return sources.back();
  }
  // Members are destroyed in reverse order, so events goes first and ends its period while the
  // sources and values it borrows still exist.
  base::testing::TempTree dir;
  Reports reports;
  FakeValues values;
  std::deque<testing::ScriptedSource> sources;
  Events events;
};

TEST_F(EventsTest, SubscribersGetOnlyLaterChangesEachInOrderAtTheirOwnPace) {
  values.Set({{JoinPath({"app", "k"}), "1"}});
  auto slow = events.Subscribe(MakeSource(values));
  auto fast = events.Subscribe(MakeSource(values));
  // The watch needs a hub; the program's own refreshes still arrive.
  EXPECT_EQ(reports.Texts(), std::vector<std::string>{"a watch was asked of no hub"});
  // The folder is made before the hub is looked for, so it exists although no watch was started.
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("quorl")));
  EXPECT_EQ(values.Reads(), 1);  // one baseline for both

  // The fast reader takes each list as it comes, while the slow one takes none until all three are
  // queued. Its lists stay apart as 2, 3 and 4 and are not merged into one.
  for (int i = 2; i <= 4; ++i) {
    values.Set({{JoinPath({"app", "k"}), std::to_string(i)}});
    events.Refresh(ReadOf(values));
    EXPECT_EQ(Take(*fast.changes), (std::vector<Setting>{{{"app", "k"}, std::to_string(i)}}));
  }
  // The same text again changes nothing.
  events.Refresh(ReadOf(values));
  EXPECT_EQ(fast.changes->Pending(), 0u);
  EXPECT_EQ(slow.changes->Pending(), 3u);
  for (int i = 2; i <= 4; ++i) {
    EXPECT_EQ(Take(*slow.changes), (std::vector<Setting>{{{"app", "k"}, std::to_string(i)}}));
  }
  slow.unsubscribe();
  fast.unsubscribe();
}

TEST_F(EventsTest, AFailedFirstReadMakesTheInitialValuesTheBaseline) {
  // The baseline is now the initial value, "default" for k. The next read has the same k and a new
  // m, so only m is listed.
  values.Fail();
  auto sub = events.Subscribe(MakeSource(values));
  values.Set({{JoinPath({"app", "k"}), "\"default\""}, {JoinPath({"app", "m"}), "2"}});
  events.Refresh(ReadOf(values));
  EXPECT_EQ(Take(*sub.changes), (std::vector<Setting>{{{"app", "m"}, "2"}}));
  // A later failed read keeps the baseline and sends nothing.
  values.Fail();
  events.Refresh(ReadOf(values));
  values.Set({{JoinPath({"app", "k"}), "\"default\""}, {JoinPath({"app", "m"}), "2"}});
  // The failed read left the baseline with m at 2, and this read finds the same. Had the failure
  // cleared it, both keys would have been sent again.
  events.Refresh(ReadOf(values));
  EXPECT_EQ(sub.changes->Pending(), 0u);
  EXPECT_EQ(reports.Texts().size(), 3u);  // the hub, then the two failed reads
  sub.unsubscribe();
}

TEST_F(EventsTest, ALeavingSubscriberIsClosedAndDropsWhatWasPending) {
  values.Set({{JoinPath({"app", "k"}), "1"}});
  auto stays = events.Subscribe(MakeSource(values));
  auto leaves = events.Subscribe(MakeSource(values));
  values.Set({{JoinPath({"app", "k"}), "2"}});
  events.Refresh(ReadOf(values));
  // One list is pending at this point, and closing drops it: the Next below finds the queue closed
  // instead of returning the "2".
  leaves.unsubscribe();
  leaves.unsubscribe();  // once only
  EXPECT_TRUE(leaves.changes->IsClosed());
  auto next = leaves.changes->Next(kEventsCtx);
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  values.Set({{JoinPath({"app", "k"}), "3"}});
  events.Refresh(ReadOf(values));
  EXPECT_EQ(leaves.changes->Pending(), 0u);
  // The lists for "2" and "3" both wait here, since the one who stayed has read nothing yet.
  EXPECT_EQ(stays.changes->Pending(), 2u);
  EXPECT_EQ(events.Subscribers(), 1u);
  stays.unsubscribe();
}

TEST_F(EventsTest, AfterTheLastLeavesRefreshesDoNothingAndTheNextReadsAFreshBaseline) {
  values.Set({{JoinPath({"app", "k"}), "1"}});
  auto first = events.Subscribe(MakeSource(values));
  // The only subscriber leaves, so the period ends and its baseline is forgotten.
  first.unsubscribe();
  values.Set({{JoinPath({"app", "k"}), "2"}});
  events.Refresh(ReadOf(values));
  EXPECT_EQ(values.Reads(), 1);  // idle: no read at all

  auto second = events.Subscribe(MakeSource(values));
  // The new period reads for itself: one read for the first baseline, one for this. Had the old
  // "1" been kept, the refresh below would have sent a change.
  EXPECT_EQ(values.Reads(), 2);
  events.Refresh(ReadOf(values));
  EXPECT_EQ(second.changes->Pending(), 0u);  // "2" is its baseline
  second.unsubscribe();
}

TEST_F(EventsTest, AJoiningSubscriberSharesTheBaselineAndItsSourceIsNotUsed) {
  values.Set({{JoinPath({"app", "k"}), "1"}});
  auto first = events.Subscribe(MakeSource(values));
  FakeValues other;
  other.Set({{JoinPath({"app", "k"}), "9"}});
  auto second = events.Subscribe(MakeSource(other));
  // The second subscriber joined a running period, so its source was not moved in and its "9" is
  // never read.
  EXPECT_EQ(other.Reads(), 0);
  values.Set({{JoinPath({"app", "k"}), "2"}});
  events.Refresh(ReadOf(values));
  // A change from the shared baseline "1" to "2" reaches the second subscriber as well, though it
  // came with other values.
  EXPECT_EQ(Take(*second.changes), (std::vector<Setting>{{{"app", "k"}, "2"}}));
  first.unsubscribe();
  second.unsubscribe();
}

TEST_F(EventsTest, ASubscriberWhoseContextEndsLeaves) {
  values.Set({{JoinPath({"app", "k"}), "1"}});
  auto [ctx, cancel] = base::WithCancel(kEventsCtx);
  auto sub = events.Subscribe(MakeSource(values), &ctx);
  EXPECT_EQ(events.Subscribers(), 1u);
  cancel();
  // Checked right after cancel with no waiting, so the callback must have finished leaving by the
  // time cancel returns.
  EXPECT_EQ(events.Subscribers(), 0u);
  EXPECT_TRUE(sub.changes->IsClosed());
  values.Set({{JoinPath({"app", "k"}), "2"}});
  events.Refresh(ReadOf(values));
  EXPECT_EQ(sub.changes->Pending(), 0u);
  // The queue was closed by the context already, so this call stops at Close and does not try to
  // leave twice.
  sub.unsubscribe();

  // A context that has ended already leaves at once.
  auto late = events.Subscribe(MakeSource(values), &ctx);
  EXPECT_TRUE(late.changes->IsClosed());
  // This subscriber did start a period, with a watch attempt and a baseline read, before the
  // registration ran unsubscribe and ended it again.
  EXPECT_EQ(events.Subscribers(), 0u);
}

TEST(FeedTest, WithoutEventsOrPathTheQueueIsClosed) {
  Reports reports;
  // The feed is a temporary and gone after this line. The subscription remains usable because a
  // closed one refers to nothing in the feed.
  auto none = Feed(FeedOptions{}).Subscribe();
  EXPECT_TRUE(none.changes->IsClosed());
  none.unsubscribe();
  Feed(FeedOptions{}).Refresh();

  Events events;
  testing::ScriptedSource homeless;
  homeless.path = []() -> base::Result<std::string> { return base::Fail(base::NewError("no home")); };
  homeless.report = reports.Func();
  Feed lost(FeedOptions{.events = &events, .source = &homeless});
  EXPECT_TRUE(lost.Subscribe().changes->IsClosed());
  // The failure to locate the file is reported by the feed itself, before the events are asked,
  // which is why no subscriber is counted below.
  EXPECT_EQ(reports.Texts(), std::vector<std::string>{"no home"});
  EXPECT_EQ(events.Subscribers(), 0u);
}

// ---- On a real folder through the real hub.

class RealHubTest : public ::testing::Test {
 protected:
  RealHubTest()
      : hub(std::make_shared<platform::watch::Inotify>()),
        events(EventsOptions{.clock = &clock}),
        store(folder.MakeStore()),
        feed(FeedOptions{.events = &events, .source = &source, .hub = &hub}) {
    // These functions use members of the fixture at each call, so a read sees the file and the
    // plugin declarations as they are at that time.
    source.path = [this]() -> base::Result<std::string> { return folder.Path(); };
    source.read = [this] { return testing::ReadValues(store, folder.app(), plugins); };
    source.initial = [this] { return testing::ListValues(ks::DefaultFile(folder.app()), folder.app()); };
    source.report = reports.Func();
  }

  void Write(std::vector<domain::settings::Setting> settings) {
    auto written = store.Write(kEventsCtx, settings);
    ASSERT_TRUE(written) << written.error().Message();
  }
  // Lets the join window that a save opened pass.
  void PassWindow() {
    // Waits until the joiner sleeps on the fake clock. Advancing sooner would not count for a
    // sleep that starts afterwards, and the window would then stay open.
    ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
    clock.Advance(kJoinWindow);
  }

  base::testing::FakeClock clock;
  ks::testing::SettingsFolder folder;
  testing::PluginDeclarations plugins;
  adapterlib::watchhub::Hub hub;
  Reports reports;
  testing::ScriptedSource source;
  Events events;
  ks::Store store;
  Feed feed;
};

TEST_F(RealHubTest, OneSaveIsOneListAndALaterSaveAnother) {
  folder.Write("{\"x.y\": {\"k\": 0}}\n");
  auto sub = feed.Subscribe();
  // The fake clock stands still during the three writes, so no refresh can happen between them.
  // The one after the window reads 3 and compares it with the baseline 0.
  for (int i = 1; i <= 3; ++i) Write({{{"x.y", "k"}, std::to_string(i)}});
  PassWindow();
  // One list with the last value: the three writes were one refresh.
  EXPECT_EQ(Take(*sub.changes), (std::vector<Setting>{{{"x.y", "k"}, "3"}}));

  Write({{{"x.y", "k"}, "4"}});
  // Writes 2 and 3 may have opened a window that ends in a refresh without
  // change; keep passing windows until the fourth arrives.
  std::optional<std::vector<Setting>> second;
  ASSERT_TRUE(Eventually([&] {
    if (clock.PendingTimers() > 0) clock.Advance(kJoinWindow);
    auto [ctx, cancel] = base::WithTimeout(kEventsCtx, std::chrono::milliseconds(5));
    // The short timeout makes each attempt give up quickly, so the loop can get back to advancing
    // the clock when another window has opened.
    auto next = sub.changes->Next(ctx);
    cancel();
    if (next && *next) second = **next;
    return second.has_value();
  }));
  EXPECT_EQ(*second, (std::vector<Setting>{{{"x.y", "k"}, "4"}}));
  EXPECT_EQ(sub.changes->Pending(), 0u);
  EXPECT_TRUE(reports.Texts().empty());
  sub.unsubscribe();
}

TEST_F(RealHubTest, RemovedSettingsArriveAsNullOrTheirDefault) {
  folder.Write(R"({"app": {"appearance": {"mode": "dark"}}, "x.y": {"k": "v", "d": 5}})" "\n");
  // Declared before subscribing, so the baseline and the later read both know the default of "d".
  // The default is given as JSON text, here "1".
  plugins["x.y"] = {ks::Declared{.Key = "d", .Type = "number", .Default = nlohmann::json(1).dump()}};
  auto sub = feed.Subscribe();
  // With everything removed, mode falls from "dark" to its default "system" and d from 5 to its
  // default 1. Nothing declares k, so it has no value left and arrives as "null".
  folder.Write("{}\n");  // an editor that rewrites the file in place
  PassWindow();
  EXPECT_EQ(Take(*sub.changes), (std::vector<Setting>{{{"app", "appearance", "mode"}, "\"system\""},
                                                      {{"x.y", "d"}, "1"},
                                                      {{"x.y", "k"}, "null"}}));
  sub.unsubscribe();
}

TEST_F(RealHubTest, AnUnreadableFileAtTheStartMakesTheDefaultsTheBaseline) {
  folder.Write("[not an object");
  auto sub = feed.Subscribe();
  // The one report is the failed read. The watch itself started without an error, so the repaired
  // file below is noticed.
  ASSERT_EQ(reports.Texts().size(), 1u);
  folder.Write(R"({"app": {"appearance": {"mode": "system", "textScale": 1.5}}, "x.y": {"k": 1}})" "\n");
  PassWindow();
  // The mode equals its default; the rest differs from the defaults.
  EXPECT_EQ(Take(*sub.changes), (std::vector<Setting>{{{"app", "appearance", "textScale"}, "1.5"},
                                                      {{"x.y", "k"}, "1"}}));
  sub.unsubscribe();
}

TEST_F(RealHubTest, AWriteOfAnotherProcessThroughTheSettingsFrameIsSeen) {
  folder.Write("{}\n");
  auto sub = feed.Subscribe();
  // Only the calling thread exists in the child, so the joiner runs in the parent alone and the
  // change can reach it only through the file system.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child builds its own files and store and does not use the fixture's.
    ks::Files files;
    ks::Store other(ks::StoreOptions{.files = &files,
                                     .location = {.settings_path = folder.Path()},
                                     .app = folder.app()});
    ::_exit(other.Write(kEventsCtx, {{{"x.y", "k"}, "\"from afar\""}}) ? 0 : 1);
  }
  int status = 0;
  // Waiting for the child ensures that its write is complete before the window passes, so the
  // refresh reads the new value. The exit status tells whether the write succeeded.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  PassWindow();
  EXPECT_EQ(Take(*sub.changes), (std::vector<Setting>{{{"x.y", "k"}, "\"from afar\""}}));
  sub.unsubscribe();
}

TEST_F(RealHubTest, OtherFilesOfTheFolderAreNotSaves) {
  folder.Write("{}\n");
  auto sub = feed.Subscribe();
  // A follower of its own sees what the events' follower sees.
  platform::watch::EventQueue witness(64);
  auto stop = hub.Watch(folder.tree().Path().string(), false, witness);
  ASSERT_TRUE(stop);
  std::ofstream(folder.Path() + ".lock") << "x";
  std::ofstream(folder.tree().Path("vaults.json")) << "{}";
  // Event paths are compared in canonical form, so a link somewhere in the temporary folder's path
  // does not make the names differ.
  const std::string canonical = std::filesystem::canonical(folder.tree().Path()).string();
  std::set<std::string> seen;
  ASSERT_TRUE(Eventually([&] {
    // TakeAll empties the queue, so the paths are gathered across attempts; the two events may
    // come in different ones.
    for (auto& e : witness.TakeAll()) seen.insert(e.Path);
    return seen.contains(canonical + "/quorl.json.lock") && seen.contains(canonical + "/vaults.json");
  }));
  // Neither opened a join window; then a save opens one, and its one
  // refresh sends its one change.
  EXPECT_EQ(clock.PendingTimers(), 0u);
  Write({{{"x.y", "k"}, "1"}});
  PassWindow();
  EXPECT_EQ(Take(*sub.changes), (std::vector<Setting>{{{"x.y", "k"}, "1"}}));
  // The witness stops following before its queue goes out of scope.
  stop->Release();
  sub.unsubscribe();
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::settingevents
