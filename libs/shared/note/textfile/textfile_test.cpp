/*
 * Checks the JSON-lines format in both directions: the exact bytes Encode writes, what Decode
 * accepts, and the errors each gives. Encode compacts a selector but keeps its numbers and escapes
 * as written, while Decode keeps the selector's bytes as they stand in the line. The expected
 * strings are therefore compared byte for byte, and not as parsed JSON.
 */
#include "shared/note/textfile/textfile.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/testing/deep_json.h"

namespace quorl::shared::note::textfile {
namespace {

using domain::Selector;
using domain::TextSegment;

TEST(EncodeTest, EscapesForHTMLAndInvalidBytes) {
  // The byte 0xFF cannot occur in UTF-8, so it is written as the escaped replacement character.
  const auto out = Encode({TextSegment{"<&\u2028\xff", "", Selector()}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "{\"text\":\"\\u003c\\u0026\\u2028\\ufffd\"}\n");
}

TEST(EncodeTest, KeysInOrderAndOnlyWhenSet) {
  // "text" is written even when empty, while an empty heading or selector leaves its key out. The
  // number 2.50e1 must keep its spelling, which parsing and printing it again would lose.
  const auto out = Encode({
      TextSegment{"", "Chapter 1", Selector()},
      TextSegment{"body >", "", Selector(" { \"page\" : 3 , \"at\" : [1, 2.50e1] , \"s\": \"<\xff\" } ")},
      TextSegment{"x", "H", Selector("\"id\"")},
  });
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out,
            "{\"text\":\"\",\"heading\":\"Chapter 1\"}\n"
            "{\"text\":\"body \\u003e\",\"selector\":{\"page\":3,\"at\":[1,2.50e1],\"s\":\"\\u003c\\ufffd\"}}\n"
            "{\"text\":\"x\",\"heading\":\"H\",\"selector\":\"id\"}\n");
  EXPECT_EQ(Encode({}).value(), "");
}

// Only white space goes and the raw characters of the format's list are
// escaped; escapes the plugin wrote stay as they are written.
TEST(EncodeTest, SelectorEscapesStayAsWritten) {
  struct Case {
    const char* selector;
    const char* want;
  };
  const Case cases[] = {
      {"{\"a\":\"\\u00e9\"}", "{\"a\":\"\\u00e9\"}"},
      {"{ \"\\u0061\" : [ \"\\n\\/\\\"\" , \"\xc3\xa9 x\" ] }", "{\"\\u0061\":[\"\\n\\/\\\"\",\"\xc3\xa9 x\"]}"},
      {"\"a&b \xe2\x80\xa9\"", "\"a\\u0026b \\u2029\""},
  };
  for (const Case& c : cases) {
    const auto out = Encode({TextSegment{"t", "", Selector(c.selector)}});
    ASSERT_TRUE(out.has_value()) << c.selector;
    EXPECT_EQ(*out, std::string("{\"text\":\"t\",\"selector\":") + c.want + "}\n") << c.selector;
  }
}

TEST(EncodeTest, SelectorNotJSON) {
  // Segments are numbered from 0 in the message, so the bad second one is "segment 1". The named
  // error must still be found through the wrapping text.
  const auto out = Encode({TextSegment{"a", "", Selector("1")}, TextSegment{"b", "", Selector("{page: 1}")}});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "segment 1: textfile: the selector is not JSON");
  EXPECT_TRUE(base::Is(out.error(), ErrSelectorNotJSON()));
  // "1 2" begins with a valid value, so this fails only because text after that value is refused.
  EXPECT_FALSE(Encode({TextSegment{"a", "", Selector("1 2")}}).has_value());
}

TEST(DecodeTest, RoundTrip) {
  // These selectors are already compact. One with spaces between its tokens would come back
  // without them and not compare equal.
  const std::vector<TextSegment> segments = {
      {"", "Chapter 1", Selector()},
      {"line one\nline two \"quoted\" \\ <tag> & \u2029 \U0001F600", "", Selector("{\"page\":3}")},
      {"x", "H", Selector("[1,{\"a\":null}]")},
  };
  const std::string bytes = Encode(segments).value();
  EXPECT_EQ(Decode(bytes).value(), segments);
}

TEST(DecodeTest, BlankLinesAndCRLF) {
  const std::string plain = "{\"text\":\"a\"}\n{\"text\":\"b\",\"heading\":\"H\"}";
  // Lines holding only a carriage return, a tab or nothing give no segment, and blanks around an
  // object are dropped.
  const std::string loose = "\r\n  {\"text\":\"a\"}  \r\n\r\n\t\n{\"text\":\"b\",\"heading\":\"H\"}\r\n\n";
  const auto a = Decode(plain);
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->size(), 2u);
  EXPECT_EQ(a->at(1), (TextSegment{"b", "H", Selector()}));
  EXPECT_EQ(Decode(loose).value(), *a);
  EXPECT_TRUE(Decode("").value().empty());
  EXPECT_TRUE(Decode("\n\n  \n").value().empty());
}

TEST(DecodeTest, KeysAndSelectors) {
  // The lines show in turn: keys in any case with an unknown one ignored, a selector with inner
  // spaces, a selector alone, a repeated key, and an empty object that still counts as a segment.
  const auto got = Decode(
      "{\"TEXT\":\"a\",\"Heading\":\"h\",\"other\":[1,2],\"selector\":null}\n"
      "{\"text\":\"b\",\"selector\" :  { \"page\" : 1,\"x\":\"\\u003c\" } }\n"
      "{\"selector\":7}\n"
      "{\"text\":null,\"text\":\"last wins\"}\n"
      "{}\n");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ(got->at(0), (TextSegment{"a", "h", Selector()}));
  // Kept byte for byte as it stands in the line.
  EXPECT_EQ(got->at(1).Selector, "{ \"page\" : 1,\"x\":\"\\u003c\" }");
  EXPECT_EQ(got->at(2), (TextSegment{"", "", Selector("7")}));
  EXPECT_EQ(got->at(3).Text, "last wins");
  EXPECT_EQ(got->at(4), TextSegment{});
}

TEST(DecodeTest, InvalidBytesReadAsReplacement) {
  // The raw byte 0xFF and the lone surrogate escape each become one U+FFFD, hence two in a row.
  const auto got = Decode("{\"text\":\"a\xff\\ud800b\"}");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->at(0).Text, "a\uFFFD\uFFFDb");
}

TEST(DecodeTest, ErrorsNameThePhysicalLine) {
  struct Case {
    std::string bytes;
    std::string prefix;
  };
  const Case cases[] = {
      {"{\"text\":\"a\"}\n\n{\"text\":", "textfile: line 3: "},
      {"{\"text\":\"a\"}\r\n\r\n[1]", "textfile: line 3: "},
      {"{\"text\":1}", "textfile: line 1: "},
      {"{\"heading\":[]}", "textfile: line 1: "},
      {"{\"text\":\"a\"} x", "textfile: line 1: "},
      {"{\"text\":\"a\"}{}", "textfile: line 1: "},
      {"\n\n\n\nnull", "textfile: line 5: "},
      {"{\"text\":\"a\",}", "textfile: line 1: "},
      {"{\"text\" \"a\"}", "textfile: line 1: "},
      {"{\"selector\":{\"a\":}}", "textfile: line 1: "},
  };
  for (const Case& c : cases) {
    const auto got = Decode(c.bytes);
    ASSERT_FALSE(got.has_value()) << c.bytes;
    EXPECT_TRUE(got.error().Message().starts_with(c.prefix)) << got.error().Message();
    // The message must go on after the prefix and give a reason.
    EXPECT_GT(got.error().Message().size(), c.prefix.size());
  }
}

TEST(DecodeTest, LongLines) {
  // 5 << 20 is 5,242,880 bytes, all in a single line.
  const std::string text(5 << 20, 'x');
  const auto got = Decode(Encode({TextSegment{text, "", Selector()}}).value());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at(0).Text.size(), text.size());
}

TEST(DecodeTest, ASelectorNestedTooDeeplyFailsItsLine) {
  // Both directions must refuse the nesting: Decode while reading the line, Encode while checking
  // the selector.
  for (const auto& c : base::testing::DeepJsonCases()) {
    auto got = Decode("{\"text\":\"a\"}\n{\"text\":\"b\",\"selector\":" + c.Text() + "}\n");
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().Message().find("nests deeper than 256 levels"), std::string::npos) << got.error().Message();
    EXPECT_FALSE(Encode({TextSegment{"a", "", Selector(c.Text())}})) << c.name;
  }
  // The line's own object adds one level around the selector, so 255 levels within it reach the
  // limit of 256 without passing it.
  const std::string at_limit = base::testing::NestedJson(false, 255);
  auto got = Decode("{\"text\":\"b\",\"selector\":" + at_limit + "}");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->at(0).Selector.view(), at_limit);
  EXPECT_TRUE(Encode(*got));
}

}  // namespace
}  // namespace quorl::shared::note::textfile
