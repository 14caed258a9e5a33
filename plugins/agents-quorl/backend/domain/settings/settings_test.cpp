/*
 * Pushes configuration maps into a Store and checks which values it takes, which it keeps and what
 * the getters return when nothing is set.
 */
#include "agents-quorl/backend/domain/settings/settings.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_quorl::backend::domain::settings {
namespace {

using Push = std::map<std::string, std::string>;

TEST(StoreTest, ANewStoreHasNothingSetAnd25Steps) {
  Store store;
  auto got = store.Get();
  EXPECT_FALSE(got.Temperature);
  EXPECT_FALSE(got.MaxTokens);
  EXPECT_EQ(got.GetMaxTokens(), 0);
  EXPECT_EQ(got.GetMaxSteps(), 25);
}

// Each case applies its pushes in order to a new store.
TEST(StoreTest, AppliesReadableValuesAndKeepsTheRest) {
  struct Case {
    std::string name;
    std::vector<Push> pushes;
    std::optional<double> temperature;
    std::optional<int64_t> max_tokens;
    int64_t steps;
  };
  // An expected 25 steps means that no maxSteps was accepted, since the check goes through
  // GetMaxSteps and its default. In the -3 case the 7 of the first push stays. "2.5" is refused
  // for maxSteps because the integer reader stops at the point.
  const Case cases[] = {
      {"all three", {{{"temperature", "0.7"}, {"maxTokens", "512"}, {"maxSteps", "4"}}}, 0.7, 512, 4},
      {"a later push without a key keeps it", {{{"temperature", "0.2"}}, {{"maxSteps", "3"}}}, 0.2, std::nullopt, 3},
      {"an empty temperature leaves it unset", {{{"temperature", ""}}}, std::nullopt, std::nullopt, 25},
      {"a word leaves the temperature", {{{"temperature", "0.5"}}, {{"temperature", "warm"}}}, 0.5, std::nullopt, 25},
      {"maxTokens 0 and negative are accepted", {{{"maxTokens", "0"}}}, std::nullopt, 0, 25},
      {"negative tokens", {{{"maxTokens", "-5"}}}, std::nullopt, -5, 25},
      {"a steps of 0 is refused", {{{"maxSteps", "0"}}}, std::nullopt, std::nullopt, 25},
      {"a steps of -3 is refused", {{{"maxSteps", "7"}}, {{"maxSteps", "-3"}}}, std::nullopt, std::nullopt, 7},
      {"a steps word is refused", {{{"maxSteps", "many"}}}, std::nullopt, std::nullopt, 25},
      {"a number with trailing text is refused", {{{"maxTokens", "12abc"}, {"maxSteps", "2.5"}}}, std::nullopt,
       std::nullopt, 25},
      {"an exponent reads as a real", {{{"temperature", "1e-1"}}}, 0.1, std::nullopt, 25},
  };
  for (const auto& c : cases) {
    // A new store for each case, as accepted values would otherwise carry over into the next one.
    Store store;
    for (const auto& push : c.pushes) store.Configure(push);
    auto got = store.Get();
    // Exact comparison works for "1e-1" too: it and the literal 0.1 both become the double nearest
    // to one tenth.
    EXPECT_EQ(got.Temperature, c.temperature) << c.name;
    EXPECT_EQ(got.MaxTokens, c.max_tokens) << c.name;
    EXPECT_EQ(got.GetMaxSteps(), c.steps) << c.name;
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_quorl::backend::domain::settings
