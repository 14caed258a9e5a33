#include "core/kernel/internal/adapter/filesystem/vaultconfig/wildmatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/kernel/internal/adapter/filesystem/vaultconfig/testing/reference_wildmatch.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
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
  static constexpr std::string_view kPatternAlphabet = "ab/*?[]!^-\\:*/*";
  static constexpr std::string_view kTextAlphabet = "ab/";
  static constexpr std::string_view kClassNames[] = {"[[:alpha:]]", "[[:digit:]]", "[[:nope:]]", "[a-b]", "**/"};
  std::mt19937 rng(46);
  int compared = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string pattern;
    const int pattern_length = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < pattern_length; ++i) {
      if (std::uniform_int_distribution<int>(0, 15)(rng) == 0) {
        pattern += kClassNames[std::uniform_int_distribution<size_t>(0, std::size(kClassNames) - 1)(rng)];
      } else {
        pattern += kPatternAlphabet[std::uniform_int_distribution<size_t>(0, kPatternAlphabet.size() - 1)(rng)];
      }
    }
    std::string text;
    const int text_length = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < text_length; ++i) {
      text += kTextAlphabet[std::uniform_int_distribution<size_t>(0, kTextAlphabet.size() - 1)(rng)];
    }
    const bool pathname = round % 2 == 0;
    const std::optional<bool> want = testing::ReferenceWildMatch(pattern, text, pathname);
    if (!want) continue;
    ++compared;
    ASSERT_EQ(WildMatch(pattern, text, pathname), *want)
        << "'" << pattern << "' ~ '" << text << "'" << (pathname ? " with pathname" : "");
    ASSERT_EQ(WildMatchByTables(pattern, text, pathname), *want)
        << "by tables: '" << pattern << "' ~ '" << text << "'" << (pathname ? " with pathname" : "");
  }
  EXPECT_GT(compared, 190000);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
