/*
 * Pins the level lists and the level check with tables of inputs and expected outcomes, calling
 * the two functions directly with no set-up.
 */
#include "connections-llm/backend/domain/reasoning/reasoning.h"

#include <gtest/gtest.h>

namespace quorl::plugins::connections_llm::backend::domain::reasoning {
namespace {

TEST(LevelsTest, ByTypeAndModel) {
  struct Case {
    std::string type, model;
    size_t levels;
  };
  const Case cases[] = {
      {"openai", "  GPT-5-mini ", 3}, {"openai", "o3-pro", 3},       {"openai", "o4-mini", 3},
      {"openai", "o1", 3},            {"openai", "gpt-4o", 0},        {"openai", "", 0},
      {"openrouter", "meta/llama", 3}, {"openai-compatible", "o3", 0}, {"other", "o3", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetLevels(c.type, c.model).size(), c.levels) << c.type << " " << c.model;
  }
  // The table above compares sizes only; this one full comparison also fixes the order, the values
  // and the titles.
  const std::vector<Level> want = {{"low", "Low"}, {"medium", "Medium"}, {"high", "High"}};
  EXPECT_EQ(GetLevels("openai", "o3"), want);
}

TEST(LevelsTest, Supported) {
  struct Case {
    std::string type, model, level;
    bool ok;
  };
  // An empty level passes even for a type that has no levels. "High" fails where "medium" passes,
  // because level values compare by case although model names do not.
  const Case cases[] = {
      {"openai-compatible", "x", "", true},   {"openai-compatible", "x", "high", false},
      {"openrouter", "x", "High", false},     {"openrouter", "x", "medium", true},
      {"openai", "gpt-4o", "low", false},     {"openai", "gpt-5", "low", true},
      {"openai", "gpt-5", "extreme", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSupported(c.type, c.model, c.level), c.ok) << c.type << " " << c.level;
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::domain::reasoning
