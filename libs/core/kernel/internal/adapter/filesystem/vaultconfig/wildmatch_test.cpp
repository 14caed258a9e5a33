/*
 * Holds the glob matcher to verdicts got in other ways. Fixed cases carry answers worked out by
 * hand, generated patterns are compared with the backtracking reference matcher, and PrefixMatcher
 * is compared in turn with WildMatch. That makes a chain: the prefix test proves something only as
 * far as WildMatch agrees with the reference. The generators draw from a seeded engine passed in
 * by reference, so the order of the calls decides what each round sees.
 */
#include "core/kernel/internal/adapter/filesystem/vaultconfig/wildmatch.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/internal/adapter/filesystem/vaultconfig/testing/reference_wildmatch.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Up to 12 characters over an alphabet that is mostly wildcards, one in
// piece_odds of them a whole piece instead (a class, a "**/").
std::string RandomWildPattern(std::mt19937& rng, std::span<const std::string_view> pieces, int piece_odds) {
  static constexpr std::string_view kPatternAlphabet = "ab/*?[]!^-\\:*/*";
  std::string pattern;
  // This counts draws and not bytes: one draw of "[[:alpha:]]" adds eleven characters.
  const int length = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < length; ++i) {
    if (std::uniform_int_distribution<int>(0, piece_odds - 1)(rng) == 0) {
      pattern += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    } else {
      pattern += kPatternAlphabet[std::uniform_int_distribution<size_t>(0, kPatternAlphabet.size() - 1)(rng)];
    }
  }
  return pattern;
}

// Up to max_length of "a", "b" and "/".
std::string RandomText(std::mt19937& rng, int max_length) {
  static constexpr std::string_view kTextAlphabet = "ab/";
  std::string text;
  const int length = std::uniform_int_distribution<int>(0, max_length)(rng);
  for (int i = 0; i < length; ++i) {
    text += kTextAlphabet[std::uniform_int_distribution<size_t>(0, kTextAlphabet.size() - 1)(rng)];
  }
  return text;
}

// Patterns whose tries inside tries never ended with the backtracking
// matcher: each one must come back, with the verdict that follows from what
// the pattern says.
TEST(WildMatchTest, HostilePatternsEndWithTheRightVerdict) {
  struct Case {
    std::string pattern;
    std::string text;
    bool pathname;
    bool want;
  };
  const std::string deep = Repeat("a/", 40);
  // Most texts fail at their last byte alone: the pattern wants "c" where the text has "b", so a
  // matcher that merely backtracks tries each way to split the "a"s before giving up. The cases
  // that match, and the one with 29 "a"s for 30 "*a", keep a matcher that refuses everything from
  // passing.
  const Case cases[] = {
      {Repeat("*a", 30) + "c", Repeat("a", 60) + "b", true, false},
      {Repeat("*a", 30) + "c", Repeat("a", 60) + "b", false, false},
      {Repeat("*a", 30) + "b", Repeat("a", 60) + "b", true, true},
      {Repeat("*a", 30) + "*", Repeat("a", 29), false, false},
      {Repeat("*a", 30) + "c", Repeat("a/", 60) + "b", false, false},
      {Repeat("**/", 30) + "x", deep + "y", true, false},
      {Repeat("**/", 30) + "y", deep + "y", true, true},
      {Repeat("**/", 8) + Repeat("*a", 8) + "c", deep + Repeat("a", 30) + "b", true, false},
      {Repeat("a*", 20) + "/" + Repeat("*a", 20) + "c", Repeat("a", 40) + "/" + Repeat("a", 40) + "b", true, false},
      {Repeat("?*", 40) + "c", Repeat("ab", 60), false, false},
      {Repeat("[a]*", 30) + "c", Repeat("a", 60) + "b", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildMatch(c.pattern, c.text, c.pathname), c.want) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(WildMatchByTables(c.pattern, c.text, c.pathname), c.want) << c.pattern << " ~ " << c.text;
  }
}

// Generated patterns over a small alphabet that is mostly wildcards, held to
// the backtracking matcher's verdicts wherever it reaches one.
TEST(WildMatchTest, AgreesWithTheBacktrackingMatcher) {
  static constexpr std::string_view kClassNames[] = {"[[:alpha:]]", "[[:digit:]]", "[[:nope:]]", "[a-b]", "**/"};
  // The fixed seed gives the same cases on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 rng(46);
  int compared = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::string pattern = RandomWildPattern(rng, kClassNames, 16);
    const std::string text = RandomText(rng, 12);
    const bool pathname = round % 2 == 0;
    const std::optional<bool> want = testing::ReferenceWildMatch(pattern, text, pathname);
    // The reference gave up within its budget, so there is nothing to compare this round with.
    if (!want) continue;
    ++compared;
    ASSERT_EQ(WildMatch(pattern, text, pathname), *want)
        << "'" << pattern << "' ~ '" << text << "'" << (pathname ? " with pathname" : "");
    ASSERT_EQ(WildMatchByTables(pattern, text, pathname), *want)
        << "by tables: '" << pattern << "' ~ '" << text << "'" << (pathname ? " with pathname" : "");
  }
  // Keeps the skipped rounds from hollowing out the test: fewer than 10000 of the 200000 may go
  // without a verdict.
  EXPECT_GT(compared, 190000);
}

// Every prefix of generated texts, matched in one pass, gets WildMatch's
// verdict on that prefix alone.
TEST(PrefixMatcherTest, AgreesWithWildMatchOnEveryPrefix) {
  // Several pieces bring a slash in by another way, through a class, a negated class or an escape,
  // where the rules for pathname matter most.
  static constexpr std::string_view kPieces[] = {"[[:alpha:]]", "[[:digit:]]", "[[:nope:]]", "[a-b]", "**/",
                                                 "/**", "/**/", "[!/]", "\\/", "[/]"};
  std::mt19937 rng(47);
  for (int round = 0; round < 100000; ++round) {
    const std::string pattern = RandomWildPattern(rng, kPieces, 8);
    const std::string text = RandomText(rng, 14);
    const bool pathname = round % 2 == 0;
    // One end more than the text has bytes, since the empty prefix counts too: "ab/" is asked at
    // 0, 1, 2 and 3.
    std::vector<size_t> ends(text.size() + 1);
    for (size_t k = 0; k <= text.size(); ++k) ends[k] = k;
    const std::vector<bool> got = PrefixMatcher(pattern, pathname).Match(text, ends);
    ASSERT_EQ(got.size(), ends.size());
    for (size_t k = 0; k <= text.size(); ++k) {
      ASSERT_EQ(got[k], WildMatch(pattern, std::string_view(text).substr(0, k), pathname))
          << "'" << pattern << "' ~ '" << text.substr(0, k) << "'" << (pathname ? " with pathname" : "");
    }
  }
}

TEST(PrefixMatcherTest, AnswersOnlyTheEndsAsked) {
  const PrefixMatcher m("a/**/b", true);
  EXPECT_EQ(m.Match("a/b/x/b/y", {1, 3, 7, 9}), (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(m.Match("a/b", {}), std::vector<bool>{});
  EXPECT_EQ(PrefixMatcher("a[b", true).Match("a[b", {0, 3}), (std::vector<bool>{false, false}));
  EXPECT_EQ(PrefixMatcher("", true).Match("ab", {0, 2}), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
