/*
 * Tests the statistics cache with a fake clock and a source that counts its calls, then runs the
 * same path once on a real index. Call totals show whether an answer came from the cache, since
 * the returned values alone would look the same.
 */
#include "core/kernel/usecase/search/stats.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "core/kernel/container/testing/search/fixture.h"

namespace quorl::core::kernel::usecase::search {
namespace {

using port::indexing::Counts;
using port::indexing::Sizes;

// Counts are raised before a scripted failure, so failed queries are included. Chunks equals the
// length of the recipe, which proves that the recipe reached the source.
class CountingStats final : public port::indexing::IndexStats {
 public:
  int counts = 0, sizes = 0;
  bool fail_counts = false;
  base::Result<Counts> GetIndexCounts(const base::Context&, const shared::note::domain::VaultID&,
                                      std::string_view recipe) override {
    ++counts;
    if (fail_counts) return base::Fail(base::NewError("the index is busy"));
    return Counts{.Chunks = static_cast<int64_t>(recipe.size()), .Vectors = 1, .Sources = 2,
                  .Extensions = {{"md", 2, 3}}};
  }
  base::Result<Sizes> GetIndexSizes(const base::Context&) override {
    ++sizes;
    return Sizes{.Database = 4096, .Vectors = 1024};
  }
};

// Each step advances the clock, asks once and compares the running totals.
TEST(StatsTest, CountsForASecondPerRecipeAndSizesForThirtySeconds) {
  auto source = std::make_shared<CountingStats>();
  auto clock = std::make_shared<base::testing::FakeClock>();
  Stats stats(*source, *clock);
  const base::Context ctx = base::Context::Background();
  const shared::note::domain::VaultID v1("V1"), v2("V2");
  struct Step {
    std::chrono::milliseconds advance;
    const shared::note::domain::VaultID* vault;
    std::string recipe;
    int counts, sizes;  // calls so far
  };
  // Times add up. At 999 ms the first entry is still fresh, and at 1000 ms it is read again.
  // Another recipe or another vault has its own entry. At 29,999 ms the sizes from time 0 still
  // hold; at 30,000 ms they are read a second time, whichever vault asks.
  const std::vector<Step> steps = {
      {std::chrono::milliseconds(0), &v1, "a", 1, 1},
      {std::chrono::milliseconds(999), &v1, "a", 1, 1},
      {std::chrono::milliseconds(0), &v1, "b", 2, 1},
      {std::chrono::milliseconds(0), &v2, "a", 3, 1},
      {std::chrono::milliseconds(1), &v1, "a", 4, 1},
      {std::chrono::milliseconds(28'999), &v1, "a", 5, 1},
      {std::chrono::milliseconds(1), &v2, "b", 6, 2},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    clock->Advance(steps[i].advance);
    auto got = stats.Get(ctx, *steps[i].vault, steps[i].recipe);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->first.Chunks, static_cast<int64_t>(steps[i].recipe.size()));
    EXPECT_EQ(source->counts, steps[i].counts) << i;
    EXPECT_EQ(source->sizes, steps[i].sizes) << i;
  }
}

// The clock never moves, so a stored failure would still be fresh at the second call. The count of
// 2 shows that the source was asked again.
TEST(StatsTest, FailuresAreNotKept) {
  auto source = std::make_shared<CountingStats>();
  const base::testing::FakeClock clock;
  Stats stats(*source, clock);
  source->fail_counts = true;
  const shared::note::domain::Vault vault{.ID = shared::note::domain::VaultID("V1")};
  auto failed = stats.Execute(base::Context::Background(), vault, testing::HashedDescription());
  // The sizes are not reached here, because Get returns as soon as the counts fail.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "read the index statistics of V1: the index is busy");
  source->fail_counts = false;
  auto got = stats.Execute(base::Context::Background(), vault, testing::HashedDescription());
  ASSERT_TRUE(got);
  EXPECT_EQ(source->counts, 2);
  const std::string recipe = testing::HashedDescription().Recipe();
  EXPECT_EQ(*got, (domain::searchpolicy::IndexStats{.Recipe = recipe,
                                                    .Model = "hashed-words",
                                                    .Dimensions = 256,
                                                    .Chunks = static_cast<int64_t>(recipe.size()),
                                                    .Vectors = 1,
                                                    .Sources = 2,
                                                    .Extensions = {{"md", 2, 3}},
                                                    .DatabaseBytes = 4096,
                                                    .VectorBytes = 1024}));
}

// Three paragraphs in two notes give three chunks, each with a vector under the hashed recipe.
TEST(StatsTest, OnTheRealIndex) {
  container::testing::search::FixtureIndex fixture(
      std::vector<container::testing::search::FixtureNote>{{"a.md", "one two\n\nthree\n"}, {"b.md", "four\n"}});
  auto vectors = std::make_shared<adapter::index::chunk::Vectors>(fixture.db().ChunkVectors());
  const base::testing::FakeClock clock;
  Stats stats(*vectors, clock);
  auto got = stats.Execute(base::Context::Background(), fixture.vault(), testing::HashedDescription());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Chunks, 3);
  EXPECT_EQ(got->Vectors, 3);
  EXPECT_EQ(got->Sources, 2);
  EXPECT_EQ(got->Extensions, (std::vector<domain::searchpolicy::ExtensionStats>{{"md", 2, 3}}));
  // Byte sizes depend on the database's storage, so only their being positive is checked.
  EXPECT_GT(got->DatabaseBytes, 0);
  EXPECT_GT(got->VectorBytes, 0);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::search
