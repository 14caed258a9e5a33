/*
 * Tests the width rule, the batch planner, padding and the session lanes. The global allocation
 * operators are replaced so that one test can count what its own thread allocates. The planner
 * tests go through Plan, whose fake run answers each sequence with its input index, which exposes
 * both the grouping and the order of the results. The lane test drives one SessionPool with two
 * lanes through a cancelled wait, a blocked wait and a close, and its steps depend on one another.
 */
#include "shared/onnx/batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/testing/eventually.h"

// Counts allocations of the thread that asks, for the no-allocation check.
// g++ cannot see that this new and delete pair up through malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Thread-local, so allocations made by other threads do not disturb the count and the counter
// needs no lock.
thread_local bool t_counting = false;
thread_local int64_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (t_counting) ++t_allocations;
  // malloc(0) may return null, which would look like a failed allocation, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Every form the library may reach (the sort's temporary buffer asks for the
// nothrow one), so that none is freed by a delete it did not come from.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(n ? n : 1);
}
// The array forms forward to the single-object ones, so each allocation is counted once.
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quorl::shared::onnx {
namespace {

using base::testing::Eventually;
using ::testing::ElementsAre;

TEST(RoundUpToBucketTest, Table) {
  struct Case {
    int64_t longest, window, want;
  };
  // The rows sit on both sides of each step. {300, 300} shows that a bucket may exceed the window,
  // {513, 600} that a window below the next multiple of 512 becomes the width, and {600, 513} that
  // a sequence longer than the window still sets the width.
  for (auto [l, w, want] : std::vector<Case>{{0, 512, 64},
                                             {1, 512, 64},
                                             {64, 512, 64},
                                             {65, 512, 128},
                                             {128, 8192, 128},
                                             {200, 8192, 256},
                                             {300, 300, 512},
                                             {512, 512, 512},
                                             {513, 8192, 1024},
                                             {513, 600, 600},
                                             {600, 513, 600},
                                             {1024, 8192, 1024},
                                             {2000, 8192, 2048}}) {
    EXPECT_EQ(RoundUpToBucket(l, w), want) << l << " " << w;
  }
}

using Seq = std::vector<int64_t>;

struct Planned {
  std::vector<std::vector<size_t>> batches;  // input indices per batch
  std::vector<int64_t> results;
};

// Runs the planner over sequences of the given lengths; each result is the
// input index, so the order of the answer shows where each went.
Planned Plan(const std::vector<int64_t>& lengths, int64_t limit, int64_t budget, int64_t window) {
  std::vector<Seq> items;
  for (size_t i = 0; i < lengths.size(); ++i) items.push_back(Seq(static_cast<size_t>(lengths[i]), int64_t(i)));
  Planned out;
  auto r = PlanBatches<Seq, int64_t>(
      base::Context::Background(), items, [](const Seq& s) { return int64_t(s.size()); }, limit, budget, window,
      [&](std::span<const Seq* const> batch) -> base::Result<std::vector<int64_t>> {
        std::vector<size_t> idx;
        std::vector<int64_t> res;
        for (const Seq* s : batch) {
          // The planner passes pointers into items, so the distance from its start is the input
          // index. This holds only while items is not resized.
          size_t i = static_cast<size_t>(s - items.data());
          idx.push_back(i);
          res.push_back(int64_t(i));
        }
        out.batches.push_back(idx);
        return res;
      },
      [](int64_t got, int64_t n) { return base::Errorf("got %d vectors for %d texts", got, n); });
  EXPECT_TRUE(r) << r.error().Message();
  if (r) out.results = *r;
  return out;
}

TEST(PlanBatchesTest, ExamplesOfTheRule) {
  // Length 100 gives width 128, and 128² × 4 = 65,536 is far below the budget of 1,048,576, so the
  // limit of four makes the cuts.
  auto sixteen = Plan(std::vector<int64_t>(16, 100), 4, 4 * kAttentionPerItem, 8192);
  ASSERT_EQ(sixteen.batches.size(), 4u);
  EXPECT_THAT(sixteen.batches[0], ElementsAre(0, 1, 2, 3));

  // The two short ones sort first. Adding the third would cost 2048² × 3, which is over budget, so
  // it runs alone, although 2048² = 4,194,304 exceeds the budget by itself: a batch always takes
  // at least one item.
  auto big = Plan({2000, 10, 10}, 4, 4 * kAttentionPerItem, 8192);
  EXPECT_THAT(big.batches, ElementsAre(ElementsAre(1, 2), ElementsAre(0)));

  std::vector<int64_t> pairs512(9, 400), pairs1024(3, 1000);
  // Length 400 gives width 512, and 512² × 8 is exactly the budget, so eight fit and the ninth
  // starts a second batch.
  EXPECT_EQ(Plan(pairs512, 8, kScorerBudget, 1024).batches.size(), 2u);
  // Width 1024 costs 1,048,576 per item: two items meet the budget exactly and a third would pass
  // it.
  EXPECT_THAT(Plan(pairs1024, 8, kScorerBudget, 1024).batches, ElementsAre(ElementsAre(0, 1), ElementsAre(2)));
  EXPECT_TRUE(Plan({}, 4, kAttentionPerItem, 512).batches.empty());
}

TEST(PlanBatchesTest, PropertyOverRandomLengths) {
  std::mt19937 rng(42);
  for (int round = 0; round < 200; ++round) {
    const int64_t limit = 1 + rng() % 16;
    const bool scorer = rng() % 2;
    const int64_t budget = scorer ? kScorerBudget : limit * kAttentionPerItem;
    const int64_t window = std::vector<int64_t>{512, 600, 2048, 8192}[rng() % 4];
    std::vector<int64_t> lengths(rng() % 60);
    // Most lengths stay below 130, which crosses the 64 and 128 steps and produces many ties for
    // the stable sort; the others range up to the window.
    for (auto& l : lengths) l = rng() % 3 == 0 ? rng() % window : rng() % 130;
    auto plan = Plan(lengths, limit, budget, window);
    std::vector<int> seen(lengths.size(), 0);
    std::vector<size_t> flat;
    for (const auto& b : plan.batches) {
      ASSERT_FALSE(b.empty());
      ASSERT_LE(int64_t(b.size()), limit);
      int64_t longest = 0;
      for (size_t i : b) longest = std::max(longest, lengths[i]);
      int64_t w = RoundUpToBucket(longest, window);
      // A single item is exempt, because the planner accepts the first one without looking at the
      // budget.
      if (b.size() > 1) {
        EXPECT_LE(w * w * int64_t(b.size()), budget);
      }
      for (size_t i : b) {
        seen[i]++;
        flat.push_back(i);
      }
    }
    // Each input appears in exactly one batch, none lost and none run twice.
    EXPECT_THAT(seen, ::testing::Each(1));
    // Ascending length, equal lengths in input order: a stable sort.
    for (size_t k = 1; k < flat.size(); ++k) {
      auto a = flat[k - 1], b = flat[k];
      EXPECT_TRUE(lengths[a] < lengths[b] || (lengths[a] == lengths[b] && a < b));
    }
    for (size_t i = 0; i < plan.results.size(); ++i) EXPECT_EQ(plan.results[i], int64_t(i));
  }
}

TEST(PlanBatchesTest, CancellationAndWrongCountsEndTheCall) {
  std::vector<Seq> items(3, Seq(5, 1));
  auto len = [](const Seq& s) { return int64_t(s.size()); };
  auto msg = [](int64_t got, int64_t n) { return base::Errorf("got %d scores for %d pairs", got, n); };
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the call, so the check at the top of the planner's loop must return before
  // the first run.
  cancel();
  int runs = 0;
  auto canceled = PlanBatches<Seq, int>(
      ctx, items, len, 8, kScorerBudget, 512,
      [&](std::span<const Seq* const>) -> base::Result<std::vector<int>> {
        ++runs;
        return std::vector<int>{};
      },
      msg);
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled()));
  EXPECT_EQ(runs, 0);
  // All three items fit one batch of width 64, so the single result is compared with three members
  // and the message gets 1 and 3.
  auto short_answer = PlanBatches<Seq, int>(
      base::Context::Background(), items, len, 8, kScorerBudget, 512,
      [&](std::span<const Seq* const>) -> base::Result<std::vector<int>> { return std::vector<int>{1}; }, msg);
  EXPECT_EQ(short_answer.error().Message(), "got 1 scores for 3 pairs");
}

TEST(PadBatchTest, RowsMasksPositionsAndTypes) {
  PaddingPool pool;
  std::vector<int64_t> a{5, 6, 7}, empty;
  std::vector<std::span<const int64_t>> seqs{a, empty};
  auto b = PadBatch(pool, seqs, {}, {.pad_id = 9, .window = 512, .embedder = true});
  EXPECT_EQ(b.batch, 2);
  EXPECT_EQ(b.width, 64);
  const Padding& p = *b.padding;
  // Two rows of width 64; the second row starts at index 64.
  ASSERT_EQ(p.ids.size(), 128u);
  EXPECT_THAT(std::vector<int64_t>(p.ids.begin(), p.ids.begin() + 4), ElementsAre(5, 6, 7, 9));
  EXPECT_THAT(std::vector<int64_t>(p.mask.begin(), p.mask.begin() + 4), ElementsAre(1, 1, 1, 0));
  EXPECT_THAT(std::vector<int64_t>(p.positions.begin(), p.positions.begin() + 4), ElementsAre(0, 1, 2, 0));
  EXPECT_EQ(p.ids[64], 9);
  // The embedder unmasks the first place of the empty row, although the id there is still the pad
  // id.
  EXPECT_THAT(std::vector<int64_t>(p.mask.begin() + 64, p.mask.begin() + 66), ElementsAre(1, 0));

  std::vector<int64_t> t{0, 1, 1};
  std::vector<std::span<const int64_t>> types{t, empty};
  auto s = PadBatch(pool, seqs, types, {.pad_id = 0, .window = 512, .embedder = false});
  EXPECT_THAT(std::vector<int64_t>(s.padding->types.begin(), s.padding->types.begin() + 4), ElementsAre(0, 1, 1, 0));
  EXPECT_EQ(s.padding->mask[64], 0);  // the scorer leaves an empty row masked
  EXPECT_TRUE(s.padding->positions.empty());
}

TEST(PadBatchTest, NoAllocationPerBatchAfterWarmUp) {
  PaddingPool pool;
  std::vector<int64_t> a(100, 3), b(20, 4);
  std::vector<std::span<const int64_t>> seqs{a, b, a, b};
  { auto warm = PadBatch(pool, seqs, {}, {}); }
  // The warm-up lease has ended by now, so its buffers are back in the pool with enough capacity:
  // four rows of width 128, or 512 entries per vector.
  t_allocations = 0;
  t_counting = true;
  for (int i = 0; i < 100; ++i) {
    auto batch = PadBatch(pool, seqs, {}, {});
    ASSERT_EQ(batch.width, 128);
  }
  t_counting = false;
  EXPECT_EQ(t_allocations, 0);
}

TEST(SessionPoolTest, LanesBoundRunsAndCloseWaitsForThem) {
  const auto closed = base::NewError("the embedder is closed");
  // Declared before pool, because the pool's destructor calls Close, which may still run the
  // callback that uses this counter.
  std::atomic<int> destroyed{0};
  SessionPool<int> pool(7, 2, [&](int&) { destroyed++; }, closed);
  auto a = pool.Acquire(base::Context::Background());
  auto b = pool.Acquire(base::Context::Background());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(**a, 7);

  // A waiter whose context ends gets its error; the lanes stay as they were.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto waiting = std::async(std::launch::async, [&, ctx = ctx] { return pool.Acquire(ctx); });
  // Both lanes are taken, so the waiter gets the context's error whether the cancel comes before
  // or during its wait.
  cancel();
  auto w = waiting.get();
  ASSERT_FALSE(w);
  EXPECT_TRUE(base::Is(w.error(), base::ErrCanceled()));
  // Gives back one of the two lanes, which the next Acquire takes at once, so two runs are in
  // flight again when the close begins.
  pool.Release();
  auto again = pool.Acquire(base::Context::Background());
  ASSERT_TRUE(again);

  // An acquire waiting when the close begins fails with the closed error;
  // the close returns only after both runs give their lanes back.
  auto blocked = std::async(std::launch::async, [&] { return pool.Acquire(base::Context::Background()); });
  std::atomic<bool> close_done{false};
  std::thread closer([&] {
    pool.Close();
    close_done = true;
  });
  // No lane is free, so this call can end only through the close, whether it was already waiting
  // or arrives after stop_ is set.
  auto bl = blocked.get();
  ASSERT_FALSE(bl);
  EXPECT_TRUE(base::Is(bl.error(), closed));
  EXPECT_FALSE(close_done.load());
  pool.Release();
  // One lane is back but Close waits for both, so the session must not be destroyed yet.
  EXPECT_FALSE(close_done.load());
  EXPECT_EQ(destroyed.load(), 0);
  pool.Release();
  closer.join();
  EXPECT_EQ(destroyed.load(), 1);
  pool.Close();  // a later call returns at once
  EXPECT_EQ(destroyed.load(), 1);
  // A closed pool refuses before it looks at the lanes, even though both are idle.
  EXPECT_TRUE(base::Is(pool.Acquire(base::Context::Background()).error(), closed));
}

}  // namespace
}  // namespace quorl::shared::onnx
