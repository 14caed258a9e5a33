/*
 * Checks heading reading from the smallest step up: single lines through ParseHeading, whole
 * bodies through Headings, and the Fence that decides which lines of a body count. The Fence tests
 * feed one object line by line, so each expected state depends on the steps before it and their
 * order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/note/markdown/fence.h"
#include "shared/note/markdown/internal.h"

namespace quorl::shared::note::markdown {
namespace {

using domain::Heading;

TEST(ParseHeadingTest, Lines) {
  struct Case {
    std::string line;
    int64_t level;  // 0: no heading
    std::string text;
  };
  // The rows cover one to six marks, the blank or tab that must follow them, a text that must not
  // be empty, and closing marks. "## C#" gives "C" because no blank is needed before a closing
  // mark.
  const std::vector<Case> cases = {
      {"# Word ##", 1, "Word"},
      {"##Word", 0, ""},
      {"####### Word", 0, ""},
      {"###### Word", 6, "Word"},
      {"# ", 0, ""},
      {"#", 0, ""},
      {"# ###", 1, "#"},
      {"#\tTabbed\t", 1, "Tabbed"},
      {" # Indented", 0, ""},
      {"## C#", 2, "C"},
      {"# Word # # ", 1, "Word #"},
      {"# *em* [[Link]]", 1, "*em* [[Link]]"},
      {"#   ", 0, ""},
  };
  for (const auto& c : cases) {
    const auto h = internal::ParseHeading(c.line);
    if (c.level == 0) {
      EXPECT_FALSE(h.has_value()) << c.line;
      continue;
    }
    // Ends the test on a miss, since h is read through on the next lines.
    ASSERT_TRUE(h.has_value()) << c.line;
    EXPECT_EQ(h->level, c.level) << c.line;
    EXPECT_EQ(h->text, c.text) << c.line;
  }
}

TEST(HeadingsTest, LinesAndOffsetsCountFromTheBody) {
  const std::string body = "intro\r\n# One\r\n\r\n```\r\n# Code\r\n```\r\n## Two ##\r\n~~~\r\n```\r\n# Tilde\r\n~~~\r\n### Three";
  const std::vector<Heading> want = {
      {1, "One", 1, 7},
      {2, "Two", 6, 34},
      {3, "Three", 11, 69},
  };
  EXPECT_EQ(internal::Headings(body), want);
  // Checks the expected offsets against the body itself, so a miscounted number in want shows up
  // too.
  for (const auto& h : want) EXPECT_EQ(body.substr(h.Offset, 1), "#");
}

TEST(HeadingsTest, UnclosedFenceHidesTheRest) {
  EXPECT_TRUE(internal::Headings("````\n# Hidden\n").empty());
  // The closing line is shorter than the opening one and carries text, yet it closes the block, so
  // only "# Seen" is found.
  EXPECT_EQ(internal::Headings("   ~~~~ info\n# Hidden\n~~~ closing info\n# Seen").size(), 1u);
}

TEST(FenceTest, Crossing) {
  struct Step {
    std::string line;
    bool crossed;
    bool inside;
  };
  // The last step starts with a no-break space, whose first byte is not ASCII: it gets past the
  // quick test in IsCrossedBy and is trimmed in Crosses.
  const std::vector<Step> steps = {
      {"text", false, false},  {"  ```go", true, true},  {"~~~", false, true},
      {"``", false, true},     {"````", true, false},    {"~~~~", true, true},
      {"```", false, true},    {" ~~~ x ", true, false}, {"\xC2\xA0```", true, true},
  };
  Fence fence;
  for (const auto& s : steps) {
    EXPECT_EQ(fence.IsCrossedBy(s.line), s.crossed) << s.line;
    EXPECT_EQ(fence.IsInside(), s.inside) << s.line;
  }
  // A new Fence, because the steps above end with a block open.
  Fence bytes;
  const uint8_t line[] = {'~', '~', '~'};
  EXPECT_TRUE(bytes.IsCrossedByBytes(line));
  EXPECT_TRUE(bytes.IsInside());
}

// A backtick fence's info text never holds a backtick, so a line of inline
// code opens nothing; closing lines and tilde fences keep their rules.
TEST(FenceTest, InlineCodeOpensNoBlock) {
  struct Step {
    std::string line;
    bool crossed;
    bool inside;
  };
  // "``````" opens a block because nothing follows its run, while "````` `" has a later backtick
  // and opens none. The same "```pip install x```" is plain content once a tilde block is open.
  const std::vector<Step> steps = {
      {"```pip install x```", false, false},
      {"  ``` a ` b", false, false},
      {"````` `", false, false},
      {"``````", true, true},
      {"``` closing ` info", true, false},
      {"~~~ `code` info", true, true},
      {"```pip install x```", false, true},
      {"~~~", true, false},
      {"```go", true, true},
  };
  Fence fence;
  for (const auto& s : steps) {
    EXPECT_EQ(fence.IsCrossedBy(s.line), s.crossed) << s.line;
    EXPECT_EQ(fence.IsInside(), s.inside) << s.line;
  }
}

// The byte order mark at the start of a text is not part of its first line
// for the fence; a mark on any later line still is.
TEST(FenceTest, ByteOrderMarkOnTheFirstLine) {
  Fence first;
  EXPECT_TRUE(first.IsCrossedBy("\xEF\xBB\xBF```"));
  EXPECT_TRUE(first.IsInside());
  // Once a line has been fed the mark is no longer removed, so it stands before the backticks and
  // no fence is seen.
  Fence later;
  EXPECT_FALSE(later.IsCrossedBy("text"));
  EXPECT_FALSE(later.IsCrossedBy("\xEF\xBB\xBF```"));
  EXPECT_FALSE(later.IsInside());
}

TEST(HeadingsTest, InlineCodeLineHidesNothing) {
  // The first line is 16 bytes with its line feed and the second 20, which puts "# After" at
  // offset 36.
  const std::string body = "Run ```x``` or:\n```pip install x```\n# After\n";
  EXPECT_EQ(internal::Headings(body), std::vector<Heading>({{1, "After", 2, 36}}));
}

}  // namespace
}  // namespace quorl::shared::note::markdown
