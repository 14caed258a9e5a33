/*
 * Runs a table of targets through GetPluginCatalog and compares both outcomes, the returned
 * optional and the errors the callback collected.
 */
#include "core/kernel/container/host/catalog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorl::core::kernel::container::host {
namespace {

TEST(PluginCatalogTest, OnlyATargetGivesACatalog) {
  const struct {
    const char* target;
    bool made;
    std::string reported;
  } cases[] = {
      {"", false, ""},
      {"  ", false, "the catalog config names no target"},
      {"desktop.flashcards", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<std::string> reports;
    auto catalog = GetPluginCatalog({.Target = c.target},
                                    [&](const base::Error& err) { reports.push_back(err.Message()); });
    EXPECT_EQ(catalog.has_value(), c.made);
    // An empty reported string stands for no call at all. The whole list is compared, so for the
    // two blanks exactly one message must arrive, not two.
    EXPECT_EQ(reports, c.reported.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reported});
  }
}

}  // namespace
}  // namespace quorl::core::kernel::container::host
