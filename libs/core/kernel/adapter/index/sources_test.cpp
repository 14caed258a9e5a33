/*
 * Tests Sources against a temporary index: a test saves through it, then checks the result with
 * plain SQL or with the reads Sources itself offers. The helpers build sources, extractions and
 * version records with fixed values, so that an expected row can be written out in full. Each call
 * to sources() makes a new object, so what one call leaves for the next is in the database or in
 * the shared minimum_. Chunks come from SaveExtraction, which therefore runs before the tests of
 * paging and vectors can read any ids.
 */
#include "core/kernel/adapter/index/sources.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "base/hash.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using shared::note::domain::Chunk;
using shared::note::domain::ChunkID;
using shared::note::domain::Source;
using shared::note::domain::SourceChunks;
using shared::note::domain::TextKind;
using shared::note::domain::TextVersion;
using shared::note::domain::TextVersionID;

using index::testing::kV1;
using index::testing::kV2;
// No test adds this vault to the index, so saving a source to it fails, while reading from it
// finds nothing.
const VaultID kMissing("V9");
const SourceKind kPdf("pdf");
// Fills the leading numbers that a short chunk cursor leaves out.
constexpr int64_t kLast = std::numeric_limits<int64_t>::max();

// An mtime of 0 gives the zero Time, not the first instant of the Unix epoch, so that the tests
// can follow an unset time through the index. FileID and Hash are set to values that no expected
// result contains: file_id is read back as NULL, and the hash reported for a file is ContentHash.
Source MakeSource(const std::string& path, int64_t mtime, const std::string& producer = "") {
  Source s;
  s.FileStat.Path = path;
  s.FileStat.Kind = kPdf;
  s.FileStat.Size = 42;
  s.FileStat.ModTime = mtime == 0 ? base::Time() : base::Time::FromUnixNanos(mtime);
  s.FileStat.FileID = 77;
  s.FileStat.Hash = "not-stored";
  s.ContentHash = "content-" + path;
  s.Recipe = "cut-1";
  s.Producer = producer;
  return s;
}

// A large chunk with one small chunk per text.
SourceChunks Extraction(const std::string& path, int64_t mtime, const std::vector<std::string>& texts,
                        const std::string& producer = "") {
  // Each small chunk starts at the length the large one has reached, so the push must come before
  // Length grows. The 1 added is for the space after each text: "one" and "two" start at 0 and 4,
  // and the large chunk ends as "one two " with length 8.
  Chunk large;
  for (const std::string& t : texts) {
    large.Small.push_back(Chunk{large.Length, static_cast<int64_t>(t.size()), "p." + t, t, {}, {}});
    large.Text += t + " ";
    large.Length += static_cast<int64_t>(t.size()) + 1;
  }
  return SourceChunks{MakeSource(path, mtime, producer), {large}};
}

// Only the path varies. The records are told apart by path and by the vault they are saved under.
TextVersion Version(const std::string& path) {
  return TextVersion{.Path = path,
                     .PluginID = "p",
                     .Key = "k",
                     .Source = TextVersionID(""),
                     .SourceProperty = {},
                     .Kind = TextKind("transcript"),
                     .File = "p/k.jsonl",
                     .InputHash = "in",
                     .TextHash = "t",
                     .CreateTime = base::Time::FromUnixNanos(5)};
}

// gtest builds a new fixture for each test, so neither rows nor minimum_ carry over from one test
// to another.
class SourcesTest : public testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    minimum_ = std::make_shared<chunk::Minimum>();
  }

  // Reads go through db_->read() and chunk writes through db_->write() together with the feed. The
  // version repository takes both handles. minimum_ is passed to each new object, so that it
  // outlives the single call.
  Sources sources() {
    return Sources(SourceQueries(chunk::Files(db_->read()), chunk::Vectors(db_->read(), minimum_)),
                   chunk::Repository(db_->write(), db_->feed()), version::Repository(db_->read(), db_->write()));
  }

  // ASSERT_TRUE needs a function that returns void, and it leaves only this helper: after a failed
  // save the calling test runs on.
  void Extract(const SourceChunks& extraction, const VaultID& vault = kV1) {
    auto done = sources().SaveExtraction(ctx_, vault, extraction);
    ASSERT_TRUE(done) << done.error().Message();
  }

  // Reads one page for recipe "r" in kV1. A failure is recorded and gives an empty page, so
  // callers assert the number of chunks before they index into them.
  UnembeddedChunks Page(const ChunkCursor& cursor, int64_t limit) {
    auto got = sources().GetUnembeddedChunks(ctx_, kV1, "r", limit, cursor);
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(UnembeddedChunks());
  }

  std::shared_ptr<chunk::Minimum> minimum_;
};

TEST_F(SourcesTest, SavesTheStoredValuesOfASourceAndPublishes) {
  auto missing = sources().SaveSource(ctx_, kMissing, MakeSource("a.pdf", 5));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), chunk::ErrVaultNotInIndex()));

  // Taken after the refused save, so the difference below counts the two successful saves alone,
  // one publication for each.
  const int before = published_;
  ASSERT_TRUE(sources().SaveSource(ctx_, kV1, MakeSource("a.pdf", 5, "plug")));
  ASSERT_TRUE(sources().SaveSource(ctx_, kV1, MakeSource("zero.pdf", 0)));
  EXPECT_EQ(published_, before + 2);
  // In SQL, joining text with NULL gives NULL, so the columns that may be NULL go through
  // coalesce; without it one NULL would blank the whole row. An empty producer is stored as NULL
  // and the zero time as 0.
  EXPECT_EQ(Column("SELECT path || ' ' || kind || ' ' || size || ' ' || modified_at || ' ' || content_hash || ' ' || "
                   "recipe || ' ' || coalesce(producer, 'NULL') || ' ' || coalesce(file_id, 'NULL') FROM sources "
                   "ORDER BY path"),
            (std::vector<std::string>{"a.pdf pdf 42 5 content-a.pdf cut-1 plug NULL",
                                      "zero.pdf pdf 42 0 content-zero.pdf cut-1 NULL NULL"}));

  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // there is such a source.
  auto text = sources().GetSourceText(ctx_, kV1, "a.pdf");
  ASSERT_TRUE(text && text->has_value());
  EXPECT_EQ((*text)->FileStat.Path, "a.pdf");
  EXPECT_EQ((*text)->FileStat.Size, 42);
  EXPECT_EQ((*text)->FileStat.ModTime, base::Time::FromUnixNanos(5));
  EXPECT_EQ((*text)->Producer, "plug");
  EXPECT_EQ((*text)->ContentHash, "content-a.pdf");
  auto zero = sources().GetSourceText(ctx_, kV1, "zero.pdf");
  ASSERT_TRUE(zero && zero->has_value());
  EXPECT_TRUE((*zero)->FileStat.ModTime.IsZero());
  // An unknown path and an unknown vault are both answered with no value, unlike the save above,
  // which reports the vault as an error.
  EXPECT_FALSE(sources().GetSourceText(ctx_, kV1, "none.pdf")->has_value());
  EXPECT_FALSE(sources().GetSourceText(ctx_, kMissing, "a.pdf")->has_value());

  // zero.pdf has no producer and is left out. The entry for a.pdf comes without size and time:
  // Size is 0 here although 42 is stored.
  auto recognized = sources().GetRecognizedSources(ctx_, kV1, kPdf);
  ASSERT_TRUE(recognized);
  ASSERT_EQ(recognized->size(), 1u);
  EXPECT_EQ((*recognized)[0].FileStat.Path, "a.pdf");
  EXPECT_EQ((*recognized)[0].FileStat.Size, 0);
  EXPECT_TRUE((*recognized)[0].FileStat.ModTime.IsZero());
  EXPECT_EQ((*recognized)[0].Producer, "plug");
}

TEST_F(SourcesTest, AnExtractionIsSavedWholeAndReadBack) {
  Extract(Extraction("a.pdf", 10, {"one", "two"}));
  // One large chunk and its two small ones.
  EXPECT_EQ(Count("SELECT count(*) FROM chunks"), 3);
  // The path of a file counts as being under itself, so the same call serves for a file and for a
  // folder.
  auto under = sources().GetSourcesUnder(ctx_, kV1, "a.pdf");
  ASSERT_TRUE(under);
  ASSERT_EQ(under->size(), 1u);
  EXPECT_EQ((*under)[0].Kind, kPdf);
  auto stats = sources().GetFileStats(ctx_, kV1, kPdf);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->at("a.pdf").ModTime, base::Time::FromUnixNanos(10));

  // A cut that fails to save leaves the source as it was.
  auto failed = sources().SaveExtraction(ctx_, kMissing, Extraction("b.pdf", 10, {"x"}));
  EXPECT_FALSE(failed);
  // Still just a.pdf: the refused extraction left no row for b.pdf.
  EXPECT_EQ(Count("SELECT count(*) FROM sources"), 1);

  // An empty list removes nothing; it does not mean all sources of the kind.
  ASSERT_TRUE(sources().RemoveSources(ctx_, kV1, kPdf, {}));
  EXPECT_EQ(Count("SELECT count(*) FROM sources"), 1);
  ASSERT_TRUE(sources().RemoveSources(ctx_, kV1, kPdf, {"a.pdf"}));
  EXPECT_EQ(Count("SELECT count(*) FROM sources"), 0);
  // The chunks go with their source, large and small alike.
  EXPECT_EQ(Count("SELECT count(*) FROM chunks"), 0);
}

// The last number of a cursor is the chunk, and the ones before it are the modification time and
// the source row. Numbers left out in front read as kLast, and an empty cursor has chunk 0: "5:12"
// becomes {5, kLast, 12}.
TEST_F(SourcesTest, CursorsOfOneTwoAndThreeNumbers) {
  const struct {
    const char* text;
    chunk::Cursor want;
  } good[] = {
      {"", {kLast, kLast, 0}},
      {"12", {kLast, kLast, 12}},
      {"5:12", {5, kLast, 12}},
      {"5:7:12", {5, 7, 12}},
      {"-1:-2:3", {-1, -2, 3}},
  };
  for (const auto& c : good) {
    auto got = ParseChunkCursor(ChunkCursor(c.text));
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Text without a colon is refused as a chunk, text with one as a cursor. An empty number, as in
  // "1:", is refused too and not read as 0.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"abc", R"("abc" is no chunk of this index)"},
      {"1.5", R"("1.5" is no chunk of this index)"},
      {"a:b", R"("a:b" is no cursor of this index)"},
      {"1:2:3:4", R"("1:2:3:4" is no cursor of this index)"},
      {"1:", R"("1:" is no cursor of this index)"},
  };
  for (const auto& c : bad) {
    auto got = ParseChunkCursor(ChunkCursor(c.text));
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.message);
  }
  EXPECT_EQ(FormatChunkCursor({5, 7, 12}), ChunkCursor("5:7:12"));
}

// Five small chunks are read two at a time, newest source first and by chunk within it: b1 b2,
// then b3 a1, then a2, then nothing. The large chunks never appear.
TEST_F(SourcesTest, UnembeddedChunksArePagedByTheirCursor) {
  Extract(Extraction("old.pdf", 10, {"a1", "a2"}));
  Extract(Extraction("new.pdf", 20, {"b1", "b2", "b3"}, "plug"));

  UnembeddedChunks first = Page(ChunkCursor(""), 2);
  ASSERT_EQ(first.Chunks.size(), 2u);
  const SearchResult& top = first.Chunks[0];
  EXPECT_EQ(top.Path, "new.pdf");
  EXPECT_EQ(top.PlaceLabel, "p.b1");
  EXPECT_EQ(top.Length, 2);
  // The producer given to the extraction comes back as the version of the result.
  EXPECT_EQ(top.VersionID, "plug");
  EXPECT_EQ(top.FileHash, "content-new.pdf");
  EXPECT_EQ(top.ChunkHash, base::Sha256Hex("b1"));
  EXPECT_EQ(top.ChunkID, ChunkID(Column("SELECT id FROM chunks WHERE hash = ?", {base::Sha256Hex("b1")})[0]));
  const std::string new_row = Column("SELECT id FROM sources WHERE path = 'new.pdf'")[0];
  // Next names the last chunk handed out: the source's time 20, its row and the chunk's id. The
  // following page starts after it.
  EXPECT_EQ(first.Next, ChunkCursor("20:" + new_row + ":" + std::string(first.Chunks[1].ChunkID.view())));

  UnembeddedChunks second = Page(first.Next, 2);
  ASSERT_EQ(second.Chunks.size(), 2u);
  // A page may span two sources: the last chunk of new.pdf is followed by the first of old.pdf.
  EXPECT_EQ(second.Chunks[0].PlaceLabel, "p.b3");
  EXPECT_EQ(second.Chunks[1].PlaceLabel, "p.a1");
  UnembeddedChunks third = Page(second.Next, 2);
  ASSERT_EQ(third.Chunks.size(), 1u);
  UnembeddedChunks empty = Page(third.Next, 2);
  EXPECT_TRUE(empty.Chunks.empty());
  // An empty page hands back the cursor it was given, so a caller can keep it and ask again later.
  EXPECT_EQ(empty.Next, third.Next);

  // Called directly because Page would record the expected failure as a test failure.
  EXPECT_FALSE(sources().GetUnembeddedChunks(ctx_, kV1, "r", 2, ChunkCursor("x:y")));
}

TEST_F(SourcesTest, VectorsAreStoredOnlyWhenEveryChunkIdReads) {
  Extract(Extraction("a.pdf", 10, {"one", "two"}));
  // Only small chunks have a parent. Ordered by id, rows[0] is the chunk "one" and rows[1] is
  // "two".
  const std::vector<std::string> rows = Column("SELECT id FROM chunks WHERE parent_id IS NOT NULL ORDER BY id");
  auto stored = [&](const std::string& id, const std::string& text) {
    const auto raw = base::Sha256Raw(text);
    return domain::vector::Stored{ChunkID(id), std::vector<uint8_t>(raw.begin(), raw.end()), "r", "ignored",
                                  {1, -2, 3},  std::vector<uint8_t>(128, 0x80)};
  };
  // The unreadable id stands between two good ones, so storing vectors one by one would leave the
  // first behind. Both tables must stay empty.
  auto failed = sources().SaveVectors(ctx_, {stored(rows[0], "one"), stored("x7", "bad"), stored(rows[1], "two")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), R"("x7" is no chunk of this index)");
  EXPECT_EQ(Count("SELECT count(*) FROM vectors"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 0);

  ASSERT_TRUE(sources().SaveVectors(ctx_, {stored(rows[0], "one"), stored(rows[1], "two")}));
  EXPECT_EQ(Count("SELECT count(*) FROM vectors WHERE recipe = 'r'"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM chunks_vec"), 2);
  // With both small chunks stored under "r", the recipe that Page asks for, none is left to embed.
  EXPECT_TRUE(Page(ChunkCursor(""), 5).Chunks.empty());

  std::vector<std::vector<uint8_t>> hashes;
  const auto raw = base::Sha256Raw("one");
  hashes.emplace_back(raw.begin(), raw.end());
  // The hashes go in as raw bytes, but the map that comes back is keyed by their hex text.
  auto kept = sources().GetKeptVectors(ctx_, "r", hashes);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->at(base::Sha256Hex("one")), (std::vector<int8_t>{1, -2, 3}));
}

TEST_F(SourcesTest, MovesTakeTheVersionRecordsAlong) {
  // Works on the same database as sources(), so records saved here are seen by the moves below.
  version::Repository versions(db_->read(), db_->write());
  Extract(Extraction("dir/a.pdf", 10, {"one"}));
  ASSERT_TRUE(versions.SaveVersion(ctx_, kV1, Version("dir/a.pdf")));
  // Moving a folder rewrites the front of each path under it: dir/a.pdf becomes moved/a.pdf, in
  // both tables.
  ASSERT_TRUE(sources().MoveSources(ctx_, kV1, "dir", "moved"));
  EXPECT_EQ(Column("SELECT path FROM sources"), (std::vector<std::string>{"moved/a.pdf"}));
  EXPECT_EQ(Column("SELECT path FROM text_versions"), (std::vector<std::string>{"moved/a.pdf"}));

  // A vault the index does not hold moves no source, but its records still
  // follow.
  ASSERT_TRUE(versions.SaveVersion(ctx_, kMissing, Version("x.pdf")));
  ASSERT_TRUE(sources().MoveSources(ctx_, kMissing, "x.pdf", "y.pdf"));
  EXPECT_EQ(Column("SELECT path FROM text_versions WHERE vault = 'V9'"), (std::vector<std::string>{"y.pdf"}));

  // Moves the records alone. The source keeps its path, which is how this differs from
  // MoveSources.
  ASSERT_TRUE(sources().MoveVersions(ctx_, kV1, "moved/a.pdf", "b.pdf"));
  EXPECT_EQ(Column("SELECT path FROM text_versions WHERE vault = 'V1'"), (std::vector<std::string>{"b.pdf"}));
  EXPECT_EQ(Column("SELECT path FROM sources"), (std::vector<std::string>{"moved/a.pdf"}));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
