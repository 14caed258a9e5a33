/*
 * Checks Escape against a table of inputs, then AppendEscaped on a string that already holds text.
 */
#include "shared/markup/escape.h"

#include <gtest/gtest.h>

namespace quorl::shared::markup {
namespace {

TEST(EscapeTest, WritesMarkupCharactersAsReferences) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The last case gives its length, 4, because a NUL would end the literal: two bytes of é, the
  // NUL and x.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a=\"b\" & c", "a=&#34;b&#34; &amp; c"},
      // Already escaped text is escaped again: the writer never guesses.
      {"&amp;", "&amp;amp;"},
      {std::string("é\0x", 4), std::string("é\0x", 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.text), c.want) << c.text;
  std::string out = "<p>";
  AppendEscaped(out, "1 < 2");
  EXPECT_EQ(out, "<p>1 &lt; 2");
}

}  // namespace
}  // namespace quorl::shared::markup
