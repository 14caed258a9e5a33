/*
 * Checks the pure tag functions against small tables and hand-made maps, with no host or store
 * behind them. The cases build on one another: cleaning decides what a key is made from, keys
 * decide which tags are one tag, and the counts and the tree rest on both. Notes are visited in
 * path order, which settles the spelling expected where notes differ in case.
 */
#include "tools-taxonomy/backend/domain/tags/tags.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace {

namespace tags = quorl::plugins::tools_taxonomy::backend::domain::tags;
using nlohmann::json;

// Only one leading # is dropped, so ##x keeps its second. Levels are trimmed and empty ones
// vanish: "a//b/" becomes a/b and "# / /" nothing.
TEST(Tags, CleanTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" # Projects / Web ", "Projects/Web"},
      {"##x", "#x"},
      {"# / /", ""},
      {"a//b/", "a/b"},
      {"   ", ""},
      {"e\u0301t\u00e9", "\u00e9t\u00e9"},
      {"\u3000tag\u3000", "tag"},
  };
  for (const auto& c : cases) EXPECT_EQ(tags::Clean(c.in), c.want) << c.in;
}

TEST(Tags, KeysFoldFullyAndNormalise) {
  EXPECT_EQ(tags::GetKey("Straße"), "strasse");
  EXPECT_EQ(tags::GetKey("e\u0301"), tags::GetKey("\u00e9"));
  EXPECT_EQ(tags::GetKey(" #Projects/WEB "), "projects/web");
}

// Every common and full row of the Unicode case-folding table.
TEST(Tags, KeysFollowEveryFullFoldingRow) {
  std::ifstream file("/usr/share/unicode/CaseFolding.txt");
  if (!file) GTEST_SKIP() << "no CaseFolding.txt on this machine";
  std::string line;
  int rows = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string code, status, mapping;
    std::getline(in, code, ';');
    std::getline(in, status, ';');
    std::getline(in, mapping, ';');
    status = std::string(quorl::base::TrimSpace(status));
    // Skips the S rows, whose one-character folds would contradict the F rows for the same
    // character.
    if (status != "C" && status != "F") continue;
    std::string from;
    quorl::base::AppendRune(from, static_cast<char32_t>(std::stoul(code, nullptr, 16)));
    std::string want;
    std::istringstream m(mapping);
    // A full mapping may hold several code points: 0073 0073 becomes ss.
    for (std::string hex; m >> hex;) quorl::base::AppendRune(want, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    // A key is the fold of the text's NFC form; rows whose sides are already
    // in that form fold exactly as the table says.
    if (quorl::base::ToNFC(from) == from && quorl::base::ToNFC(want) == want) {
      EXPECT_EQ(tags::GetKey("x" + from), "x" + want) << code;
    }
    ++rows;
  }
  EXPECT_GT(rows, 1400);
}

// Repeats are dropped by key and the first spelling stays; a text is one tag even with a comma in
// it. Numbers are written without an exponent or a needless fraction, so 2024.0 reads 2024.
TEST(Tags, ParseTable) {
  struct Case {
    json value;
    std::vector<std::string> want;
  } cases[] = {
      {json::array({"Projects", "projects", "#Web"}), {"Projects", "Web"}},
      {"a, b", {"a, b"}},
      {true, {}},
      {nullptr, {}},
      {json::array({json::array({"x"}), json::object({{"a", 1}}), false, "ok"}), {"ok"}},
      {json::array({2024, 1.5, 1e21, -3}), {"2024", "1.5", "1000000000000000000000", "-3"}},
      {json::parse("[2024.0, 0.000001, 1.25e-7]"), {"2024", "0.000001", "0.000000125"}},
      {"# / /", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tags::Parse(c.value), c.want) << c.value.dump();
}

// A tag is under itself, and an empty tag holds everything. The match ends at a level, so
// ProjectsX is not under Projects.
TEST(Tags, IsUnderTable) {
  struct Case {
    std::string tag, under;
    bool want;
  } cases[] = {
      {"Projects/Web", "projects", true}, {"projects/web", "PROJECTS/Web", true}, {"ProjectsX", "Projects", false},
      {"Projects", "Projects/Web", false}, {"x", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tags::IsUnder(c.tag, c.under), c.want) << c.tag << " under " << c.under;
}

// A toggle matches by key: #projects removes Projects and the others keep their order. The blank
// toggle does nothing, and the caller's list is left unchanged.
TEST(Tags, ApplyRemovesWhereItStandsAndAppendsNew) {
  std::vector<std::string> before = {"a", "Projects", "b"};
  EXPECT_EQ(tags::Apply(before, {"#projects", "New", "  "}), (std::vector<std::string>{"a", "b", "New"}));
  EXPECT_EQ(before, (std::vector<std::string>{"a", "Projects", "b"}));
}

// a.md comes first in the map, so its Web and y are the spellings kept. Equal counts are ordered
// by name, and Projects/Web adds nothing to Web.
TEST(Tags, CountsKeepFirstSpellingInPathOrderAndSort) {
  tags::TagMap map = {{"b.md", {"web", "z"}}, {"a.md", {"Web", "y"}}, {"c.md", {"Y", "Projects/Web"}}};
  std::vector<tags::TagCount> want = {{"Web", 2}, {"y", 2}, {"Projects/Web", 1}, {"z", 1}};
  EXPECT_EQ(tags::GetCounts(map), want);
}

TEST(Tags, TreeNestsAndCountsDistinctNotes) {
  tags::TagMap map = {{"a.md", {"Projects"}}, {"b.md", {"projects/Web"}}};
  auto tree = tags::GetTree(map, "");
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].Tag, "Projects");
  EXPECT_EQ(tree[0].Count, 2);
  ASSERT_EQ(tree[0].Children.size(), 1u);
  EXPECT_EQ(tree[0].Children[0].Name, "Web");
  EXPECT_EQ(tree[0].Children[0].Tag, "Projects/Web");
  EXPECT_EQ(tree[0].Children[0].Count, 1);

  // The tag asked for is itself the root of the answer.
  auto under = tags::GetTree(map, "PROJECTS/web");
  ASSERT_EQ(under.size(), 1u);
  EXPECT_EQ(under[0].Tag, "Projects/Web");
  EXPECT_EQ(under[0].Name, "Web");
  // Text that only cleans to nothing gives no tree, whereas a blank one, as in the last check,
  // gives the whole tree.
  EXPECT_TRUE(tags::GetTree(map, "#").empty());
  EXPECT_TRUE(tags::GetTree(map, "Nothing").empty());
  EXPECT_EQ(tags::GetTree(map, "  ").size(), 1u);
}

// A note with two tags under one branch counts once there.
TEST(Tags, TreeCountsANoteOnceUnderABranchOfTwoOfItsTags) {
  tags::TagMap map = {{"a.md", {"Projects/Web", "projects/Print"}}, {"b.md", {"Projects/Web"}}};
  auto tree = tags::GetTree(map, "");
  ASSERT_EQ(tree.size(), 1u);
  // a.md has two tags under Projects but adds one, so the count is 2 and not 3.
  EXPECT_EQ(tree[0].Count, 2);
  ASSERT_EQ(tree[0].Children.size(), 2u);
  EXPECT_EQ(tree[0].Children[0].Name, "Web");
  EXPECT_EQ(tree[0].Children[0].Count, 2);
  EXPECT_EQ(tree[0].Children[1].Count, 1);
}

// c leads with two notes; the rest have one each and follow by folded name: a, a2, b.
TEST(Tags, SiblingsByCountThenFoldedNameThenBytes) {
  tags::TagMap map = {{"1.md", {"b", "A"}}, {"2.md", {"c"}}, {"3.md", {"c"}}, {"4.md", {"a2"}}};
  auto tree = tags::GetTree(map, "");
  std::vector<std::string> names;
  for (const auto& n : tree) names.push_back(n.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "A", "a2", "b"}));
}

}  // namespace
