/*
 * Drives the runner from outside against a fake vault whose notes, scripted searches and stored
 * records sit in one shared state, with a clock that moves only when a test advances it. A test
 * writes a note, scripts the host's answer to its query, starts a run, a batch or a check, and
 * then looks at the returned record, the store and the log of host calls. Scripts with a gate hold
 * a search in its running state until the gate fires or the call is cancelled. Tests with threads
 * or timers wait with Eventually for such a state before they go on, as the order of events would
 * otherwise be left to chance.
 */
#include "tools-saved-search/backend/usecase/refresh/runner.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "tools-saved-search/backend/searchnote/searchnote.h"
#include "tools-saved-search/backend/usecase/refresh/testing/fakevault.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {
namespace {

using base::testing::Eventually;
using testing::Hit;
using testing::SearchNote;

// 2024-01-01T10:00:00Z
constexpr int64_t kTen = 1'704'067'200 + 10 * 3600;
// Expected times are given as seconds after 10:00, so Clock(0) is 10:00:00, Clock(60) is 10:01:00
// and Clock(600) is 10:10:00.
base::Time Clock(int64_t seconds_after_ten) {
  return base::Time::FromUnixNanos((kTen + seconds_after_ten) * 1'000'000'000);
}

// The fakes share one state through s, so what the runner does through any of them can be read
// back there. Its clock starts at 10:00, and the helpers take the state's lock because runner
// tasks may be using it at the same time.
struct Fixture {
  std::shared_ptr<testing::State> s = std::make_shared<testing::State>();
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>(Clock(0));
  testing::FakeTasks tasks{s};
  testing::FakeLog log{s};
  // Atomic, as the settings callback may read it on a runner thread while a test changes it.
  std::atomic<int64_t> minutes{10};
  // Declared last so that it is destroyed first: the runner waits for its tasks, and those still
  // use the lent tasks, log and state.
  std::unique_ptr<Runner> runner;

  Fixture() {
    // Whatever the vault's name, the services opened are bound to the same state.
    runner = std::make_unique<Runner>(Options{.open = [this](const std::string&) { return testing::OpenFake(s); },
                                              .tasks = &tasks,
                                              .log = &log,
                                              .settings = [this] { return Settings{minutes.load()}; },
                                              .clock = clock});
  }
  // An id goes both into the note's text and into the lookup, so both ways of finding the record's
  // file name agree.
  void Note(const std::string& path, const std::string& query, const std::string& id = "") {
    std::lock_guard lock(s->mu);
    s->notes[path] = SearchNote(query, id);
    if (!id.empty()) s->ids[path] = id;
  }
  // Gives an empty record for a missing file, so a check for an unset field alone does not prove
  // that a file exists; use Has for that.
  Record Stored(const std::string& name) {
    std::lock_guard lock(s->mu);
    auto it = s->store.find(name);
    if (it == s->store.end()) return Record{};
    return resultcache::Decode(it->second).first;
  }
  // Fits only notes without an id. The record of a note with an id is named after the id.
  std::string NameOf(const std::string& path) { return resultcache::GetFileName("", path); }
  bool Has(const std::string& name) {
    std::lock_guard lock(s->mu);
    return s->store.contains(name);
  }
  size_t Removed() {
    std::lock_guard lock(s->mu);
    return s->removed.size();
  }
  size_t Started() {
    std::lock_guard lock(s->mu);
    return s->started.size();
  }
};

const base::Context kBg = base::Context::Background();

// Covers one full successful run: polling, paging, the conversion of each kind of result, the
// stored record and the removal of the search.
TEST(RunnerTest, ARunCollectsEveryPageWithLongPollsAndRemovesTheSearch) {
  Fixture f;
  f.Note("a.md", "words('x')");
  auto whole = Hit("notes/a b.md");
  whole.IsWholeFile = true;
  auto placed = Hit("book.epub", 7);
  // A CFI beside a single time must give a chapter and a start position but no end.
  placed.Selector = R"({"cfi":"/6/4","t":[3]})";
  placed.PlaceLabel = "Chapter 1";
  placed.MatchLine = 0;
  // Two reads answer "still running", the third brings page one, and two more bring the other
  // pages: five reads in all. Only the last page is stale, which must mark the whole record.
  f.s->scripts["words('x')"] = testing::Script{.running_reads = 2,
                                                .pages = {{Hit("p1.md")}, {whole}, {placed}},
                                                .warnings = {"w"},
                                                .score_kind = "rerank",
                                                .stale_last_page = true};
  auto out = f.runner->RunNow(kBg, "V", "a.md");
  ASSERT_FALSE(out.Err) << out.Err.Message();
  const Record& r = out.Value;
  ASSERT_EQ(r.Results.size(), 3u);
  // The slash and the space of the path are percent-encoded, and the whole file gets no range.
  EXPECT_EQ(r.Results[1].URI, "quorl:notes%2Fa%20b.md");
  EXPECT_FALSE(r.Results[1].Place);
  ASSERT_TRUE(r.Results[2].Place);
  EXPECT_EQ(r.Results[2].Place->Chapter, "Chapter 1");
  EXPECT_EQ(r.Results[2].Place->PositionSeconds, 3.0);
  EXPECT_FALSE(r.Results[2].Place->EndSeconds);
  EXPECT_EQ(r.Results[2].Line, 1);
  EXPECT_EQ(r.Results[2].URI, "quorl:book.epub?start=7&length=3");
  EXPECT_EQ(r.Order, "reranked");
  EXPECT_EQ(r.ComputedAt, Clock(0));
  ASSERT_TRUE(r.StaleSince);
  EXPECT_EQ(*r.StaleSince, r.ComputedAt);
  EXPECT_EQ(r.QueryHash, resultcache::HashText("words('x')"));
  EXPECT_EQ(f.Stored(f.NameOf("a.md")), r);
  ASSERT_EQ(f.s->reads.size(), 5u);
  // The three polls ask for the first page, each with the long wait. The tokens "1" and "2" of the
  // later reads come from the answers before them.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.s->reads[i].Wait, std::chrono::seconds(30));
    EXPECT_EQ(f.s->reads[i].PageSize, 100);
    EXPECT_EQ(f.s->reads[i].PageToken, "");
  }
  EXPECT_EQ(f.s->reads[3].Wait, std::chrono::nanoseconds(0));
  EXPECT_EQ(f.s->reads[3].PageToken, "1");
  EXPECT_EQ(f.s->reads[4].PageToken, "2");
  // A run for a person who waits goes to the host with interactive priority.
  EXPECT_EQ(f.s->started.at(0).priority, plugin::sdk::host::SearchPriority::kInteractive);
  EXPECT_EQ(f.s->removed, std::vector<std::string>{"s1"});
}

// Follows one record through a good run at 10:00, host problems at 10:01, a failed start at 10:02
// and a broken note. Its one result has to survive the problems and the failed start.
TEST(RunnerTest, ProblemsAndFailuresAreStoredBesideTheLastResults) {
  Fixture f;
  f.Note("a.md", "q");
  f.s->scripts["q"] = testing::Script{.pages = {{Hit("x.md")}}};
  ASSERT_FALSE(f.runner->RunNow(kBg, "V", "a.md").Err);
  f.clock->Advance(std::chrono::seconds(60));
  // The host finds problems in the query.
  f.s->scripts["q"].problems = {{.Line = 0, .Message = "no word harbor", .Suggestion = "harbour"},
                                {.Line = 0, .Message = "b did you mean c", .Suggestion = "c"}};
  auto problems = f.runner->RunNow(kBg, "V", "a.md");
  // Problems in a query are no error of the run; they are told by the record alone.
  ASSERT_FALSE(problems.Err);
  EXPECT_EQ(problems.Value.Results.size(), 1u);
  EXPECT_EQ(problems.Value.Failure, "no word harbor: did you mean harbour?; b did you mean c");
  EXPECT_EQ(problems.Value.ComputedAt, Clock(0));
  EXPECT_EQ(problems.Value.FailedAt, Clock(60));
  // The good run left no stale time, so the first trouble sets it to 10:01.
  EXPECT_EQ(problems.Value.StaleSince, Clock(60));
  // A failed start keeps results and the earlier stale time.
  f.clock->Advance(std::chrono::seconds(60));
  // Replaces the whole script, so the problems are gone as well and only the start fails.
  f.s->scripts["q"] = testing::Script{.start_error = base::NewError("boom")};
  auto failed = f.runner->RunNow(kBg, "V", "a.md");
  ASSERT_TRUE(failed.Err);
  EXPECT_EQ(failed.Value.Failure, "boom");
  EXPECT_EQ(failed.Value.Results.size(), 1u);
  EXPECT_EQ(failed.Value.FailedAt, Clock(120));
  EXPECT_EQ(failed.Value.StaleSince, Clock(60));
  // The note without its block: the problem at 1:1, no search started.
  const size_t before = f.Started();
  {
    std::lock_guard lock(f.s->mu);
    // The front matter still says it is a search, so reading gets as far as the missing block.
    f.s->notes["a.md"] = "---\ntype: search\n---\nno block\n";
  }
  auto note = f.runner->RunNow(kBg, "V", "a.md");
  ASSERT_FALSE(note.Err);
  EXPECT_EQ(f.Started(), before);
  EXPECT_EQ(note.Value.Failure, "the query has problems");
  ASSERT_EQ(note.Value.Errors.size(), 1u);
  EXPECT_EQ(note.Value.Errors[0], (Problem{1, 1, 0, 0, "the note has no quorl-query block"}));
}

// A failure with no earlier record starts from one that holds only the path, which is why the
// query hash stays empty. A missing note is not recorded, as there is no search left to own the
// file.
TEST(RunnerTest, AFirstFailureWritesTheFailureAloneAndAMissingNoteNothing) {
  Fixture f;
  f.Note("a.md", "q");
  f.s->scripts["q"] = testing::Script{.start_error = base::NewError("boom")};
  auto failed = f.runner->RunNow(kBg, "V", "a.md");
  EXPECT_TRUE(failed.Err);
  const Record stored = f.Stored(f.NameOf("a.md"));
  EXPECT_EQ(stored.Failure, "boom");
  EXPECT_TRUE(stored.QueryHash.empty());
  EXPECT_TRUE(stored.Results.empty());
  auto missing = f.runner->RunNow(kBg, "V", "gone.md");
  EXPECT_TRUE(base::Is(missing.Err, plugin::sdk::host::domain::ErrNotFound()));
  EXPECT_FALSE(f.Has(f.NameOf("gone.md")));
}

// The host search must be removed after results, after problems and after a cancel in the middle
// of a poll. Each case gets a new fixture, so its search is "s1" every time.
TEST(RunnerTest, EveryWayOutRemovesTheHostSearch) {
  struct Case {
    const char* name;
    testing::Script script;
    bool cancel;
  };
  std::vector<Case> cases;
  cases.push_back({"results", testing::Script{.pages = {{Hit("x.md")}, {Hit("y.md")}}}, false});
  cases.push_back({"problems", testing::Script{.problems = {{.Line = 1, .Column = 2, .Message = "m"}}}, false});
  // Nothing fires this gate, so only the cancel can end the run.
  cases.push_back({"cancelled while running", testing::Script{.gate = base::Signal()}, true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Note("a.md", "q");
    f.s->scripts["q"] = c.script;
    auto [ctx, cancel] = base::WithCancel(kBg);
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([&f, cancel = cancel] {
        // Cancels only once the poll is waiting at the gate; an earlier cancel could stop the run
        // before it had a search to remove.
        ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1; }));
        cancel();
      });
    }
    auto out = f.runner->RunNow(ctx, "V", "a.md");
    if (canceller.joinable()) canceller.join();
    // In the cancelled case this holds only because the removal uses a context that ignores the
    // cancel.
    EXPECT_EQ(f.s->removed, std::vector<std::string>{"s1"});
    if (c.cancel) {
      EXPECT_TRUE(out.Err);
      EXPECT_FALSE(f.Has(f.NameOf("a.md")));
    }
  }
}

// A search computed at 10:00 and stale since 10:03 is due at 10:10 by the ten-minute cooldown, or
// at 10:03:02 when someone watches it. Each half checks one second before that time and then the
// time itself.
TEST(RunnerTest, TheDueRuleFollowsTheCooldownOrTwoSecondsWhenWatched) {
  for (bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    Fixture f;
    f.Note("a.md", "q");
    ASSERT_FALSE(f.runner->RunNow(kBg, "V", "a.md").Err);  // computed 10:00
    std::function<void()> stop;
    if (watched) stop = f.runner->Watch("V", "a.md").second;
    f.clock->Advance(std::chrono::minutes(3));
    ASSERT_TRUE(f.runner->MarkStale(kBg, "V"));  // stale 10:03
    EXPECT_EQ(f.Stored(f.NameOf("a.md")).StaleSince, Clock(180));
    ASSERT_TRUE(f.runner->RunDue(kBg, "V"));
    EXPECT_EQ(f.Started(), 1u);  // not due yet
    // Seven minutes of the cooldown are left at 10:03. A watched search waits two seconds from
    // when it became stale.
    const auto due = watched ? std::chrono::seconds(2) : std::chrono::seconds(7 * 60);
    // The timer may be set on another thread. Advancing the clock before it exists would move past
    // the due time with nothing there to fire.
    ASSERT_TRUE(Eventually([&] { return f.clock->PendingTimers() >= 1; }));
    f.clock->Advance(due - std::chrono::seconds(1));
    ASSERT_TRUE(f.runner->RunDue(kBg, "V"));  // a pass one second early runs nothing
    EXPECT_EQ(f.Started(), 1u);
    ASSERT_TRUE(Eventually([&] { return f.clock->PendingTimers() >= 1; }));
    f.clock->Advance(std::chrono::seconds(1));
    // RunDue is not called here: the second start has to come from the timer set by the pass
    // before.
    ASSERT_TRUE(Eventually([&] { return f.Started() == 2; }));
    ASSERT_TRUE(Eventually([&] { return !f.Stored(f.NameOf("a.md")).StaleSince; }));
    // 180 + 2 seconds gives 182 when watched, and 180 + 420 gives 600 when not.
    EXPECT_EQ(f.Stored(f.NameOf("a.md")).ComputedAt, watched ? Clock(182) : Clock(600));
    EXPECT_TRUE(f.s->started.at(1).background);
    if (stop) stop();
  }
}

// The failure at 11:00 is later than the good run at 10:00, so the ten minutes count from 11:00
// and end at 11:10.
TEST(RunnerTest, CooldownCountsFromALaterFailureAndZeroMinutesRunAtOnce) {
  Fixture f;
  f.Note("a.md", "q");
  ASSERT_FALSE(f.runner->RunNow(kBg, "V", "a.md").Err);
  f.clock->Advance(std::chrono::minutes(60));
  f.s->scripts["q"].start_error = base::NewError("boom");
  EXPECT_TRUE(f.runner->RunNow(kBg, "V", "a.md").Err);  // failed 11:00, stale since
  f.s->scripts["q"].start_error = {};
  f.clock->Advance(std::chrono::minutes(9));
  // It is 11:09 here. Counted from 10:00 the search would have been due long ago, and this pass
  // would start it.
  ASSERT_TRUE(f.runner->RunDue(kBg, "V"));
  EXPECT_EQ(f.Started(), 2u);
  // With no cooldown the same stale record is due at the same clock time.
  f.minutes = 0;
  ASSERT_TRUE(f.runner->RunDue(kBg, "V"));
  EXPECT_EQ(f.Started(), 3u);
  // Current records: nothing due, and no timer left behind.
  ASSERT_TRUE(f.runner->RunDue(kBg, "V"));
  EXPECT_EQ(f.Started(), 3u);
  // Already stale records are not written again.
  ASSERT_TRUE(f.runner->MarkStale(kBg, "V"));
  // The stored bytes are kept for comparison. Marking again five seconds later must not move the
  // stale time, or a vault that keeps changing would put off a watched search again and again.
  const std::string once = f.s->store[f.NameOf("a.md")];
  f.clock->Advance(std::chrono::seconds(5));
  ASSERT_TRUE(f.runner->MarkStale(kBg, "V"));
  EXPECT_EQ(f.s->store[f.NameOf("a.md")], once);
}

// Three new searches run in one batch, and the second fails at its start. The batch still runs the
// third and returns the failure, named by its note.
TEST(RunnerTest, ABatchReportsItsTaskAndGoesOnPastAFailure) {
  Fixture f;
  f.Note("a.md", "qa");
  f.Note("b.md", "qb");
  f.Note("c.md", "qc");
  f.s->scripts["qb"] = testing::Script{.start_error = base::NewError("boom")};
  // No saved search owns this record, so the pass deletes it. The text file below lies in the same
  // store and must be left alone.
  f.s->store["old.json"] = "{}";
  f.s->store["notes.txt"] = "keep";
  auto ran = f.runner->RunDue(kBg, "V");
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().Message().find("b.md: boom"), std::string::npos);
  // One report before the first search and one after each of the three give completed counts from
  // 0 to 3.
  ASSERT_EQ(f.s->reports.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.s->reports[i].ID, "saved-search-refresh");
    EXPECT_EQ(f.s->reports[i].Title, "Refreshing saved searches");
    EXPECT_EQ(f.s->reports[i].CompletedCount, static_cast<int64_t>(i));
    EXPECT_EQ(f.s->reports[i].TotalCount, 3);
  }
  EXPECT_EQ(f.s->reports[1].FailureReason, "");
  // The last report still carries the failure of b.md, though c.md succeeded after it.
  EXPECT_EQ(f.s->reports[3].FailureReason, "b.md: boom");
  EXPECT_EQ(f.s->finished, std::vector<std::string>{"saved-search-refresh"});
  EXPECT_FALSE(f.Has("old.json"));
  EXPECT_TRUE(f.Has("notes.txt"));
  ASSERT_EQ(f.s->started.size(), 3u);
  EXPECT_EQ(f.s->started[0].query, "qa");
  EXPECT_EQ(f.s->started[2].query, "qc");
  EXPECT_FALSE(f.Stored(f.NameOf("c.md")).ComputedAt.IsZero());
  // After an empty listing every record goes, as no saved search owns it.
  f.s->notes.clear();
  ASSERT_TRUE(f.runner->RunDue(kBg, "V"));
  // The file left over is notes.txt.
  EXPECT_EQ(f.s->store.size(), 1u);
}

// Cancels a batch of five in its third search. Searches queued behind it count as running too, so
// the batch must clear that mark for those it never reached, or they would show as running for
// good.
TEST(RunnerTest, ABatchWhoseContextEndsUnqueuesWhatItDidNotRun) {
  Fixture f;
  for (const char* p : {"a.md", "b.md", "c.md", "d.md", "e.md"}) f.Note(p, std::string("q") + p);
  for (const char* q : {"qa.md", "qb.md", "qd.md", "qe.md"}) f.s->scripts[q] = testing::Script{};
  // Holds the batch at c.md, with two searches done and two still queued.
  f.s->scripts["qc.md"] = testing::Script{.gate = base::Signal()};
  auto [ctx, cancel] = base::WithCancel(kBg);
  base::Error err;
  std::thread batch([&, ctx = ctx] { err = base::ErrorOf(f.runner->RunDue(ctx, "V")); });
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1; }));
  // Two done, the third running, the last two queued.
  EXPECT_TRUE(f.Has(f.NameOf("b.md")));
  EXPECT_TRUE(f.runner->IsRunning("V", "d.md"));
  EXPECT_TRUE(f.runner->IsRunning("V", "e.md"));
  cancel();
  batch.join();
  EXPECT_EQ(err, base::ErrCanceled());
  // c.md was cut off in its run, while d.md and e.md never began; none of them may leave a record
  // or a running mark.
  for (const char* p : {"c.md", "d.md", "e.md"}) {
    EXPECT_FALSE(f.runner->IsRunning("V", p)) << p;
    EXPECT_FALSE(f.Has(f.NameOf(p))) << p;
  }
  EXPECT_EQ(f.s->finished, std::vector<std::string>{"saved-search-refresh"});
  // The search that was cancelled is counted beside the two that finished.
  EXPECT_EQ(f.s->reports.back().CompletedCount, 3);
}

// A person's run of b.md interrupts the batch's run of a.md. The batch then starts a.md over and
// does not run b.md a second time, so the starts are qa, qb, qa.
TEST(RunnerTest, RunNowDuringABackgroundRunGoesFirstAndTheBatchRepeats) {
  Fixture f;
  f.Note("a.md", "qa");
  f.Note("b.md", "qb");
  f.s->scripts["qa"] = testing::Script{.gate = base::Signal()};
  f.s->scripts["qb"] = testing::Script{};
  auto [changes, stop] = f.runner->Watch("V", "a.md");
  std::atomic<bool> batchDone{false};
  base::Error batchErr;
  std::thread batch([&] {
    batchErr = base::ErrorOf(f.runner->RunDue(kBg, "V"));
    batchDone = true;
  });
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1; }));
  // Returns while the gate of a.md is still shut, which shows that it did not wait for the
  // background run.
  auto now = f.runner->RunNow(kBg, "V", "b.md");
  ASSERT_FALSE(now.Err) << now.Err.Message();
  // The batch asks again for a.md, which waits at the gate once more.
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1 && f.Started() == 3; }));
  f.s->scripts["qa"].gate->Fire();
  batch.join();
  // Being interrupted for a person's run is not a failure of the batch.
  EXPECT_FALSE(batchErr) << batchErr.Message();
  ASSERT_EQ(f.s->started.size(), 3u);
  EXPECT_EQ(f.s->started[0].query, "qa");
  EXPECT_TRUE(f.s->started[0].background);
  EXPECT_EQ(f.s->started[1].query, "qb");
  EXPECT_FALSE(f.s->started[1].background);
  EXPECT_EQ(f.s->started[2].query, "qa");
  std::vector<int64_t> completed;
  for (const auto& r : f.s->reports) completed.push_back(r.CompletedCount);
  // The repeated a.md counts once, and b.md counts as done though the person's run did the work.
  EXPECT_EQ(completed, (std::vector<int64_t>{0, 1, 2}));
  // The watcher saw a.md queued and running throughout, then its result.
  std::vector<Change> seen;
  while (auto c = changes->TryPop()) seen.push_back(*c);
  ASSERT_FALSE(seen.empty());
  // The first change has no time yet, since a.md had no results when it was queued.
  EXPECT_EQ(seen.front(), (Change{base::Time{}, true}));
  EXPECT_FALSE(seen.back().IsRunning);
  EXPECT_FALSE(seen.back().ComputedAt.IsZero());
  stop();
}

// Both runs use the same gated query, so the first would hang for good unless the second start
// cancels it.
TEST(RunnerTest, ANewerEditCancelsTheOlderRunWhichStoresNothing) {
  Fixture f;
  f.Note("a.md", "q");
  f.s->scripts["q"] = testing::Script{.gate = base::Signal()};
  f.runner->StartRunNow(kBg, "V", "a.md");
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1; }));
  EXPECT_TRUE(f.runner->IsRunning("V", "a.md"));
  f.runner->StartRunNow(kBg, "V", "a.md");
  // Two starts with a single poll waiting show that the older run has left the gate and the newer
  // one has reached it.
  ASSERT_TRUE(Eventually([&] { return f.Started() == 2 && f.s->waiting.load() == 1; }));
  EXPECT_EQ(f.Removed(), 1u);
  EXPECT_FALSE(f.Has(f.NameOf("a.md")));
  f.s->scripts["q"].gate->Fire();
  ASSERT_TRUE(Eventually([&] { return f.Has(f.NameOf("a.md")); }));
  // Needs its own wait: the record is written before the running mark is cleared, so there is a
  // short time with both.
  ASSERT_TRUE(Eventually([&] { return !f.runner->IsRunning("V", "a.md"); }));
}

// A run started by an edit lives as long as someone watches. The first viewer leaving changes
// nothing; the second takes the run with them, and no record is stored.
TEST(RunnerTest, TheLastViewerLeavingCancelsTheEditsRun) {
  Fixture f;
  f.Note("a.md", "q");
  f.s->scripts["q"] = testing::Script{.gate = base::Signal()};
  auto [first, stop_first] = f.runner->Watch("V", "a.md");
  auto [second, stop_second] = f.runner->Watch("V", "a.md");
  f.runner->StartRunNow(kBg, "V", "a.md");
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1; }));
  stop_first();
  EXPECT_EQ(f.s->waiting.load(), 1);
  EXPECT_TRUE(f.runner->IsRunning("V", "a.md"));
  stop_second();
  // Waits for both, because the poll ends before the run has cleared its running mark.
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 0 && !f.runner->IsRunning("V", "a.md"); }));
  EXPECT_FALSE(f.Has(f.NameOf("a.md")));
  EXPECT_EQ(f.Removed(), 1u);
}

// Differs from the test before in that a query check of the same note is under way when the viewer
// comes and the run starts. In that order the viewer's leaving must not cancel the run.
TEST(RunnerTest, ARunStartedDuringACheckIsNotCancelledByTheLastViewer) {
  Fixture f;
  f.Note("a.md", "q");
  f.s->scripts["chk"] = testing::Script{.gate = base::Signal()};
  f.s->scripts["q"] = testing::Script{.gate = base::Signal()};
  std::thread check([&] { EXPECT_TRUE(f.runner->CheckNoteQuery(kBg, "V", "a.md", "chk")); });
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1; }));
  auto [changes, stop] = f.runner->Watch("V", "a.md");
  f.runner->StartRunNow(kBg, "V", "a.md");
  // Two polls waiting means that the start of the run left the check going.
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 2; }));
  stop();
  // Neither the check nor the run was ended by the viewer who left.
  EXPECT_EQ(f.s->waiting.load(), 2);
  f.s->scripts["chk"].gate->Fire();
  check.join();
  f.s->scripts["q"].gate->Fire();
  // A stored record proves that the run reached its end, since a cancelled one would store
  // nothing.
  ASSERT_TRUE(Eventually([&] { return f.Has(f.NameOf("a.md")); }));
}

// For checks of one note the newest query counts. The older check is held at a gate that is never
// fired, so only the newer check can end it.
TEST(RunnerTest, ANewerQueryCheckCancelsTheOlderOne) {
  Fixture f;
  f.Note("a.md", "q");
  f.s->scripts["old"] = testing::Script{.gate = base::Signal()};
  // Starts out as a success, so the error found later must have been set by the thread.
  base::Result<std::vector<Problem>> older = std::vector<Problem>{};
  std::thread t([&] { older = f.runner->CheckNoteQuery(kBg, "V", "a.md", "old"); });
  ASSERT_TRUE(Eventually([&] { return f.s->waiting.load() == 1; }));
  f.s->scripts["new"] = testing::Script{.problems = {{.Line = 1, .Column = 5, .Message = "m"}}};
  auto newer = f.runner->CheckNoteQuery(kBg, "V", "a.md", "new");
  // The join must come before older is read, as the other thread writes it.
  t.join();
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), base::ErrCanceled());
  ASSERT_TRUE(newer);
  EXPECT_EQ(*newer, (std::vector<Problem>{{1, 5, 0, 0, "m"}}));
  // A check is not a run: it leaves no running mark and writes no record.
  EXPECT_FALSE(f.runner->IsRunning("V", "a.md"));
  EXPECT_TRUE(f.s->store.empty());
}

// Problems are the answer of a check and not its error, so both queries succeed. Results are
// dropped, nothing is stored, and both host searches are removed.
TEST(RunnerTest, CheckQueryReportsProblemsOnly) {
  Fixture f;
  f.s->scripts["ok"] = testing::Script{.pages = {{Hit("x.md")}}};
  auto ok = f.runner->CheckQuery(kBg, "V", "ok");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
  f.s->scripts["bad"] = testing::Script{.problems = {{.Line = 2, .Column = 5, .Message = "x", .Suggestion = "y"}}};
  auto bad = f.runner->CheckQuery(kBg, "V", "bad");
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad, (std::vector<Problem>{{2, 5, 0, 0, "x: did you mean y?"}}));
  EXPECT_TRUE(f.s->store.empty());
  EXPECT_EQ(f.Removed(), 2u);
}

// Reads one search before its first run, after it, after its query changed and after its block was
// lost, and then reads two notes that are no saved search at all.
TEST(RunnerTest, ReadStateShowsProblemsRecordsAndStaleness) {
  Fixture f;
  f.Note("a.md", "q", "01JH2X9ZQ3M4N5P6R7S8T9V0WX");
  auto fresh = f.runner->ReadState(kBg, "V", "a.md");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->HasRecord);
  // A search without a record counts as stale.
  EXPECT_TRUE(fresh->IsStale);
  EXPECT_TRUE(fresh->Problems.empty());
  ASSERT_FALSE(f.runner->RunNow(kBg, "V", "a.md").Err);
  // The file is named after the note's id, not its path.
  EXPECT_TRUE(f.Has("01JH2X9ZQ3M4N5P6R7S8T9V0WX.json"));
  auto current = f.runner->ReadState(kBg, "V", "a.md");
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->HasRecord);
  EXPECT_FALSE(current->IsStale);
  EXPECT_EQ(current->ID, "01JH2X9ZQ3M4N5P6R7S8T9V0WX");
  EXPECT_EQ(current->Title, "a");
  EXPECT_EQ(current->Query, "q");
  {
    std::lock_guard lock(f.s->mu);
    // Only the note changes and its id stays the same, so the stored record is still found. It is
    // stale because it was computed for "q" and the note now asks "other".
    f.s->notes["a.md"] = SearchNote("other", "01JH2X9ZQ3M4N5P6R7S8T9V0WX");
  }
  auto changed = f.runner->ReadState(kBg, "V", "a.md");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->IsStale);
  {
    std::lock_guard lock(f.s->mu);
    // A search note without its block is still a search: the read succeeds and gives the problem
    // in the state.
    f.s->notes["a.md"] = "---\nid: 01JH2X9ZQ3M4N5P6R7S8T9V0WX\ntype: search\n---\nnone\n";
  }
  auto broken = f.runner->ReadState(kBg, "V", "a.md");
  ASSERT_TRUE(broken);
  ASSERT_EQ(broken->Problems.size(), 1u);
  EXPECT_EQ(broken->Record.Path, "a.md");
  {
    std::lock_guard lock(f.s->mu);
    // A note of another type is refused with its own error, so a caller can tell it from a missing
    // note, which gives "not found".
    f.s->notes["t.md"] = "---\ntype: task\n---\n";
  }
  auto task = f.runner->ReadState(kBg, "V", "t.md");
  ASSERT_FALSE(task);
  EXPECT_TRUE(base::Is(task.error(), searchnote::ErrNotSearch()));
  EXPECT_TRUE(base::Is(f.runner->ReadState(kBg, "V", "none.md").error(), plugin::sdk::host::domain::ErrNotFound()));
}

}  // namespace
}  // namespace quorl::plugins::tools_saved_search::backend::refresh
