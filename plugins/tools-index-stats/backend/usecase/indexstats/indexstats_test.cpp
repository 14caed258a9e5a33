/*
 * Drives Stats with queued host answers and a clock moved by hand, so that speeds and change times
 * come out exact. Each test queues its answers first, then alternates Get with clock steps or
 * Configure calls and checks the results.
 */
#include "tools-index-stats/backend/usecase/indexstats/indexstats.h"

#include <chrono>
#include <deque>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"

namespace {

namespace host = quorl::plugin::sdk::host;
namespace indexstats = quorl::plugins::tools_index_stats::backend::usecase::indexstats;
using quorl::base::Context;
using std::chrono::milliseconds;

// Answers the counts a test queues, or a failure.
class FakeIndex final : public host::SearchIndex {
 public:
  // Mutable because GetIndexStats is const yet takes an answer off the queue.
  mutable std::deque<quorl::base::Result<host::IndexStats>> answers;

  // Queue at least one answer per Get call: front() on an empty deque is undefined.
  quorl::base::Result<host::IndexStats> GetIndexStats(const Context&) const override {
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  // This and the overrides below exist because the interface demands them; they fail, so a Get
  // that came to depend on one would show up in the tests.
  quorl::base::Result<host::EmbeddedTexts> EmbedTexts(const Context&, std::vector<std::string>) const override {
    return quorl::base::Fail(quorl::base::NewError("unused"));
  }
  quorl::base::Result<double> GetBestSimilarity(const Context&, std::string_view, const host::Vector&) const override {
    return quorl::base::Fail(quorl::base::NewError("unused"));
  }
  quorl::base::Result<host::EmbeddingState> GetEmbeddingState(const Context&) const override {
    return quorl::base::Fail(quorl::base::NewError("unused"));
  }
  quorl::base::Result<host::SimilaritySample> SampleSimilarities(const Context&, std::string_view,
                                                                 const std::vector<host::SimilarityQuery>&) const override {
    return quorl::base::Fail(quorl::base::NewError("unused"));
  }
};

host::IndexStats Counts(int64_t vectors, int64_t chunks) {
  host::IndexStats s;
  s.VectorCount = vectors;
  s.ChunkCount = chunks;
  s.SourceCount = 4;
  // The file counts add up to the SourceCount of 4. The extensions differ only in case, and the
  // first test expects two kinds from them with "other" second.
  s.Extensions = {{"md", 3, chunks}, {"MD", 1, 0}};
  return s;
}

// The readings fall at 0, 0.5 and 1.5 seconds with 0, 10 and 30 vectors. Half a second is expected
// to be too short for a speed, though the change is already noted.
TEST(IndexStats, SpeedAndChangeTimeOnAFakeClock) {
  quorl::base::testing::FakeClock clock;
  FakeIndex index;
  indexstats::Stats stats(index, clock);
  index.answers = {Counts(0, 100), Counts(10, 100), Counts(30, 100)};

  auto first = stats.Get(Context::Background());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->Speed);
  EXPECT_EQ(first->ChangedAt, "");
  EXPECT_EQ(first->Waiting, 100);
  ASSERT_EQ(first->Kinds.size(), 2u);
  EXPECT_EQ(first->Kinds[1].Kind, "other");
  clock.Advance(milliseconds(500));
  auto second = stats.Get(Context::Background());
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Speed);
  EXPECT_EQ(second->ChangedAt, "2024-01-01T00:00:00Z");
  clock.Advance(milliseconds(1000));
  auto third = stats.Get(Context::Background());
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->Speed);
  // Both 20 vectors over the last second and 30 over the whole 1.5 seconds give 20.0, so this
  // value does not tell which span the meter uses.
  EXPECT_EQ(*third->Speed, 20.0);
  // The change seen at 1.5 seconds is reported as second 1, because Get rounds down.
  EXPECT_EQ(third->ChangedAt, "2024-01-01T00:00:01Z");
}

TEST(IndexStats, AFailedCallLeavesTheMeterAsItWas) {
  quorl::base::testing::FakeClock clock;
  FakeIndex index;
  indexstats::Stats stats(index, clock);
  index.answers = {Counts(0, 100), quorl::base::Fail(quorl::base::NewError("down")), Counts(0, 100)};
  ASSERT_TRUE(stats.Get(Context::Background()));
  clock.Advance(milliseconds(1500));
  EXPECT_FALSE(stats.Get(Context::Background()));
  auto after = stats.Get(Context::Background());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ChangedAt, "");
  // A speed of 0.0 rather than none shows that the first reading survived the failure: 1.5 seconds
  // passed without a new vector. Had the meter been reset, this would count as a first reading,
  // which has no speed.
  EXPECT_EQ(after->Speed, std::optional<double>(0.0));
}

TEST(IndexStats, WaitingIsNeverBelowZeroAndLimitsFollowConfigure) {
  quorl::base::testing::FakeClock clock;
  FakeIndex index;
  indexstats::Stats stats(index, clock);
  index.answers = {Counts(120, 100), Counts(120, 100), Counts(120, 100)};
  auto got = stats.Get(Context::Background());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Waiting, 0);
  EXPECT_EQ(got->Profile, "balanced");
  EXPECT_EQ(got->Threads, 1);
  stats.Configure({{"host.performanceProfile", "high"}, {"host.performanceThreads", "6"}});
  got = stats.Get(Context::Background());
  EXPECT_EQ(got->Profile, "high");
  EXPECT_EQ(got->Threads, 6);
  // Neither value is taken, and the defaults return instead of the earlier "high" and 6, since
  // Configure replaces the limits completely.
  stats.Configure({{"host.performanceProfile", "Eco"}, {"host.performanceThreads", "0"}});
  got = stats.Get(Context::Background());
  EXPECT_EQ(got->Profile, "balanced");
  EXPECT_EQ(got->Threads, 1);
}

}  // namespace
