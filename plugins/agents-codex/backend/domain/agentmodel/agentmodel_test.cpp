/*
 * Runs New over a table of effort lists and compares both the levels it keeps and the default it
 * picks.
 */
#include "agents-codex/backend/domain/agentmodel/agentmodel.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_codex::backend::agentmodel {
namespace {

using Level = plugin::agents::reasoning::Level;

TEST(New, LevelsSortedOnceEachAndTheDefaultOnlyWhenNamedExactly) {
  // In the first row "High" and "high" both become "high" and count once, "turbo" is unknown and
  // "low" sorts first. The default "High" then matches no level, because it is compared as given,
  // so it stays empty.
  struct Case {
    std::vector<std::string> efforts;
    std::string default_effort;
    std::vector<Level> want;
    std::string want_default;
  } cases[] = {
      {{"High", "high", "turbo", "low"}, "High", {{"low", "Low"}, {"high", "High"}}, ""},
      {{"High", "high", "turbo", "low"}, "high", {{"low", "Low"}, {"high", "High"}}, "high"},
      {{" xhigh ", "", "  ", "minimal"}, "xhigh", {{"minimal", "Minimal"}, {"xhigh", "Extra high"}}, "xhigh"},
      {{}, "medium", {}, ""},
      {{"turbo"}, "turbo", {}, ""},
  };
  for (const auto& c : cases) {
    const Model m = New("gpt", "GPT", true, c.efforts, c.default_effort);
    EXPECT_EQ(m.Reasoning, c.want);
    EXPECT_EQ(m.DefaultReasoning, c.want_default);
    EXPECT_EQ(m.Name, "gpt");
    EXPECT_EQ(m.Title, "GPT");
    EXPECT_TRUE(m.IsDefault);
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_codex::backend::agentmodel
