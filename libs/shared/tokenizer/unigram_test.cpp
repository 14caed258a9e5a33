/*
 * Writes small Unigram files as text, loads them through UnigramTokenizer::Load and compares the
 * resulting ids with cuts worked out by hand. UnigramFile and MustLoad prepare a tokenizer; the
 * tests then go through EncodePieces, Encode or EncodePair, or reach into Vocabulary() for the
 * table and the search itself. An id is the position of an entry in the vocab array, so reordering
 * a vocabulary changes the expected numbers.
 */
#include "shared/tokenizer/unigram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/tokenizer/json_fields.h"

namespace quorl::shared::tokenizer {
namespace {

// A Unigram file of the vocabulary, with Metaspace and the templates
// <s> A </s> and <s> A </s> </s> B </s> (ids 1 and 2).
std::string UnigramFile(std::string_view vocab, std::string_view added = "[]", bool with_template = true) {
  // Metaspace puts "▁" before the text and in place of its spaces, so "ab" is cut as "▁ab" and "z
  // b z" as "▁z▁b▁z".
  std::string out = R"({"added_tokens":)" + std::string(added) +
                    R"(,"pre_tokenizer":{"type":"Metaspace","replacement":"▁","prepend_scheme":"always"},)";
  if (with_template) {
    out += R"("post_processor":{"type":"TemplateProcessing",
      "single":[{"SpecialToken":{"id":"<s>"}},{"Sequence":{"id":"A"}},{"SpecialToken":{"id":"</s>"}}],
      "pair":[{"SpecialToken":{"id":"<s>"}},{"Sequence":{"id":"A"}},{"SpecialToken":{"id":"</s>"}},
              {"SpecialToken":{"id":"</s>"}},{"Sequence":{"id":"B"}},{"SpecialToken":{"id":"</s>"}}],
      "special_tokens":{"<s>":{"ids":[1]},"</s>":{"ids":[2]}}},)";
  }
  return out + R"("model":{"type":"Unigram","unk_id":0,"vocab":)" + std::string(vocab) + "}}";
}

// A failed load is recorded without ending the test and comes back as null, so a caller has to
// assert the pointer before using it.
std::unique_ptr<UnigramTokenizer> MustLoad(const std::string& content) {
  auto t = UnigramTokenizer::Load(content);
  EXPECT_TRUE(t) << (t ? "" : t.error().Message());
  return t ? std::move(*t) : nullptr;
}

// By position "▁" is 3, "a" 4, "b" 5, "ab" 6, "▁ab" 7, "c" 8 and "▁x" 9.
constexpr std::string_view kVocab =
    R"([["<unk>",0],["<s>",0],["</s>",0],["▁",-1],["a",-2],["b",-2],["ab",-3],["▁ab",-3.5],["c",-20],["▁x",-5]])";

// For "abab" the cut ▁ab + ab totals -6.5 and beats ▁ + ab + ab at -7, hence 7, 6.
TEST(UnigramTest, CutsPiecesByTheBestTotalScore) {
  const auto t = MustLoad(UnigramFile(kVocab));
  ASSERT_TRUE(t);
  const struct {
    std::string text;
    std::vector<int64_t> want;  // without the template's ids
  } cases[] = {
      {"ab", {7}},            // ▁ab (-3.5) beats ▁ + ab (-4)
      {"abab", {7, 6}},
      {"c", {3, 8}},          // a single-character piece, however low, keeps unk away
      {"zz", {3, 0}},         // uncovered characters: one unk for the run
      {"zqa", {3, 0, 4}},
      {"z b z", {3, 0, 3, 5, 3, 0}},
      {"<s>", {3, 1}},        // the vocabulary's piece, found like any other; added tokens are not looked for
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t->EncodePieces(c.text), c.want) << c.text;
  }
}

TEST(UnigramTest, AmongEqualTotalsTheLastPieceStartingEarliestWins) {
  // "▁xy" cuts as ▁x + y or ▁ + xy, both -6.
  const auto t = MustLoad(UnigramFile(R"([["<unk>",0],["<s>",0],["</s>",0],["▁",-1],["▁x",-3],["y",-3],["xy",-5]])"));
  ASSERT_TRUE(t);
  // The last piece xy starts one character before y, so ▁ + xy (3, 6) is kept over ▁x + y (4, 5).
  EXPECT_EQ(t->EncodePieces("xy"), (std::vector<int64_t>{3, 6}));
}

TEST(UnigramTest, TheVocabularyTableFollowsItsRules) {
  const auto t = MustLoad(UnigramFile(R"([["<unk>",0],["<s>",0],["</s>",0],["▁a",-1],["x",-7.5],["▁a",-2]])"));
  ASSERT_TRUE(t);
  const UnigramVocabulary& v = t->Vocabulary();
  EXPECT_EQ(v.Pieces().Find("▁a"), 5);  // a later duplicate wins
  // Lengths count bytes: "<unk>" has 5, while "▁a" has 4, three of them for "▁".
  EXPECT_EQ(v.Pieces().MaxPieceLen(), std::string_view("<unk>").size());
  // The unknown score lies 10 below the lowest score of the vocabulary, here -7.5.
  EXPECT_DOUBLE_EQ(v.UnknownScore(), -17.5);
  EXPECT_EQ(v.UnkID(), 0);
  EXPECT_EQ(t->EncodePieces("a"), (std::vector<int64_t>{5}));
}

TEST(UnigramTest, EncodeAddsTheSingleTemplateAndEmptyTextKeepsOnlyIt) {
  const auto t = MustLoad(UnigramFile(kVocab));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Encode("ab"), (std::vector<int64_t>{1, 7, 2}));
  EXPECT_EQ(t->Encode(""), (std::vector<int64_t>{1, 2}));
  const auto bare = MustLoad(UnigramFile(kVocab, "[]", false));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Encode("ab"), (std::vector<int64_t>{7}));
  // EncodePair needs a pair template even when both texts would fit in max_tokens.
  auto pair = bare->EncodePair("a", "b", 10);
  ASSERT_FALSE(pair);
  EXPECT_TRUE(base::Is(pair.error(), ErrNoPairTemplate()));
}

// The pair template spends four tokens on specials, so max_tokens 6 leaves 2 for text, 4 leaves
// none and 3 is an error.
TEST(UnigramTest, EncodePairCutsLongestFirstWithinMaxTokens) {
  const auto t = MustLoad(UnigramFile(kVocab));
  ASSERT_TRUE(t);
  auto whole = t->EncodePair("ab", "x", 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->IDs, (std::vector<int64_t>{1, 7, 2, 2, 9, 2}));
  // The template gives no type ids, and all six tokens get 0.
  EXPECT_EQ(whole->TypeIDs, (std::vector<int64_t>(6, 0)));
  auto cut = t->EncodePair("ab ab ab", "x", 6);  // budget 2: the first keeps 1, the second 1
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->IDs, (std::vector<int64_t>{1, 7, 2, 2, 9, 2}));
  auto specials_only = t->EncodePair("ab", "x", 4);
  ASSERT_TRUE(specials_only);
  EXPECT_EQ(specials_only->IDs, (std::vector<int64_t>{1, 2, 2, 2}));
  auto below = t->EncodePair("ab", "x", 3);
  ASSERT_FALSE(below);
  EXPECT_TRUE(base::Is(below.error(), ErrBelowPairSpecials()));
}

// File order decides, not the size of the id: with 5 listed before 4, the answer is 4. The content
// must match in case, though the keys need not.
TEST(UnigramTest, ThePadIdIsTheLastSpecialPadToken) {
  const struct {
    std::string added;
    std::optional<int64_t> want;
  } cases[] = {
      {"[]", std::nullopt},
      {R"([{"id":4,"content":"<pad>","special":false}])", std::nullopt},
      {R"([{"id":4,"content":"<pad>","special":true}])", 4},
      {R"([{"id":4,"content":"<pad>","special":true},{"id":5,"content":"[PAD]","special":true}])", 5},
      {R"([{"id":5,"content":"[PAD]","special":true},{"id":4,"content":"<pad>","special":true}])", 4},
      {R"([{"ID":6,"Content":"<pad>","SPECIAL":true,"other":1}])", 6},  // keys without regard to case
      {R"([{"id":4,"content":"<PAD>","special":true}])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = MustLoad(UnigramFile(kVocab, c.added));
    ASSERT_TRUE(t) << c.added;
    EXPECT_EQ(t->GetPadID(), c.want) << c.added;
  }
}

TEST(UnigramTest, TheSearchTriesNoPieceLongerThanTheLongestOne) {
  const auto t = MustLoad(UnigramFile(R"([["<unk>",0],["<s>",0],["</s>",0],["▁",-1],["a",-2],["aa",-3],["aaaa",-5]])"));
  ASSERT_TRUE(t);
  const std::string run(1 << 20, 'a');
  std::vector<int64_t> ids;
  // Calling AppendIDs directly passes the run by the pre-tokenizer, so no "▁" is put before it.
  const size_t candidates = t->Vocabulary().AppendIDs(ids, run);
  // The longest piece is "<unk>" with 5 bytes, which allows at most five lookups per byte of the
  // run; a search over all pairs of boundaries would go far beyond that.
  EXPECT_LE(candidates, run.size() * t->Vocabulary().Pieces().MaxPieceLen());
  EXPECT_GE(candidates, run.size());
  // One aaaa costs -5 against -6 for aa + aa, so the run is cut into fours.
  EXPECT_EQ(ids.size(), run.size() / 4);
}

}  // namespace
}  // namespace quorl::shared::tokenizer

namespace quorl::shared::tokenizer {
namespace {

TEST(UnigramTest, PiecesWithEscapedQuotesAndBackslashesReadWhole) {
  // The model section is skimmed for its extent first: escaped quotes and
  // runs of backslashes must not end a piece early.
  const auto t = UnigramTokenizer::Load(
      R"({"model":{"vocab":[["<unk>",0],["\"",-1],["\\",-1],["\\\"",-0.5],["a\\\\",-0.5],["▁",-1]],"type":"Unigram","unk_id":0},
          "pre_tokenizer":{"type":"Metaspace","replacement":"▁","prepend_scheme":"always"}})");
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ((*t)->EncodePieces("\\\"a\\\\\""), (std::vector<int64_t>{5, 3, 4, 1}));
}

}  // namespace
}  // namespace quorl::shared::tokenizer
