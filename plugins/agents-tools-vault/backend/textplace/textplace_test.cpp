/*
 * Checks selector parsing, span layout, page lookup, range joining, argument checks and address
 * escaping on small literal inputs. Most cases build segments with Seg, run them through GetSpans
 * and compare the resulting byte offsets by hand. Error messages are compared as text, so
 * rewording one in the code fails a test here.
 */
#include "agents-tools-vault/backend/textplace/textplace.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_tools_vault::backend::textplace {
namespace {

// The second field is left empty; these tests set only the text and the selector.
ports::TextSegment Seg(std::string text, std::string selector) { return {std::move(text), "", std::move(selector)}; }

TEST(TextPlace, Address) {
  EXPECT_EQ(FormatAddress("library/A Sea Atlas.pdf", 40120, 980),
            "quorl:library%2FA%20Sea%20Atlas.pdf?start=40120&length=980");
  EXPECT_EQ(EscapeSegment("Books/Tide tables.pdf"), "Books%2FTide%20tables.pdf");
  // The slash is escaped above so that a path stays one segment. Here é becomes two escapes
  // because it is two bytes in UTF-8.
  EXPECT_EQ(EscapeSegment("a-_.~$&+:=@b?#%é"), "a-_.~$&+:=@b%3F%23%25%C3%A9");
}

TEST(TextPlace, SelectorsTable) {
  struct Case {
    std::string text;
    bool ok;
    int64_t page;
    std::string cfi;
    std::vector<double> t;
  };
  const Case cases[] = {
      {"", true, 0, "", {}},
      {R"({"page":3,"other":1})", true, 3, "", {}},
      {R"({"t":[12.5]})", true, 0, "", {12.5}},
      {R"({"t":[12.5,20]})", true, 0, "", {12.5, 20}},
      {R"({"cfi":"/6/4!/2"})", true, 0, "/6/4!/2", {}},
      {"not json", false, 0, "", {}},
      {R"({"page":"3"})", false, 0, "", {}},
      {"[1]", false, 0, "", {}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseSelector(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    Selector s = GetSelector(c.text);
    EXPECT_EQ(s.Page, c.page) << c.text;
    EXPECT_EQ(s.CFI, c.cfi) << c.text;
    EXPECT_EQ(s.T, c.t) << c.text;
  }
}

TEST(TextPlace, SpansStopAtAnInvalidSelector) {
  auto spans = GetSpans({Seg("abc", R"({"page":1})"), Seg("de", "")}, 10);
  ASSERT_TRUE(spans);
  ASSERT_EQ(spans->size(), 2u);
  EXPECT_EQ((*spans)[1].Start, 13);
  EXPECT_EQ((*spans)[1].End, 15);
  // "abc" takes bytes 0 to 2, so the bad segment is reported at byte 3. Only the start of the
  // message is compared, as the parser's own error follows it.
  auto bad = GetSpans({Seg("abc", ""), Seg("x", "{oops")}, 0);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("segment at byte 3 has an invalid selector \"{oops\": "))
      << bad.error().Message();
}

TEST(TextPlace, RangesJoinOnePageInARow) {
  auto in_a_row = GetSpans({Seg("aa", R"({"page":4})"), Seg("bb", R"({"page":4})"), Seg("cc", R"({"page":4})")}, 0);
  auto ranges = GetRanges(*in_a_row, 0, 6);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].Start, 0);
  EXPECT_EQ(ranges[0].Length, 6);
  auto between = GetSpans({Seg("aa", R"({"page":4})"), Seg("bb", R"({"page":5})"), Seg("cc", R"({"page":4})")}, 0);
  // Page 4 comes back after page 5, and the two runs stay separate.
  EXPECT_EQ(GetRanges(*between, 0, 6).size(), 3u);
  // Times never join; an empty selector neither makes a range nor breaks a run; the window clips.
  auto mixed = GetSpans({Seg("aa", R"({"t":[1]})"), Seg("bb", R"({"t":[2]})"), Seg("cc", R"({"page":2})"),
                         Seg("dd", ""), Seg("ee", R"({"page":2})")},
                        0);
  // The window [1, 9) cuts "aa" to one byte. "cc" starts at 4, "dd" is skipped, and "ee" is cut at
  // 9 and joins "cc", giving a length of 9 - 4 = 5.
  auto clipped = GetRanges(*mixed, 1, 9);
  ASSERT_EQ(clipped.size(), 3u);
  EXPECT_EQ(clipped[0].Start, 1);
  EXPECT_EQ(clipped[0].Length, 1);
  EXPECT_EQ(clipped[2].Start, 4);
  EXPECT_EQ(clipped[2].Length, 5);
}

TEST(TextPlace, FindPage) {
  std::vector<ports::TextSegment> segs;
  // Each text is five bytes long, so page 3 covers [10, 15).
  for (int p = 1; p <= 7; ++p) segs.push_back(Seg("page" + std::to_string(p), "{\"page\":" + std::to_string(p) + "}"));
  auto spans = *GetSpans(segs, 0);
  auto third = FindPage(3, spans);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->first, 10);
  EXPECT_EQ(third->second, 15);
  EXPECT_EQ(FindPage(9, spans).error().Message(), "the text has no page 9: its pages are 1 to 7");
  // Text without any page gets its own message, since there is no span of pages to name.
  EXPECT_EQ(FindPage(1, *GetSpans({Seg("x", "")}, 0)).error().Message(),
            "the text has no pages; read it by start and length");
}

TEST(TextPlace, ChecksTable) {
  EXPECT_TRUE(CheckStart(0, 0));
  EXPECT_TRUE(CheckStart(499, 500));
  EXPECT_EQ(CheckStart(500, 500).error().Message(), "start 500 is past the end of the text, which is 500 bytes long");
  EXPECT_TRUE(CheckRead(2, 0, 100));
  EXPECT_EQ(CheckRead(2, 10, 0).error().Message(), "give a page, or a start and a length, not a page and a start");
  EXPECT_EQ(CheckRead(0, -1, 0).error().Message(), "start is -1: give a number of zero or more");
  // All three values are negative, and the page is reported because it is checked first.
  EXPECT_EQ(CheckRead(-2, -1, -1).error().Message(), "page is -2: give a number of zero or more");
  EXPECT_EQ(CheckRead(0, 0, -7).error().Message(), "length is -7: give a number of zero or more");
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_vault::backend::textplace
