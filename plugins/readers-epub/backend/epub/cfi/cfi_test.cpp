/*
 * Checks what String writes, what Parse accepts, and the exact messages it fails with. The
 * accepted cases also go through String and back, which ties the two functions together: a change
 * to the written form has to stay readable by Parse. Message texts are compared in full, so
 * rewording an error in the parser means changing the table here too.
 */
#include "readers-epub/backend/epub/cfi/cfi.h"

#include <gtest/gtest.h>

namespace quorl::plugins::readers_epub::backend::epub::cfi {
namespace {

// The default value gives "epubcfi(!)", which Parse would refuse for lack of package steps, so it
// appears only here. The last two cases tell an offset of -1, left out, from an offset of 0,
// written as ":0".
TEST(CfiTest, String) {
  EXPECT_EQ((CFI{}).String(), "epubcfi(!)");
  EXPECT_EQ((CFI{{6, 8}, {4, 2, 1}, 17}).String(), "epubcfi(/6/8!/4/2/1:17)");
  EXPECT_EQ((CFI{{6, 8}, {}, -1}).String(), "epubcfi(/6/8!)");
  EXPECT_EQ((CFI{{6, 8}, {4}, 0}).String(), "epubcfi(/6/8!/4:0)");
}

// The expected values hold bare numbers: bracketed assertions, and whatever follows an offset,
// leave no trace. The escaped "^]" must not end its bracket early, and "007" reads as 7.
TEST(CfiTest, Parse) {
  struct Case {
    std::string_view text;
    CFI want;
  } cases[] = {
      {"epubcfi(/6/8!/4/2[chap01]/1:10)", {{6, 8}, {4, 2, 1}, 10}},
      {"epubcfi(/6/8!/4/2/1:10[;s=a,b])", {{6, 8}, {4, 2, 1}, 10}},
      {"epubcfi(/6/8!/4/2/1:3~2.5@10:20)", {{6, 8}, {4, 2, 1}, 3}},
      {"epubcfi(/6/8!/4/2,/1:5,/3:2)", {{6, 8}, {4, 2, 1}, 5}},
      {"epubcfi(/6/8!)", {{6, 8}, {}, -1}},
      {"epubcfi(/6/8[a^]b]!/4[x^,y]/007:0)", {{6, 8}, {4, 7}, 0}},
      {"epubcfi(/6,/8!/4:1,/9)", {{6, 8}, {4}, 1}},  // the start path holds the indirection
      // Worked examples of the fragment identifier standard.
      {"epubcfi(/6/4[chap01ref]!/4[body01]/10[para05]/3:10)", {{6, 4}, {4, 10, 3}, 10}},
      {"epubcfi(/6/4[chap01ref]!/4[body01]/10[para05]/2/1:3[yyy])", {{6, 4}, {4, 10, 2, 1}, 3}},
      {"epubcfi(/6/4[chap01ref]!/4[body01]/16[svgimg])", {{6, 4}, {4, 16}, -1}},
      {"epubcfi(/6/4[chap01ref]!/4[body01]/10[para05]/1:0)", {{6, 4}, {4, 10, 1}, 0}},
      {"epubcfi(/6/4[chap01ref]!/4[body01]/10[para05],/2/1:1,/3:4)", {{6, 4}, {4, 10, 2, 1}, 1}},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
    // What String writes reads back the same.
    auto again = Parse(got->String());
    ASSERT_TRUE(again.has_value()) << got->String();
    EXPECT_EQ(*again, *got);
  }
}

// Errors raised while reading a path get the whole text appended after "in", while those Parse
// raises itself quote it in the middle. The last three cases read without trouble and fail the
// final shape check: an offset with no document step, no "!" and so no package steps, and three
// package steps instead of two.
TEST(CfiTest, Errors) {
  struct Case {
    std::string_view text, message;
  } cases[] = {
      {"epubcfi(/6/8!/4/2,/1:5)", "cfi: invalid syntax: \"epubcfi(/6/8!/4/2,/1:5)\" has a range with no end"},
      {"epubcfi(/6!/8!/4)", "cfi: invalid syntax: a second indirection in \"epubcfi(/6!/8!/4)\""},
      {"epubcfi(/6/8!/4/x)", "cfi: invalid syntax: a step or offset without a number in \"epubcfi(/6/8!/4/x)\""},
      {"epubcfi(/6/8!/4 )", "cfi: invalid syntax: \"epubcfi(/6/8!/4 )\" has \" \" after its path"},
      {"/6/8!/4", "cfi: invalid syntax: \"/6/8!/4\" has no epubcfi( )"},
      {"epubcfi(/6/8!/4", "cfi: invalid syntax: \"epubcfi(/6/8!/4\" has no epubcfi( )"},
      {"epubcfi(/6/8!:3)", "cfi: invalid syntax: \"epubcfi(/6/8!:3)\" does not step through the spine into a document"},
      {"epubcfi(/6/8/4)", "cfi: invalid syntax: \"epubcfi(/6/8/4)\" does not step through the spine into a document"},
      {"epubcfi(/6/8/2!/4)", "cfi: invalid syntax: \"epubcfi(/6/8/2!/4)\" does not step through the spine into a document"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    // The sentinel must still be found after Parse has wrapped the error a second time.
    EXPECT_TRUE(base::Is(got.error(), ErrInvalidSyntax())) << c.text;
    EXPECT_EQ(got.error().Message(), c.message);
  }
  // Twenty digits exceed int64_t, whose maximum has nineteen. The range error is local to the
  // parser's source file, so the test can only show that this is not a syntax error and that the
  // number is quoted.
  auto huge = Parse("epubcfi(/6/8!/99999999999999999999)");
  ASSERT_FALSE(huge.has_value());
  EXPECT_FALSE(base::Is(huge.error(), ErrInvalidSyntax()));
  EXPECT_NE(huge.error().Message().find("99999999999999999999"), std::string::npos);
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::cfi
