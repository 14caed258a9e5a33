/*
 * Checks how a listed title is split into name and level, how split variants are folded into
 * families, and how a family and a level lead back to a model id. The split and resolve tests walk
 * tables and print the input of a failing case. The fold tests compare families by position, so
 * they also pin that families keep the order in which their first variant was listed.
 */
#include "agents-antigravity/backend/domain/reasoning/reasoning.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_antigravity::backend::domain::reasoning {
namespace {

std::vector<std::string> Names(const std::vector<Level>& levels) {
  std::vector<std::string> names;
  for (const auto& level : levels) names.push_back(level.Name);
  return names;
}

// The level comes back in lower case and surrounding spaces go, also inside the parentheses. An
// unknown word as in "(Preview)" and a title with no name before its level, as "(low)", stay
// whole.
TEST(SplitTitleTest, Table) {
  struct Case {
    std::string title, base, level;
  };
  for (const Case& c : std::vector<Case>{{"Flash (High)", "Flash", "high"},
                                         {"  Pro ( XHIGH ) ", "Pro", "xhigh"},
                                         {"Flash (Preview)", "Flash (Preview)", ""},
                                         {"(low)", "(low)", ""},
                                         {"Flash low", "Flash low", ""},
                                         {"A (b) (Medium)", "A (b)", "medium"}}) {
    EXPECT_EQ(SplitTitle(c.title), std::make_pair(c.base, c.level)) << c.title;
  }
}

TEST(FoldTest, VariantsOfOneStemBecomeOneFamily) {
  // The ids "m-low" and "m-high" share the stem "m", which names the family; without a "medium"
  // the default falls to the lowest level.
  const auto families = Fold({{"m-low", "Flash (Low)"}, {"m-high", "Flash (High)"}});
  ASSERT_EQ(families.size(), 1u);
  const Family& f = families[0];
  EXPECT_EQ(f.Name, "m");
  EXPECT_EQ(f.Title, "Flash");
  EXPECT_EQ(f.Levels, (std::vector<Level>{{"low", "Low"}, {"high", "High"}}));
  EXPECT_EQ(f.Default, "low");
  EXPECT_EQ(f.GetVariant("high"), "m-high");
}

TEST(FoldTest, LevelOrderDefaultsAndNames) {
  const auto families = Fold({{"p-high", "Pro (High)"},
                              {"p-medium", "Pro (Medium)"},
                              {"p-low", "Pro (Low)"},
                              {"x-xhigh", "Ultra (xhigh)"},
                              {"y-high", "Ultra (high)"},
                              {"solo", "Solo (High)"},
                              {"plain", "Plain"},
                              {"plain2", "Plain"}});
  // Eight models give five families: three Pro variants in one, two Ultra in another, then Solo
  // and the two Plain ones each alone.
  ASSERT_EQ(families.size(), 5u);
  EXPECT_EQ(Names(families[0].Levels), (std::vector<std::string>{"low", "medium", "high"}));
  EXPECT_EQ(families[0].Default, "medium");
  EXPECT_EQ(families[0].Name, "p");
  // Stems differ: named by the first model's id.
  EXPECT_EQ(families[1].Name, "x-xhigh");
  EXPECT_EQ(families[1].Levels, (std::vector<Level>{{"high", "High"}, {"xhigh", "Extra high"}}));
  EXPECT_EQ(families[1].Default, "high");
  // A lone variant stays a model of its own, titled as listed.
  EXPECT_EQ(families[2].Name, "solo");
  EXPECT_EQ(families[2].Title, "Solo (High)");
  EXPECT_TRUE(families[2].Levels.empty());
  // Models without a level never join one another.
  EXPECT_EQ(families[3].Name, "plain");
  EXPECT_EQ(families[4].Name, "plain2");
}

TEST(ResolveModelTest, Table) {
  const auto families = Fold({{"p-low", "Pro (Low)"}, {"p-medium", "Pro (Medium)"}, {"solo", "Solo"}});
  struct Case {
    std::string model, level, want;
  };
  // An unknown or empty level falls back to the default, here "medium"; a family without levels
  // ignores the level asked for.
  for (const Case& c : std::vector<Case>{{"p", "low", "p-low"},
                                         {"p", "ultra", "p-medium"},
                                         {"p", "", "p-medium"},
                                         {"solo", "high", "solo"},
                                         {"unknown-model", "low", "unknown-model"}}) {
    EXPECT_EQ(ResolveModel(families, c.model, c.level), c.want) << c.model << " " << c.level;
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend::domain::reasoning
