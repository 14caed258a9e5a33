/*
 * Checks the selector reader against a table of texts, then against JSON nested too deeply to be
 * read, where even a valid page is lost.
 */
#include "tools-saved-search/backend/textplace/textplace.h"

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"

namespace quorl::plugins::tools_saved_search::backend::textplace {
namespace {

TEST(TextPlaceTest, ReadsTheSelector) {
  struct Case {
    std::string text;
    int64_t page;
    std::string cfi;
    std::vector<double> times;
  };
  const std::vector<Case> cases = {
      {"", 0, "", {}},
      {"not json", 0, "", {}},
      {"[1,2]", 0, "", {}},
      {R"({"page":3})", 3, "", {}},
      {R"({"t":[12.5]})", 0, "", {12.5}},
      {R"({"t":[1,2.5]})", 0, "", {1, 2.5}},
      {R"({"cfi":"/6/4!/2","page":0})", 0, "/6/4!/2", {}},
      {R"({"page":"three"})", 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Selector s = GetSelector(c.text);
    EXPECT_EQ(s.Page, c.page);
    EXPECT_EQ(s.CFI, c.cfi);
    EXPECT_EQ(s.Times, c.times);
    // Emptiness is worked out from the three expected fields, so page 0 beside a cfi still counts
    // as a place.
    EXPECT_EQ(s.IsEmpty(), c.page == 0 && c.cfi.empty() && c.times.empty());
  }
}

TEST(TextPlaceTest, ASelectorNestedTooDeeplyIsNoPlace) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    EXPECT_TRUE(GetSelector(R"({"page":3,"x":)" + c.Text() + "}").IsEmpty()) << c.name;
  }
  // The counterpart: here page 3 comes through beside the same unknown key x, so it is the depth
  // that empties the cases above.
  EXPECT_EQ(GetSelector(R"({"page":3,"x":)" + base::testing::NestedJson(false, 255) + "}").Page, 3);
}

}  // namespace
}  // namespace quorl::plugins::tools_saved_search::backend::textplace
