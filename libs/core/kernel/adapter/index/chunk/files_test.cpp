/*
 * Checks each query of Files against a temporary index that the tests fill through Repository.
 * Save records either a bare source or a source with chunks, and the tests then read it back
 * through a Files on the read side. Most tests save near misses next to the expected rows, such as
 * the same kind in kV2, another kind or a neighbouring path, so a filter that is too wide changes
 * the result. The expected lists are compared in order, which also pins the sorting by path.
 */
#include "core/kernel/adapter/index/chunk/files.h"

#include <gtest/gtest.h>

#include "base/hash.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

using index::testing::kV1;
using index::testing::kV2;

Chunk FilePiece(int64_t start, std::string text, std::vector<Chunk> small = {}, std::string location = "") {
  Chunk c;
  c.Start = start;
  // Measured before text is moved away two statements further down; the order matters, as a
  // moved-from string has no dependable size.
  c.Length = static_cast<int64_t>(text.size());
  c.Text = std::move(text);
  c.Small = std::move(small);
  c.Location = std::move(location);
  return c;
}

class FilesTest : public testing::IndexTest {
 protected:
  Files files() { return Files(db_->read()); }

  // Without chunks only the source is recorded, through SaveSource; with chunks the call goes
  // through SaveExtraction. A failed ASSERT leaves only this helper, so the test itself runs on
  // after the failure is recorded.
  void Save(const Source& s, const std::vector<Chunk>& chunks = {}, const VaultID& vault = kV1) {
    Repository repo(db_->write(), db_->feed());
    auto done = chunks.empty() ? repo.SaveSource(ctx_, vault, s) : repo.SaveExtraction(ctx_, vault, s, chunks);
    ASSERT_TRUE(done) << done.error().Message();
  }

  // Finds the row by the text's hash in whichever vault holds it, so the texts of one test must
  // differ. RecordTellsWhereAChunkOfTheVaultLies relies on this to ask kV1 for a chunk of kV2.
  int64_t ChunkRow(const std::string& text) {
    return Count("SELECT id FROM chunks WHERE hash = ?", {base::Sha256Hex(text)});
  }

  std::vector<std::string> Paths(const std::vector<FileStat>& stats) {
    std::vector<std::string> out;
    for (const auto& s : stats) out.push_back(s.Path);
    return out;
  }
};

TEST_F(FilesTest, AVaultTheIndexNeverSawReadsAsEmpty) {
  // The index holds a source and chunks that would answer most of the calls below, so the empty
  // answers come from the vault id and not from an empty index.
  Save(Source{"a.pdf", "pdf", 1, 1, "h", "r", "p"}, {FilePiece(0, "text", {FilePiece(0, "te")})});
  const VaultID unknown("V9");
  auto stats = files().GetFileStats(ctx_, unknown, "pdf");
  // Success is asserted apart from emptiness throughout, since an unknown vault must not be
  // reported as an error.
  ASSERT_TRUE(stats);
  EXPECT_TRUE(stats->empty());
  auto under = files().GetSourcesUnder(ctx_, unknown, "a.pdf");
  ASSERT_TRUE(under);
  EXPECT_TRUE(under->empty());
  auto record = files().GetRecord(ctx_, unknown, ChunkRow("te"));
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_value());
  auto unchunked = files().GetUnchunkedSources(ctx_, unknown, "pdf", 10);
  ASSERT_TRUE(unchunked);
  EXPECT_TRUE(unchunked->empty());
  // With no recipes given, every source of the kind would qualify, so nothing but the vault can
  // empty this list.
  auto stale = files().GetSourcesWithOtherRecipe(ctx_, unknown, "pdf", {}, 10);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->empty());
  auto text = files().GetSourceText(ctx_, unknown, "a.pdf");
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->has_value());
  auto recognized = files().GetRecognizedSources(ctx_, unknown, "pdf");
  ASSERT_TRUE(recognized);
  EXPECT_TRUE(recognized->empty());
}

TEST_F(FilesTest, FileStatsOfAKindCarryPathSizeAndTime) {
  Save(Source{"b.pdf", "pdf", 20, 2'000'000'000, "h", "r", ""});
  Save(Source{"a.pdf", "pdf", 10, 0, "h", "r", ""});
  Save(Source{"n.md", "note", 5, 7, "", "", ""});
  // Same kind in the other vault; it would make the count below three.
  Save(Source{"c.pdf", "pdf", 30, 3, "h", "r", ""}, {}, kV2);

  auto stats = files().GetFileStats(ctx_, kV1, "pdf");
  ASSERT_TRUE(stats) << stats.error().Message();
  ASSERT_EQ(stats->size(), 2u);
  const FileStat& a = stats->at("a.pdf");
  EXPECT_EQ(a.Path, "a.pdf");
  EXPECT_EQ(a.Size, 10);
  EXPECT_TRUE(a.ModTime.IsZero());  // a stored 0 is no time
  // Kind stays empty although the query was made by kind; only GetSourcesUnder fills it.
  EXPECT_TRUE(a.Kind.empty());
  const FileStat& b = stats->at("b.pdf");
  EXPECT_EQ(b.Size, 20);
  EXPECT_EQ(b.ModTime, base::Time::FromUnixNanos(2'000'000'000));
}

TEST_F(FilesTest, SourcesUnderAPathAreThePathAndItsFolderOnly) {
  // The neighbours sit around the folder's bounds: '.' sorts just before '/', 'X' sorts after it,
  // and "note" is a shorter name that "notes" begins with. "notes" is a source and a folder at
  // once.
  for (const char* path : {"notes", "notes.md", "notesX/a.md", "notes/a.md", "notes/b/c.pdf", "note/z.md", "x.md"}) {
    Save(Source{path, std::string(path).ends_with(".pdf") ? "pdf" : "note", 1, 0, "", "", ""});
  }
  Save(Source{"notes/other-vault.md", "note", 1, 0, "", "", ""}, {}, kV2);
  struct Case {
    std::string path;
    std::vector<std::string> want;
  };
  // The wanted lists are in path order, with the source at the path itself ahead of those under
  // it.
  const Case cases[] = {
      {"notes", {"notes", "notes/a.md", "notes/b/c.pdf"}},
      {"notes/b", {"notes/b/c.pdf"}},  // no source at the folder itself
      {"notes.md", {"notes.md"}},
      {"note", {"note/z.md"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    auto got = files().GetSourcesUnder(ctx_, kV1, c.path);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(Paths(*got), c.want) << c.path;
  }
  // The loop above compares paths only, so the kind is checked here, on the one .pdf that was
  // saved.
  auto got = files().GetSourcesUnder(ctx_, kV1, "notes/b");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().Kind.view(), "pdf");
}

TEST_F(FilesTest, RecordTellsWhereAChunkOfTheVaultLies) {
  Save(Source{"a.pdf", "pdf", 1, 1, "hash-a", "r", "ocr"},
       {FilePiece(100, "large text", {FilePiece(104, "small")}, "page 3"), FilePiece(200, "alone")});
  Save(Source{"b.pdf", "pdf", 1, 1, "", "r", ""}, {FilePiece(0, "other vault")}, kV2);

  auto small = files().GetRecord(ctx_, kV1, ChunkRow("small"));
  ASSERT_TRUE(small) << small.error().Message();
  ASSERT_TRUE(small->has_value());
  // The comparison covers every field, so those not named here must hold their defaults. MTime is
  // expected to be 0 although the source was saved with 1, because GetRecord does not read it.
  // Start is 104, the offset in the source, and not 4, the offset in the large chunk.
  EXPECT_EQ(**small, (Record{.Chunk = ChunkRow("small"),
                             .Path = "a.pdf",
                             .Start = 104,
                             .Length = 5,
                             .Location = "",
                             .Parent = ChunkRow("large text"),
                             .Producer = "ocr",
                             .ContentHash = "hash-a"}));
  auto large = files().GetRecord(ctx_, kV1, ChunkRow("large text"));
  ASSERT_TRUE(large && large->has_value());
  // 0 marks a chunk that no other encloses.
  EXPECT_EQ((*large)->Parent, 0);
  EXPECT_EQ((*large)->Location, "page 3");

  // The row exists, but in kV2. It reads the same as an id with no row at all, which is asked
  // next.
  auto foreign = files().GetRecord(ctx_, kV1, ChunkRow("other vault"));
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->has_value());
  auto none = files().GetRecord(ctx_, kV1, 999999);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(FilesTest, UnchunkedSourcesLackASmallChunkAndHaveText) {
  Save(Source{"walked.pdf", "pdf", 1, 1, "", "", ""});  // recorded by a walk, never cut
  // A large chunk alone does not count as cut; the source stays listed until it has a small one.
  Save(Source{"large-only.pdf", "pdf", 1, 1, "h", "r", ""}, {FilePiece(0, "one large chunk")});
  Save(Source{"cut.pdf", "pdf", 1, 1, "h", "r", ""}, {FilePiece(0, "big", {FilePiece(0, "b")})});
  // The recipe with an empty content hash is what keeps this source out. walked.pdf has no hash
  // either, but no recipe, and is listed.
  Save(Source{"no-text.pdf", "pdf", 1, 1, "", "r", ""});  // read, and nothing came out
  Save(Source{"a-note.md", "note", 1, 1, "", "", ""});

  auto got = files().GetUnchunkedSources(ctx_, kV1, "pdf", 10);
  ASSERT_TRUE(got) << got.error().Message();
  // walked.pdf was saved first, so this order comes from the path and not from the row.
  EXPECT_EQ(*got, (std::vector<std::string>{"large-only.pdf", "walked.pdf"}));
  // A limit of 1 cuts the two paths to the first, which then serves as the starting point of the
  // next page.
  auto first = files().GetUnchunkedSources(ctx_, kV1, "pdf", 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<std::string>{"large-only.pdf"}));
  // A page goes on after the last path of the one before.
  auto next = files().GetUnchunkedSources(ctx_, kV1, "pdf", 1, "large-only.pdf");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (std::vector<std::string>{"walked.pdf"}));
  // Nothing follows the last path, so a caller that pages through ends on an empty list.
  auto past = files().GetUnchunkedSources(ctx_, kV1, "pdf", 10, "walked.pdf");
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->empty());
}

TEST_F(FilesTest, SourcesWithOtherRecipeIncludeThoseWithoutOne) {
  Save(Source{"none.pdf", "pdf", 1, 1, "", "", ""});
  // The quotes inside the recipe must survive the JSON array the recipes are passed in; if they
  // were not escaped, this source would not be matched as current.
  Save(Source{"current.pdf", "pdf", 1, 1, "h", "ocr \"v2\"", ""});
  Save(Source{"old.pdf", "pdf", 1, 1, "h", "ocr-v1", ""});
  Save(Source{"other.epub", "epub", 1, 1, "h", "ocr-v1", ""});

  auto got = files().GetSourcesWithOtherRecipe(ctx_, kV1, "pdf", {"ocr \"v2\"", "text"}, 10);
  ASSERT_TRUE(got) << got.error().Message();
  // none.pdf appears because a source without a recipe counts as having another one. other.epub
  // has an old recipe too, but is of another kind.
  EXPECT_EQ(*got, (std::vector<std::string>{"none.pdf", "old.pdf"}));
  // No recipe can match an empty list, so every pdf is returned, the current one included.
  auto no_recipes = files().GetSourcesWithOtherRecipe(ctx_, kV1, "pdf", {}, 10);
  ASSERT_TRUE(no_recipes);
  EXPECT_EQ(*no_recipes, (std::vector<std::string>{"current.pdf", "none.pdf", "old.pdf"}));
  // The path given as after is itself excluded, so current.pdf drops out and the other two remain.
  auto after = files().GetSourcesWithOtherRecipe(ctx_, kV1, "pdf", {}, 10, "current.pdf");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (std::vector<std::string>{"none.pdf", "old.pdf"}));
}

TEST_F(FilesTest, ALimitBelowOneFailsBeforeAnyQuery) {
  // Drops the statements traced during setup, so the count at the end covers these two calls
  // alone.
  ClearTrace();
  auto unchunked = files().GetUnchunkedSources(ctx_, kV1, "pdf", 0);
  ASSERT_FALSE(unchunked);
  // The message names the statement and not the method called, so a renamed statement changes this
  // text.
  EXPECT_EQ(unchunked.error().Message(), "unchunked needs a positive limit, got 0");
  auto stale = files().GetSourcesWithOtherRecipe(ctx_, kV1, "pdf", {"r"}, -2);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Message(), "stale_recipe needs a positive limit, got -2");
  // Looking up the vault would need a query too, so a count of zero shows that the limit is tested
  // ahead of it.
  EXPECT_EQ(Traced("SELECT"), 0);
}

TEST_F(FilesTest, SourceTextAndRecognizedSources) {
  Save(Source{"scan.pdf", "pdf", 42, 9, "hash-s", "r", "ocr"});
  // A source with a recipe but neither producer nor hash: GetSourceText still finds it, with both
  // fields empty, while GetRecognizedSources leaves it out.
  Save(Source{"plain.pdf", "pdf", 7, 0, "", "r", ""});
  Save(Source{"audio.mp3", "audio", 3, 1, "hash-m", "r", "speech"});

  auto scan = files().GetSourceText(ctx_, kV1, "scan.pdf");
  ASSERT_TRUE(scan) << scan.error().Message();
  ASSERT_TRUE(scan->has_value());
  EXPECT_EQ(**scan, (SourceText{"scan.pdf", "ocr", "hash-s", 42, 9}));
  auto plain = files().GetSourceText(ctx_, kV1, "plain.pdf");
  ASSERT_TRUE(plain && plain->has_value());
  EXPECT_EQ(**plain, (SourceText{"plain.pdf", "", "", 7, 0}));
  // A path without a source is an empty optional inside a successful result, not a failure.
  auto missing = files().GetSourceText(ctx_, kV1, "missing.pdf");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  auto recognized = files().GetRecognizedSources(ctx_, kV1, "pdf");
  ASSERT_TRUE(recognized) << recognized.error().Message();
  // The last two fields are 0 although 42 and 9 are stored, as this listing does not read them.
  // audio.mp3 has a producer as well, but is of another kind.
  EXPECT_EQ(*recognized, (std::vector<SourceText>{{"scan.pdf", "ocr", "hash-s", 0, 0}}));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
