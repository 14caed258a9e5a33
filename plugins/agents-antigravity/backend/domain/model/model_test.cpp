/*
 * Checks the parsing of listings from literal text, the stored JSON form, and the way from a
 * listing to its families.
 */
#include "agents-antigravity/backend/domain/model/model.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_antigravity::backend::model {
namespace {

TEST(ParseTest, Lines) {
  struct Case {
    std::string name, output;
    std::vector<Model> want;
  };
  // The rows come in pairs around each rule: two spaces separate but one does not, and an id with
  // a space is refused before two spaces but accepted before a tab.
  const std::vector<Case> cases = {
      {"tab", "m-low\tFlash (Low)\nm-high\tFlash (High)\n", {{"m-low", "Flash (Low)"}, {"m-high", "Flash (High)"}}},
      {"two spaces", "gem-pro   Gemini Pro\r\n", {{"gem-pro", "Gemini Pro"}}},
      {"one space is no model", "gem-pro Gemini Pro\n", {}},
      {"id with a space before two spaces", "a b  Title\n", {}},
      {"tab splits an id with spaces", "a b\tTitle\n", {{"a b", "Title"}}},
      {"redrawn line", "Loading...\rm1\tOne\n", {{"m1", "One"}}},
      {"header, blank and empty title", "Available models:\n\n  \nsolo\t \n", {{"solo", "solo"}}},
      {"empty id", "\tOrphan\n", {}},
      {"no final newline", "x\tX", {{"x", "X"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.output), c.want) << c.name;
}

TEST(ParseTest, OverlongLineEndsTheListingKeepingWhatCameBefore) {
  // One byte over the limit, the shortest line that ends the reading. Model b is well formed but
  // comes after it, so it is not returned.
  const std::string output = "a\tA\n" + std::string(kLineLimit + 1, 'x') + "\nb\tB\n";
  EXPECT_EQ(Parse(output), (std::vector<Model>{{"a", "A"}}));
}

TEST(ModelTest, JsonKeys) {
  const nlohmann::json json = Model{"m", "M"};
  EXPECT_EQ(json.dump(), R"({"name":"m","title":"M"})");
  EXPECT_EQ(json.get<Model>(), (Model{"m", "M"}));
}

// Both ids are "m" plus their level, so the family is named "m". There is no medium level, so the
// default is the first one after sorting, "low".
TEST(FoldTest, ListingToFamilies) {
  const auto families = Fold(Parse("m-low\tFlash (Low)\nm-high\tFlash (High)\n"));
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].Name, "m");
  EXPECT_EQ(families[0].Default, "low");
}

}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend::model
