// A plugin following the change feed of the vault the editor watches: files
// put on disk go through the vault watch and the real index to the host's
// feed and its files-changed event, which starts the plugin when it is not
// running; the plugin's pass reads the feed from the cursor kept in its own
// store.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "core/kernel/container/testing/sdkroad/road_test.h"

namespace quorl::core::kernel::container::testing::sdkroad {
namespace {

using Json = nlohmann::json;
using base::testing::Eventually;
using Handled = std::map<std::pair<std::string, std::string>, int>;

constexpr char kFollower[] = "t.follower";

// (path, event) of every change the passes handled, and how often.
Handled Count(const Json& followed) {
  Handled out;
  for (const auto& c : followed.value("changes", Json::array())) {
    ++out[{c.value("path", ""), c.value("event", "")}];
  }
  return out;
}

class FeedInTheEditor : public ::testing::Test {
 protected:
  FeedInTheEditor() : road_(Notes{{"Sea/Moon.md", "# Moon\n"}}) {
    road_.Install(kFollower, {"vault:read", "vault:write"}, {"onFilesChanged"});
  }

  // Every pass of the running process, started when none runs.
  Json Followed() {
    auto answer = road_.Ask(kFollower, "followed");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.status == 200 ? Json::parse(answer.body) : Json::object();
  }
  // Waits until the process's passes handled every path.
  Json FollowedUntil(const std::set<std::string>& paths) {
    Json followed;
    EXPECT_TRUE(Eventually(
        [&] {
          followed = Followed();
          std::set<std::string> have;
          for (const auto& [key, n] : Count(followed)) have.insert(key.first);
          return std::includes(have.begin(), have.end(), paths.begin(), paths.end());
        },
        std::chrono::seconds(30)))
        << followed.dump();
    return followed;
  }
  // The cursor file wherever the vault's service folder keeps the plugin's
  // store; "" when there is none.
  std::string Cursor() const {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(road_.vault.Path) / ".quorl", ec)) {
      if (entry.path().filename() != "feed.cursor.json") continue;
      if (entry.path().parent_path().filename() != kFollower) continue;
      std::ifstream in(entry.path());
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    return "";
  }

  EditorRoad road_;
};

TEST_F(FeedInTheEditor, TheHostsEventsLeadThePluginThroughEachChangeOnceAcrossARestart) {
  // No cursor yet: the feed resets and the plugin reviews the vault, once,
  // whether this pass or one the first indexing started met the reset.
  auto first = road_.Ask(kFollower, "follow", Json{{"vault", kVaultID}}.dump());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(Followed().value("reviews", 0), 1);

  // Nobody asks for a pass now: the files-changed events run them.
  road_.PutOnDisk("Sea/Tide.md", "# Tide\n\nHigh water at noon.\n");
  road_.PutOnDisk("Sea/Wind.md", "# Wind\n");
  const Json before = FollowedUntil({"Sea/Tide.md", "Sea/Wind.md"});
  EXPECT_GE(before.value("events", 0), 1) << before.dump();
  EXPECT_EQ(before.value("reviews", 0), 1) << before.dump();
  EXPECT_EQ((Count(before)[{"Sea/Tide.md", "file.added"}]), 1) << before.dump();
  for (const auto& [key, n] : Count(before)) EXPECT_EQ(n, 1) << key.first << " " << key.second << " handled again";
  const std::string cursor = Cursor();
  ASSERT_FALSE(cursor.empty()) << "the cursor is not kept in the plugin's store";
  // Compact, "feedId" before "seq", no line end.
  const Json stored = Json::parse(cursor, nullptr, false);
  ASSERT_TRUE(stored.is_object() && stored["feedId"].is_string() && stored["seq"].is_number_integer()) << cursor;
  EXPECT_FALSE(stored["feedId"].get<std::string>().empty()) << cursor;
  EXPECT_EQ(cursor, stored.dump());

  // Stopped, the plugin is started again by the next change, and the new
  // process goes on from the cursor its predecessor stored: no review, and
  // nothing handled before is handled again.
  const std::string token = road_.Start(kFollower).Token;
  road_.Stop(kFollower);
  road_.PutOnDisk("Sea/Reef.md", "# Reef\n");
  ASSERT_TRUE(Eventually([&] { return road_.host.State(kFollower) != domain::plugin::ProcessState::kDormant; },
                         std::chrono::seconds(30)))
      << "the change did not start the plugin";
  const Json after = FollowedUntil({"Sea/Reef.md"});
  EXPECT_NE(road_.Start(kFollower).Token, token);
  EXPECT_GE(after.value("events", 0), 1) << after.dump();
  EXPECT_EQ(after.value("reviews", 0), 0) << "the stored cursor was not taken up: " << after.dump();
  EXPECT_EQ(Count(after), (Handled{{{"Sea/Reef.md", "file.added"}, 1}})) << after.dump();
  EXPECT_NE(Cursor(), cursor);
  EXPECT_TRUE(road_.host.Reports().empty()) << ::testing::PrintToString(road_.host.Reports());
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::sdkroad
