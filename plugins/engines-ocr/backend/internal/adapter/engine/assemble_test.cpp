#include "engines-ocr/backend/internal/adapter/engine/assemble.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {
namespace {

namespace scan = domain::scan;

Line At(int x0, int y0, int x1, int y1, std::string text) { return {scan::MakeRect(x0, y0, x1, y1), std::move(text), 1}; }

// Every box's range must index exactly its line's words in the final text.
void ExpectRangesIndex(const Assembled& got, const std::vector<std::string>& words) {
  ASSERT_EQ(got.Boxes.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& r = got.Boxes[i].Range;
    ASSERT_LE(r.End, static_cast<int64_t>(got.Text.size()));
    EXPECT_EQ(got.Text.substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.End - r.Start)), words[i]) << i;
  }
}

TEST(Assemble, Table) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::string text;
    std::vector<std::string> words;  // each box's text, in order
  };
  const Case cases[] = {
      {"nothing", {}, "", {}},
      {"left to right in a row", {At(60, 0, 100, 20, "world"), At(0, 0, 50, 20, "hello")}, "hello world",
       {"hello", "world"}},
      {"rows top to bottom", {At(0, 40, 50, 60, "second"), At(0, 0, 50, 20, "first")}, "first second",
       {"first", "second"}},
      {"hyphen joins a split word", {At(0, 0, 50, 20, "infor-"), At(0, 30, 50, 50, "mation")}, "information",
       {"infor", "mation"}},
      {"a digit before the hyphen joins nothing", {At(0, 0, 50, 20, "page 2-"), At(0, 30, 50, 50, "3")},
       "page 2- 3", {"page 2-", "3"}},
      {"soft hyphen after a letter", {At(0, 0, 50, 20, "Stra\xc3\x9f" "e\xc2\xad"), At(0, 30, 50, 50, "n")},
       "Stra\xc3\x9f" "en", {"Stra\xc3\x9f" "e", "n"}},
      {"unicode hyphen U+2010", {At(0, 0, 50, 20, "co\xe2\x80\x90"), At(0, 30, 50, 50, "op")}, "coop", {"co", "op"}},
      {"blank lines add nothing and get no box",
       {At(0, 0, 50, 20, "infor-"), At(0, 30, 50, 50, "   "), At(0, 60, 50, 80, "mation")}, "information",
       {"infor", "mation"}},
      {"words are trimmed", {At(0, 0, 50, 20, "  a  "), At(60, 0, 100, 20, "\tb ")}, "a b", {"a", "b"}},
      {"overlap of exactly a half joins the row", {At(0, 0, 50, 20, "a"), At(60, 10, 100, 30, "b")}, "a b",
       {"a", "b"}},
      // Tops sort first: "b" (top 0) opens the row, "a" joins it and is read first by its left edge.
      {"equal tops keep input order, then x", {At(60, 0, 100, 20, "b"), At(0, 0, 50, 20, "a")}, "a b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Assembled got = Assemble(c.lines);
    EXPECT_EQ(got.Text, c.text);
    ExpectRangesIndex(got, c.words);
  }
}

TEST(Assemble, RowsAreMeasuredAgainstTheSharedBand) {
  // 0-20 and 5-25 share 5-20; 12-32 overlaps that band by 8 of 20 (0.4): a new row,
  // although it overlaps the second line alone by 13/20.
  Assembled got = Assemble({At(0, 0, 40, 20, "a"), At(50, 5, 90, 25, "b"), At(100, 12, 140, 32, "c")});
  EXPECT_EQ(got.Text, "a b c");
  ASSERT_EQ(got.Boxes.size(), 3U);
  // Had "c" joined the row, it would still come third by x; so check the split
  // by putting it left of the others.
  Assembled left = Assemble({At(50, 0, 90, 20, "a"), At(100, 5, 140, 25, "b"), At(0, 12, 40, 32, "c")});
  EXPECT_EQ(left.Text, "a b c");
  // An overlap just under a half starts a new row: "c" comes after, not before.
  Assembled under = Assemble({At(50, 0, 90, 100, "a"), At(0, 51, 40, 151, "c")});
  EXPECT_EQ(under.Text, "a c");
  Assembled half = Assemble({At(50, 0, 90, 100, "a"), At(0, 50, 40, 150, "c")});
  EXPECT_EQ(half.Text, "c a");
}

TEST(Assemble, ZeroHeightLineStartsARow) {
  Assembled got = Assemble({At(50, 0, 90, 20, "a"), At(0, 10, 40, 10, "z")});
  EXPECT_EQ(got.Text, "a z");
}

TEST(Assemble, JoinedBoxesCoverTheWordsNotTheHyphen) {
  Assembled got = Assemble({At(0, 0, 50, 20, "the infor-"), At(0, 30, 50, 50, "mation age")});
  EXPECT_EQ(got.Text, "the information age");
  ASSERT_EQ(got.Boxes.size(), 2U);
  EXPECT_EQ(got.Boxes[0].Range, (scan::ByteRange{0, 9}));
  EXPECT_EQ(got.Boxes[1].Range, (scan::ByteRange{9, 19}));
  EXPECT_EQ(got.Boxes[1].Rect, scan::MakeRect(0, 30, 50, 50));
}

TEST(Assemble, CollapseSpace) {
  EXPECT_EQ(CollapseSpace("two\t   words"), "two words");
  EXPECT_EQ(CollapseSpace("  edge \n"), "edge");
  EXPECT_EQ(CollapseSpace(""), "");
  EXPECT_EQ(CollapseSpace("a\xe2\x80\x83" "b"), "a b");  // em space
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
