/*
 * Tests saving and reading vectors against a temporary index. The fixture cuts documents into
 * chunks, finds their rows by text hash and stores made-up vectors for them; the tests then read
 * back through Vectors or count table rows with plain SQL. Each call of the fixture's accessors
 * builds a new object on the same database and the same minimum, so state carries over between
 * calls. Tests that check which statements ran clear the trace after their setup, so that only the
 * calls under test are in it.
 */
#include "core/kernel/adapter/index/chunk/vectors.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/hash.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

using platform::sqlite::Blob;
using port::indexing::VectorProgress;

using index::testing::kV1;
using index::testing::kV2;
constexpr char kVectorsRecipe[] = "model|int8@0.4";

// Raw digest bytes, the form Vector::Hash takes; the chunks table holds the same digest as hex,
// which is why Rows asks with Sha256Hex.
std::vector<uint8_t> HashOf(const std::string& text) {
  const auto raw = base::Sha256Raw(text);
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

class VectorsTest : public testing::IndexTest {
 protected:
  Repository repo() { return Repository(db_->write(), db_->feed()); }
  // Hands over the shared minimum, so a SetMinimum on one temporary reader still holds for the
  // next.
  Vectors vectors() { return Vectors(db_->read(), minimum_); }

  // One large chunk holding a small chunk for each text, at mtime.
  void SaveDoc(const std::string& path, int64_t mtime, const std::vector<std::string>& texts,
               const VaultID& vault = kV1) {
    auto done = repo().SaveExtraction(ctx_, vault, Source{path, "pdf", 1, mtime, "h-" + path, "r", ""},
                                      {testing::Passage(texts)});
    ASSERT_TRUE(done) << done.error().Message();
  }

  // The rows of the chunks holding text, in row order.
  std::vector<int64_t> Rows(const std::string& text) {
    std::vector<int64_t> out;
    for (const std::string& id : Column("SELECT id FROM chunks WHERE hash = ? ORDER BY id", {base::Sha256Hex(text)})) {
      out.push_back(std::stoll(id));
    }
    return out;
  }

  // The value is {first, -2, 3}, so a test changes it through first alone. The coarse part is 128
  // bytes, one bit per dimension for 1024 dimensions, with the top bit of each byte set.
  Vector VectorFor(int64_t chunk, const std::string& text, int8_t first = 1, const std::string& recipe = kVectorsRecipe) {
    return Vector{chunk, HashOf(text), recipe, {first, -2, 3}, std::vector<uint8_t>(128, 0x80)};
  }

  void Store(const std::vector<Vector>& vs) {
    auto done = repo().SaveVectors(ctx_, vs);
    ASSERT_TRUE(done) << done.error().Message();
  }

  // The texts of the chunks on a page, in order.
  std::vector<int64_t> Page(const Cursor& cursor, int64_t limit, std::vector<Record>* records = nullptr) {
    // Answers chunk rows, and copies the records out when asked, because the next cursor is built
    // from the last record. A failed read answers an empty page.
    auto got = vectors().GetUnembeddedChunks(ctx_, kV1, kVectorsRecipe, cursor, limit);
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<int64_t> ids;
    if (!got) return ids;
    for (const Record& r : *got) ids.push_back(r.Chunk);
    if (records) *records = *got;
    return ids;
  }

  // The traced statements since ClearTrace, each named by the first of the
  // given marks it holds ("" for none).
  std::vector<std::string> TraceMarks(const std::vector<std::string>& marks) {
    std::lock_guard lock(trace_mu_);
    std::vector<std::string> out;
    for (const std::string& sql : traced_) {
      std::string mark;
      for (const std::string& m : marks) {
        // The first matching mark wins, so the order of marks decides for a statement that holds
        // two.
        if (sql.find(m) != std::string::npos) {
          mark = m;
          break;
        }
      }
      out.push_back(mark);
    }
    return out;
  }

  // Starts at 0, so chunks of every length carry a vector until a test raises it.
  std::shared_ptr<Minimum> minimum_ = std::make_shared<Minimum>();
};

TEST_F(VectorsTest, StoringNothingRunsNothing) {
  ClearTrace();
  ASSERT_TRUE(repo().SaveVectors(ctx_, {}));
  EXPECT_TRUE(traced_.empty());
}

TEST_F(VectorsTest, VectorsGoInBatchesOfAThousandEachFollowedByAPassiveCheckpoint) {
  // 2500 small chunks, each of its own text.
  Exec("INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (1, 1, 'big.pdf', 'pdf', 1, 1)");
  Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, parent_id, hash) VALUES (1, 1, 1, 0, 9, NULL, 'x')");
  Exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 2501) "
       "INSERT INTO chunks (id, source_id, vault_id, start, length, parent_id, hash) "
       "SELECT i, 1, 1, i, 1, 1, 't' || i FROM n");
  std::vector<Vector> vs;
  // Only table rows are counted below, so it does not matter that the chunks carry plain text such
  // as t2 as hash and the vectors a digest of it.
  for (int64_t i = 2; i <= 2501; ++i) vs.push_back(VectorFor(i, "t" + std::to_string(i)));

  ClearTrace();
  Store(vs);

  EXPECT_EQ(Count("SELECT count(*) FROM vectors"), 2500);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 2500);
  // Where the checkpoints fall among the statements that keep vectors.
  const auto marks = TraceMarks({"wal_checkpoint(PASSIVE)", "INSERT INTO vectors"});
  std::vector<int> kept_before_checkpoint;
  int kept = 0;
  for (const std::string& m : marks) {
    if (m == "INSERT INTO vectors") ++kept;
    if (m == "wal_checkpoint(PASSIVE)") kept_before_checkpoint.push_back(kept);
  }
  // Running totals: two full batches of 1000 and a last one of 500, each with its checkpoint after
  // the inserts.
  EXPECT_EQ(kept_before_checkpoint, (std::vector<int>{1000, 2000, 2500}));
}

TEST_F(VectorsTest, AFailedBatchIsRolledBackAndTheBatchesBeforeItStay) {
  std::vector<std::string> texts;
  for (int i = 0; i < 7; ++i) texts.push_back("text " + std::to_string(i));
  SaveDoc("a.pdf", 1, texts);
  std::vector<Vector> vs;
  for (const std::string& t : texts) vs.push_back(VectorFor(Rows(t)[0], t));
  vs[5].Coarse.resize(3);  // not as wide as the coarse table

  ClearTrace();
  // Batches are (0, 1), (2, 3), (4, 5) and (6). The third fails at vector 5, which also undoes
  // vector 4, and the fourth is never tried, so 4 rows remain.
  auto done = repo().SaveVectorsInBatches(ctx_, vs, 2);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("insert_vec: ")) << done.error().Message();
  EXPECT_EQ(Count("SELECT count(*) FROM vectors"), 4);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 4);
  // The failed batch returns before its checkpoint, so only the two good ones have one.
  EXPECT_EQ(Traced("wal_checkpoint"), 2);
}

TEST_F(VectorsTest, AVectorOutlivesTheChunkThatAskedForIt) {
  SaveDoc("a.pdf", 1, {"gone soon"});
  // The row is read before the second save, after which the id no longer belongs to a chunk.
  const int64_t row = Rows("gone soon")[0];
  SaveDoc("a.pdf", 1, {"something else"});  // the re-cut drops the row
  Store({VectorFor(row, "gone soon")});
  // Storing succeeds but adds no coarse row for a missing chunk; the vector stays, since it hangs
  // on text and recipe.
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM vectors WHERE hash = ?", {Blob{base::HexDecode(base::Sha256Hex("gone soon")).value()}}),
            1);
}

TEST_F(VectorsTest, StoringAnEqualVectorLeavesItsRowAndAnotherValueReplacesIt) {
  SaveDoc("a.pdf", 1, {"alpha"});
  const int64_t row = Rows("alpha")[0];
  Exec("CREATE TABLE vector_updates (n INTEGER)");
  // Counts real row updates, since the value read back would look the same after a needless
  // rewrite.
  Exec("CREATE TRIGGER count_vector_updates AFTER UPDATE ON vectors BEGIN INSERT INTO vector_updates VALUES (1); END");
  Store({VectorFor(row, "alpha", 7)});
  Store({VectorFor(row, "alpha", 7)});
  EXPECT_EQ(Count("SELECT count(*) FROM vector_updates"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 1);

  Store({VectorFor(row, "alpha", 9)});
  EXPECT_EQ(Count("SELECT count(*) FROM vector_updates"), 1);
  // 9, -2 and 3 as two's-complement bytes are 09, FE and 03; a single entry shows that the old
  // value was replaced.
  EXPECT_EQ(Column("SELECT hex(embedding) FROM vectors"), (std::vector<std::string>{"09FE03"}));
}

TEST_F(VectorsTest, TwoChunksOfOneTextShareTheVectorButEachNeedsItsCoarseRow) {
  SaveDoc("a.pdf", 1, {"same", "same"});
  const auto rows = Rows("same");
  ASSERT_EQ(rows.size(), 2u);
  // Only the first chunk gets a coarse row. The second has a vector through its text but stays
  // undone and is the one the page returns.
  Store({VectorFor(rows[0], "same")});

  auto progress = vectors().GetProgress(ctx_, kV1, kVectorsRecipe);
  ASSERT_TRUE(progress) << progress.error().Message();
  EXPECT_EQ(*progress, (VectorProgress{.Held = 2, .Done = 1}));
  EXPECT_EQ(Page({}, 10), (std::vector<int64_t>{rows[1]}));
  auto kept = vectors().GetKeptVectors(ctx_, kVectorsRecipe, {HashOf("same")});
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(*kept, (std::map<std::string, std::vector<int8_t>>{{base::Sha256Hex("same"), {1, -2, 3}}}));

  // Under another recipe neither is done.
  auto other = vectors().GetProgress(ctx_, kV1, "other");
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, (VectorProgress{.Held = 2, .Done = 0}));
}

TEST_F(VectorsTest, UnembeddedChunksComeNewestSourceFirstAndPagesNeverRepeat) {
  SaveDoc("old.pdf", 100, {"o1", "o2"});
  SaveDoc("new.pdf", 300, {"n1", "n2", "n3"});
  SaveDoc("mid.pdf", 200, {"m1"});
  // The newest of all, but in another vault; it would head the first page if the vault were
  // ignored.
  SaveDoc("elsewhere.pdf", 400, {"e1"}, kV2);
  const int64_t n1 = Rows("n1")[0], n2 = Rows("n2")[0], n3 = Rows("n3")[0];
  const int64_t m1 = Rows("m1")[0], o1 = Rows("o1")[0], o2 = Rows("o2")[0];

  std::vector<Record> first;
  EXPECT_EQ(Page({}, 2, &first), (std::vector<int64_t>{n1, n2}));
  EXPECT_EQ(first[1].Path, "new.pdf");
  EXPECT_EQ(first[1].MTime, 300);
  EXPECT_EQ(first[1].ChunkHash, base::Sha256Hex("n2"));
  EXPECT_EQ(first[1].ContentHash, "h-new.pdf");
  EXPECT_NE(first[1].Parent, 0);
  // The first page gets embedded while the walk goes on.
  Store({VectorFor(n1, "n1"), VectorFor(n2, "n2")});
  // The cursor names a place and not a count. After n1 and n2 are stored, n3, m1, o1 and o2 are
  // left; skipping 2 of those would lose n3 and m1.
  const Cursor next{first[1].MTime, first[1].Source, first[1].Chunk};
  std::vector<Record> second;
  EXPECT_EQ(Page(next, 3, &second), (std::vector<int64_t>{n3, m1, o1}));
  const Cursor last{second[2].MTime, second[2].Source, second[2].Chunk};
  EXPECT_EQ(Page(last, 3), (std::vector<int64_t>{o2}));
  // From the start again, only what is not done.
  EXPECT_EQ(Page({}, 10), (std::vector<int64_t>{n3, m1, o1, o2}));

  auto zero = vectors().GetUnembeddedChunks(ctx_, kV1, kVectorsRecipe, {}, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "a batch needs a positive limit, got 0");
}

TEST_F(VectorsTest, ChunksBelowTheMinimumCountNowhere) {
  const std::string short_text(150, 's');
  const std::string long_text(250, 'l');
  SaveDoc("a.pdf", 1, {short_text, long_text});
  // Of 150 and 250 bytes only the second reaches 200, and the shorter chunk also drops out of the
  // extension counts.
  vectors().SetMinimum(200);

  auto progress = vectors().GetProgress(ctx_, kV1, kVectorsRecipe);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->Held, 1);
  EXPECT_EQ(Page({}, 10), (std::vector<int64_t>{Rows(long_text)[0]}));
  auto counts = vectors().GetIndexCounts(ctx_, kV1, kVectorsRecipe);
  ASSERT_TRUE(counts) << counts.error().Message();
  EXPECT_EQ(*counts, (Counts{.Chunks = 1, .Vectors = 0, .Sources = 1, .Extensions = {{"pdf", 1, 1}}}));
}

TEST_F(VectorsTest, CountsGoByLowerCaseExtension) {
  SaveDoc("a/b.PDF", 1, {"one", "two"});
  SaveDoc("c.pdf", 1, {"three"});
  SaveDoc("notes.d/readme", 1, {"four"});
  SaveDoc("plain", 1, {"five"});
  SaveDoc("back\\slash.d\\x", 1, {"six"});
  SaveDoc("z.epub", 1, {"seven"});
  SaveDoc("other.pdf", 1, {"eight"}, kV2);
  Store({VectorFor(Rows("one")[0], "one")});

  auto counts = vectors().GetIndexCounts(ctx_, kV1, kVectorsRecipe);
  ASSERT_TRUE(counts) << counts.error().Message();
  // b.PDF and c.pdf fall under pdf with 2 + 1 = 3 chunks. A dot in a folder name is no extension,
  // whether a slash or a backslash follows, so three sources land under the empty one. The sources
  // add up to 3 + 2 + 1 = 6.
  EXPECT_EQ(*counts, (Counts{.Chunks = 7,
                             .Vectors = 1,
                             .Sources = 6,
                             .Extensions = {{"", 3, 3}, {"pdf", 2, 3}, {"epub", 1, 1}}}));

  auto unknown = vectors().GetIndexCounts(ctx_, VaultID("V9"), kVectorsRecipe);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, Counts{});
}

TEST_F(VectorsTest, KeptVectorsAreByRecipeAndSkipEmptyHashes) {
  SaveDoc("a.pdf", 1, {"alpha", "beta"});
  Store({VectorFor(Rows("alpha")[0], "alpha", 5), VectorFor(Rows("beta")[0], "beta", 6, "other recipe")});

  ClearTrace();
  auto none = vectors().GetKeptVectors(ctx_, kVectorsRecipe, {{}, {}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(traced_.empty());

  // beta is stored under another recipe and the last text not at all, so alpha alone comes back.
  auto kept = vectors().GetKeptVectors(ctx_, kVectorsRecipe, {HashOf("alpha"), {}, HashOf("beta"), HashOf("never")});
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(*kept, (std::map<std::string, std::vector<int8_t>>{{base::Sha256Hex("alpha"), {5, -2, 3}}}));
}

TEST_F(VectorsTest, SizesCountTheVectorTablesWithinTheDatabase) {
  SaveDoc("a.pdf", 1, {"alpha"});
  Store({VectorFor(Rows("alpha")[0], "alpha")});
  auto sizes = vectors().GetIndexSizes(ctx_);
  ASSERT_TRUE(sizes) << sizes.error().Message();
  EXPECT_GT(sizes->Vectors, 0);
  EXPECT_GT(sizes->Database, sizes->Vectors);
  EXPECT_EQ(sizes->Database % 4096, 0);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
