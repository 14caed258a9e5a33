/*
 * Drives the Repository against a temporary index, then reads the tables with plain SQL, so that
 * what is checked is the stored rows and not the writer's own answers. Most tests save a first
 * cut, note row ids, save a second cut of the same path and compare which rows, words, coarse rows
 * and vectors outlived it. Saving a cut makes no vectors here, so AddVectors has to run between
 * the two saves wherever their fate matters. Ids must likewise be taken before the second save,
 * since a vanished text can no longer be looked up. The fixture's published_ counts publications
 * apart from the feed entries that Events lists.
 */
#include "core/kernel/adapter/index/chunk/chunk.h"

#include <gtest/gtest.h>

#include <map>

#include "base/format.h"
#include "base/hash.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/domain/filechange/filechange.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

using platform::sqlite::Blob;

using index::testing::kV1;

// Length is read from the text before the move empties it. Hash stays empty, so the writer works
// it out from the text.
Chunk Small(int64_t start, std::string text, std::vector<std::string> opens = {}) {
  Chunk c;
  c.Start = start;
  c.Length = static_cast<int64_t>(text.size());
  c.Text = std::move(text);
  c.Opens = std::move(opens);
  return c;
}

// Without small chunks the large one carries its own words in chunks_fts; with them, only the
// small ones do. Several tests rely on that difference.
Chunk Large(int64_t start, std::string text, std::vector<Chunk> small = {}, std::string location = "") {
  Chunk c = Small(start, std::move(text));
  c.Small = std::move(small);
  c.Location = std::move(location);
  return c;
}

// Two calls with the same arguments give equal sources, which a second save takes as an unchanged
// file. Changing size or hash is how a test makes the file differ.
Source PDF(std::string path, int64_t size = 10, std::string hash = "h1") {
  return Source{std::move(path), "pdf", size, 1000, std::move(hash), "extract-1", ""};
}

// One row of the chunks table as the tests compare it.
struct ChunkRow {
  int64_t id = 0;
  int64_t start = 0;
  // Empty for a large chunk; for a small one, the row id of the large chunk around it.
  std::optional<int64_t> parent;
  std::string hash;
  friend bool operator==(const ChunkRow&, const ChunkRow&) = default;
};

class ChunkTest : public testing::IndexTest {
 protected:
  // A new Repository at each call, so nothing but the database and its feed carries over from one
  // save to the next.
  Repository repo() { return Repository(db_->write(), db_->feed()); }

  void SaveExtraction(const Source& s, const std::vector<Chunk>& chunks, const VaultID& vault = kV1) {
    auto done = repo().SaveExtraction(ctx_, vault, s, chunks);
    ASSERT_TRUE(done) << done.error().Message();
  }

  int64_t SourceID(const std::string& path) {
    return Count("SELECT id FROM sources WHERE path = ?", {path});
  }

  // The chunks of the source at path by text hash (one text per test chunk).
  std::map<std::string, ChunkRow> ChunksByHash(const std::string& path) {
    // Two chunks with the same text fall on one key and the higher id wins, so a test with
    // repeated texts has to query the table itself.
    std::map<std::string, ChunkRow> out;
    auto rows = db_->read().QueryContext(ctx_,
                                         "SELECT c.id, c.start, c.parent_id, c.hash FROM chunks c "
                                         "JOIN sources s ON s.id = c.source_id WHERE s.path = ? ORDER BY c.id",
                                         {path});
    EXPECT_TRUE(rows);
    while (rows->Next()) {
      ChunkRow r;
      EXPECT_TRUE(rows->Scan(r.id, r.start, r.parent, r.hash));
      out[r.hash] = r;
    }
    return out;
  }

  // A text the source does not hold gives 0, because operator[] makes a default row, so a wrong
  // text shows up as a mismatched id and not as an error.
  int64_t IdOf(const std::string& path, const std::string& text) { return ChunksByHash(path)[base::Sha256Hex(text)].id; }

  // Chunk ids whose words match.
  std::vector<std::string> Matching(const std::string& words, const std::string& table = "chunks_fts") {
    // A table name cannot be a bound parameter, so it is joined into the statement; the words are
    // bound. The ids come back as text, hence the std::to_string in the comparisons.
    return Column("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rowid", {words});
  }

  // A coarse row and a stored vector for each chunk of the source.
  void AddVectors(const std::string& path) {
    // Covers only the chunks the source has at this moment, and a later save adds none. A coarse
    // row seen after a re-cut therefore proves that its chunk row was kept and not made again.
    Exec("INSERT INTO chunks_vec (chunk_id, vault_id, coarse) "
         "SELECT c.id, c.vault_id, vec_bit(zeroblob(128)) FROM chunks c JOIN sources s ON s.id = c.source_id "
         "WHERE s.path = ?",
         {path});
    // A chunk's hash is hex text while a vector's is the raw digest, hence unhex. Vectors belong
    // to a text and not to a chunk, so OR IGNORE passes over a text that already has one.
    Exec("INSERT OR IGNORE INTO vectors (hash, recipe, embedding) "
         "SELECT unhex(c.hash), 'r', x'01' FROM chunks c JOIN sources s ON s.id = c.source_id WHERE s.path = ?",
         {path});
  }

  // The digest is bound as a blob because SQLite never finds a text value equal to a blob.
  bool HasVector(const std::string& text) {
    const auto raw = base::Sha256Raw(text);
    return Count("SELECT count(*) FROM vectors WHERE hash = ?", {Blob{std::string(raw.begin(), raw.end())}}) > 0;
  }

  std::vector<std::string> Events(const std::string& vault = "V1") {
    return Column(
        "SELECT c.event || ' ' || c.path FROM file_changes c JOIN vaults v ON v.id = c.vault_id "
        "WHERE v.identifier = ? ORDER BY c.seq",
        {vault});
  }
};

TEST_F(ChunkTest, SavingTheSameCutAgainKeepsEveryRowWithItsWordsCoarseRowAndVector) {
  // Four chunks: two large, and two small inside the first. The second large chunk has none inside
  // it, so its own text is indexed.
  const std::vector<Chunk> cut = {
      Large(0, "alpha bravo charlie", {Small(0, "alpha bravo", {"Intro"}), Small(12, "charlie")}, "p1"),
      Large(20, "delta echo"),
  };
  SaveExtraction(PDF("a.pdf"), cut);
  AddVectors("a.pdf");
  const auto before = ChunksByHash("a.pdf");
  ASSERT_EQ(before.size(), 4u);

  SaveExtraction(PDF("a.pdf"), cut);

  // Compares id, start, parent and hash of every row, so a row deleted and inserted again under a
  // new number would fail here.
  EXPECT_EQ(ChunksByHash("a.pdf"), before);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 4);
  EXPECT_EQ(Count("SELECT count(*) FROM vectors"), 4);
  // Small chunks and the large chunk without small ones carry the words.
  EXPECT_EQ(Matching("alpha"), (std::vector<std::string>{std::to_string(IdOf("a.pdf", "alpha bravo"))}));
  EXPECT_EQ(Matching("delta"), (std::vector<std::string>{std::to_string(IdOf("a.pdf", "delta echo"))}));
  // One match although the text of the large chunk also holds the word, since only the small chunk
  // is indexed.
  EXPECT_EQ(Matching("charlie").size(), 1u);
  EXPECT_EQ(Matching("Intro", "sections_fts"),
            (std::vector<std::string>{std::to_string(IdOf("a.pdf", "alpha bravo"))}));
}

TEST_F(ChunkTest, ReplacingOneSmallChunkRemovesExactlyItsRows) {
  SaveExtraction(PDF("a.pdf"), {Large(0, "one two", {Small(0, "one"), Small(4, "two")})});
  // Another source holds the text "two" as well, so its vector must stay.
  SaveExtraction(PDF("b.pdf"), {Large(0, "two")});
  // Only a.pdf gets coarse rows, but the vector stored for "two" also serves b.pdf, whose chunk
  // has the same hash.
  AddVectors("a.pdf");
  const auto before = ChunksByHash("a.pdf");
  const int64_t one = IdOf("a.pdf", "one");
  const int64_t two = IdOf("a.pdf", "two");

  SaveExtraction(PDF("a.pdf"), {Large(0, "one three", {Small(0, "one"), Small(4, "three")})});

  auto after = ChunksByHash("a.pdf");
  EXPECT_EQ(after[base::Sha256Hex("one")].id, one);
  EXPECT_FALSE(after.contains(base::Sha256Hex("two")));
  EXPECT_EQ(Count("SELECT count(*) FROM chunks WHERE id = ?", {two}), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE chunk_id = ?", {two}), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE chunk_id = ?", {one}), 1);
  EXPECT_TRUE(Matching("two").size() == 1u && Matching("two")[0] != std::to_string(two));  // b.pdf's only
  EXPECT_EQ(Matching("three"), (std::vector<std::string>{std::to_string(IdOf("a.pdf", "three"))}));
  EXPECT_TRUE(HasVector("one"));
  EXPECT_TRUE(HasVector("two"));  // b.pdf still holds it
  // The large chunk's text changed: its row is new, its old vector forgotten.
  EXPECT_NE(after[base::Sha256Hex("one three")].id, before.at(base::Sha256Hex("one two")).id);
  EXPECT_FALSE(HasVector("one two"));

  // Once no chunk holds "two", a re-cut without it forgets its vector.
  SaveExtraction(PDF("b.pdf"), {Large(0, "four")});
  // The vector was added through a.pdf, yet it goes with b.pdf's re-cut: what counts is whether
  // any chunk still holds the text, not which source brought it.
  EXPECT_FALSE(HasVector("two"));
}

// A text cut anew in every place (a long note edited throughout) takes its
// old words out in one statement: the full-text table writes out what it
// holds at each statement, and a statement per vanished row left a segment
// per row that merging read again and again.
TEST_F(ChunkTest, ReplacingEveryChunkTakesTheOldWordsOutAtOnce) {
  auto cut = [](const std::string& word) {
    std::vector<Chunk> small;
    std::string large;
    for (int i = 0; i < 40; ++i) {
      const std::string text = base::Sprintf("%s part%d", word, i);
      // The start is the length of the large text so far, so it must be taken before the text is
      // appended: "old part0" is 9 bytes and a space follows, which puts the next chunk at 10.
      small.push_back(Small(static_cast<int64_t>(large.size()), text));
      large += text + " ";
    }
    return std::vector<Chunk>{Large(0, large, small)};
  };
  SaveExtraction(PDF("a.pdf"), cut("old"));
  AddVectors("a.pdf");
  const auto before = ChunksByHash("a.pdf");
  // Drops the statements of the first save, so the count below covers the re-cut alone.
  ClearTrace();

  SaveExtraction(PDF("a.pdf"), cut("new"));

  EXPECT_EQ(Traced("DELETE FROM chunks_fts"), 1);
  EXPECT_TRUE(Matching("old").empty());
  EXPECT_EQ(Matching("new").size(), 40u);
  // Both cuts contain this word, so a second match would mean that old words were left behind.
  EXPECT_EQ(Matching("part7").size(), 1u);
  // Forty small chunks and the large one around them.
  EXPECT_EQ(ChunksByHash("a.pdf").size(), 41u);
  for (const auto& [hash, row] : before) {
    // Looking up by id also shows that no new chunk took over the number of an old one.
    EXPECT_EQ(Count("SELECT count(*) FROM chunks WHERE id = ?", {row.id}), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec WHERE chunk_id = ?", {row.id}), 0);
  }
  EXPECT_FALSE(HasVector("old part3"));
}

TEST_F(ChunkTest, AnEmptyCutRemovesEveryChunkAndForgetsVectorsNoChunkHolds) {
  SaveExtraction(PDF("a.pdf"), {Large(0, "one two", {Small(0, "one", {"S"}), Small(4, "two")}), Large(8, "solo")});
  SaveExtraction(PDF("b.pdf"), {Large(0, "one")});
  AddVectors("a.pdf");

  SaveExtraction(PDF("a.pdf"), {});

  EXPECT_TRUE(ChunksByHash("a.pdf").empty());
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 0);
  EXPECT_TRUE(Matching("two").empty());
  EXPECT_TRUE(Matching("solo").empty());
  EXPECT_TRUE(Matching("S", "sections_fts").empty());
  // The word is still found through b.pdf, and for the same reason the vector of "one" stays while
  // the other three go.
  EXPECT_EQ(Matching("one").size(), 1u);  // b.pdf's
  EXPECT_TRUE(HasVector("one"));
  EXPECT_FALSE(HasVector("two"));
  EXPECT_FALSE(HasVector("solo"));
  EXPECT_FALSE(HasVector("one two"));
}

TEST_F(ChunkTest, UnchangedTextsFollowTheirPlacesAndParents) {
  // The one-letter texts make each chunk easy to follow: "y" starts out under "A" at 5 and ends
  // under "B" at 3, keeping its row.
  SaveExtraction(PDF("a.pdf"), {Large(0, "A", {Small(0, "x"), Small(5, "y")}), Large(10, "B", {Small(10, "z")})});
  const auto before = ChunksByHash("a.pdf");
  const int64_t a = before.at(base::Sha256Hex("A")).id;
  const int64_t b = before.at(base::Sha256Hex("B")).id;

  // "y" now lies inside B, and B moved to the front.
  SaveExtraction(PDF("a.pdf"), {Large(0, "B", {Small(0, "z"), Small(3, "y")}), Large(20, "A", {Small(20, "x")})});

  auto after = ChunksByHash("a.pdf");
  EXPECT_EQ(after.size(), 5u);
  // The start went from 10 to 0 under the same id: order in the cut plays no part in matching,
  // only text and size class do.
  EXPECT_EQ(after[base::Sha256Hex("B")], (ChunkRow{b, 0, std::nullopt, base::Sha256Hex("B")}));
  EXPECT_EQ(after[base::Sha256Hex("A")], (ChunkRow{a, 20, std::nullopt, base::Sha256Hex("A")}));
  EXPECT_EQ(after[base::Sha256Hex("y")], (ChunkRow{before.at(base::Sha256Hex("y")).id, 3, b, base::Sha256Hex("y")}));
  EXPECT_EQ(after[base::Sha256Hex("x")].parent, a);
}

TEST_F(ChunkTest, SizeClassesAndRepeatedTextsTakeRowsApart) {
  SaveExtraction(PDF("a.pdf"), {Large(0, "same")});
  const int64_t large = IdOf("a.pdf", "same");

  // Now "same" is the text of a small chunk twice, inside a new large chunk.
  SaveExtraction(PDF("a.pdf"), {Large(0, "outer", {Small(0, "same"), Small(5, "same")})});

  // Read straight from the table, because ChunksByHash would fold the two equal texts into one
  // entry.
  auto rows = Column("SELECT id FROM chunks WHERE hash = ? ORDER BY id", {base::Sha256Hex("same")});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0], std::to_string(large));
  EXPECT_NE(rows[1], std::to_string(large));
  // A small chunk may not take over a large chunk's row even for the same text, so the old row is
  // deleted.
  EXPECT_EQ(Count("SELECT count(*) FROM chunks WHERE id = ?", {large}), 0);
  // The large chunk with small chunks is not indexed for its words.
  EXPECT_TRUE(Matching("outer").empty());
  EXPECT_EQ(Matching("same").size(), 2u);
}

// The cut works the hashes out beside the index's writer, which files a
// chunk under the hash it is given and hashes only a chunk that has none.
TEST_F(ChunkTest, AChunkIsFiledUnderTheHashItCarries) {
  Chunk given = Large(0, "alpha");
  // Deliberately not the hash of "alpha": were the writer to hash the text again, the expected
  // value would not appear.
  given.Hash = base::Sha256Hex("worked out elsewhere");
  SaveExtraction(PDF("a.pdf"), {given, Large(10, "bravo")});
  EXPECT_EQ(Column("SELECT hash FROM chunks ORDER BY start"),
            (std::vector<std::string>{base::Sha256Hex("worked out elsewhere"), base::Sha256Hex("bravo")}));
}

TEST_F(ChunkTest, SectionNamesFollowTheLatestCut) {
  // The texts "t" and "s" stay the same in all three cuts, so the chunk rows are kept and only the
  // section names change. Names must be replaced even when no text did.
  SaveExtraction(PDF("a.pdf"), {Large(0, "t", {Small(0, "s", {"First", "Second"})})});
  EXPECT_EQ(Matching("Second", "sections_fts").size(), 1u);
  SaveExtraction(PDF("a.pdf"), {Large(0, "t", {Small(0, "s", {"Third"})})});
  EXPECT_TRUE(Matching("Second", "sections_fts").empty());
  EXPECT_EQ(Matching("Third", "sections_fts"), (std::vector<std::string>{std::to_string(IdOf("a.pdf", "s"))}));
  SaveExtraction(PDF("a.pdf"), {Large(0, "t", {Small(0, "s")})});
  // A chunk that opens no section leaves no row at all, not an empty one.
  EXPECT_EQ(Count("SELECT count(*) FROM sections_fts"), 0);
}

TEST_F(ChunkTest, SavesRecordFeedEntriesAndKeepTheHashStampOnlyWhileUnchanged) {
  ASSERT_TRUE(repo().SaveSource(ctx_, kV1, PDF("a.pdf", 10, "h1")));
  // Stands in for a stamp set elsewhere. The next save is identical and must leave it, and must
  // record no feed entry either.
  Exec("UPDATE sources SET file_id = 7, content_hash_time = 9");
  ASSERT_TRUE(repo().SaveSource(ctx_, kV1, PDF("a.pdf", 10, "h1")));
  EXPECT_EQ(Column("SELECT file_id || ' ' || content_hash_time FROM sources"), (std::vector<std::string>{"7 9"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"file.added a.pdf"}));

  // Size 10 becomes 11 while the hash stays "h1"; the size alone is enough to drop the stamp and
  // record a change.
  ASSERT_TRUE(repo().SaveSource(ctx_, kV1, PDF("a.pdf", 11, "h1")));
  EXPECT_EQ(Column("SELECT coalesce(file_id, 'NULL') FROM sources"), (std::vector<std::string>{"NULL"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"file.added a.pdf", "file.changed a.pdf"}));

  // A walk that knows no hash, recipe or producer clears what extraction knew.
  Exec("UPDATE sources SET file_id = 7, content_hash_time = 9");
  // Size and time match the row, but the empty hash is stored as NULL and so differs from "h1",
  // which clears the stamp too.
  ASSERT_TRUE(repo().SaveSource(ctx_, kV1, Source{"a.pdf", "pdf", 11, 1000, "", "", ""}));
  EXPECT_EQ(Column("SELECT coalesce(file_id, 'NULL') || coalesce(content_hash, 'NULL') || coalesce(recipe, 'NULL') "
                   "FROM sources"),
            (std::vector<std::string>{"NULLNULLNULL"}));
  // Four saves, four publications: the unchanged one is published although it recorded no event.
  EXPECT_EQ(published_, 4);
}

TEST_F(ChunkTest, AVaultNotInTheIndexFailsWritesAndPublishesNothing) {
  const VaultID unknown("nope");
  auto saved = repo().SaveExtraction(ctx_, unknown, PDF("a.pdf"), {Large(0, "x")});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(base::Is(saved.error(), ErrVaultNotInIndex()));
  EXPECT_EQ(saved.error().Message(), "vault not in the index");
  EXPECT_TRUE(base::Is(repo().SaveSource(ctx_, unknown, PDF("a.pdf")).error(), ErrVaultNotInIndex()));
  EXPECT_TRUE(base::Is(repo().RemoveSources(ctx_, unknown, "pdf", {"a.pdf"}).error(), ErrVaultNotInIndex()));
  // Succeeds where the writes above fail, because an unknown vault has nothing to move; its empty
  // transaction still commits.
  EXPECT_TRUE(repo().MoveSources(ctx_, unknown, "a", "b"));
  EXPECT_EQ(published_, 1);  // the move alone
  EXPECT_EQ(Count("SELECT count(*) FROM sources"), 0);
}

TEST_F(ChunkTest, AFailedReplacementLeavesTheIndexAsItWas) {
  SaveExtraction(PDF("a.pdf"), {Large(0, "keep")});
  // With the table gone, the re-cut fails while taking out the old section names, in the middle of
  // the transaction.
  Exec("DROP TABLE sections_fts");
  auto done = repo().SaveExtraction(ctx_, kV1, PDF("a.pdf", 99), {Large(0, "other")});
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().Message().find("take the names of this source's sections out of the index: clear_sections: "),
            std::string::npos)
      << done.error().Message();
  // Size 99 was part of the failed save, so seeing 10 shows that the source row and the chunks
  // stand or fall together.
  EXPECT_EQ(Count("SELECT size FROM sources"), 10);
  EXPECT_EQ(Matching("keep").size(), 1u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"file.added a.pdf"}));
}

TEST_F(ChunkTest, ReplaceChunksReachesOnlyTheSourceOfItsKind) {
  SaveExtraction(PDF("a.pdf"), {Large(0, "old")});
  const int before = published_;
  ASSERT_TRUE(repo().ReplaceChunks(ctx_, kV1, "pdf", "a.pdf", {Large(0, "new")}));
  EXPECT_EQ(Matching("new").size(), 1u);
  // Neither a publication nor a feed entry, unlike SaveExtraction, since the source row was not
  // touched.
  EXPECT_EQ(published_, before);
  EXPECT_EQ(Events(), (std::vector<std::string>{"file.added a.pdf"}));

  auto other = repo().ReplaceChunks(ctx_, kV1, "epub", "a.pdf", {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "a.pdf is not a epub the index holds");
}

TEST_F(ChunkTest, RemovingSourcesKeepsVectorsAndRecordsRemovals) {
  SaveExtraction(PDF("a.pdf"), {Large(0, "one two", {Small(0, "one"), Small(4, "two")})});
  SaveExtraction(PDF("b.pdf"), {Large(0, "three")});
  AddVectors("a.pdf");
  const int before = published_;

  ASSERT_TRUE(repo().RemoveSources(ctx_, kV1, "pdf", {}));
  EXPECT_EQ(published_, before);

  ASSERT_TRUE(repo().RemoveSources(ctx_, kV1, "pdf", {"a.pdf", "missing.pdf"}));
  // One publication for the whole call, however many paths it names.
  EXPECT_EQ(published_, before + 1);
  EXPECT_EQ(Column("SELECT path FROM sources"), (std::vector<std::string>{"b.pdf"}));
  EXPECT_EQ(Count("SELECT count(*) FROM chunks"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 0);
  EXPECT_TRUE(Matching("one").empty());
  // The vectors of "one two", "one" and "two" stay although no chunk holds them now; an empty cut
  // of the same source would have forgotten them.
  EXPECT_EQ(Count("SELECT count(*) FROM vectors"), 3);
  // The removal takes the place of a.pdf's earlier file.added entry, which is no longer listed.
  EXPECT_EQ(Events(), (std::vector<std::string>{"file.added b.pdf", "file.removed a.pdf"}));

  // A path the index does not hold: committed, nothing recorded, published.
  ASSERT_TRUE(repo().RemoveSources(ctx_, kV1, "pdf", {"missing.pdf"}));
  EXPECT_EQ(published_, before + 2);
  // Another kind at the path is left alone.
  ASSERT_TRUE(repo().RemoveSources(ctx_, kV1, "note", {"b.pdf"}));
  EXPECT_EQ(Column("SELECT path FROM sources"), (std::vector<std::string>{"b.pdf"}));
}

TEST(RowTest, ParsesDecimalIntegersOnly) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  // A leading plus is accepted, but spaces, hex and trailing letters are not. The two long numbers
  // sit on either side of the signed 64-bit limit.
  const Case cases[] = {
      {"12", 12},
      {"-3", -3},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"x12", std::nullopt},
      {"12x", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"0x1F", std::nullopt},
  };
  for (const Case& c : cases) {
    auto row = Row(ChunkID(c.text));
    if (c.want) {
      ASSERT_TRUE(row) << c.text;
      EXPECT_EQ(*row, *c.want);
    } else {
      ASSERT_FALSE(row) << c.text;
      // The id is quoted in the message, so an empty one or one with a leading space stays
      // visible.
      EXPECT_EQ(row.error().Message(), base::Quote(c.text) + " is no chunk of this index");
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
