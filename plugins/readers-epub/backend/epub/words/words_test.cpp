#include "readers-epub/backend/epub/words/words.h"

#include <gtest/gtest.h>

namespace quorl::plugins::readers_epub::backend::epub::words {
namespace {

TEST(WordsTest, NormalizeSpaces) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"  \t\n ", ""},
      {"  a  b\n\tc  ", "a b c"},
      {"a\u00a0\u00a0b", "a b"},             // no-break space is white space
      {"a\u2003b\u3000c", "a b c"},           // em space, ideographic space
      {"caf\xc3\xa9  \xff x", "caf\xc3\xa9 \xff x"},  // invalid bytes are kept, not space
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeSpaces(c.in), c.want) << c.in;
}

TEST(WordsTest, Tokens) {
  struct Case {
    std::string_view list, token;
    bool unicode, bytes;
  } cases[] = {
      {"  nav TOC  ", "toc", true, true},
      {"cover-image", "cover", false, false},
      {"a\u00a0toc", "toc", true, false},  // no-break space splits only Unicode lists
      {"a\ftoc", "toc", true, false},      // form feed is no separator of byte lists
      {"x\tpagebreak\r\n", "pagebreak", true, true},
      {"STRASSE", "strasse", true, true},
      {"", "toc", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasToken(c.list, c.token), c.unicode) << c.list;
    EXPECT_EQ(HasTokenBytes(c.list, c.token), c.bytes) << c.list;
  }
  EXPECT_TRUE(EqualFold("\xce\xa3", "\xcf\x82"));  // Σ and ς fold alike
  EXPECT_FALSE(EqualFold("stra\xc3\x9f" "e", "strasse"));  // simple folding keeps ß
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::words
