/*
 * Holds the exact wording of the query errors and the rules for near-name suggestions. Errors are
 * built through their factory functions and then read back from base::Error, both as a message and
 * as the concrete type. Suggestion rows run against the built-in catalog or a local list of sort
 * keys, so renaming a built-in function can change an expected answer. The edit distance is also
 * checked directly, apart from the limits that SuggestFrom puts on it.
 */
#include "core/kernel/domain/searchquery/problems.h"

#include <gtest/gtest.h>

#include "core/kernel/domain/searchquery/catalog.h"

namespace quorl::core::kernel::domain::searchquery {
namespace {

TEST(Problems, FormatProblem) {
  // The end 1:10 is passed but must leave no trace in the text, and an empty suggestion must drop
  // the whole "did you mean" tail.
  EXPECT_EQ(FormatProblem({1, 7}, {1, 10}, "unknown stage limt", ""), "1:7: unknown stage limt");
  EXPECT_EQ(FormatProblem({1, 7}, {}, "unknown stage limt", "top"), "1:7: unknown stage limt: did you mean top?");
}

TEST(Problems, ParseErrorHoldsEveryProblem) {
  const base::Error err = NewParseError({
      Problem{{1, 7}, {1, 10}, "unknown stage limt", "top"},
      Problem{{2, 1}, {}, "A query needs a condition that is not negated", ""},
  });
  EXPECT_EQ(err.Message(),
            "the query is not valid: 1:7: unknown stage limt: did you mean top?; 2:1: A query needs a condition that "
            "is not negated");
  const auto* typed = base::As<ParseError>(err);
  // Fatal, because the next check dereferences the pointer.
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Problems.size(), 2u);
}

TEST(Problems, RerankErrorText) {
  const base::Error err = NewRerankError({{"Local", "unavailable"}, {"Cloud", "rate limited"}});
  EXPECT_EQ(err.Message(), "no reranking service answered: Local: unavailable; Cloud: rate limited");
  EXPECT_NE(base::As<RerankError>(err), nullptr);
}

TEST(Suggestions, Table) {
  const auto catalog = GetBuiltinCatalog();
  const std::vector<std::string> sort_keys = {"score", "path", "title", "modified", "size"};
  struct Row {
    std::string text;
    bool stage;
    bool sort_key;
    std::string want;  // empty: no suggestion
  } rows[] = {
      {"meanign", false, false, "meaning"},  // one swap
      {"Words", false, false, "words"},      // case costs one edit
      {"wrds", false, false, "words"},
      {"tp", true, false, ""},         // distance 1, but twice 1 is not below 2 code points
      {"sze", false, false, "size"},   // distance 1, three code points
      {"limt", true, false, ""},       // "limt" to "top" is 3 edits
      {"tpo", true, false, "top"},
      {"sortby", true, false, "sortBy"},
      {"sortby", false, false, ""},    // stages are not names
      {"modifed", false, true, "modified"},
      {"xyz", false, true, ""},
      {"titel", false, false, "title"},
      {"", false, false, ""},
  };
  for (const Row& row : rows) {
    // sort_key is looked at first, so a row that sets it never reaches the catalog, whatever its
    // stage flag says.
    std::optional<std::string> got = row.sort_key ? SuggestFrom(row.text, sort_keys)
                                     : row.stage  ? SuggestStage(row.text, catalog)
                                                  : SuggestName(row.text, catalog);
    EXPECT_EQ(got.value_or(""), row.want) << row.text;
  }
}

// Both candidates are one substitution away from "abcx", and twice 1 is below 4 code points, so
// both qualify and only their order decides. The reversed list shows that alphabetical order plays
// no part.
TEST(Suggestions, EarlierOfEqualsWins) {
  const std::vector<std::string> ab = {"abcd", "abce"};
  const std::vector<std::string> ba = {"abce", "abcd"};
  EXPECT_EQ(SuggestFrom("abcx", ab).value_or(""), "abcd");
  EXPECT_EQ(SuggestFrom("abcx", ba).value_or(""), "abce");
}

TEST(Suggestions, AlignmentDistanceIsRestricted) {
  // Full Damerau-Levenshtein gives 2 (swap, then insert between); the
  // restricted form edits no part twice and needs 3.
  EXPECT_EQ(AlignmentDistance("CA", "ABC"), 3);
  EXPECT_EQ(AlignmentDistance("meanign", "meaning"), 1);
  EXPECT_EQ(AlignmentDistance("", "abc"), 3);
  // Code points, not bytes.
  EXPECT_EQ(AlignmentDistance("\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA8"), 1);
  // The last letters differ in one byte but count as one whole code point: distance 1 in a text of
  // 4, and twice 1 is below 4.
  EXPECT_EQ(SuggestFrom("caf\xC3\xA8", std::vector<std::string>{"caf\xC3\xA9"}).value_or(""), "caf\xC3\xA9");
}

TEST(Suggestions, LongTextsAreCheap) {
  // A name far longer than every candidate skips every table.
  const std::string long_name(16384 * 3, 'a');
  // The distance is at least the difference in length, so 49152 letters are far beyond 2 edits
  // from any short name.
  EXPECT_FALSE(SuggestName(long_name, GetBuiltinCatalog()).has_value());
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchquery
