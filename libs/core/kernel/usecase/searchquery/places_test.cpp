/*
 * Checks the place cache, the excerpt and line helpers, the building of a result and the reading
 * of files. The cache tests run against an index held in memory that records what it is asked, so
 * both the answers and the questions can be compared. The reading tests put real files in a
 * temporary tree and go through the file system's vault reader. Most tests are tables of rows, and
 * each failure message names its row or input.
 */
#include "core/kernel/usecase/searchquery/places.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/searchquery/testing/documents.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
using ::testing::ElementsAre;

const nd::VaultID kPlacesVault("01VAULT");

// Places held in memory; counts the chunks asked of GetEnclosingResults.
class MemoryPlaces : public port::search::ChunkPlaces {
 public:
  // Ordered by the id's string; adding an id twice replaces its place.
  std::map<std::string, Place> places;  // by chunk id
  // One entry per call, in call order, holding the ids exactly as the cache passed them, so a test
  // sees both how often and for what the index was asked.
  std::vector<std::vector<ChunkID>> asked;

  // Version, label and match offset stay at their defaults: uniting compares only path, start and
  // length.
  void Add(const std::string& id, const std::string& path, int64_t start, int64_t length) {
    Place p;
    p.ChunkID = ChunkID(id);
    p.Path = path;
    p.Kind = nd::SourceKind("note");
    p.Start = start;
    p.Length = length;
    places[id] = p;
  }
  // An id without a place is left out instead of failing, so the answer can be shorter than the
  // question. The cache copes because it files each place under the place's own ChunkID, not by
  // position.
  base::Result<std::vector<nd::SearchResult>> GetEnclosingResults(const base::Context&, const nd::VaultID&,
                                                                   const std::vector<ChunkID>& chunks) override {
    asked.push_back(chunks);
    std::vector<nd::SearchResult> out;
    for (const auto& id : chunks) {
      if (auto it = places.find(id.str()); it != places.end()) out.push_back(it->second);
    }
    return out;
  }
  // The cache calls only GetEnclosingResults, so this listing and the next one answer with
  // nothing.
  base::Result<std::vector<domain::source::SmallChunk>> ListSmallChunks(const base::Context&, const nd::VaultID&,
                                                                        const std::vector<ChunkID>&) override {
    return std::vector<domain::source::SmallChunk>{};
  }
  base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context&, const domain::source::StoredVectorQuery&) override {
    return std::vector<domain::source::StoredVector>{};
  }
};

std::vector<ChunkID> Ids(std::initializer_list<const char*> ids) {
  std::vector<ChunkID> out;
  for (const char* id : ids) out.emplace_back(id);
  return out;
}

// The chunk id of a united place tells which small chunk won its passage, which path and range
// alone would not show.
std::vector<std::string> ChunksOf(const std::vector<Place>& places) {
  std::vector<std::string> out;
  for (const auto& p : places) out.push_back(p.ChunkID.str());
  return out;
}

// The cache keeps references to both arguments' objects: places must outlive the returned cache,
// and documents is static so that it still exists after this function returns.
PlaceCache NewCache(MemoryPlaces& places) {
  // Stateless: one serves every cache.
  static testing::PathDocuments documents(false);
  return PlaceCache(places, kPlacesVault, documents);
}

// In "by position" the first round takes 1 and 4, the second 2, the third 3. In "first met wins"
// the first round takes 2 and 1; then 5 has the same path, start and length as 1 and is skipped,
// and 3 follows.
TEST(Unite, WalksListsByPositionOnePlacePerLargeChunk) {
  MemoryPlaces places;
  places.Add("1", "a.md", 0, 10);
  places.Add("2", "a.md", 20, 10);
  places.Add("3", "b.md", 0, 10);
  places.Add("4", "c.md", 0, 10);
  places.Add("5", "a.md", 0, 10);   // a second small chunk of the place of 1
  places.Add("6", "a.md", 0, 11);   // same start, another length: another place
  struct Row {
    std::string name;
    std::vector<std::vector<ChunkID>> lists;
    int64_t maximum;
    std::vector<std::string> want;
    // Set only by the maximum: four places against 3 set it, three against 3 do not, and neither a
    // repeated passage nor an unknown chunk counts as dropped.
    bool dropped;
  } rows[] = {
      {"by position", {Ids({"1", "2", "3"}), Ids({"4"})}, 10, {"1", "4", "2", "3"}, false},
      {"first met wins", {Ids({"2", "5"}), Ids({"1", "3"})}, 10, {"2", "1", "3"}, false},
      {"unknown chunk dropped", {Ids({"99", "1"}), Ids({"98"})}, 10, {"1"}, false},
      {"key is path, start and length", {Ids({"1", "6"})}, 10, {"1", "6"}, false},
      {"cut at the maximum", {Ids({"1", "2", "3"}), Ids({"4"})}, 3, {"1", "4", "2"}, true},
      {"exactly the maximum", {Ids({"1", "2"}), Ids({"4"})}, 3, {"1", "4", "2"}, false},
      {"no lists", {}, 3, {}, false},
  };
  for (const Row& row : rows) {
    // A new cache for each row, so no row starts with places fetched by an earlier one.
    PlaceCache cache = NewCache(places);
    auto got = cache.Unite(base::Context::Background(), row.lists, row.maximum);
    ASSERT_TRUE(got) << row.name;
    EXPECT_EQ(ChunksOf(got->Places), row.want) << row.name;
    EXPECT_EQ(got->IsDropped, row.dropped) << row.name;
  }
}

TEST(PlaceCache, AsksOncePerKnownChunkAndAgainForUnknown) {
  MemoryPlaces places;
  places.Add("1", "a.md", 0, 10);
  PlaceCache cache = NewCache(places);
  const auto ctx = base::Context::Background();
  ASSERT_TRUE(cache.GetPlaces(ctx, Ids({"1", "7", "1"})));
  ASSERT_TRUE(cache.GetPlaces(ctx, Ids({"1", "7"})));
  // The first call drops the repeated 1 before asking. Chunk 7 got no place, so nothing is kept
  // for it and the second call asks for it alone; 1 is answered from the cache.
  EXPECT_THAT(places.asked, ElementsAre(Ids({"1", "7"}), Ids({"7"})));
}

TEST(Excerpt, CutsAtTheEndAndBeforeACharacterStart) {
  std::string multibyte;
  while (multibyte.size() < 3000) multibyte += "\xC3\xA9\xE2\x82\xAC";  // é€: 2 and 3 bytes
  const std::string cut = GetExcerpt(multibyte, 0, 3000);
  EXPECT_LE(cut.size(), 1200u);
  // The longest character here has three bytes, so backing up to a character start gives up two
  // bytes at most.
  EXPECT_GT(cut.size(), 1195u);
  // The excerpt ends where a character starts: the next byte is no
  // continuation byte.
  EXPECT_NE(static_cast<unsigned char>(multibyte[cut.size()]) & 0xC0, 0x80);
  EXPECT_EQ(cut, multibyte.substr(0, cut.size()));

  // The text has 11 bytes: from 6 a length of 100 is cut to the 5 bytes left, and a start of 11 is
  // already past the last byte.
  struct Row {
    int64_t start, length;
    std::string want;
  } rows[] = {{0, 5, "hello"}, {6, 100, "world"}, {-1, 3, ""}, {11, 3, ""}, {50, 3, ""}, {2, 0, ""}, {2, -4, ""}};
  for (const Row& row : rows) {
    EXPECT_EQ(GetExcerpt("hello world", row.start, row.length), row.want) << row.start << "," << row.length;
  }
  // A piece that is one long run of continuation bytes leaves nothing.
  EXPECT_EQ(GetExcerpt(std::string(1300, '\x80'), 0, 1300), "");
}

TEST(Line, CountsFromTheProseOfANoteOnly) {
  const std::string note = "---\ntitle: x\ntags: [a]\n---\nfirst prose\nsecond prose\n";
  // Byte 39. The prose opens at byte 27, so one line end lies between them, while five lie before
  // byte 39 when counting from 0.
  const auto second = static_cast<int64_t>(note.find("second"));
  struct Row {
    std::string name;
    std::string text;
    int64_t offset;
    bool is_note;
    int64_t want;
  } rows[] = {
      {"second prose line", note, second, true, 1},
      {"first prose line", note, static_cast<int64_t>(note.find("first")), true, 0},
      {"inside the frontmatter", note, 5, true, 0},
      {"derived text counts from 0", note, second, false, 5},
      {"no closing line", "---\na\nb\nc", 8, true, 3},
      {"past the end", "a\nb\n", 99, true, 2},
      {"byte-order mark", "\xEF\xBB\xBF---\nk: v\n---\nx\ny", 18, true, 1},
      {"at the prose start", "\xEF\xBB\xBF---\nk: v\n---\nx\ny", 16, true, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(GetLine(row.text, row.offset, row.is_note), row.want) << row.name;
}

TEST(ChunkResult, TextLineAndSelectorOnlyWhenRead) {
  Place place;
  place.ChunkID = ChunkID("4");
  place.Path = "a.md";
  place.Start = 4;
  place.Length = 5;
  place.MatchOffset = 2;
  place.PlaceLabel = "Intro";
  sq::Document document;
  document.Path = "a.md";
  // No version marks it as a vault file, so its lines are counted as a note's.
  FileText read{"abc\ndef\nghi\n", std::nullopt, true};
  auto got = NewChunkResult(document, place, 0.5, 2.0, &read);
  EXPECT_EQ(got.Text, "def\ng");
  EXPECT_EQ(got.MatchLine, 1);
  EXPECT_EQ(got.Chunks, (std::vector<sq::ChunkRange>{{ChunkID("4"), 4, 5}}));
  EXPECT_EQ(got.PlaceLabel, "Intro");
  EXPECT_EQ(got.MeaningScore, 0.5);
  EXPECT_EQ(got.WordScore, 2.0);

  // IsRead is false by default, which has the same effect as passing no text; range and label
  // still come from the place.
  FileText unread;
  auto bare = NewChunkResult(document, place, std::nullopt, std::nullopt, &unread);
  EXPECT_EQ(bare.Text, "");
  EXPECT_EQ(bare.MatchLine, 0);
  EXPECT_TRUE(bare.Selector.empty());
  EXPECT_EQ(bare.Start, 4);
}

TEST(ReadText, AGoneNoteReadsAsEmpty) {
  base::testing::TempTree tree({base::testing::File("here.md", "text")});
  internal::adapter::filesystem::vaultreader::Readers readers;
  nd::Vault vault{.ID = kPlacesVault, .Name = "v", .Path = tree.Path().string()};
  auto reader = readers.Open(vault);
  ASSERT_TRUE(reader);
  const auto ctx = base::Context::Background();
  auto here = ReadText(ctx, **reader, nullptr, "here.md", "");
  ASSERT_TRUE(here);
  EXPECT_TRUE(here->IsRead);
  EXPECT_EQ(here->Prose, "text");
  auto gone = ReadText(ctx, **reader, nullptr, "gone.md", "");
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_FALSE(gone->IsRead);
  // A version without text readers is not read either.
  auto version = ReadText(ctx, **reader, nullptr, "here.md", "p/k");
  ASSERT_TRUE(version);
  EXPECT_FALSE(version->IsRead);
}

// Many files read together answer as one read after the other: the same
// text for every path in order, gone notes empty, and the first failure in
// path order whichever thread met it.
TEST(ReadFiles, AnswerAsReadsOneAfterTheOther) {
  std::vector<base::testing::TreeEntry> files;
  for (int i = 0; i < 100; ++i) {
    // The case paths below are built with the same pattern and must stay in step with it, or they
    // would name files that are not in the tree.
    files.push_back(base::testing::File(base::Sprintf("f%d/n%03d.md", i % 7, i), base::Sprintf("text of %d\n", i)));
  }
  base::testing::TempTree tree(files);
  internal::adapter::filesystem::vaultreader::Readers readers;
  nd::Vault vault{.ID = kPlacesVault, .Name = "v", .Path = tree.Path().string()};
  auto reader = readers.Open(vault);
  ASSERT_TRUE(reader);
  const auto ctx = base::Context::Background();
  struct Case {
    const char* name;
    int count;
    // Overwrites the path at that position; a gone note still yields an empty text there, whereas
    // a path leading out of the vault fails the whole call.
    std::vector<std::pair<int, std::string>> replaced;  // place, path
    std::string failing;  // the path the failure names; none: no failure
  };
  // The case with two failures lists position 90 before 41, yet the error must name 41, the
  // earlier in path order.
  const Case cases[] = {
      {"few on the caller's thread", 5, {{2, "gone.md"}}, ""},
      {"many on threads", 100, {{3, "gone.md"}, {77, "f1/gone.md"}}, ""},
      {"the first failure in order", 100, {{90, "../late.md"}, {41, "../early.md"}}, "../early.md"},
      {"a failure among few", 6, {{4, "../x.md"}}, "../x.md"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (int i = 0; i < c.count; ++i) paths.push_back(base::Sprintf("f%d/n%03d.md", i % 7, i));
    for (const auto& [at, path] : c.replaced) paths[static_cast<size_t>(at)] = path;
    auto got = ReadFiles(ctx, **reader, paths);
    if (!c.failing.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_THAT(got.error().Message(), ::testing::StartsWith("read " + c.failing + ": ")) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    ASSERT_EQ(got->size(), paths.size()) << c.name;
    for (size_t k = 0; k < paths.size(); ++k) {
      // Reading each path alone gives the expected value, so gone notes need no separate
      // expectation.
      auto one = ReadText(ctx, **reader, nullptr, paths[k], "");
      ASSERT_TRUE(one) << c.name;
      EXPECT_EQ((*got)[k].IsRead, one->IsRead) << c.name << " " << paths[k];
      EXPECT_EQ((*got)[k].Prose, one->Prose) << c.name << " " << paths[k];
    }
  }
  // A query cancelled meanwhile reads nothing more and says so, few files or
  // many: no text is left empty as if it had been read.
  for (int count : {5, 100}) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(base::Sprintf("f%d/n%03d.md", i % 7, i));
    auto [cancelled, cancel] = base::WithCancel(ctx);
    // Cancelled before the call, so the outcome does not depend on timing.
    cancel();
    auto got = ReadFiles(cancelled, **reader, paths);
    ASSERT_FALSE(got) << count;
    EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << count << ": " << got.error().Message();
  }
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
