/*
 * Runs VectorIndex against a temporary database and checks both the rows it leaves and the
 * statements it sends. Tests save documents through the chunk repository, put vectors straight
 * into the vectors table, call the index and then read chunks_vec, coarse_recipe and the shared
 * minimum back. Triggers that raise an error stand in for failures in the middle of a transaction.
 * The statement trace shows which calls stop before they write, or before they reach the database
 * at all.
 */
#include "core/kernel/adapter/index/vector_index.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/hash.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using platform::sqlite::Blob;

using index::testing::kV1;
using index::testing::kV2;

// The raw digest is the key in vectors, while chunks keep the same digest as hex, which is why Row
// hashes with Sha256Hex.
Blob HashBlob(const std::string& text) {
  const auto raw = base::Sha256Raw(text);
  return Blob{std::string(raw.begin(), raw.end())};
}

Blob Bytes(const std::vector<int8_t>& v) { return Blob{std::string(reinterpret_cast<const char*>(v.data()), v.size())}; }

// dimensions bytes: first, then 1, -1, 1, ...
std::vector<int8_t> Embedding(int64_t dimensions, int8_t first = 1) {
  std::vector<int8_t> v(static_cast<size_t>(dimensions));
  // Even places get 1 and odd ones -1, so Embedding(4, 5) is 5, -1, 1, -1.
  for (size_t i = 0; i < v.size(); ++i) v[i] = i % 2 == 0 ? 1 : -1;
  if (!v.empty()) v[0] = first;
  return v;
}

class VectorIndexTest : public testing::IndexTest {
 protected:
  // Each call makes a new object. What carries over between calls is the database and minimum_, so
  // a second call in a test also shows that nothing depends on state inside VectorIndex.
  VectorIndex index() { return VectorIndex(db_->write(), minimum_); }

  // A source with one large chunk holding a small chunk per text.
  void SaveDoc(const std::string& path, const std::vector<std::string>& texts, const chunk::VaultID& vault = kV1) {
    chunk::Repository repo(db_->write(), db_->feed());
    auto done = repo.SaveExtraction(ctx_, vault, chunk::Source{path, "pdf", 1, 1, "h", "r", ""}, {testing::Passage(texts)});
    // ASSERT_TRUE leaves only this helper, so a test goes on after a failed save and fails on its
    // later checks.
    ASSERT_TRUE(done) << done.error().Message();
  }

  // Writes the row directly, so a test can store a vector of any width or recipe for a text, even
  // several for the same text.
  void Keep(const std::string& text, const std::string& recipe, const std::vector<int8_t>& embedding) {
    Exec("INSERT INTO vectors (hash, recipe, embedding) VALUES (?, ?, ?)", {HashBlob(text), recipe, Bytes(embedding)});
  }

  // Meant for texts held by a single chunk; a repeated text has one id per chunk.
  int64_t Row(const std::string& text) { return Count("SELECT id FROM chunks WHERE hash = ?", {base::Sha256Hex(text)}); }

  // The width declared in the coarse table's statement; -1 when none.
  int64_t DeclaredWidth() {
    const auto sql = Column("SELECT sql FROM sqlite_master WHERE name = 'chunks_vec'");
    std::smatch m;
    // Reads the width with its own pattern, so a mistake in the parser under test is not repeated
    // here.
    if (sql.size() != 1 || !std::regex_search(sql[0], m, std::regex(R"(bit\[(\d+)\])"))) return -1;
    return std::stoll(m[1]);
  }

  // One line per row, as chunk id, vault id and the bits in hex, sorted so that two snapshots can
  // be compared.
  std::vector<std::string> CoarseRows() {
    return Column("SELECT chunk_id || ' ' || vault_id || ' ' || hex(coarse) FROM chunks_vec ORDER BY chunk_id");
  }

  std::vector<std::string> Recipe() { return Column("SELECT recipe FROM coarse_recipe"); }

  // Traced statements that are not reads.
  int Writes() {
    std::lock_guard lock(trace_mu_);
    int n = 0;
    // Whatever does not begin with SELECT counts as a write, so a traced BEGIN would count too.
    for (const std::string& sql : traced_) n += sql.starts_with("\"SELECT") ? 0 : 1;  // the text is traced as JSON
    return n;
  }

  // Shared with the objects index() makes, so a test can set the minimum beforehand and read what
  // a call left in it.
  std::shared_ptr<chunk::Minimum> minimum_ = std::make_shared<chunk::Minimum>();
};

TEST_F(VectorIndexTest, CoarseBitsAreTheSignsOfTheStoredBytesTopBitFirst) {
  SaveDoc("a.pdf", {"alpha"});
  // The first eight bytes give 1001 1000, hex 98, as only 5, 127 and 1 are above 0. The last eight
  // give 0000 0001, hex 01, from the closing 2. The zeros show that 0 leaves its bit clear.
  Keep("alpha", "R", {5, 0, -3, 127, 1, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, 2});
  ASSERT_TRUE(index().FitVectors(ctx_, 16, "R"));
  EXPECT_EQ(CoarseRows(), (std::vector<std::string>{std::to_string(Row("alpha")) + " 1 9801"}));
}

TEST_F(VectorIndexTest, TheFirstFittingFillsTheIndexAndASecondWritesNothing) {
  // The repeated alpha has one stored vector, found by its hash, but needs a coarse row for each
  // of its two chunks.
  SaveDoc("a.pdf", {"alpha", "beta", "alpha"});
  SaveDoc("b.pdf", {"gamma"}, kV2);
  Keep("alpha", "R", Embedding(1024, 1));
  Keep("gamma", "R", Embedding(1024, -1));
  Keep("beta", "R", Embedding(1023));  // not as wide as the vectors in use
  Keep("beta", "other", Embedding(1024));
  // The fresh database already has a table of this width but no recipe, so the first fitting must
  // not stop at the matching width.
  ASSERT_EQ(DeclaredWidth(), 1024);
  ASSERT_TRUE(Recipe().empty());

  ASSERT_TRUE(index().FitVectors(ctx_, 1024, "R"));

  EXPECT_EQ(DeclaredWidth(), 1024);
  EXPECT_EQ(Recipe(), (std::vector<std::string>{"R"}));
  // Both chunks of alpha, the large chunks never (no vector of their text).
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE vault_id = 1"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE vault_id = 2"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE chunk_id = ?", {Row("gamma")}), 1);
  // Beta has two vectors and neither fits: the one of recipe R is a byte short, the other belongs
  // to another recipe.
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE chunk_id = ?", {Row("beta")}), 0);

  ClearTrace();
  ASSERT_TRUE(index().FitVectors(ctx_, 1024, "R"));
  EXPECT_EQ(Writes(), 0);
  // The two reads are the table's CREATE statement and the recorded recipe.
  EXPECT_EQ(Traced("SELECT"), 2);
}

TEST_F(VectorIndexTest, AnotherRecipeOrWidthRebuildsTheIndexFromItsVectorsOnly) {
  SaveDoc("a.pdf", {"alpha", "beta"});
  Keep("alpha", "R", Embedding(1024));
  Keep("beta", "S", Embedding(1024));
  // The same text has a vector under a second recipe with another width, so the last fitting
  // changes both at once.
  Keep("alpha", "S384", Embedding(384));
  ASSERT_TRUE(index().FitVectors(ctx_, 1024, "R"));
  EXPECT_EQ(Column("SELECT chunk_id FROM chunks_vec"), (std::vector<std::string>{std::to_string(Row("alpha"))}));

  ASSERT_TRUE(index().FitVectors(ctx_, 1024, "S"));
  EXPECT_EQ(Column("SELECT chunk_id FROM chunks_vec"), (std::vector<std::string>{std::to_string(Row("beta"))}));
  EXPECT_EQ(Recipe(), (std::vector<std::string>{"S"}));

  ASSERT_TRUE(index().FitVectors(ctx_, 384, "S384"));
  EXPECT_EQ(DeclaredWidth(), 384);
  EXPECT_EQ(Column("SELECT chunk_id FROM chunks_vec"), (std::vector<std::string>{std::to_string(Row("alpha"))}));
  // The rebuilt table takes vectors of its width and no other.
  Exec("DELETE FROM chunks_vec");
  // 384 dimensions take 384 / 8 = 48 bytes; the 128 bytes tried next would be 1024 dimensions.
  Exec("INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (1, 1, vec_bit(zeroblob(48)))");
  auto wrong = db_->write().ExecContext(ctx_, "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (2, 1, vec_bit(zeroblob(128)))");
  EXPECT_FALSE(wrong);

  // A recipe without vectors yet leaves the index empty.
  ASSERT_TRUE(index().FitVectors(ctx_, 384, "new"));
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 0);
  // The recipe is recorded even though it had no vectors to fill the table with.
  EXPECT_EQ(Recipe(), (std::vector<std::string>{"new"}));
}

TEST_F(VectorIndexTest, WidthsTheIndexCannotHoldAreRefusedBeforeAnythingChanges) {
  struct Case {
    int64_t dimensions;
    std::string want;
  };
  // 12 and 1020 leave a remainder of 4 when divided by 8. 8200 is 1025 * 8, so it fails on the
  // upper limit alone.
  const Case cases[] = {
      {0, "a vector of 0 dimensions is not a vector"},
      {-4, "a vector of -4 dimensions is not a vector"},
      {12, "the vector index cannot hold vectors of 12 dimensions: its width must be a multiple of 8 and at most 8192"},
      {1020, "the vector index cannot hold vectors of 1020 dimensions: its width must be a multiple of 8 and at most "
             "8192"},
      {8200, "the vector index cannot hold vectors of 8200 dimensions: its width must be a multiple of 8 and at most "
             "8192"},
  };
  ClearTrace();
  for (const Case& c : cases) {
    auto done = index().FitVectors(ctx_, c.dimensions, "R");
    ASSERT_FALSE(done) << c.dimensions;
    EXPECT_EQ(done.error().Message(), c.want);
  }
  // Nothing was traced, so the refusal comes even before the current width is read.
  EXPECT_EQ(traced_.size(), 0u);
  EXPECT_EQ(DeclaredWidth(), 1024);

  // The widest the extension takes.
  SaveDoc("a.pdf", {"alpha"});
  Keep("alpha", "wide", Embedding(8192));
  ASSERT_TRUE(index().FitVectors(ctx_, 8192, "wide"));
  EXPECT_EQ(DeclaredWidth(), 8192);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 1);
}

TEST_F(VectorIndexTest, ATableThatDoesNotSayItsWidthFailsTheFitting) {
  Exec("DROP TABLE chunks_vec");
  // An ordinary table has a CREATE statement too, but without "bit[" in it.
  Exec("CREATE TABLE chunks_vec (chunk_id INTEGER, coarse BLOB)");
  auto done = index().FitVectors(ctx_, 1024, "R");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(),
            "the vector index does not say how wide it is: CREATE TABLE chunks_vec (chunk_id INTEGER, coarse BLOB)");
}

TEST_F(VectorIndexTest, AFailedFittingLeavesTheOldIndexAndRecipe) {
  SaveDoc("a.pdf", {"alpha"});
  Keep("alpha", "R", Embedding(1024));
  Keep("alpha", "S", Embedding(512));
  ASSERT_TRUE(index().FitVectors(ctx_, 1024, "R"));
  const auto before = CoarseRows();
  // The first fitting has already stored the recipe row, so the second one updates it and sets off
  // the trigger. By then the table has been dropped, recreated at 512 and filled, so all of that
  // has to be undone.
  Exec("CREATE TRIGGER refuse_recipe BEFORE UPDATE ON coarse_recipe BEGIN SELECT RAISE(ABORT, 'no new recipe'); END");

  auto done = index().FitVectors(ctx_, 512, "S");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "record the recipe that filled the vector index: no new recipe");
  EXPECT_EQ(DeclaredWidth(), 1024);
  EXPECT_EQ(CoarseRows(), before);
  EXPECT_EQ(Recipe(), (std::vector<std::string>{"R"}));
}

TEST_F(VectorIndexTest, TheMinimumChunkLengthForgetsWhatShorterSmallChunksCarry) {
  const std::string short_text(30, 's');
  const std::string long_text(50, 'l');
  SaveDoc("a.pdf", {short_text, long_text});
  SaveDoc("b.pdf", {"tiny"}, kV2);
  // The large chunk of b.pdf is short too, but only small chunks count.
  Keep("tiny|", "R", Embedding(1024));
  Keep(short_text, "R", Embedding(1024));
  Keep(long_text, "R", Embedding(1024));
  Keep("tiny", "R", Embedding(1024));
  ASSERT_TRUE(index().FitVectors(ctx_, 1024, "R"));
  // Four texts have a vector: the two small chunks of a.pdf, and both the small and the large
  // chunk of b.pdf.
  ASSERT_EQ(Count("SELECT count(*) FROM chunks_vec"), 4);

  auto removed = index().ApplyMinChunkLength(ctx_, 40);
  ASSERT_TRUE(removed) << removed.error().Message();
  // The texts of 30 and 4 characters fall below 40. The one of 50 stays, and so does "tiny|",
  // which is shorter but belongs to a large chunk.
  EXPECT_EQ(*removed, 2);
  EXPECT_EQ(minimum_->Get(), 40);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE chunk_id = ?", {Row(long_text)}), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE chunk_id = ?", {Row("tiny|")}), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM vectors"), 2);

  ClearTrace();
  auto again = index().ApplyMinChunkLength(ctx_, 40);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  // The minimum was already 40, so the call returns before it opens a transaction.
  EXPECT_EQ(traced_.size(), 0u);

  auto negative = index().ApplyMinChunkLength(ctx_, -5);
  ASSERT_TRUE(negative);
  EXPECT_EQ(*negative, 0);
  EXPECT_EQ(minimum_->Get(), 0);
  EXPECT_EQ(traced_.size(), 0u);
}

TEST_F(VectorIndexTest, AFailedApplicationKeepsThePreviousMinimum) {
  SaveDoc("a.pdf", {"short"});
  Exec("CREATE TRIGGER refuse_forgetting BEFORE DELETE ON vectors BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // The trigger fires per deleted row, so it needs a vector of a small chunk shorter than 10;
  // "short" has 5 characters.
  Keep("short", "R", Embedding(1024));
  // A starting value other than 0 and 10 tells a restored minimum from a reset or a new one.
  minimum_->Swap(3);
  auto done = index().ApplyMinChunkLength(ctx_, 10);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "forget the vectors of the chunks shorter than 10: kept");
  EXPECT_EQ(minimum_->Get(), 3);
}

TEST_F(VectorIndexTest, VectorsOfOtherRecipesAreDeletedAndTheSpaceGivenBack) {
  SaveDoc("a.pdf", {"alpha", "beta"});
  Keep("alpha", "R", Embedding(1024));
  Keep("alpha", "old", Embedding(1024));
  Keep("beta", "older", Embedding(1024));

  auto none = index().DeleteVectorsOfOtherRecipes(ctx_, "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(Count("SELECT count(*) FROM vectors"), 3);

  auto deleted = index().DeleteVectorsOfOtherRecipes(ctx_, "R");
  ASSERT_TRUE(deleted) << deleted.error().Message();
  // Alpha's vector under "old" goes although its text also has one under R, since only the recipe
  // decides.
  EXPECT_EQ(*deleted, 2);
  EXPECT_EQ(Column("SELECT recipe FROM vectors"), (std::vector<std::string>{"R"}));
  auto compacted = index().Compact(ctx_);
  EXPECT_TRUE(compacted) << compacted.error().Message();
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
