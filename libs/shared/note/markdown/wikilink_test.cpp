/*
 * Checks the wikilink and code-span scanners in two ways: against hand-written results, and
 * against the plain reference reading on generated and very long lines. The hand-written line
 * tables run through both implementations, so a mistake shared by the two still shows up there.
 * Further tests cover whole texts, where offsets must count from the start of the text and fenced
 * lines are left out, and the helpers that rewrite a link while keeping its notation.
 */
#include "shared/note/markdown/wikilink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/note/markdown/notation.h"
#include "shared/note/markdown/wikilink_reference.h"

namespace quorl::shared::note::markdown {
namespace {

using domain::Address;
using domain::ByteRange;
using testing_reference::ReferenceCodeSpans;
using testing_reference::ReferenceWikilinksIn;

// Builds the expected link for a target without a scheme of its own, which parses with the scheme
// "name". The offsets are bytes, with to just past the closing brackets.
Wikilink Link(int64_t at, int64_t to, std::string inside, std::string value) {
  return Wikilink{at, to, std::move(inside), Address{"name", std::move(value)}};
}

TEST(WikilinksInTest, Lines) {
  struct Case {
    std::string name;
    std::string line;
    std::vector<Wikilink> want;
  };
  // Offsets can be checked by counting bytes: in "[[A]] and [[B]]" the second link opens at 10 and
  // ends at 15. In the case of an unclosed run of two, that run is plain text, but the single
  // backtick at 10 pairs with the one at 18, so the span 10 to 19 covers the link and nothing is
  // found.
  const std::vector<Case> cases = {
      {"plain", "see [[Note]] here", {Link(4, 12, "Note", "Note")}},
      {"two", "[[A]] and [[B]]", {Link(0, 5, "A", "A"), Link(10, 15, "B", "B")}},
      {"heading and label", "[[Folder/N#Part|Shown]]", {Link(0, 23, "Folder/N#Part|Shown", "Folder/N")}},
      {"embed keeps the bang outside", "![[pic.png]]", {Link(1, 12, "pic.png", "pic.png")}},
      {"inside a code span", "`[[A]]` [[B]]", {Link(8, 13, "B", "B")}},
      {"right after a closed span", "`x`[[A]]", {Link(3, 8, "A", "A")}},
      {"span of two backticks holds a single one", "``a ` [[A]]`` [[B]]", {Link(14, 19, "B", "B")}},
      {"unclosed span is no span", "`[[A]]", {Link(1, 6, "A", "A")}},
      // The page's finder (notetext.ts) is held to these lines too.
      {"two spans of two", "``[[A]]`` ``x`` [[B]]", {Link(16, 21, "B", "B")}},
      {"a lone backtick inside a span of two", "`` [[A]]` `` [[B]]", {Link(13, 18, "B", "B")}},
      {"an unclosed run of two, then a span of one", "``unclosed` [[A]] `", {}},
      {"span begins inside the brackets", "[[a`b]]`", {}},
      {"span begins inside, a later link still found", "[[a`b]]` [[C]]", {Link(9, 14, "C", "C")}},
      {"a bracket inside moves on one byte", "[[A and [[B]]", {Link(8, 13, "B", "B")}},
      {"never closed", "x [[A ]] [[B", {Link(2, 8, "A ", "A")}},
      {"nothing after an unclosed one", "[[A]] [[B", {Link(0, 5, "A", "A")}},
      {"three opening brackets", "[[[Name]]", {Link(1, 9, "Name", "Name")}},
      {"empty", "[[]]", {}},
      {"blanks only", "[[   ]]", {}},
      {"only a heading part", "[[#Part]]", {}},
      {"bracket inside", "[[a]b]]", {}},
      {"three closing brackets", "[[a]]]", {Link(0, 5, "a", "a")}},
      {"address", "[[https://x.org/a]]", {Wikilink{0, 19, "https://x.org/a", Address{"https", "x.org/a"}}}},
      {"no brackets", "plain text", {}},
      {"single brackets", "[a] [b]", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WikilinksIn(c.line), c.want) << c.name;
    EXPECT_EQ(ReferenceWikilinksIn(c.line), c.want) << c.name << " (reference)";
  }
}

TEST(CodeSpansTest, Lines) {
  struct Case {
    std::string line;
    std::vector<ByteRange> want;
  };
  // Only a run of equal length closes a span. In "``` a ` b ` c" the run of three has no partner,
  // and the single backticks at 6 and 10 form the span 6 to 11.
  const std::vector<Case> cases = {
      {"a `b` c", {{2, 5}}},
      {"``a`b``", {{0, 7}}},
      {"`a``", {}},
      {"`a`` b`", {{0, 7}}},
      {"``` a ` b ` c", {{6, 11}}},
      {"`a` `b`", {{0, 3}, {4, 7}}},
      {"````", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeSpans(c.line), c.want) << c.line;
    EXPECT_EQ(ReferenceCodeSpans(c.line), c.want) << c.line << " (reference)";
  }
}

// Lines drawn from the characters that matter to the scanner, biased towards
// runs, so that nested, unclosed and crossing brackets and spans all occur.
std::string RandomLine(std::mt19937_64& rng) {
  static constexpr std::string_view kPieces[] = {"[", "]", "`", "!", "#", "|", "a", "b", " ", "[[", "]]",
                                                 "``", "```", "://", "\t"};
  std::uniform_int_distribution<size_t> length(0, 48);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::string line;
  // Up to 48 pieces are joined, so a line may be empty. Neighbouring pieces merge into longer
  // runs: "``" followed by "`" makes a run of three.
  for (size_t n = length(rng); n > 0; --n) line += kPieces[piece(rng)];
  return line;
}

TEST(WikilinksInTest, MatchesThePlainReadingOnGeneratedLines) {
  // The fixed seed makes a failing line come up again on the next run with the same standard
  // library.
  std::mt19937_64 rng(20240611);
  size_t links = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string line = RandomLine(rng);
    const auto want = ReferenceWikilinksIn(line);
    // ASSERT stops at the first mismatch, so one bad line is printed and not thousands.
    ASSERT_EQ(WikilinksIn(line), want) << "line: " << line;
    ASSERT_EQ(CodeSpans(line), ReferenceCodeSpans(line)) << "line: " << line;
    links += want.size();
  }
  // The generator must reach found links, not only misses.
  EXPECT_GT(links, 10000u);
}

TEST(WikilinksInTest, MatchesThePlainReadingOnLongRuns) {
  // Each line strains one kind of rescanning: many opening brackets before one close, long
  // backtick runs that do or do not pair up, and many candidate links sharing a distant close.
  const std::vector<std::string> lines = {
      std::string(5000, '[') + "x]]",
      std::string(5000, '[') + "x]] [[y]]",
      std::string(3001, '`') + "[[a]]" + std::string(3001, '`') + "[[b]]",
      "[[" + std::string(4000, '`') + "]]",
      [] {
        std::string s;
        // The runs have 79 different lengths, so none closes and every "[[a]]" stays a link.
        // Lengths of 16 and more also leave the scanner's fixed array for its map.
        for (int n = 1; n < 80; ++n) s += std::string(n, '`') + "[[a]]";
        return s;
      }(),
      [] {
        std::string s;
        // The 2000 backticks pair into 1000 spans. Every second "[[" lies in a span and the others
        // have a span beginning before the only "]]", so no link is found.
        for (int n = 0; n < 2000; ++n) s += "[[a`";
        return s + "]]";
      }(),
  };
  for (const auto& line : lines) {
    // The lines run to thousands of bytes, so a failure shows only the first 40.
    EXPECT_EQ(WikilinksIn(line), ReferenceWikilinksIn(line)) << line.substr(0, 40);
  }
}

TEST(WikilinksInTextTest, OffsetsIndexTheWholeText) {
  // Covers both line endings and both fence marks. The "```" inside the "~~~" block must not end
  // it, or "[[Tilde]]" would be found.
  const std::string text = "a [[One]]\r\n```\r\n[[Code]]\r\n```\r\n~~~\n```\n[[Tilde]]\n~~~\n`[[Span]]` ![[Two|x]]";
  const auto links = WikilinksInText(text);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].Inside, "One");
  // Cutting the text by the offsets fails if the start of the line was not added to them.
  EXPECT_EQ(text.substr(links[0].At, links[0].To - links[0].At), "[[One]]");
  EXPECT_EQ(links[1].Inside, "Two|x");
  EXPECT_EQ(text.substr(links[1].At, links[1].To - links[1].At), "[[Two|x]]");
  EXPECT_EQ(text[links[1].At - 1], '!');
}

TEST(WikilinksInTextTest, FenceLinesAreSkippedAndTheLastLineCounts) {
  const auto links = WikilinksInText("```[[Info]]\n```\n[[Last]]");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Inside, "Last");
  // The first line takes 11 bytes and a line feed, the second 3 and a line feed, so the last line
  // starts at 12 + 4 = 16.
  EXPECT_EQ(links[0].At, 16);
}

TEST(WikilinksInTextTest, InlineCodeAndByteOrderMarkLeaveFencesClosed) {
  // Backticks later on the line make "```a```" inline code. Were it taken for an opening fence,
  // the link below it would be hidden.
  const auto inline_code = WikilinksInText("```a```\n[[After]]");
  ASSERT_EQ(inline_code.size(), 1u);
  EXPECT_EQ(inline_code[0].Inside, "After");
  // The fence must open despite the byte order mark before it. Otherwise the second "```" would be
  // the opening one, and "In" would be found instead of "Out".
  const auto marked = WikilinksInText("\xEF\xBB\xBF```\n[[In]]\n```\n[[Out]]");
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].Inside, "Out");
}

TEST(NotationTest, KeepLinkNotation) {
  struct Case {
    std::string old;
    std::string want;
  };
  // With both pairs of brackets present, only the name changes and the part and label stay.
  // Without them, as in "Old#Part" or the unclosed "[[Old", the result is the bare new name.
  const std::vector<Case> cases = {
      {"[[Old#Part|Shown]]", "[[New#Part|Shown]]"},
      {"[[Old|Label #1]]", "[[New|Label #1]]"},
      {"[[Old#Part]]", "[[New#Part]]"},
      {"[[Old]]", "[[New]]"},
      {"[[]]", "[[New]]"},
      {"Old#Part", "New"},
      {"Old", "New"},
      {"[[Old", "New"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepLinkNotation(c.old, "New"), c.want) << c.old;
}

// The suffix starts at whichever of "#" and "|" comes first, so a "#" within a label belongs to
// the label.
TEST(NotationTest, GetWikilinkSuffix) {
  EXPECT_EQ(GetWikilinkSuffix("A#h|l"), "#h|l");
  EXPECT_EQ(GetWikilinkSuffix("A|l#h"), "|l#h");
  EXPECT_EQ(GetWikilinkSuffix("A"), "");
}

}  // namespace
}  // namespace quorl::shared::note::markdown
