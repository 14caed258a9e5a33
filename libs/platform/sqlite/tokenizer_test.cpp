/*
 * Checks the tokens and their order on short texts, with empty input and an early stop.
 */
#include "platform/sqlite/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::platform::sqlite {
namespace {

std::vector<std::string> Tokens(const WordTokenizer& tokenizer, std::string_view text, size_t most = 100) {
  std::vector<std::string> out;
  auto done = tokenizer.Tokenize(text, WordTokenizer::Purpose::kDocument, [&](std::string_view t) {
    out.emplace_back(t);
    // Tested after the token is stored, so the one that reaches the limit is kept: with most at 2,
    // "two" returns false and "three" is never delivered.
    return out.size() < most;
  });
  // A stop by the callback still counts as success.
  EXPECT_TRUE(done) << done.error().Message();
  return out;
}

TEST(WordTokenizerTest, FoldsCaseAndMarksAndSplitsOnWhatIsNoLetter) {
  auto tokenizer = WordTokenizer::Open();
  ASSERT_TRUE(tokenizer) << tokenizer.error().Message();
  EXPECT_EQ(Tokens(**tokenizer, "H\u00e9llo, WORLD\u2014x_y 42"),
            (std::vector<std::string>{"hello", "world", "x", "y", "42"}));
  EXPECT_TRUE(Tokens(**tokenizer, "").empty());
  EXPECT_TRUE(Tokens(**tokenizer, " .,\u2014").empty());
  // Stopping keeps the tokens up to then.
  EXPECT_EQ(Tokens(**tokenizer, "one two three", 2), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace quorl::platform::sqlite
