// The byte-pair and WordPiece tokenizers against the reference package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"
#include "shared/tokenizer/testing/oracle.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::shared::tokenizer {
namespace {

using testing::CorpusPath;
using testing::IdsJson;
using testing::ReadLines;
using testing::RunOracle;

// GTEST_SKIP returns from the function it stands in, so this is a macro that goes straight into a
// test body; as a helper function it would leave only the helper and the test would run on.
#define REQUIRE_ORACLE()                                                           \
  if (!testing::OracleAvailable()) GTEST_SKIP() << "node or the oracle packages are missing (scripts/setup)"

// Encodes each corpus line with the tokenizer at path and compares the ids, written as JSON text,
// with the oracle's output of the same index. The mode goes to RunOracle as it is: "encode" or
// "encode-js" here. The ASSERT macros return from this helper only, so a caller carries on with
// its next statement after a failed load.
void ExpectCorpusEqualsOracle(const std::string& path, std::string_view mode = "encode") {
  auto tok = Load(path);
  ASSERT_TRUE(tok) << tok.error().Message();
  EXPECT_EQ((*tok)->GetVersion(), "");
  const auto lines = ReadLines(CorpusPath());
  auto want = RunOracle(mode, path, CorpusPath());
  ASSERT_TRUE(want) << want.error().Message();
  // Stops here on a short or long oracle run, since the loop indexes want by the corpus line.
  ASSERT_EQ(want->size(), lines.size());
  size_t wrong = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string got = IdsJson((*tok)->Encode(lines[i]));
    // The && raises wrong only on a mismatch, so each one is counted but just the first ten are
    // printed; the check after the loop reports the total.
    if (got != (*want)[i] && ++wrong <= 10) {
      ADD_FAILURE() << "line " << i + 1 << ": " << lines[i] << "\n got " << got << "\nwant " << (*want)[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(DelegateOracleTest, ByteFallbackBpeEqualsTheReferenceOnTheCorpus) {
  REQUIRE_ORACLE();
  const auto path = testing::ThirdPartyPath("tokenizer-files/gemma3/models/tokenizer.json");
  if (!path) GTEST_SKIP() << "the gemma3 tokenizer file is missing (scripts/setup)";
  ExpectCorpusEqualsOracle(*path);
}

TEST(DelegateOracleTest, ByteLevelBpeWithIgnoreMergesEqualsTheReferenceOnTheCorpus) {
  REQUIRE_ORACLE();
  ExpectCorpusEqualsOracle(testing::TestdataPath("bytelevel.json"));
}

// The pure JavaScript port agrees on both BPE files too (on the Unigram and
// WordPiece files it departs from the native package itself).
TEST(DelegateOracleTest, BothBpeFilesEqualThePureJavaScriptPort) {
  REQUIRE_ORACLE();
  ExpectCorpusEqualsOracle(testing::TestdataPath("bytelevel.json"), "encode-js");
  const auto gemma = testing::ThirdPartyPath("tokenizer-files/gemma3/models/tokenizer.json");
  // By now the byte-level file has been compared. A mismatch found there still fails the test, as
  // a recorded failure outranks a later skip.
  if (!gemma) GTEST_SKIP() << "the gemma3 tokenizer file is missing (scripts/setup)";
  ExpectCorpusEqualsOracle(*gemma, "encode-js");
}

TEST(DelegateOracleTest, WordPieceEqualsTheReferenceOnTheCorpus) {
  REQUIRE_ORACLE();
  ExpectCorpusEqualsOracle(testing::TestdataPath("wordpiece.json"));
}

// Added tokens with lstrip, rstrip, single_word and normalized, over lines
// made to meet each.
TEST(DelegateOracleTest, AddedTokensAreFoundAsTheReferenceFindsThem) {
  REQUIRE_ORACLE();
  const std::string path = testing::TestdataPath("wordpiece_added.json");
  const std::string lines_path = testing::TestdataPath("added_token_lines.txt");
  auto tok = Load(path);
  ASSERT_TRUE(tok) << tok.error().Message();
  const auto lines = ReadLines(lines_path);
  auto want = RunOracle("encode", path, lines_path);
  ASSERT_TRUE(want) << want.error().Message();
  ASSERT_EQ(want->size(), lines.size());
  // Each differing line is reported here, without the cap used for the corpus.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(IdsJson((*tok)->Encode(lines[i])), (*want)[i]) << lines[i];
}

// Each pair is a corpus line and the same line with its code points in reverse order, compared on
// ids and type ids together.
TEST(DelegateOracleTest, WordPiecePairsEqualTheReferencePairEncoding) {
  REQUIRE_ORACLE();
  const std::string path = testing::TestdataPath("wordpiece.json");
  auto tok = Load(path);
  ASSERT_TRUE(tok) << tok.error().Message();
  const auto lines = ReadLines(CorpusPath());
  auto want = RunOracle("pair", path, CorpusPath());
  ASSERT_TRUE(want) << want.error().Message();
  ASSERT_EQ(want->size(), lines.size());
  size_t wrong = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Reversing goes through code points because reversing bytes would break UTF-8: "é" is C3 A9,
    // and A9 C3 is no valid sequence.
    std::u32string chars;
    for (size_t p = 0; p < lines[i].size();) {
      const auto r = base::DecodeRune(lines[i], p);
      chars += r.rune;
      p += r.size;
    }
    std::string reversed;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) base::AppendRune(reversed, *it);
    auto got = (*tok)->EncodePair(lines[i], reversed, 1 << 20);
    ASSERT_TRUE(got) << got.error().Message();
    // The comparison is on text, so the key order and the lack of spaces here must match the
    // oracle's lines exactly.
    const std::string text = "{\"ids\":" + IdsJson(got->IDs) + ",\"types\":" + IdsJson(got->TypeIDs) + "}";
    if (text != (*want)[i] && ++wrong <= 5) ADD_FAILURE() << "line " << i + 1 << "\n got " << text << "\nwant " << (*want)[i];
  }
  EXPECT_EQ(wrong, 0u);
}

// The oracle isn't run here, so only the tokenizer file is required. RE2 has no look-ahead, and
// the load must fail with an error that names the step, the pattern and RE2's reason.
TEST(DelegateOracleTest, AByteLevelFileWhoseSplitNeedsALookAheadIsRefusedNamingThePattern) {
  const auto path = testing::ThirdPartyPath("tokenizer-files/llama3/models/tokenizer.json");
  if (!path) GTEST_SKIP() << "the llama3 tokenizer file is missing (scripts/setup)";
  auto tok = Load(*path);
  ASSERT_FALSE(tok);
  const std::string message = tok.error().Message();
  // Only the start and the end of the pattern are pinned. The message shows the pattern with its
  // backslashes doubled, which takes four in a C++ literal.
  EXPECT_NE(message.find("pre_tokenizer: step Split: the regex \"(?i:'s|'t|'re|'ve|'m|'ll|'d)|"), std::string::npos)
      << message;
  EXPECT_NE(message.find("\\\\s+(?!\\\\S)|\\\\s+\" does not compile in RE2: invalid perl operator: (?!"), std::string::npos)
      << message;
}

}  // namespace
}  // namespace quorl::shared::tokenizer
