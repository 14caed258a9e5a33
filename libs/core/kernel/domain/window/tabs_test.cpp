/*
 * Feeds GetActiveTab a table of open-tab lists and compares the entire tab it returns, not just
 * the id.
 */
#include "core/kernel/domain/window/tabs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorl::core::kernel::domain::window {
namespace {

TEST(OpenTabsTest, GetActiveTabFindsTheFirstTabWithTheActiveID) {
  const Tab unnamed{.ID = "", .Path = "blank.md"};
  const Tab a{.ID = "a", .Path = "a.md"};
  const Tab b{.ID = "b", .Path = "b.md"};
  // Carries the same id as b with another path; if the search kept the later match, the last case
  // would get "other.md" where it wants "b.md".
  const Tab b_again{.ID = "b", .Path = "other.md"};
  struct Case {
    std::string name;
    OpenTabs tabs;
    std::optional<Tab> want;
  };
  const std::vector<Case> cases = {
      {"nothing reported", OpenTabs{}, std::nullopt},
      {"empty active id with an unnamed tab", OpenTabs{.Tabs = {unnamed, a}, .ActiveID = ""}, std::nullopt},
      {"active id of no tab", OpenTabs{.Tabs = {a, b}, .ActiveID = "c"}, std::nullopt},
      {"the active tab", OpenTabs{.Tabs = {unnamed, a, b}, .ActiveID = "b"}, b},
      {"the first of two with that id", OpenTabs{.Tabs = {b, b_again}, .ActiveID = "b"}, b},
  };
  // The case name is printed on failure, since the loop gives every case the same source line.
  for (const Case& c : cases) EXPECT_EQ(c.tabs.GetActiveTab(), c.want) << c.name;
}

}  // namespace
}  // namespace quorl::core::kernel::domain::window
