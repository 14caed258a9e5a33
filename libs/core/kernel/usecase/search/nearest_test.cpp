/*
 * Tests the vector searches and the floor policy, partly against a small index built from three
 * notes and partly against scripted doubles. The real index shows that searching, sampling and
 * storing floors work together, while the doubles force what it would not readily give: ties,
 * vectors of odd widths and failing reads. Query vectors come from HashedVector, so a query with
 * the same words as a chunk scores close to 1. Many checks compare whole error messages, so a
 * change of wording in the code under test shows up here.
 */
#include "core/kernel/usecase/search/nearest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/port/search/errors.h"
#include "core/kernel/usecase/search/floor.h"
#include "core/kernel/usecase/search/testing/problems.h"
#include "core/kernel/usecase/search/testing/suggested_floor.h"

namespace quorl::core::kernel::usecase::search {
namespace {

using domain::searchpolicy::SimilarityQuery;
using shared::note::domain::ChunkID;
using container::testing::search::FixtureIndex;
using testing::HashedVector;

// Several tests depend on this text: the lone line "apple" and the line "bird fish" as
// near-perfect matches, the four small chunks of fruit.md, and the count of three sources. Change
// a note and those numbers have to be worked out again.
const std::vector<container::testing::search::FixtureNote> kNotes = {
    {"fruit.md", "# Fruit\n\napple banana cherry\napple pie\n\napple\n"},
    {"animals.md", "# Animals\n\ndog cat\nbird fish\n"},
    {"mixed.md", "apple dog\n\nbanana bird\n"},
};

// The index's answers, with the coarse queries it was asked.
class Recording final : public port::search::NearestQueries {
 public:
  // Shares ownership of the real index, so the wrapper can be built from a temporary.
  explicit Recording(std::shared_ptr<port::search::NearestQueries> inner) : inner_(std::move(inner)) {}
  std::vector<domain::source::CoarseQuery> asked;

  base::Result<std::vector<ChunkID>> FindCoarseCandidates(const base::Context& ctx,
                                                         const shared::note::domain::VaultID& vault,
                                                         const domain::source::CoarseQuery& query) override {
    // Noted before the call goes on, so a query is recorded even if the index fails it.
    asked.push_back(query);
    return inner_->FindCoarseCandidates(ctx, vault, query);
  }
  base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context& ctx, const domain::source::StoredVectorQuery& query) override {
    return inner_->ListStoredVectors(ctx, query);
  }

 private:
  std::shared_ptr<port::search::NearestQueries> inner_;
};

// Scripted candidates and stored vectors.
class Scripted final : public port::search::NearestQueries {
 public:
  // Returned as they are, whatever the query asks for. A test sets the two lists in different
  // orders to tell coarse order from storage order.
  std::vector<ChunkID> candidates;
  std::vector<domain::source::StoredVector> stored;
  base::Error fail;

  base::Result<std::vector<ChunkID>> FindCoarseCandidates(const base::Context&, const shared::note::domain::VaultID&,
                                                         const domain::source::CoarseQuery&) override {
    // An unset error tests as false, so the candidates are returned until a test sets fail.
    if (fail) return base::Fail(fail);
    return candidates;
  }
  base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context&, const domain::source::StoredVectorQuery&) override {
    return stored;
  }
};

class NearestTest : public ::testing::Test {
 protected:
  const base::Context ctx_ = base::Context::Background();
  // gtest constructs the fixture object anew for each test, so every test builds its own
  // FixtureIndex from the notes.
  FixtureIndex fixture_{kNotes};
};

TEST_F(NearestTest, AsksEightTimesTheLimitAndKeepsTheBestAboveTheFloor) {
  auto index = std::make_shared<Recording>(fixture_.search());
  // The floor of 0.2 is low enough for the match on "apple" to pass, and every score is checked
  // against it below.
  domain::source::NearestQuery query{.Recipe = fixture_.recipe(), .Vector = HashedVector("apple"), .Limit = 5,
                                     .Floor = 0.2};
  auto got = FindNearest(*index).Execute(ctx_, fixture_.vault().ID, query);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(index->asked.size(), 1u);
  // 8 × 5: the index is asked for eight candidates for each match wanted.
  EXPECT_EQ(index->asked[0].Limit, 40);
  ASSERT_FALSE(got->empty());
  EXPECT_LE(got->size(), 5u);
  for (size_t i = 0; i < got->size(); ++i) {
    EXPECT_GE((*got)[i].Score, 0.2);
    // The first match has no predecessor to compare with; from the second on, scores may stay
    // equal or fall but not rise.
    if (i > 0) {
      EXPECT_GE((*got)[i - 1].Score, (*got)[i].Score);
    }
  }
  // Near 1 and not exactly 1, because the stored components are int8 and lose some precision
  // against the float query.
  EXPECT_NEAR(got->front().Score, 1.0, 0.02);  // the line "apple" alone

  // At least two matches can rank here, so a single result shows the cut at Limit after ranking.
  query.Limit = 1;
  got = FindNearest(*index).Execute(ctx_, fixture_.vault().ID, query);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1u);
}

TEST_F(NearestTest, NothingUnderAnotherRecipeOrForAnEmptyVector) {
  const auto chunks = fixture_.search();
  FindNearest find(*chunks);
  auto other = find.Execute(ctx_, fixture_.vault().ID,
                            {.Recipe = "another|int8@0.4", .Vector = HashedVector("apple"), .Limit = 5});
  // Another recipe is an empty success and not an error, so a caller need not tell it from a
  // search without matches.
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_TRUE(other->empty());
  auto empty = find.Execute(ctx_, fixture_.vault().ID, {.Recipe = fixture_.recipe(), .Limit = 5});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The vector is empty here as well, which pins the order of the checks: the limit is refused
  // before the empty vector can answer with nothing.
  auto bad = find.Execute(ctx_, fixture_.vault().ID, {.Recipe = fixture_.recipe(), .Limit = 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "a search by meaning needs a positive limit, got 0");
}

TEST_F(NearestTest, AStoredVectorOfAnotherWidthFails) {
  // The line "apple" of fruit.md gets a vector of 384 components under the
  // recipe, its coarse row still of the index's width.
  auto page = fixture_.db().Sources().GetUnembeddedChunks(ctx_, fixture_.vault().ID, "none", 1000, {});
  // The chunks are listed under a recipe name that none of them was embedded with, which makes
  // them all count as unembedded and so brings up their ids and hashes.
  ASSERT_TRUE(page);
  const shared::note::domain::SearchResult* apple = nullptr;
  for (const auto& c : page->Chunks) {
    // The lone "apple" starts at offset 40. The word "Fruit" in the heading is five letters long
    // too but starts at 2, so the bound on Start keeps it out.
    if (c.Path == "fruit.md" && c.Length == 5 && c.Start > 20) apple = &c;
  }
  ASSERT_NE(apple, nullptr);
  domain::vector::Stored wide;
  wide.ChunkID = apple->ChunkID;
  // The chunk carries its hash as hex text while the vector record takes raw bytes.
  auto hash = base::HexDecode(apple->ChunkHash);
  ASSERT_TRUE(hash);
  wide.Hash.assign(hash->begin(), hash->end());
  wide.Recipe = fixture_.recipe();
  // The coarse bits are made from a proper vector of the query's width, so the coarse search still
  // finds this chunk and the mismatch comes to light only in the exact scoring.
  wide.Coarse = domain::vector::CoarseBits(domain::vector::Bytes(HashedVector("apple")));
  wide.Value = std::vector<int8_t>(384, 3);
  // Saved under the fixture's recipe, so the wide vector is the one that the searches below read
  // for this chunk.
  ASSERT_TRUE(fixture_.db().Sources().SaveVectors(ctx_, {wide}));

  const std::string message = "chunk " + apple->ChunkID.str() + " holds 384 dimensions where the query has 256";
  auto got = FindNearest(*fixture_.search())
                 .Execute(ctx_, fixture_.vault().ID,
                          {.Recipe = fixture_.recipe(), .Vector = HashedVector("apple"), .Limit = 5});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), message);
  // Both searches score through the same ranking, so they must fail with the same words.
  auto best = GetBestSimilarity(*fixture_.search())
                  .Execute(ctx_, fixture_.vault().ID, fixture_.recipe(), HashedVector("apple"));
  ASSERT_FALSE(best);
  EXPECT_EQ(best.error().Message(), message);
}

TEST(NearestScriptedTest, EqualSimilaritiesKeepTheCoarseOrder) {
  auto index = std::make_shared<Scripted>();
  const std::vector<int8_t> same = domain::vector::Bytes(HashedVector("apple"));
  // Coarse ranks are 9 at 0, 3 at 1 and 5 at 2, while the stored vectors come as 3, 5, 9. Chunks 9
  // and 3 hold the same vector and tie, and chunk 5 falls below the floor of 0.5. The result has
  // to be 9, 3; in storage order it would be 3, 9.
  index->candidates = {ChunkID("9"), ChunkID("3"), ChunkID("5")};
  index->stored = {{ChunkID("3"), same}, {ChunkID("5"), domain::vector::Bytes(HashedVector("dog"))},
                   {ChunkID("9"), same}};
  auto got = FindNearest(*index).Execute(base::Context::Background(), shared::note::domain::VaultID("V"),
                                        {.Recipe = "r", .Vector = HashedVector("apple"), .Limit = 3, .Floor = 0.5});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ChunkID.str(), "9");
  EXPECT_EQ((*got)[1].ChunkID.str(), "3");
}

TEST(NearestScriptedTest, DimensionsAndRecipeFailures) {
  auto index = std::make_shared<Scripted>();
  index->candidates = {ChunkID("7")};
  // A stored width of 384 against a query of 768. The script applies no checks of its own, so the
  // failure must come from the scoring.
  index->stored = {{ChunkID("7"), std::vector<int8_t>(384, 1)}};
  const std::vector<float> query(768, 0.5F);
  const shared::note::domain::VaultID vault("V");
  auto nearest = FindNearest(*index).Execute(base::Context::Background(), vault, {.Recipe = "r", .Vector = query, .Limit = 1});
  ASSERT_FALSE(nearest);
  EXPECT_EQ(nearest.error().Message(), "chunk 7 holds 384 dimensions where the query has 768");
  auto best = GetBestSimilarity(*index).Execute(base::Context::Background(), vault, "r", query);
  ASSERT_FALSE(best);
  EXPECT_EQ(best.error().Message(), "chunk 7 holds 384 dimensions where the query has 768");

  // Wrapped in a second error on purpose: the search has to recognise the recipe error inside the
  // chain, not just when it comes bare.
  index->fail = base::Errorf("%w: %w", base::NewError("coarse search"), port::search::ErrVectorsOfOtherRecipe());
  best = GetBestSimilarity(*index).Execute(base::Context::Background(), vault, "r", query);
  ASSERT_TRUE(best);
  EXPECT_EQ(*best, 0.0);
  // An error of another kind must not be turned into a similarity of 0.
  index->fail = base::NewError("disk gone");
  best = GetBestSimilarity(*index).Execute(base::Context::Background(), vault, "r", query);
  ASSERT_FALSE(best);
}

TEST_F(NearestTest, BestSimilarity) {
  const auto chunks = fixture_.search();
  GetBestSimilarity best(*chunks);
  // The line "bird fish" of animals.md has just these words, so the best similarity is close to 1.
  auto got = best.Execute(ctx_, fixture_.vault().ID, fixture_.recipe(), HashedVector("bird fish"));
  ASSERT_TRUE(got);
  EXPECT_NEAR(*got, 1.0, 0.02);
  // An empty vector gives 0 as a success; no search could be made with it.
  auto empty = best.Execute(ctx_, fixture_.vault().ID, fixture_.recipe(), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0.0);
}

// Counts the sample reads.
class CountingSamples final : public port::hostsearch::Samples {
 public:
  explicit CountingSamples(std::shared_ptr<port::hostsearch::Samples> inner) : inner_(std::move(inner)) {}
  int calls = 0;
  base::Result<std::vector<domain::searchpolicy::SampledChunk>> ListSmallChunkVectors(
      const base::Context& ctx, const shared::note::domain::Vault& vault, std::string_view recipe,
      int64_t limit) override {
    // Counted before the call goes on, so a test can prove that a refused request read nothing.
    ++calls;
    // Pins the sample size that SampleSimilarities asks for. A failure here is reported but does
    // not stop the call.
    EXPECT_EQ(limit, 500);
    return inner_->ListSmallChunkVectors(ctx, vault, recipe, limit);
  }

 private:
  std::shared_ptr<port::hostsearch::Samples> inner_;
};

TEST_F(NearestTest, SampleRowsLeaveOutTheQuerysOwnPath) {
  CountingSamples samples(std::make_shared<adapter::index::searchpolicy::Repository>(fixture_.db().SearchFloors()));
  // Counts the chunks that have a parent, which are the small ones that a sample draws from. The
  // notes hold far fewer than 500, so the sample must contain them all.
  const int64_t total = fixture_.index().Count("SELECT count(*) FROM chunks WHERE parent_id IS NOT NULL");
  const int64_t fruit = fixture_.index().Count(
      "SELECT count(*) FROM chunks c JOIN sources s ON s.id = c.source_id WHERE c.parent_id IS NOT NULL AND "
      "s.path = 'fruit.md'");
  // Guards the notes themselves: if their chunks change, the test stops here and not at a puzzling
  // row length further down.
  ASSERT_EQ(fruit, 4);
  // Three kinds of query: one with a path of its own, one without a path, and one without a
  // vector.
  auto got = SampleSimilarities(ctx_, samples, fixture_.vault(), fixture_.recipe(),
                                {SimilarityQuery{"fruit.md", HashedVector("apple")},
                                 SimilarityQuery{"", HashedVector("apple")}, SimilarityQuery{"", {}}});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Sampled, total);
  // One source for each note. Sources counts the whole sample, including the note that the first
  // query leaves out.
  EXPECT_EQ(got->Sources, 3);
  ASSERT_EQ(got->Rows.size(), 3u);
  // The four chunks of fruit.md are missing from this row, while the second row has the full
  // total.
  EXPECT_EQ(static_cast<int64_t>(got->Rows[0].size()), total - fruit);
  EXPECT_EQ(static_cast<int64_t>(got->Rows[1].size()), total);
  // The row is there though empty, so rows and queries still pair up by position.
  EXPECT_TRUE(got->Rows[2].empty());

  // One more than kMaxSampleQueries, the smallest number that is refused.
  std::vector<SimilarityQuery> many(257, SimilarityQuery{"", HashedVector("x")});
  const int before = samples.calls;
  auto refused = SampleSimilarities(ctx_, samples, fixture_.vault(), fixture_.recipe(), many);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrCallLimits()));
  EXPECT_EQ(refused.error().Message(), "the call exceeds the limits of one call: 257 queries, at most 256");
  // The count is unchanged, so the limit was checked before the sample was read.
  EXPECT_EQ(samples.calls, before);

  // Query 0 has the right width and query 1 has two components. The message must name query 1, and
  // the good row of query 0 is not returned.
  auto narrow = SampleSimilarities(ctx_, samples, fixture_.vault(), fixture_.recipe(),
                                   {SimilarityQuery{"", HashedVector("x")}, SimilarityQuery{"", {1.0F, 0.0F}}});
  ASSERT_FALSE(narrow);
  EXPECT_TRUE(base::Is(narrow.error(), ErrVectorMismatch()));
  EXPECT_EQ(narrow.error().Message(),
            "query 1: a query vector does not match the vectors of the index: a passage holds 256 dimensions where "
            "the query has 2");
}

TEST_F(NearestTest, TheFloorInForce) {
  auto store = std::make_shared<adapter::index::searchpolicy::Repository>(fixture_.db().SearchFloors());
  const auto& vault = fixture_.vault();
  const std::string recipe = fixture_.recipe();
  testing::SuggestedFloor hint;
  auto problems = std::make_shared<testing::RecordedProblems>();
  // The policy keeps plain pointers, so store, hint and problems have to outlive it. It also means
  // that a new value in hint shows at the next Get.
  FloorPolicy policy(store.get(), &hint, problems.get());
  struct Case {
    std::string name;
    std::optional<double> stored;
    double hint;
    EffectiveFloor want;
  };
  // The fields of want are Floor, Source, Stored, Hint, Default. A value that is out of range
  // reads as 0 in its own field, as with 1.5 stored: Floor 0.42 from the hint and Stored 0.
  const std::vector<Case> cases = {
      {"nothing: the default", std::nullopt, 0, {0.3, FloorSourceKind::kDefault, 0, 0, 0.3}},
      {"a hint", std::nullopt, 0.42, {0.42, FloorSourceKind::kHint, 0, 0.42, 0.3}},
      {"a stored floor wins over the hint", 0.55, 0.42, {0.55, FloorSourceKind::kStored, 0.55, 0.42, 0.3}},
      {"a stored floor out of range is ignored", 1.5, 0.42, {0.42, FloorSourceKind::kHint, 0, 0.42, 0.3}},
      {"a hint out of range is ignored", std::nullopt, 1.2, {0.3, FloorSourceKind::kDefault, 0, 0, 0.3}},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      // Written straight to the store, since the policy's Set would refuse the 1.5 of one case.
      ASSERT_TRUE(store->WriteFloor(ctx_, vault, recipe, *c.stored));
    } else {
      // The store is shared by all cases, so the floor of the case before has to be removed.
      ASSERT_TRUE(store->DeleteFloor(ctx_, vault, recipe));
    }
    hint.floor = c.hint;
    EXPECT_EQ(policy.Get(ctx_, vault, recipe), c.want) << c.name;
    EXPECT_EQ(policy.GetFloor(ctx_, vault, recipe), c.want.Floor) << c.name;
  }
  // A stored floor out of range is passed over silently; only a failed read is reported.
  EXPECT_TRUE(problems->Errors().empty());
}

TEST_F(NearestTest, SettingTheFloor) {
  auto store = std::make_shared<adapter::index::searchpolicy::Repository>(fixture_.db().SearchFloors());
  const auto& vault = fixture_.vault();
  const std::string recipe = fixture_.recipe();
  FloorPolicy policy(store.get(), nullptr, nullptr);
  // 1 is the upper end of the range and still allowed.
  ASSERT_TRUE(policy.Set(ctx_, vault, recipe, 1));
  EXPECT_EQ(*store->ReadFloor(ctx_, vault, recipe), std::optional<double>(1.0));
  ASSERT_TRUE(policy.Set(ctx_, vault, recipe, 0));
  // After the delete there is no value at all, as opposed to a stored 0.
  EXPECT_EQ(*store->ReadFloor(ctx_, vault, recipe), std::optional<double>());
  // One value just above the range, one below it, and NaN, for which every comparison is false and
  // which would slip through a check written as "too low or too high".
  for (double bad : {1.0001, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
    auto refused = policy.Set(ctx_, vault, recipe, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), ErrInvalidFloor());
  }
  // The refused values left nothing behind in the store.
  EXPECT_EQ(*store->ReadFloor(ctx_, vault, recipe), std::optional<double>());
  FloorPolicy without(nullptr, nullptr, nullptr);
  // Without a store a valid floor is accepted but kept nowhere, so the Get below still gives the
  // default of 0.3.
  EXPECT_TRUE(without.Set(ctx_, vault, recipe, 0.5));
  EXPECT_TRUE(without.Set(ctx_, vault, recipe, 0));
  EXPECT_EQ(without.Get(ctx_, vault, recipe).Floor, 0.3);
}

// Fails every read, while writes and deletes report success and do nothing.
class FailingStore final : public port::search::FloorStore {
 public:
  base::Result<std::optional<double>> ReadFloor(const base::Context&, const shared::note::domain::Vault&,
                                                std::string_view) override {
    return base::Fail(base::NewError("read the floor of V: disk gone"));
  }
  base::Result<void> WriteFloor(const base::Context&, const shared::note::domain::Vault&, std::string_view,
                                double) override {
    return base::Ok();
  }
  base::Result<void> DeleteFloor(const base::Context&, const shared::note::domain::Vault&, std::string_view) override {
    return base::Ok();
  }
};

TEST(FloorPolicyTest, AReadFailureGoesToTheHandlerAndTheHintApplies) {
  const testing::SuggestedFloor hint(0.6);
  auto problems = std::make_shared<testing::RecordedProblems>();
  FailingStore failing;
  FloorPolicy policy(&failing, &hint, problems.get());
  const shared::note::domain::Vault vault{.ID = shared::note::domain::VaultID("V")};
  // The failed read leaves Stored at 0 and the hint of 0.6 takes over, so the caller sees a usable
  // floor and no error.
  EXPECT_EQ(policy.Get(base::Context::Background(), vault, "r"),
            (EffectiveFloor{0.6, FloorSourceKind::kHint, 0, 0.6, 0.3}));
  ASSERT_EQ(problems->Errors().size(), 1u);
  EXPECT_EQ(problems->Errors()[0].Message(), "read the floor of V: disk gone");
  // No recipe: nothing is read.
  EXPECT_EQ(policy.Get(base::Context::Background(), vault, "").Source, FloorSourceKind::kHint);
  // Still the one error from the first Get: a second read would have failed and been reported too.
  EXPECT_EQ(problems->Errors().size(), 1u);
}

TEST_F(NearestTest, EmbeddingState) {
  auto store = std::make_shared<adapter::index::searchpolicy::Repository>(fixture_.db().SearchFloors());
  const testing::SuggestedFloor hint(0.35);
  FloorPolicy policy(store.get(), &hint, nullptr);
  // Kept in a variable because GetEmbeddingState takes it by non-const reference, which a
  // temporary cannot bind to.
  auto progress = fixture_.db().ChunkVectors();
  auto got = policy.GetEmbeddingState(ctx_, progress, fixture_.vault(), testing::HashedDescription());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Recipe, "hashed-words-256/fnv1a|int8@0.4");
  EXPECT_EQ(got->Model, "hashed-words");
  // Comes from the hint alone; it would be the same if a stored floor were in force.
  EXPECT_EQ(got->FloorHint, 0.35);
  EXPECT_GT(got->ChunkCount, 0);
  // The fixture has embedded every chunk, so both counts agree. The check above that they exceed 0
  // keeps an empty index from passing.
  EXPECT_EQ(got->EmbeddedCount, got->ChunkCount);
  EXPECT_TRUE(got->IsReady());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::search
