/*
 * Checks the escaping in both directions, the split at the first bar, and that ids holding the
 * separators survive formatting and parsing.
 */
#include "agents-quorl/backend/domain/conversation/conversation.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_quorl::backend::domain::conversation {
namespace {

TEST(ChoiceTest, EscapesAndUnescapesInOnePass) {
  struct Case {
    std::string plain, escaped;
  };
  // The second case tells one pass from two: reading "%257C" twice would end in a bar.
  const Case cases[] = {
      {"a|b%c", "a%7Cb%25c"},
      {"%7C", "%257C"},
      {"||", "%7C%7C"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeConnectionID(c.plain), c.escaped) << c.plain;
    EXPECT_EQ(UnescapeConnectionID(c.escaped), c.plain) << c.escaped;
  }
  // Only the exact upper-case sequences are read back.
  EXPECT_EQ(UnescapeConnectionID("%7c"), "%7c");
  // "%41" is no sequence this code writes, and "%2" is cut short, so both stay as text.
  EXPECT_EQ(UnescapeConnectionID("%41%2"), "%41%2");
}

TEST(ChoiceTest, ParsesAtTheFirstBar) {
  struct Case {
    std::string text;
    std::optional<Choice> want;
  };
  // In the first case the bar inside the id is escaped, so the split falls before "gpt|x" and the
  // model id keeps its own bar.
  const Case cases[] = {
      {"a%7Cb%25c|gpt|x", Choice{"a|b%c", "gpt|x"}},
      {"w|m", Choice{"w", "m"}},
      {"|m", std::nullopt},
      {"w|", std::nullopt},
      {"no bar", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseChoice(c.text), c.want) << c.text;
}

TEST(ChoiceTest, RoundTripsIdsHoldingTheSeparators) {
  for (std::string id : {"w|1", "%", "a%7Cb", "x|%25|y", "%%||"}) {
    auto parsed = ParseChoice(FormatChoice(id, "model|v2"));
    ASSERT_TRUE(parsed) << id;
    EXPECT_EQ(parsed->ConnectionID, id);
    EXPECT_EQ(parsed->ModelID, "model|v2");
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_quorl::backend::domain::conversation
