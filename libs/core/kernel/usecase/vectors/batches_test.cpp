/*
 * Follows chunks through sorting, splitting, preparing and inferring, with a hashing source in
 * place of a model and a repository that answers from a map. Both doubles record what they were
 * asked, so the tests can show that reused or repeated texts cost no extra request. The expected
 * lists are positional: asking_map, reused and the finished vectors all refer to the order in
 * which the chunks were passed in.
 */
#include "core/kernel/usecase/vectors/batches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/hash.h"
#include "core/kernel/domain/searchsource/testing/hashed_source.h"
#include "core/kernel/domain/vector/vector.h"

namespace quorl::core::kernel::usecase::vectors {
namespace {

using domain::searchsource::testing::HashedSource;
using domain::searchsource::testing::HashedVector;
using shared::note::domain::ChunkID;

const base::Context kCtx = base::Context::Background();

// Without a hash argument the chunk has an empty one, so PrepareBatch tells such chunks apart by
// their text.
SearchResult Chunk(const std::string& id, const std::string& path, const std::string& hash = "") {
  SearchResult r;
  r.ChunkID = ChunkID(id);
  r.Path = path;
  r.ChunkHash = hash;
  return r;
}

// Kept vectors by hex hash; counts the lookups.
class KeptVectors : public port::vault::VectorRepository {
 public:
  std::map<std::string, std::vector<int8_t>> kept;
  // One entry per lookup, holding the hashes in the order of the chunks.
  std::vector<std::vector<std::vector<uint8_t>>> asked;
  // An empty error means success; a test sets it to make lookups fail.
  base::Error failure;

  base::Result<std::map<std::string, std::vector<int8_t>>> GetKeptVectors(
      const base::Context&, std::string_view, const std::vector<std::vector<uint8_t>>& hashes) override {
    asked.push_back(hashes);
    if (failure) return base::Fail(failure);
    // The whole map comes back whatever was asked, so picking the right entries is left to
    // PrepareBatch.
    return kept;
  }
  base::Result<void> SaveVectors(const base::Context&, const std::vector<Stored>&) override { return base::Ok(); }
};

TEST(SortBySourceTest, GroupsSourcesByFirstAppearanceAndShorterTextsFirst) {
  std::vector<SearchResult> chunks = {Chunk("1", "b"), Chunk("2", "a"), Chunk("3", "b"), Chunk("4", "b"),
                                      Chunk("5", "a")};
  // Parallel to the chunks: source b holds "bbbb", "b" and "cccc", and source a holds "aa" and
  // "a".
  std::vector<std::string> texts = {"bbbb", "aa", "b", "cccc", "a"};
  SortBySource(chunks, texts);
  std::vector<std::string> ids;
  for (const auto& c : chunks) ids.push_back(c.ChunkID.str());
  // Within b: "b" (1 byte) first, then the two of 4 bytes in page order.
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "1", "4", "5", "2"}));
  // The texts must have moved in step with their chunks.
  EXPECT_EQ(texts, (std::vector<std::string>{"b", "bbbb", "cccc", "a", "aa"}));
}

TEST(SplitBatchesTest, Groups) {
  struct Case {
    std::vector<std::string> texts;
    int64_t limit;
    std::vector<std::pair<size_t, size_t>> want;
  };
  const std::vector<Case> cases = {
      {{"aaaa", "bbbb", "cccc"}, 10, {{0, 2}, {2, 3}}},
      {{"aa", std::string(15, 'x'), "bb"}, 10, {{0, 1}, {1, 2}, {2, 3}}},
      // é is one character: 5 + 5 fit in 10.
      {{"abcd\xC3\xA9", "abcde"}, 10, {{0, 2}}},
      {{}, 10, {}},
      // 0 takes the default of 32000 characters.
      {{std::string(20000, 'a'), std::string(12000, 'b'), "c"}, 0, {{0, 2}, {2, 3}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitBatches(c.texts, c.limit), c.want) << c.texts.size() << " texts, limit " << c.limit;
  }
}

TEST(PrepareBatchTest, ReusesKeptVectorsAndAsksEachTextOnce) {
  const std::string h1 = base::Sha256Hex("one");
  const std::string h2 = base::Sha256Hex("two");
  KeptVectors kept;
  // Positive, zero and negative components, nine in all, so that the coarse bits run into a second
  // byte.
  kept.kept[h2] = {5, 0, -3, 127, 1, 0, 0, 0, 9};
  HashedSource source(9);
  // The recipe comes from the source's own description, and it must end up on the stored vectors.
  const Place place{shared::note::domain::VaultID("V"), source.Describe().Recipe()};
  auto batch = PrepareBatch(kCtx, kept, source.Describe(), place,
                            {Chunk("1", "a", h1), Chunk("2", "a", h2), Chunk("3", "b", h1), Chunk("4", "b", "zz"),
                             Chunk("5", "c", "zz"), Chunk("6", "c")},
                            {"one", "two", "one", "odd", "odd", "plain"});
  ASSERT_TRUE(batch) << batch.error().Message();
  // "one" is asked first and repeated by the third chunk, "two" is kept (-1), the fourth and fifth
  // share "zz" as their key, and "plain" has no hash and is keyed by its text. Six chunks thus
  // need three texts.
  EXPECT_EQ(batch->asking_map, (std::vector<int64_t>{0, -1, 0, 1, 1, 2}));
  ASSERT_EQ(batch->asking.size(), 3u);
  EXPECT_EQ(batch->asking[1].Text, "odd");
  EXPECT_EQ(batch->asking[2].ChunkID, ChunkID("6"));
  EXPECT_EQ(batch->reused_count, 1);
  // A positive component sets a bit, with the first component in the highest place. 5, 127 and 1
  // at positions 0, 3 and 4 give 0x98, and the ninth component, 9, opens the next byte as 0x80.
  EXPECT_EQ(batch->reused.at(1).Coarse, (std::vector<uint8_t>{0x98, 0x80}));
  EXPECT_EQ(batch->sources, (std::vector<std::string>{"a", "b", "c"}));
  // The lookup gets every decodable hash; the others stay empty.
  ASSERT_EQ(kept.asked.size(), 1u);
  // A SHA-256 hash is 64 hexadecimal digits, hence 32 bytes once decoded.
  EXPECT_EQ(kept.asked[0][0].size(), 32u);
  EXPECT_TRUE(kept.asked[0][3].empty());
  EXPECT_TRUE(kept.asked[0][5].empty());

  auto done = InferBatch(kCtx, source, *batch);
  ASSERT_TRUE(done) << done.error().Message();
  ASSERT_EQ(done->vectors.size(), 6u);
  // All three distinct texts travel in a single call.
  EXPECT_EQ(source.Calls(), 1);
  EXPECT_EQ(source.Asked(), (std::vector<std::string>{"one", "odd", "plain"}));
  EXPECT_EQ(done->vectors[0].Value, domain::vector::Bytes(HashedVector("one", 9)));
  // The first and third chunks have the same text and so share one answer.
  EXPECT_EQ(done->vectors[0].Value, done->vectors[2].Value);
  EXPECT_EQ(done->vectors[1].Value, (std::vector<int8_t>{5, 0, -3, 127, 1, 0, 0, 0, 9}));
  // A hash that is no hexadecimal is stored without one.
  EXPECT_TRUE(done->vectors[3].Hash.empty());
  // Sharing an answer does not share the identity: the third vector belongs to the third chunk.
  EXPECT_EQ(done->vectors[2].ChunkID, ChunkID("3"));
  EXPECT_EQ(done->vectors[2].Recipe, place.Recipe);
  EXPECT_EQ(done->reused, 1);
}

TEST(PrepareBatchTest, AllKeptAsksNothingAndALookupFailureIsNamed) {
  KeptVectors kept;
  const std::string h = base::Sha256Hex("x");
  kept.kept[h] = {1, 2};
  HashedSource source(2);
  const Place place{shared::note::domain::VaultID("V"), "r"};
  // Both chunks carry the same kept hash. Each counts as reused, which makes 2 and not 1.
  auto batch = PrepareBatch(kCtx, kept, source.Describe(), place, {Chunk("1", "a", h), Chunk("2", "b", h)},
                            {"x", "x"});
  ASSERT_TRUE(batch);
  auto done = InferBatch(kCtx, source, *batch);
  ASSERT_TRUE(done);
  // With nothing left to ask, InferBatch must not call the source even once.
  EXPECT_EQ(source.Calls(), 0);
  EXPECT_EQ(done->reused, 2);
  EXPECT_EQ(done->vectors.size(), 2u);

  kept.failure = base::NewError("disk");
  auto failed = PrepareBatch(kCtx, kept, source.Describe(), place, {Chunk("1", "a", h)}, {"x"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "what is already made: disk");
  // The added words keep the cause underneath, so callers can still test for it.
  EXPECT_TRUE(base::Is(failed.error(), kept.failure));
}

TEST(InferBatchTest, WrongAnswersFailNamingTheModel) {
  KeptVectors kept;
  struct Case {
    std::function<void(HashedSource&)> fault;
    std::string want;
  };
  const base::Error down = base::NewError("plugin down");
  // A wrong number of answers, a wrong width and a failed call. Each must fail the whole batch; no
  // partial result is returned.
  const std::vector<Case> cases = {
      {[](HashedSource& s) { s.AnswerCountOff(1); }, "hashed@384 answered with 2 vectors for 3 texts"},
      {[](HashedSource& s) { s.AnswerWidth(383); }, "hashed@384 answered with 383 dimensions"},
      {[&](HashedSource& s) { s.FailOnCall(1, down); }, "index 3 chunks: plugin down"},
  };
  for (const Case& c : cases) {
    // A new source for each case, so that a fault or a call count does not carry over to the next.
    HashedSource source(384);
    c.fault(source);
    const Place place{shared::note::domain::VaultID("V"), source.Describe().Recipe()};
    // These chunks have no hashes and three different texts, so nothing is reused and all three
    // are asked, which the counts in the messages rely on.
    auto batch = PrepareBatch(kCtx, kept, source.Describe(), place, {Chunk("1", "a"), Chunk("2", "a"), Chunk("3", "a")},
                              {"x", "y", "z"});
    ASSERT_TRUE(batch);
    auto done = InferBatch(kCtx, source, *batch);
    ASSERT_FALSE(done) << c.want;
    EXPECT_EQ(done.error().Message(), c.want);
  }
}

TEST(NormalizeTest, UnitLengthNaNAsZeroAndZeroStaysZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Normalize({3, 4}), (std::vector<float>{0.6f, 0.8f}));
  // The NaN adds nothing to the length, so 3 and 4 are still divided by 5.
  EXPECT_EQ(Normalize({nan, 3, 4}), (std::vector<float>{0.0f, 0.6f, 0.8f}));
  EXPECT_EQ(Normalize({0, 0}), (std::vector<float>{0, 0}));
  // The result can be encoded: the NaN becomes 0, and 1, already at unit length, becomes 127.
  EXPECT_EQ(domain::vector::Bytes(Normalize({nan, 1})), (std::vector<int8_t>{0, 127}));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vectors
