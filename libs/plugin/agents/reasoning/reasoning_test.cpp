/*
 * Checks the level functions against tables of words, with spaces, mixed case, empty words and
 * unknown names among them.
 */
#include "plugin/agents/reasoning/reasoning.h"

#include <gtest/gtest.h>

namespace quorl::plugin::agents::reasoning {
namespace {

TEST(NewLevelTest, Table) {
  struct Case {
    std::string_view word;
    Level want;
  };
  // A blank word gives an empty name and an empty title; an unknown word is still titled by its
  // first letter.
  const std::vector<Case> cases = {
      {" High ", {"high", "High"}},
      {"XHIGH", {"xhigh", "Extra high"}},
      {"medium", {"medium", "Medium"}},
      {"", {"", ""}},
      {"  ", {"", ""}},
      {"custom-1", {"custom-1", "Custom-1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(NewLevel(c.word), c.want) << c.word;
}

TEST(IsKnownTest, Table) {
  for (std::string_view word : {"minimal", "low", "medium", "high", "xhigh", "max", "ultra", "MAX", " Max "}) {
    EXPECT_TRUE(IsKnown(word)) << word;
  }
  // "extra high" is the title of a level, not its name, so it is not known.
  for (std::string_view word : {"maximum", "", "extra high", "none"}) EXPECT_FALSE(IsKnown(word)) << word;
}

TEST(SortTest, KnownFirstUnknownInTheirOrder) {
  std::vector<Level> levels;
  // "custom" and "other" stand between known names, so keeping their order while moving both last
  // is tested.
  for (auto word : {"ultra", "high", "custom", "low", "other", "minimal", "xhigh"}) levels.push_back(NewLevel(word));
  Sort(levels);
  std::vector<std::string> names;
  for (const auto& l : levels) names.push_back(l.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"minimal", "low", "high", "xhigh", "ultra", "custom", "other"}));
}

}  // namespace
}  // namespace quorl::plugin::agents::reasoning
