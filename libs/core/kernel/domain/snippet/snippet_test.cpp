/*
 * Checks snippet cutting in three ways: a table of small texts with exact results, a long text
 * whose only match lies beyond the byte window, and generated texts of mixed scripts. The
 * generated round has no expected output and tests only properties that must hold for whatever
 * text, offset and query come up.
 */
#include "core/kernel/domain/snippet/snippet.h"

#include <gtest/gtest.h>

#include <random>

#include "base/unicode.h"

namespace quorl::core::kernel::domain::snippet {
namespace {

using Ranges = std::vector<UnitRange>;

std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CutSnippetTest, Examples) {
  // The 200 leading pairs put the match at unit 400. The text is plain ASCII, so bytes and UTF-16
  // units agree and substr can take unit positions.
  const std::string long_text = Repeat("a ", 200) + "match" + Repeat(" b", 97) + " ";  // 600 characters
  struct Case {
    std::string name, text;
    int64_t offset;
    std::string query;
    std::string snippet;
    Ranges ranges;
  };
  // Ranges count units of the snippet, not bytes: U+1F600 fills units 0 and 1 and the space unit
  // 2, so beta is {3,7}. In the last case the cut would run from 440 to 680, but the text ends at
  // 600, so no closing mark follows.
  const std::vector<Case> cases = {
      {"a whole word", "Alpha beta gamma", 0, "beta", "Alpha beta gamma", {{6, 10}}},
      {"the last word is a prefix", "Alpha beta gamma", 0, "alp", "Alpha beta gamma", {{0, 3}}},
      {"an earlier word must end at a boundary", "Alpha beta gamma", 0, "alp gam", "Alpha beta gamma", {{11, 14}}},
      {"inside CJK text", "東京都庁", 0, "京都", "東京都庁", {{1, 3}}},
      {"a character above U+FFFF counts two units", "\U0001F600 beta", 0, "beta", "\U0001F600 beta", {{3, 7}}},
      {"overlapping matches merge", "abc", 0, "abc ab", "abc", {{0, 3}}},
      {"no word", "Alpha", 0, "   ", "Alpha", {}},
      {"no match", "Alpha", 0, "zeta", "Alpha", {}},
      {"a long window cut around the match", long_text, 400, "match",
       "\u2026" + long_text.substr(340, 240) + "\u2026", {{61, 66}}},
      {"a long window without a match ends at its end", long_text, 500, "zzz", "\u2026" + long_text.substr(440),
       {}},
  };
  for (const Case& c : cases) {
    auto [snippet, ranges] = CutSnippet(c.text, c.offset, c.query);
    EXPECT_EQ(snippet, c.snippet) << c.name;
    EXPECT_EQ(ranges, c.ranges) << c.name;
  }
  // Without a match the cut begins 60 units before the offset.
  auto [snippet, ranges] = CutSnippet(long_text, 300, "zzz");
  EXPECT_EQ(snippet, "\u2026" + long_text.substr(240, 240) + "\u2026");
  EXPECT_TRUE(ranges.empty());
}

TEST(CutSnippetTest, TheWindowIsBoundedInBytesAroundTheOffset) {
  // 5000 bytes; the match at 100 lies outside the window around 4000.
  std::string text = Repeat("x", 100) + " needle " + Repeat("y", 4892);
  // The window covers bytes 2080 to 5000, which puts the offset at unit 1920 in it. The cut begins
  // 60 earlier, at 1860, which is byte 3940 of the text.
  auto [snippet, ranges] = CutSnippet(text, 4000, "needle");
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(snippet, "\u2026" + text.substr(3940, 240) + "\u2026");
}

// Over generated texts of mixed scripts, the ranges lie inside the snippet
// and the snippet is whole characters (no surrogate pair split).
TEST(CutSnippetTest, RangesStayInsideWholeCharacters) {
  const std::vector<std::string> pieces = {"a", "B", "é", "京", "\U0001F600", " ", "\U00010348", "ß", "-", "Σ", "\n"};
  // The fixed seed gives the same texts on each run, so a failing round can be repeated by its
  // number.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 900);
    for (int i = 0; i < n; ++i) text += pieces[random() % pieces.size()];
    std::string query;
    const int words = 1 + static_cast<int>(random() % 3);
    for (int w = 0; w < words; ++w) {
      const int len = 1 + static_cast<int>(random() % 3);
      // Only the first five pieces are drawn, none of them blank, so each query word keeps its one
      // to three characters.
      for (int i = 0; i < len; ++i) query += pieces[random() % 5];
      query += " ";
    }
    // The offset may fall inside a character or at the very end; the added one also keeps the
    // modulus above zero for an empty text.
    const auto offset = static_cast<int64_t>(random() % (text.size() + 1));
    auto [snippet, ranges] = CutSnippet(text, offset, query);
    ASSERT_TRUE(base::IsValidUTF8(snippet)) << round;
    const int64_t units = base::UTF16Length(snippet);
    EXPECT_LE(units, 244);  // 240, a character at each end, and two marks
    // Starting at -1 lets a first range begin at 0. Later ranges must start beyond the previous
    // end, since touching ones should have been merged.
    int64_t previous = -1;
    for (const UnitRange& r : ranges) {
      EXPECT_LT(r.Start, r.End) << round;
      EXPECT_GT(r.Start, previous) << round;
      EXPECT_LE(r.End, units) << round;
      // A range begins and ends at character boundaries of the snippet.
      EXPECT_EQ(base::UTF16Offset(snippet, base::ByteOffsetOfUTF16(snippet, r.Start)), r.Start) << round;
      EXPECT_EQ(base::UTF16Offset(snippet, base::ByteOffsetOfUTF16(snippet, r.End)), r.End) << round;
      previous = r.End;
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::domain::snippet
