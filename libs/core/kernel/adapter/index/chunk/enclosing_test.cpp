/*
 * Checks how chunk ids resolve to the large passage around them and to the small chunks within it.
 * The fixture stores one source with three large chunks in kV1, the first of which has two small
 * ones, and a lone note in kV2. Tests find row ids by the hash of a chunk's text and pass them as
 * strings to GetEnclosingResults and ListSmallChunks. Word search is then held to the same places,
 * by comparing each match with what GetEnclosingResults says of its id.
 */
#include <gtest/gtest.h>

#include "base/hash.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

using domain::source::SmallChunk;
using shared::note::domain::SearchResult;
using shared::note::domain::SourceKind;

using index::testing::kV1;
using index::testing::kV2;

// A braced initialiser list is evaluated left to right, so the size is read before text is moved
// out of. The length counts bytes.
Chunk Piece(int64_t start, std::string text, std::vector<Chunk> small = {}, std::string location = "") {
  return Chunk{start, static_cast<int64_t>(text.size()), std::move(location), std::move(text), {}, std::move(small)};
}

class EnclosingTest : public testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    Repository repo(db_->write(), db_->feed());
    // Starts are offsets in the source, not in the passage: "whole" sits 4 bytes into the passage,
    // so it is saved at 100 + 4 = 104, and "passage" at 110.
    auto a = repo.SaveExtraction(ctx_, kV1, Source{"scan.pdf", "pdf", 1, 1, "hash-scan", "r", "ocr"},
                                 {Piece(100, "the whole passage", {Piece(104, "whole"), Piece(110, "passage", {}, "line 2")},
                                        "page 4"),
                                  Piece(300, "alone", {}, "page 9"), Piece(400, "bare")});
    ASSERT_TRUE(a) << a.error().Message();
    auto b = repo.SaveExtraction(ctx_, kV2, Source{"n.md", "note", 1, 1, "", "", ""}, {Piece(0, "elsewhere")});
    ASSERT_TRUE(b) << b.error().Message();
  }

  Search search() { return Search(db_->read()); }
  std::string Id(const std::string& text) {
    // The hash stands for the text, so each text may be saved only once across both vaults. The
    // query names no vault, which lets a test ask kV1 for a chunk of kV2.
    return std::to_string(Count("SELECT id FROM chunks WHERE hash = ?", {base::Sha256Hex(text)}));
  }

  std::vector<SearchResult> Enclosing(const std::vector<std::string>& ids, const VaultID& vault = kV1) {
    std::vector<ChunkID> chunks;
    for (const auto& id : ids) chunks.emplace_back(id);
    auto got = search().GetEnclosingResults(ctx_, vault, chunks);
    EXPECT_TRUE(got) << got.error().Message();
    // ASSERT macros cannot be used in a function that returns a value. A failed call is recorded
    // by the EXPECT above and then reads as an empty list.
    return got.value_or(std::vector<SearchResult>{});
  }

  std::vector<std::pair<std::string, std::string>> Smalls(const std::vector<std::string>& ids) {
    std::vector<ChunkID> chunks;
    for (const auto& id : ids) chunks.emplace_back(id);
    auto got = search().ListSmallChunks(ctx_, kV1, chunks);
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::pair<std::string, std::string>> out;
    // Each pair is the id the small chunk was listed for, then the small chunk's own id.
    for (const SmallChunk& s : got.value_or(std::vector<SmallChunk>{})) out.emplace_back(s.Chunk.str(), s.Small.str());
    return out;
  }
};

TEST_F(EnclosingTest, ResultsSpanTheEnclosingPassageAndEchoIdsAsGiven) {
  const std::string passage = Id("the whole passage");
  // Leading zeros parse to the same row, yet the result must carry the id exactly as it was asked.
  const std::string padded = "00" + Id("passage");
  // Five ids go in and three results come out: the chunk of the other vault and the id without a
  // row drop out silently, and the rest keep their order.
  const auto results = Enclosing({padded, Id("elsewhere"), "999999", passage, Id("alone")});
  ASSERT_EQ(results.size(), 3u);

  SearchResult small;
  small.ChunkID = ChunkID(padded);
  small.Path = "scan.pdf";
  small.Kind = SourceKind("pdf");
  small.VersionID = "ocr";
  small.FileHash = "hash-scan";
  small.Start = 100;
  // The length of "the whole passage", not the 7 bytes of the small chunk asked for.
  small.Length = 17;
  small.PlaceLabel = "page 4";  // the passage's place, not the small chunk's
  // The small chunk's start less the passage's: 110 - 100.
  small.MatchOffset = 10;
  EXPECT_EQ(results[0], small);

  EXPECT_EQ(results[1].ChunkID.str(), passage);
  EXPECT_EQ(results[1].Start, 100);
  EXPECT_EQ(results[1].MatchOffset, 0);
  EXPECT_EQ(results[2].ChunkID.str(), Id("alone"));
  EXPECT_EQ(results[2].Start, 300);
  EXPECT_EQ(results[2].Length, 5);
  EXPECT_EQ(results[2].PlaceLabel, "page 9");

  // A note without producer or hash.
  const auto note = Enclosing({Id("elsewhere")}, kV2);
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].VersionID, "");
  EXPECT_EQ(note[0].FileHash, "");
  EXPECT_EQ(note[0].Kind.view(), "note");
}

// The places word matches carry are those the enclosing statement gives, by
// the statements alone and from the rows held in memory, by prefix and by
// paths.
TEST_F(EnclosingTest, WordMatchesCarryTheirEnclosingPlaces) {
  ASSERT_TRUE(db_->CoarseBits()->Refresh(ctx_));
  Search held = db_->ChunkSearch();
  Search statements = search();
  const std::string expression = "whole OR passage OR alone OR bare OR elsewhere";
  // All of kV1's text lies in scan.pdf, so the three scopes admit the same chunks and one expected
  // count serves them all.
  const domain::searchquery::WordQuery queries[] = {
      {.Expression = expression, .Limit = 10},
      {.Expression = expression, .PathPrefixes = {"scan"}, .Limit = 10},
      {.Expression = expression, .Paths = {"scan.pdf"}, .Limit = 10},
  };
  for (const auto& query : queries) {
    for (Search* s : {&statements, &held}) {
      auto found = s->FindWords(ctx_, kV1, query);
      ASSERT_TRUE(found) << found.error().Message();
      // The limit of 10 lies above the five chunks of kV1, so it is not what brings the count to
      // four.
      ASSERT_EQ(found->size(), 4u) << query.Expression;  // the other vault's chunk is not found
      bool inside = false;  // a small chunk placed in the passage around it
      for (const auto& m : *found) {
        ASSERT_TRUE(m.Place) << m.Chunk.str();
        const auto enclosing = Enclosing({m.Chunk.str()});
        ASSERT_EQ(enclosing.size(), 1u);
        EXPECT_EQ(*m.Place, enclosing[0]) << m.Chunk.str();
        // Without this check the comparison could pass on large chunks alone, whose offset is 0.
        // "whole" gives 4 and "passage" gives 10.
        inside = inside || m.Place->MatchOffset > 0;
      }
      EXPECT_TRUE(inside);
    }
  }
}

TEST_F(EnclosingTest, SmallChunksOfEachPassageInTheOrderGiven) {
  const std::string whole = Id("whole");
  const std::string passage = Id("passage");
  const std::string large = Id("the whole passage");
  // A small chunk answers with all small chunks of its passage, itself included, so the first two
  // ids give two pairs each. "alone" has no small chunks, "elsewhere" is in kV2 and 424242 has no
  // row, so these add nothing.
  EXPECT_EQ(Smalls({"0" + passage, whole, Id("elsewhere"), Id("alone"), "424242", large}),
            (std::vector<std::pair<std::string, std::string>>{
                {passage, whole}, {passage, passage},  // the id in decimal, not as given
                {whole, whole}, {whole, passage},
                {large, whole}, {large, passage}}));
}

TEST_F(EnclosingTest, OneIdThatIsNoNumberFailsTheWholeCall) {
  // The last value has 20 digits and exceeds the largest int64_t, 9223372036854775807, so digits
  // alone do not make an id.
  for (const std::string& bad : {std::string("x"), std::string(""), std::string("12.0"), std::string("99999999999999999999")}) {
    // A valid id comes first, so a partial answer would show up as success.
    const std::vector<ChunkID> ids = {ChunkID(Id("whole")), ChunkID(bad)};
    auto enclosing = search().GetEnclosingResults(ctx_, kV1, ids);
    ASSERT_FALSE(enclosing) << bad;
    EXPECT_EQ(enclosing.error().Message(), "\"" + bad + "\" is no chunk of this index");
    auto smalls = search().ListSmallChunks(ctx_, kV1, ids);
    ASSERT_FALSE(smalls) << bad;
    EXPECT_EQ(smalls.error().Message(), "\"" + bad + "\" is no chunk of this index");
  }
}

TEST_F(EnclosingTest, NoIdsOrAnUnknownVaultAnswerNothing) {
  EXPECT_TRUE(Enclosing({}).empty());
  EXPECT_TRUE(Smalls({}).empty());
  EXPECT_TRUE(Enclosing({Id("whole")}, VaultID("V9")).empty());
  // Called directly because Smalls is bound to kV1.
  auto smalls = search().ListSmallChunks(ctx_, VaultID("V9"), {ChunkID(Id("whole"))});
  ASSERT_TRUE(smalls);
  EXPECT_TRUE(smalls->empty());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
