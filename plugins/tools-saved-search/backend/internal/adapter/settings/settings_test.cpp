/*
 * Checks that Update changes a setting only when its key is present and its value reads, and keeps
 * the earlier value otherwise.
 */
#include "tools-saved-search/backend/internal/adapter/settings/settings.h"

#include <gtest/gtest.h>

namespace quorl::plugins::tools_saved_search::backend::settings {
namespace {

TEST(SettingsTest, RefreshMinutesTakesOnlyWholeNumbersOfZeroOrMore) {
  struct Case {
    std::string value;
    int64_t want;
  };
  // The store starts at 7, a number that no accepted case gives, so a 7 means the value was
  // refused. "-0" reads as 0 and passes the test for negative numbers.
  const std::vector<Case> cases = {
      {"+5", 5}, {"0", 0}, {"-1", 7}, {"ten", 7}, {"", 7}, {"5 ", 7}, {" 5", 7}, {"+", 7}, {"-", 7},
      {"-0", 0}, {"99999999999999999999", 7}, {"12", 12}, {"++5", 7}, {"5.0", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Store store(refresh::Settings{7});
    store.Update({{"refreshMinutes", c.value}});
    EXPECT_EQ(store.GetSettings().RefreshMinutes, c.want);
  }
}

TEST(SettingsTest, AnAbsentKeyLeavesItsSetting) {
  Store store(refresh::Settings{10}, "");
  store.Update({{"defaultFolder", "Lists"}});
  EXPECT_EQ(store.GetDefaultFolder(), "Lists");
  EXPECT_EQ(store.GetSettings().RefreshMinutes, 10);
  store.Update({{"refreshMinutes", "3"}});
  EXPECT_EQ(store.GetDefaultFolder(), "Lists");
  // An empty folder is a value of its own and replaces "Lists"; only an absent key keeps it.
  store.Update({{"defaultFolder", ""}});
  EXPECT_EQ(store.GetDefaultFolder(), "");
  EXPECT_EQ(store.GetSettings().RefreshMinutes, 3);
}

}  // namespace
}  // namespace quorl::plugins::tools_saved_search::backend::settings
