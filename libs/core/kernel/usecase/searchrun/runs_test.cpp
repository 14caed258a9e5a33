/*
 * Checks the run operations together with the registry, slots, tasks and generations they work on,
 * while the evaluator, clock, randomness and plugin names are test doubles. The query text selects
 * what the evaluator does: a test sets results, a failure or a hold for it, starts the search, and
 * releases a held one to let it finish. Runs work on other threads, so what they write is awaited
 * with Eventually. Time moves when a test advances the fake clock. Each test has its own fixture,
 * which is why its first id is known beforehand.
 */
#include "core/kernel/usecase/searchrun/runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/wait.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/domain/searchrun/rules.h"
#include "core/kernel/port/plugin/testing/names.h"
#include "core/kernel/usecase/searchrun/testing/evaluator.h"

namespace quorl::core::kernel::usecase::searchrun {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using domain::modelcall::Priority;
using domain::searchquery::Request;
using domain::searchquery::SearchResults;
using domain::searchrun::ErrInvalidPageToken;
using domain::searchrun::ErrNoSuchSearch;
using domain::searchrun::ErrTooManySearches;
using domain::searchrun::Problem;
using domain::searchrun::Step;
using shared::note::domain::Vault;
using testing::Evaluator;
using testing::Numbered;

// The n-th id of a test takes n * 7 for each of its ten random bytes, so ids
// made in one millisecond differ and the first is known in advance.
class SerialEntropy final : public shared::note::ulid::Entropy {
 public:
  // The first call fills with 0, the second with 7, the third with 14. The cast wraps at 256, so
  // the 38th call gives 259 - 256 = 3, but as 7 and 256 share no factor no byte comes back within
  // 256 calls.
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    std::lock_guard lock(mu_);
    std::fill(out.begin(), out.end(), static_cast<uint8_t>(7 * calls_++));
    return out.size();
  }

 private:
  std::mutex mu_;
  int calls_ = 0;
};

// Makes NewID fail, to reach the path where a start ends before it has a record.
class FailingEntropy final : public shared::note::ulid::Entropy {
 public:
  base::Result<size_t> Read(std::span<uint8_t>) override { return base::Fail(base::NewError("no randomness")); }
};

// The first id of every test: 2024-01-01T00:00:00Z and ten zero bytes
// (python3: Crockford base 32 of (1704067200000 << 80)).
constexpr std::string_view kFirstID = "01HK153X000000000000000000";

// Keeps the page's order, so the first path and the count together show where a page was cut.
std::vector<std::string> Paths(const Page& page) {
  std::vector<std::string> paths;
  for (const auto& r : page.Record.Results.Results) paths.push_back(r.Document.Path);
  return paths;
}


// Members go in reverse order of declaration. The operations in runs_ point at the registry and go
// before it; the registry goes before the slots, the evaluator and the generations that its runs
// read. Keep this order when adding a member.
class SearchRunsTest : public ::testing::Test {
 public:
  const Vault vault_{.ID = shared::note::domain::VaultID("01HVAULT000000000000000000"), .Name = "Notes", .Path = "/notes"};
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  std::shared_ptr<tasks::Tasks> tasks_ = std::make_shared<tasks::Tasks>();
  std::shared_ptr<searchcancel::Searches> cancels_ = std::make_shared<searchcancel::Searches>(clock_);
  std::shared_ptr<indexgeneration::Generations> generations_ = std::make_shared<indexgeneration::Generations>();
  // Four slots, so a fifth search waits queued while four are held. Several tests count on this
  // number.
  std::shared_ptr<searchslot::Slots> slots_ = std::make_shared<searchslot::Slots>(4);
  Evaluator evaluator_;
  std::shared_ptr<const port::search::QuerySearch> road_ = evaluator_.Bind();
  // The default policy supplies the numbers the tests below expect: twenty kept records, ten
  // minutes unread, thirty seconds of waiting and pages of twenty.
  std::shared_ptr<Searches> registry_ = std::make_shared<Searches>(cancels_, *tasks_, *clock_, Policy{});
  std::shared_ptr<shared::note::ulid::Entropy> entropy_ = std::make_shared<SerialEntropy>();
  const port::plugin::testing::PrefixNames names_{"Plugin "};
  std::optional<SearchRuns> runs_;
  const base::Context ctx_ = base::Context::Background();

  void SetUp() override { Build(); }

  // Apart from SetUp, so that a test can replace a member such as entropy_ and build the
  // operations again over the same registry.
  void Build() {
    runs_.emplace(SearchRuns{
        .Start = StartSearch({.Registry = registry_.get(),
                              .Generations = generations_.get(),
                              .Execute = road_.get(),
                              .Names = &names_,
                              .Slots = slots_.get(),
                              .MaxResults = 100,
                              .IDs = {.Entropy = entropy_}}),
        .Get = GetSearch(*registry_, *generations_),
        .Remove = RemoveSearch(*registry_),
        .Functions = ListSearchFunctions(nullptr),
    });
  }

  Start Query(std::string query, std::string owner = "tags") {
    return Start{.Owner = std::move(owner), .Vault = vault_, .Query = std::move(query)};
  }

  // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
  // with its message and the test goes on with an empty id.
  std::string MustStart(const Start& start) {
    base::Result<std::string> id = runs_->Start.Execute(ctx_, start);
    EXPECT_TRUE(id) << (id ? "" : id.error().Message());
    return id.value_or("");
  }

  // Sets no Wait, so it returns at once even for a running search. It counts as a read and renews
  // AccessedAt; a size of 0 leaves the page size to the policy.
  base::Result<Page> Get(const std::string& id, std::string token = "", int size = 0, std::string owner = "tags") {
    return runs_->Get.Execute(ctx_, Read{.Owner = std::move(owner), .ID = id, .PageSize = size, .PageToken = std::move(token)});
  }

  // The record as it stands, without waiting.
  Record Now(const std::string& id) {
    // Asks the store directly and not through the registry's Find and Touch, so looking neither
    // renews the record nor drops an expired one.
    std::optional<Found> found = registry_->store().FindSearch(id);
    EXPECT_TRUE(found.has_value()) << id;
    return found ? found->Record : Record{};
  }

  // False for a dropped record as well as for a running one, so waiting on it for a dropped id
  // runs until Eventually gives up.
  bool Finished(const std::string& id) {
    std::optional<Found> found = registry_->store().FindSearch(id);
    return found && !found->Record.IsRunning;
  }

  // A task's id is the run's id behind the word search and a space.
  bool HasTask(const std::string& id) {
    const auto list = tasks_->List();
    return std::any_of(list.begin(), list.end(), [&](const auto& t) { return t.ID == "search " + id; });
  }
};

// Everything is checked without Eventually, because the start itself writes the finished record
// and no other thread takes part.
TEST_F(SearchRunsTest, ABlankQueryIsDoneAtOnceWithoutATaskOrARun) {
  for (const char* query : {"", " \t\n "}) {
    const std::string id = MustStart(Query(query));
    base::Result<Page> page = Get(id);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->Record.IsRunning);
    EXPECT_EQ(page->Record.Step, Step::kDone);
    EXPECT_EQ(page->Record.Errors, (std::vector<Problem>{{.Message = "the query is empty"}}));
    EXPECT_TRUE(page->Record.Results.Results.empty());
    EXPECT_FALSE(HasTask(id));
    EXPECT_EQ(evaluator_.Calls(query), 0);
  }
  EXPECT_EQ(registry_->Running(), 0u);
}

TEST_F(SearchRunsTest, AnEqualStartJoinsTheRunningSearchAndEachRemovalGivesUpOneHold) {
  evaluator_.Set("words(\"river\")", {.hold = true});
  const std::string id = MustStart(Query("words(\"river\")"));
  EXPECT_EQ(id, kFirstID);
  // The blanks around the query do not make it another search; equality looks past them.
  Start again = Query("  words(\"river\")\n");
  again.Priority = Priority::kInteractive;  // not compared
  EXPECT_EQ(MustStart(again), id);
  EXPECT_EQ(Now(id).Holders, 2);

  // Other owner, vault or background flag: other searches.
  Start other_owner = Query("words(\"river\")", "saved");
  Start other_vault = Query("words(\"river\")");
  other_vault.Vault.ID = shared::note::domain::VaultID("01HVAULT000000000000000001");
  Start background = Query("words(\"river\")");
  background.IsBackground = true;
  std::set<std::string> ids = {id};
  // The set already holds the joined id. Had one of these three joined it too, or had two of them
  // joined each other, the set would stay smaller than four.
  for (const Start& s : {other_owner, other_vault, background}) ids.insert(MustStart(s));
  EXPECT_EQ(ids.size(), 4u);
  // Five starts made four runs, exactly as many as there are slots, so all four reach the
  // evaluator without any being released.
  ASSERT_TRUE(Eventually([&] { return evaluator_.Calls("words(\"river\")") == 4; }));

  // Takes Holders from 2 to 1, which must leave the run alone. The second removal below takes it
  // to 0 and drops the run.
  ASSERT_TRUE(runs_->Remove.Execute(ctx_, "tags", id));
  ASSERT_TRUE(Get(id));
  EXPECT_TRUE(Now(id).IsRunning);
  EXPECT_EQ(evaluator_.Canceled("words(\"river\")"), 0);

  ASSERT_TRUE(runs_->Remove.Execute(ctx_, "tags", id));
  base::Result<Page> gone = Get(id);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), ErrNoSuchSearch()));
  EXPECT_FALSE(HasTask(id));
  // The dropped run was cancelled; the other three still run.
  ASSERT_TRUE(Eventually([&] { return evaluator_.Canceled("words(\"river\")") == 1; }));
  base::Result<void> third = runs_->Remove.Execute(ctx_, "tags", id);
  ASSERT_FALSE(third);
  EXPECT_TRUE(base::Is(third.error(), ErrNoSuchSearch()));
}

// Joining is for running searches alone: the finished one keeps its single holder, and an equal
// start is evaluated afresh.
TEST_F(SearchRunsTest, AStartAfterTheFirstFinishedMakesANewRun) {
  evaluator_.Set("kind == \"pdf\"", {.results = 3});
  const std::string first = MustStart(Query("kind == \"pdf\""));
  ASSERT_TRUE(Eventually([&] { return Finished(first); }));
  const std::string second = MustStart(Query("kind == \"pdf\""));
  EXPECT_NE(second, first);
  EXPECT_EQ(Now(first).Holders, 1);
}

TEST_F(SearchRunsTest, TheTwentyFirstStartFailsUntilOneOfTheTwentyHasFinished) {
  // Held searches do not finish by themselves, so all twenty records stay running and none can be
  // given up to make room.
  for (int i = 0; i < 20; ++i) evaluator_.Set(base::Sprintf("q%d", i), {.hold = true});
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(MustStart(Query(base::Sprintf("q%d", i))));
  base::Result<std::string> refused = runs_->Start.Execute(ctx_, Query("q20"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrTooManySearches()));
  EXPECT_EQ(refused.error().Message(), "too many searches are kept");
  // Another owner meets the same shared limit.
  EXPECT_FALSE(runs_->Start.Execute(ctx_, Query("q20", "saved")));

  // Four hold the slots; one of them finishes.
  auto evaluating = [&] {
    std::vector<int> at;
    for (int i = 0; i < 20; ++i) {
      if (evaluator_.Calls(base::Sprintf("q%d", i)) == 1) at.push_back(i);
    }
    return at;
  };
  // Which four of the twenty got the slots depends on the threads, so the test asks the evaluator
  // and does not assume q0 to q3.
  ASSERT_TRUE(Eventually([&] { return evaluating().size() == 4; }));
  const int first = evaluating().front();
  evaluator_.Release(base::Sprintf("q%d", first));
  ASSERT_TRUE(Eventually([&] { return Finished(ids[static_cast<size_t>(first)]); }));
  const std::string id = MustStart(Query("q20"));
  // The clock has not moved, so the finished record went to make room and not because of its age.
  // Nineteen others and the new one make twenty again.
  EXPECT_FALSE(registry_->store().FindSearch(ids[static_cast<size_t>(first)]).has_value());
  EXPECT_TRUE(Now(id).IsRunning);
  EXPECT_EQ(registry_->store().ListSearches().size(), 20u);
}

TEST_F(SearchRunsTest, ARecordUnreadForTenMinutesIsDroppedAndItsRunCancelled) {
  // Each entry is another operation that has to drop the expired record on its way, with no other
  // call in between.
  const struct {
    const char* what;
    std::function<void(SearchRunsTest&, const std::string&)> next;
  } cases[] = {
      {"start", [](SearchRunsTest& t, const std::string&) { (void)t.runs_->Start.Execute(t.ctx_, t.Query("other")); }},
      {"read", [](SearchRunsTest& t, const std::string& id) { (void)t.Get(id); }},
      {"removal", [](SearchRunsTest& t, const std::string& id) { (void)t.runs_->Remove.Execute(t.ctx_, "tags", id); }},
  };
  for (const auto& c : cases) {
    const std::string query = std::string("expire ") + c.what;
    evaluator_.Set(query, {.hold = true});
    const std::string id = MustStart(Query(query));
    ASSERT_TRUE(Eventually([&] { return evaluator_.Calls(query) == 1; }));
    // The read below renews the record one nanosecond before it would expire. After the second
    // advance it is almost twenty minutes old but exactly ten minutes unread, which shows that the
    // limit counts from the last read and that ten minutes sharp is already too long.
    clock_->Advance(10min - 1ns);
    ASSERT_TRUE(Get(id)) << c.what;  // one short of ten minutes: still there, and read now
    clock_->Advance(10min);
    c.next(*this, id);
    EXPECT_FALSE(registry_->store().FindSearch(id).has_value()) << c.what;
    EXPECT_FALSE(HasTask(id)) << c.what;
    // Record and task are gone as soon as the operation returns, but the cancellation reaches the
    // evaluator on the run's own thread and has to be awaited.
    EXPECT_TRUE(Eventually([&] { return evaluator_.Canceled(query) == 1; })) << c.what;
  }
}

TEST_F(SearchRunsTest, AReadWaitsAtMostThirtySeconds) {
  evaluator_.Set("slow", {.hold = true});
  const std::string id = MustStart(Query("slow"));
  // Zero and negative waits both skip the waiting branch, so no timer is left on the clock
  // afterwards.
  for (const std::chrono::nanoseconds wait : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1s)}) {
    base::Result<Page> page = runs_->Get.Execute(ctx_, Read{.Owner = "tags", .ID = id, .Wait = wait});
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->Record.IsRunning);
  }
  EXPECT_EQ(clock_->PendingTimers(), 0u);

  // Lets this thread watch the reader while it works. The page itself is not atomic and is looked
  // at only after the join.
  std::atomic<bool> done = false;
  base::Result<Page> page;
  std::thread reader([&] {
    page = runs_->Get.Execute(ctx_, Read{.Owner = "tags", .ID = id, .Wait = 5min});
    done = true;
  });
  // The clock may move only once the reader's timer exists; an earlier advance would not count
  // towards its wait.
  ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() == 1; }));
  // The read asked for five minutes. After 29.999 seconds its timer is still pending, and the last
  // millisecond ends it, so the cap is thirty seconds exactly.
  clock_->Advance(30s - 1ms);
  EXPECT_EQ(clock_->PendingTimers(), 1u);
  EXPECT_FALSE(done);
  clock_->Advance(1ms);
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  reader.join();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->Record.IsRunning);
  EXPECT_EQ(page->Record.AccessedAt, clock_->Now());  // read again after the wait
}

TEST_F(SearchRunsTest, AWaitEndsWhenTheRunStopsOrIsRemovedOrTheCallerGivesUp) {
  evaluator_.Set("finishes", {.results = 2, .hold = true});
  evaluator_.Set("removed", {.hold = true});
  evaluator_.Set("abandoned", {.hold = true});
  const std::string finishes = MustStart(Query("finishes"));
  const std::string removed = MustStart(Query("removed"));
  const std::string abandoned = MustStart(Query("abandoned"));
  // Only the third case reads with this context; the other two must be ended by what happens to
  // the run.
  auto [caller, give_up] = base::WithCancel(ctx_);
  const struct {
    std::string id;
    base::Context ctx;
    std::function<void()> then;
    std::function<void(const base::Result<Page>&)> check;
  } cases[] = {
      {finishes, ctx_, [&] { evaluator_.Release("finishes"); },
       [](const base::Result<Page>& page) {
         ASSERT_TRUE(page);
         EXPECT_FALSE(page->Record.IsRunning);
         EXPECT_EQ(page->TotalResults, 2);
       }},
      {removed, ctx_, [&] { ASSERT_TRUE(runs_->Remove.Execute(ctx_, "tags", removed)); },
       [](const base::Result<Page>& page) {
         ASSERT_FALSE(page);
         EXPECT_TRUE(base::Is(page.error(), ErrNoSuchSearch()));
       }},
      {abandoned, caller, [&] { give_up(); },
       [](const base::Result<Page>& page) {
         ASSERT_FALSE(page);
         EXPECT_TRUE(base::Is(page.error(), base::ErrCanceled()));
       }},
  };
  for (const auto& c : cases) {
    std::atomic<bool> done = false;
    base::Result<Page> page;
    // Taken before the reader starts, so a timer still pending from an earlier case is not
    // mistaken for this reader's.
    const size_t timers = clock_->PendingTimers();
    std::thread reader([&] {
      page = runs_->Get.Execute(c.ctx, Read{.Owner = "tags", .ID = c.id, .Wait = 20s});
      done = true;
    });
    // The new timer shows that the reader is past its first look at the record, so the event ends
    // a wait in progress. The clock stands still in this test, so the twenty seconds cannot run
    // out and end it instead.
    ASSERT_TRUE(Eventually([&] { return clock_->PendingTimers() > timers; }));
    c.then();
    ASSERT_TRUE(Eventually([&] { return done.load(); })) << c.id;
    reader.join();
    c.check(page);
  }
  // The reader that gave up leaves its run running.
  EXPECT_TRUE(Now(abandoned).IsRunning);
  EXPECT_EQ(evaluator_.Canceled("abandoned"), 0);
}

TEST_F(SearchRunsTest, FortyFiveResultsComeInPagesOfTwentyTwentyAndFive) {
  evaluator_.Set("many", {.results = 45});
  const std::string id = MustStart(Query("many"));
  // The tokens below contain the run's id and fit no other, so the test stops here if the id
  // differs.
  ASSERT_EQ(id, kFirstID);
  ASSERT_TRUE(Eventually([&] { return Finished(id); }));

  // Tokens written by python3: urlsafe_b64encode(f"{id}:{offset}").rstrip("=").
  const std::string to20 = "MDFISzE1M1gwMDAwMDAwMDAwMDAwMDAwMDA6MjA";
  const std::string to40 = "MDFISzE1M1gwMDAwMDAwMDAwMDAwMDAwMDA6NDA";
  const std::string to45 = "MDFISzE1M1gwMDAwMDAwMDAwMDAwMDAwMDA6NDU";
  // A size of 0 means the default of twenty. Offset 45 is the very end: still a valid token,
  // giving an empty page and no next one. In the last row offset 40 and size 3 end at 43, which
  // the next token carries, as two results remain.
  const struct {
    std::string token;
    int size;
    std::string first;
    size_t count;
    std::string next;
  } cases[] = {
      {"", 0, "n00.md", 20, to20},
      {to20, 0, "n20.md", 20, to40},
      {to40, 0, "n40.md", 5, ""},
      {to45, 0, "", 0, ""},
      {"", 500, "n00.md", 45, ""},
      {to40, 3, "n40.md", 3, "MDFISzE1M1gwMDAwMDAwMDAwMDAwMDAwMDA6NDM"},
  };
  for (const auto& c : cases) {
    base::Result<Page> page = Get(id, c.token, c.size);
    ASSERT_TRUE(page) << c.token;
    const std::vector<std::string> paths = Paths(*page);
    ASSERT_EQ(paths.size(), c.count) << c.token;
    if (c.count > 0) {
      EXPECT_EQ(paths.front(), c.first) << c.token;
    }
    EXPECT_EQ(page->NextPageToken, c.next) << c.token;
    EXPECT_EQ(page->TotalResults, 45);
    EXPECT_EQ(page->Record.Results.Warnings, std::vector<std::string>{"a warning"});  // the other fields stay
  }
}

TEST_F(SearchRunsTest, APageSizeAboveTheMostGivesOneHundred) {
  evaluator_.Set("plenty", {.results = 1000});
  const std::string id = MustStart(Query("plenty"));
  ASSERT_TRUE(Eventually([&] { return Finished(id); }));
  // The 1000 results do not all arrive: the request carries MaxResults as its limit.
  EXPECT_EQ(evaluator_.Last()->Limit, 100);
  base::Result<Page> page = Get(id, "", 500);
  ASSERT_TRUE(page);
  EXPECT_EQ(Paths(*page).size(), 100u);
  // The total counts the results that were kept, not those the query could have had. As the page
  // ends at that total, there is no next token.
  EXPECT_EQ(page->TotalResults, 100);
  EXPECT_TRUE(page->NextPageToken.empty());
}

TEST_F(SearchRunsTest, AForeignOrMalformedTokenIsRefused) {
  evaluator_.Set("many", {.results = 45});
  evaluator_.Set("other", {.results = 45});
  const std::string id = MustStart(Query("many"));
  const std::string other = MustStart(Query("other"));
  ASSERT_TRUE(Eventually([&] { return Finished(id) && Finished(other); }));
  // A well-formed token of a finished run with as many results, so that only the id inside it can
  // give it away.
  const std::string theirs = Get(other)->NextPageToken;
  ASSERT_FALSE(theirs.empty());
  // The offsets lie just outside the range of 0 to 45 or do not fit a number at all; the other
  // entries fail on the id or the form.
  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"offset 46", "MDFISzE1M1gwMDAwMDAwMDAwMDAwMDAwMDA6NDY"},
      {"negative offset", "MDFISzE1M1gwMDAwMDAwMDAwMDAwMDAwMDA6LTE"},
      {"another run's", theirs},
      {"not Base64", "not a token at all"},
      {"oversized", std::string(64 * 1024, 'M')},
      {"overflowing", "MDFISzE1M1gwMDAwMDAwMDAwMDAwMDAwMDA6OTk5OTk5OTk5OTk5OTk5OTk5OTk"},
  };
  // One error and one message for every kind, so callers need not tell the kinds apart.
  for (const auto& c : cases) {
    base::Result<Page> page = Get(id, c.token);
    ASSERT_FALSE(page) << c.what;
    EXPECT_TRUE(base::Is(page.error(), ErrInvalidPageToken())) << c.what;
    EXPECT_EQ(page.error().Message(), "the page token is not valid for this search") << c.what;
  }
}

TEST_F(SearchRunsTest, WhileRunningAReadShowsTheFirstPageOfPartialResultsAndIgnoresTheToken) {
  evaluator_.Set("reranked", {.results = 45, .hold = true, .partial = 30});
  const std::string id = MustStart(Query("reranked"));
  // The step and the partial results are set in one change, so once kReranking shows, the thirty
  // results are there too.
  ASSERT_TRUE(Eventually([&] { return Now(id).Step == Step::kReranking; }));
  base::Result<Page> page = Get(id, "not even a token");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->Record.IsRunning);
  EXPECT_TRUE(page->Record.IsPartial);
  EXPECT_EQ(Paths(*page).size(), 20u);
  EXPECT_EQ(page->TotalResults, 30);
  // Ten more partial results remain after this page, and a finished run would give a token for
  // them. A running one gives none, since the final results will replace these.
  EXPECT_TRUE(page->NextPageToken.empty());

  evaluator_.Release("reranked");
  ASSERT_TRUE(Eventually([&] { return Finished(id); }));
  const Record done = Now(id);
  EXPECT_FALSE(done.IsPartial);
  EXPECT_EQ(done.Step, Step::kDone);
  EXPECT_EQ(done.Results.Results.size(), 45u);
}

TEST_F(SearchRunsTest, ARunIsStaleOnceTheVaultsIndexChangedAndKeepsItsResults) {
  evaluator_.Set("kept", {.results = 5});
  const std::string id = MustStart(Query("kept"));
  ASSERT_TRUE(Eventually([&] { return Finished(id); }));
  // The run hands the evaluator the generation that its record keeps, and that one is later
  // compared with the current generation.
  EXPECT_EQ(evaluator_.Last()->IndexGeneration, generations_->GetGeneration(vault_.ID));
  EXPECT_FALSE(Get(id)->IsStale);
  generations_->IncreaseGeneration(shared::note::domain::VaultID("01HVAULT000000000000000001"));  // another vault
  EXPECT_FALSE(Get(id)->IsStale);
  generations_->IncreaseGeneration(vault_.ID);
  base::Result<Page> page = Get(id);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->IsStale);
  EXPECT_EQ(Paths(*page).size(), 5u);
}

TEST_F(SearchRunsTest, CancellingARunningOrQueuedRunEndsItCanceledAndFreesItsSlot) {
  for (int i = 0; i < 4; ++i) evaluator_.Set(base::Sprintf("busy%d", i), {.hold = true});
  evaluator_.Set("queued", {.results = 3});
  std::vector<std::string> busy;
  for (int i = 0; i < 4; ++i) busy.push_back(MustStart(Query(base::Sprintf("busy%d", i))));
  // All four must be with the evaluator before the next start, or the search meant to queue could
  // take a slot first.
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < 4; ++i) {
      if (evaluator_.Calls(base::Sprintf("busy%d", i)) != 1) return false;
    }
    return true;
  }));
  // The evaluator has been called but has reported nothing partial, so the step stays where taking
  // the slot put it.
  EXPECT_EQ(Now(busy[3]).Step, Step::kCandidates);
  const std::string queued = MustStart(Query("queued"));
  ASSERT_TRUE(Eventually([&] { return slots_->Waiting() == 1; }));
  EXPECT_EQ(Now(queued).Step, Step::kQueued);

  const std::vector<Problem> canceled = {{.Message = "the search was canceled"}};
  ASSERT_TRUE(tasks_->Cancel("search " + queued));
  ASSERT_TRUE(Eventually([&] { return Finished(queued); }));
  EXPECT_EQ(Now(queued).Errors, canceled);
  EXPECT_TRUE(Now(queued).Results.Results.empty());
  // Cancelled while waiting for a slot, the run ends without reaching the evaluator.
  EXPECT_EQ(evaluator_.Calls("queued"), 0);
  // The queued run held no slot, so its end must not free one: the four busy runs still have them
  // all.
  EXPECT_EQ(slots_->Free(), 0);
  EXPECT_EQ(slots_->Waiting(), 0u);

  ASSERT_TRUE(tasks_->Cancel("search " + busy[0]));
  ASSERT_TRUE(Eventually([&] { return Finished(busy[0]); }));
  const Record ended = Now(busy[0]);
  EXPECT_EQ(ended.Errors, canceled);
  EXPECT_EQ(ended.Step, Step::kDone);
  // The run gives back its slot and removes its task after the record is final, so being finished
  // does not yet prove either.
  EXPECT_TRUE(Eventually([&] { return slots_->Free() == 1 && !HasTask(busy[0]) && !HasTask(queued); }));
}

TEST_F(SearchRunsTest, AFailedQueryKeepsItsProblems) {
  evaluator_.Set("parse", {.fail = domain::searchquery::NewParseError(
                               {{.Position = {1, 2}, .End = {1, 5}, .Message = "unknown", .Suggestion = "words"}})});
  evaluator_.Set("index", {.fail = base::NewError("the index is gone")});
  // A cancellation deep in a port, wrapped, is still the cancellation.
  evaluator_.Set("wrapped", {.fail = base::Wrap(base::ErrCanceled(), "read chunks")});
  // A parse error keeps its position, end and suggestion, while another error becomes one problem
  // with just its message. The wrapped cancellation gets the fixed text although nobody cancelled
  // the run, because the error itself is recognised.
  const struct {
    const char* query;
    std::vector<Problem> errors;
  } cases[] = {
      {"parse", {{1, 2, 1, 5, "unknown", "words"}}},
      {"index", {{.Message = "the index is gone"}}},
      {"wrapped", {{.Message = "the search was canceled"}}},
  };
  for (const auto& c : cases) {
    const std::string id = MustStart(Query(c.query));
    ASSERT_TRUE(Eventually([&] { return Finished(id); })) << c.query;
    const Record r = Now(id);
    EXPECT_EQ(r.Errors, c.errors) << c.query;
    EXPECT_TRUE(r.Results.Results.empty()) << c.query;
    EXPECT_EQ(r.Step, Step::kDone) << c.query;
  }
  // Failed runs give back their slots like successful ones.
  EXPECT_TRUE(Eventually([&] { return slots_->Free() == 4; }));
}

TEST_F(SearchRunsTest, AnotherOwnerFindsNoSuchSearch) {
  evaluator_.Set("mine", {.hold = true});
  const std::string id = MustStart(Query("mine"));
  base::Result<Page> read = Get(id, "", 0, "saved");
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::Is(read.error(), ErrNoSuchSearch()));
  EXPECT_EQ(read.error().Message(), "no such search");
  base::Result<void> removed = runs_->Remove.Execute(ctx_, "saved", id);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(base::Is(removed.error(), ErrNoSuchSearch()));
  // The refused removal took no hold, because the owner is checked before the count is changed.
  EXPECT_EQ(Now(id).Holders, 1);
  // An id that was never given out gets the same error as another owner's.
  EXPECT_TRUE(base::Is(Get("01HK153X00NEVERGIVENOUT000").error(), ErrNoSuchSearch()));
}

TEST_F(SearchRunsTest, AForegroundRunShowsACancellableTaskAndABackgroundOneNone) {
  const std::string query = "words(\"heat\")\n\t&&   " + std::string(80, 'x');
  evaluator_.Set(query, {.hold = true});
  const std::string id = MustStart(Query(query));
  const auto list = tasks_->List();
  ASSERT_EQ(list.size(), 1u);
  const domain::task::Task& task = list[0];
  EXPECT_EQ(task.ID, "search " + id);
  EXPECT_EQ(task.Title, "Search");
  // Each stretch of blanks becomes one space. The first term has 13 characters, the operator with
  // its spaces 4, and 63 of the 80 letters bring the text to 80, where it is cut and the ellipsis
  // added.
  EXPECT_EQ(task.About, "words(\"heat\") && " + std::string(63, 'x') + "…");
  EXPECT_EQ(task.Count, 0);
  EXPECT_EQ(task.Total, 0);
  EXPECT_TRUE(task.IsUserStarted);
  EXPECT_EQ(task.Kind, domain::task::TaskKind::kTask);
  EXPECT_EQ(task.PluginID, "tags");
  EXPECT_EQ(task.PluginName, "Plugin tags");
  EXPECT_TRUE(task.Cancel);

  Start background = Query("in the background");
  background.IsBackground = true;
  evaluator_.Set("in the background", {.results = 1});
  const std::string quiet = MustStart(background);
  ASSERT_TRUE(Eventually([&] { return Finished(quiet); }));
  // The one task is that of the held foreground search. A background run keeps its results like
  // any other.
  EXPECT_EQ(tasks_->List().size(), 1u);
  EXPECT_EQ(Now(quiet).Results.Results.size(), 1u);
}

TEST_F(SearchRunsTest, ARunOutlivesItsCallersContextButNotTheRegistry) {
  // The context finds a value by the key's address, so the number stored here does not matter.
  static const int kKey = 0;
  evaluator_.Set("long", {.hold = true});
  auto [caller, end_request] = base::WithCancel(base::WithValue(ctx_, &kKey, std::string("caller's value")));
  base::Result<std::string> id = runs_->Start.Execute(caller, Query("long"));
  ASSERT_TRUE(id);
  ASSERT_TRUE(Eventually([&] { return evaluator_.Calls("long") == 1; }));
  end_request();
  // A copy of the run's context, which can still be asked after the registry is gone.
  const base::Context run = *evaluator_.LastContext();
  // The caller's end does not reach the run, yet the values of the caller's context stay readable
  // through it.
  EXPECT_FALSE(run.Done());
  ASSERT_NE(run.Value(&kKey), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*run.Value(&kKey)), "caller's value");
  EXPECT_EQ(registry_->Running(), 1u);

  // The operations point at the registry, so they go first.
  runs_.reset();
  registry_.reset();  // cancels the run and waits for it
  EXPECT_TRUE(run.Done());
  // Needs no Eventually, since the registry waited for the run before it went.
  EXPECT_EQ(evaluator_.Canceled("long"), 1);
  EXPECT_TRUE(tasks_->List().empty());
}

TEST_F(SearchRunsTest, AFailingRandomSourceFailsTheStart) {
  entropy_ = std::make_shared<FailingEntropy>();
  // The operations took the old entropy when they were built, so they must be built again to use
  // the failing one.
  Build();
  base::Result<std::string> id = runs_->Start.Execute(ctx_, Query("x"));
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().Message().find("no randomness"), std::string::npos);
  // The id is made before the record, so a failed start leaves nothing to clean up.
  EXPECT_TRUE(registry_->store().ListSearches().empty());
}

TEST_F(SearchRunsTest, TheFunctionsAreTheGivenCatalogWithItsRevision) {
  // The fixture passes no catalog function, which selects the built-in catalog.
  const auto [builtin, builtin_revision] = runs_->Functions.Execute();
  EXPECT_EQ(builtin.Functions, domain::searchquery::GetBuiltinCatalog());
  EXPECT_EQ(builtin_revision, domain::searchquery::GetCatalogRevision(builtin.Functions));
  domain::searchquery::Catalog mine{domain::searchquery::GetBuiltinCatalog()};
  // One function fewer is enough to give the catalog another revision.
  mine.Functions.pop_back();
  const auto [got, revision] = ListSearchFunctions([&] { return mine; }).Execute();
  EXPECT_EQ(got, mine);
  EXPECT_EQ(revision, domain::searchquery::GetCatalogRevision(mine.Functions));
  EXPECT_NE(revision, builtin_revision);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchrun
