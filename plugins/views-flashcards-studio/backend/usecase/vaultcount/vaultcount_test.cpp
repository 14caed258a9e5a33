// One vault's count, and the stream over several: the summary first, counts
// in finishing order, never more than four at once, summaries on idle ticks.
#include "views-flashcards-studio/backend/usecase/vaultcount/vaultcount.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "views-flashcards-studio/backend/ports/testing/ticker.h"

namespace quorl::plugins::views_flashcards_studio::usecase::vaultcount {
namespace {

using shared::note::domain::VaultID;

// Gives the same answer at each look, so a vault in the indexing state never leaves it and Count
// has to use up its whole wait.
class FakeIndexer final : public Indexer {
 public:
  explicit FakeIndexer(base::Result<IndexState> state) : state_(std::move(state)) {}
  base::Result<IndexState> EnsureIndexed(const base::Context&) override { return state_; }

 private:
  base::Result<IndexState> state_;
};

TEST(CountTest, IndexStatesAndFailures) {
  const Vault v{VaultID("v1"), "One", "/one"};
  counts::CardsDue due;
  due.ReviewCards = 3;
  due.Due = 2;
  struct Case {
    const char* what;
    base::Result<IndexState> state;
    bool count_fails;
    bool indexing;
    std::string unread;
    int64_t review_cards;
  };
  // The last column is 0 wherever Count returns before it fills Due; an unknown index state is
  // counted like an indexed one and gives 3.
  const Case cases[] = {
      {"indexed", IndexState{IndexStatus::kIndexed, ""}, false, false, "", 3},
      {"unspecified counts", IndexState{IndexStatus::kUnknown, ""}, false, false, "", 3},
      {"indexing", IndexState{IndexStatus::kIndexing, ""}, false, true, "", 0},
      {"failed index", IndexState{IndexStatus::kFailed, "the disk is gone"}, false, false, "the disk is gone", 0},
      {"host refuses", base::Fail(base::NewError("host: no such vault")), false, false, "host: no such vault", 0},
      {"count fails", IndexState{IndexStatus::kIndexed, ""}, true, false, "the log is unreadable", 0},
  };
  for (const Case& c : cases) {
    FakeIndexer indexer(c.state);
    const auto got = Count(
        base::Context::Background(), indexer,
        [&](const base::Context&, const Vault&) -> base::Result<counts::CardsDue> {
          if (c.count_fails) return base::Fail(base::NewError("the log is unreadable"));
          return due;
        },
        v, std::chrono::milliseconds(60));
    EXPECT_EQ(got.IsIndexing, c.indexing) << c.what;
    EXPECT_EQ(got.Unread, c.unread) << c.what;
    EXPECT_EQ(got.Due.ReviewCards, c.review_cards) << c.what;
  }
}

// An index brought up to date while the count waits: the count comes once
// it is done, rather than "still indexing", and nothing is counted before.
class IndexedAfter final : public Indexer {
 public:
  // looks is the number of looks that still find the vault indexing. With 3, looks one to three
  // say so and the fourth says indexed.
  explicit IndexedAfter(int looks) : looks_(looks) {}
  base::Result<IndexState> EnsureIndexed(const base::Context&) override {
    ++looked;
    return IndexState{looked > looks_ ? IndexStatus::kIndexed : IndexStatus::kIndexing, ""};
  }
  // Public, so that a test can read how often Count has looked, also from within its own count
  // function.
  std::atomic<int> looked{0};

 private:
  const int looks_;
};

TEST(CountTest, AVaultIndexedWhileTheCountWaitsIsCounted) {
  const Vault v{VaultID("v1"), "One", "/one"};
  // Three pauses of 20 ms come to about 60 ms, far less than the default wait of 3000 ms, so the
  // wait does not run out first.
  IndexedAfter indexer(3);
  int counted_at_look = 0;
  const auto got = Count(base::Context::Background(), indexer,
                         [&](const base::Context&, const Vault&) -> base::Result<counts::CardsDue> {
                           counted_at_look = indexer.looked;
                           counts::CardsDue due;
                           due.ReviewCards = 5;
                           return due;
                         },
                         v);
  EXPECT_FALSE(got.IsIndexing);
  EXPECT_EQ(got.Unread, "");
  EXPECT_EQ(got.Due.ReviewCards, 5);
  // Three looks found it indexing and the fourth indexed. A lower number would mean that the vault
  // was counted too early.
  EXPECT_EQ(counted_at_look, 4);
}

// A count whose caller went away while the index was still being made
// stops waiting at once and counts nothing.
TEST(CountTest, AnEndedCountStopsWaitingForTheIndex) {
  const Vault v{VaultID("v1"), "One", "/one"};
  // A million looks at 20 ms each take over five hours, longer than the hour of waiting allowed
  // below. Only the ended context can let this test finish soon.
  IndexedAfter indexer(1'000'000);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  bool counted = false;
  const auto got = Count(ctx, indexer,
                         [&](const base::Context&, const Vault&) -> base::Result<counts::CardsDue> {
                           counted = true;
                           return counts::CardsDue{};
                         },
                         v, std::chrono::hours(1));
  // Giving up early leaves the last known state, still indexing, and is not turned into an unread
  // text.
  EXPECT_TRUE(got.IsIndexing);
  EXPECT_FALSE(counted);
  // The first look comes before the context is consulted, so there is one look even when the
  // caller has already gone.
  EXPECT_EQ(indexer.looked, 1);
}

// Ids run from v0 to v(n-1), and the tests use them as the names of gates and events.
std::vector<Vault> Vaults(int n) {
  std::vector<Vault> out;
  for (int i = 0; i < n; ++i) out.push_back({VaultID("v" + std::to_string(i)), "", ""});
  return out;
}

// Counts that finish when the test lets them, each vault by its gate.
struct Gates {
  // Guards only the map. The queues are used outside the lock, so a count blocked at its gate does
  // not keep others from finding theirs.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<base::BoundedQueue<int>>> open;
  std::atomic<int> running{0}, most{0};
  base::BoundedQueue<std::string> started{64};

  // Makes the gate for whichever side asks first. With room for one entry, Finish can run before
  // the count has started, and the count then passes straight through.
  std::shared_ptr<base::BoundedQueue<int>> Gate(const std::string& id) {
    std::lock_guard lock(mu);
    auto& g = open[id];
    if (!g) g = std::make_shared<base::BoundedQueue<int>>(1);
    return g;
  }
  std::string Count(const base::Context& ctx, const Vault& v) {
    const int now = ++running;
    // Raises most to now unless it is already as high. A failed exchange reloads m, so the loop
    // ends when another count has stored a value at least as large: with now at 3 and most moved
    // to 4, nothing is written.
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    (void)started.Push(base::Context::Background(), v.ID.str());
    (void)Gate(v.ID.str())->Pop(ctx);
    // Reached both when the gate opens and when ctx ends the wait, so running returns to 0 after a
    // cancelled stream too.
    --running;
    return v.ID.str();
  }
  void Finish(const std::string& id) { (void)Gate(id)->Push(base::Context::Background(), 1); }
};

TEST(WatchTest, SummaryFirstCountsInFinishingOrderAtMostFourAtOnce) {
  ports::testing::FakeTicker ticker;
  ports::testing::FakeTickers tickers(ticker);
  Gates gates;
  std::mutex mu;
  std::vector<std::string> sent;
  // Has room for every event of this test, so sending does not block the stream while the test is
  // busy elsewhere.
  base::BoundedQueue<std::string> events(64);
  const auto vaults = Vaults(6);
  std::optional<base::Result<void>> result;
  // Watch returns only when the stream is over, so it runs on its own thread while the test opens
  // the gates.
  std::thread runner([&] {
    result = Watch<std::string>(
        base::Context::Background(), vaults, tickers,
        [&](const base::Context& ctx, const Vault& v) { return gates.Count(ctx, v); },
        [&](const std::string& e) { return events.Push(base::Context::Background(), std::string(e)); },
        [&]() { return events.Push(base::Context::Background(), std::string("summary")); });
  });
  // A closed queue reads as the word closed, which makes the comparison fail with a clear text.
  auto next = [&] { return events.Pop(base::Context::Background()).value_or("closed"); };
  EXPECT_EQ(next(), "summary");
  // Four counts start; the fifth waits for a place.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(gates.started.Pop(base::Context::Background()));
  // An idle second brings the summary again.
  ASSERT_TRUE(ticker.Tick());
  EXPECT_EQ(next(), "summary");
  gates.Finish("v2");
  EXPECT_EQ(next(), "v2");
  gates.Finish("v0");
  EXPECT_EQ(next(), "v0");
  // v4 and v5 may not have started yet; their gates keep the entry for them. The order among these
  // four is not fixed, so they are compared as a set.
  for (const char* id : {"v4", "v5", "v1", "v3"}) gates.Finish(id);
  std::multiset<std::string> rest;
  for (int i = 0; i < 4; ++i) rest.insert(next());
  EXPECT_EQ(rest, (std::multiset<std::string>{"v1", "v3", "v4", "v5"}));
  // Joining comes before reading result, which the runner thread writes.
  runner.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_LE(gates.most, kCountsAtOnce);
  // Each of the six counts sent restarts the idle second, while a summary does not.
  EXPECT_EQ(ticker.resets, 6);
}

TEST(WatchTest, NoVaultsSendsTheSummaryAndEnds) {
  ports::testing::FakeTicker ticker;
  ports::testing::FakeTickers tickers(ticker);
  int summaries = 0;
  auto got = Watch<std::string>(
      base::Context::Background(), {}, tickers, [](const base::Context&, const Vault&) { return std::string(); },
      [](const std::string&) { return base::Ok(); },
      [&]() {
        ++summaries;
        return base::Ok();
      });
  EXPECT_TRUE(got);
  // The single summary is the one sent at the start: with no vaults the messages are closed at
  // once, and the loop ends before a tick can follow.
  EXPECT_EQ(summaries, 1);
}

TEST(WatchTest, AFailedSendEndsItAndTheCountsUnderWayGiveUp) {
  ports::testing::FakeTicker ticker;
  ports::testing::FakeTickers tickers(ticker);
  Gates gates;
  std::thread finisher([&] {
    // v0 finishes; the others stay blocked until the watch cancels them.
    (void)gates.started.Pop(base::Context::Background());
    // The start awaited above may be that of another vault; opening the gate of v0 works even if
    // v0 has yet to reach it.
    gates.Finish("v0");
  });
  auto got = Watch<std::string>(
      base::Context::Background(), Vaults(3), tickers,
      [&](const base::Context& ctx, const Vault& v) { return gates.Count(ctx, v); },
      [](const std::string&) -> base::Result<void> { return base::Fail(base::NewError("the view is gone")); },
      [] { return base::Ok(); });
  finisher.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "the view is gone");
  // Watch waits for its tasks before it returns. The two counts without an open gate can only have
  // left through the cancelled context, as nothing ever finishes them.
  EXPECT_EQ(gates.running, 0);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::vaultcount
