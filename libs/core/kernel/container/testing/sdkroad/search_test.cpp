// A plugin's kept query-language search of the editor's real index through
// the SDK's search client: started, waited for, paged to the end with its
// tokens, removed.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "core/kernel/container/testing/sdkroad/road_test.h"

namespace quorl::core::kernel::container::testing::sdkroad {
namespace {

using Json = nlohmann::json;
using base::testing::Eventually;

constexpr char kSearcher[] = "t.searcher";

TEST(KeptSearchInTheEditor, AQueryIsWaitedForAndPagedToItsEnd) {
  Notes notes;
  std::vector<std::string> tidal;
  for (int i = 0; i < 5; ++i) {
    const std::string path = "Sea/tide-" + std::to_string(i) + ".md";
    notes.push_back({path, "# Note " + std::to_string(i) + "\n\nThe tide turns at noon.\n"});
    tidal.push_back(path);
  }
  notes.push_back({"Land/hill.md", "# Hill\n\nGrass and stone.\n"});
  EditorRoad road(notes);
  road.Install(kSearcher, {"vault:read", "index:read"});

  // Pages of two, read to the end with their tokens: every hit once, all
  // five notes among them.
  Json found;
  ASSERT_TRUE(Eventually(
      [&] {
        auto answer = road.Ask(kSearcher, "query", Json{{"query", "words(\"tide\")"}, {"pageSize", 2}}.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status != 200) return true;
        found = Json::parse(answer.body);
        auto paths = found["paths"].get<std::vector<std::string>>();
        return std::set<std::string>(paths.begin(), paths.end()).size() == tidal.size();
      },
      std::chrono::seconds(30)))
      << found.dump();
  const auto paths = found["paths"].get<std::vector<std::string>>();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(std::vector<std::string>(distinct.begin(), distinct.end()), tidal);
  EXPECT_EQ(found["total"].get<size_t>(), paths.size()) << found.dump();
  EXPECT_EQ(found["pages"].get<size_t>(), (paths.size() + 1) / 2) << found.dump();
  EXPECT_GE(found["pages"].get<int>(), 3) << found.dump();
  EXPECT_TRUE(found["problems"].empty()) << found.dump();

  // A query the language refuses comes back as its problems, not as hits.
  auto broken = road.Ask(kSearcher, "query", Json{{"query", "words(\"tide\""}, {"pageSize", 2}}.dump());
  ASSERT_EQ(broken.status, 200) << broken.body;
  const Json refused = Json::parse(broken.body);
  EXPECT_FALSE(refused["problems"].empty()) << broken.body;
  EXPECT_TRUE(refused["paths"].empty()) << broken.body;
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::sdkroad
