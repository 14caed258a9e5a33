// A plugin following the change feed of the vault the editor watches: files
// put on disk reach its handler through the vault watch, the real index and
// the host's feed, its cursor kept in its own store across a restart.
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

constexpr char kFollower[] = "t.follower";

class FeedInTheEditor : public ::testing::Test {
 protected:
  FeedInTheEditor() : road_(Notes{{"Sea/Moon.md", "# Moon\n"}}) {
    road_.Install(kFollower, {"vault:read", "vault:write"});
  }

  // One follow pass; every change it handled is counted by path and event.
  Json Follow() {
    auto answer = road_.Ask(kFollower, "follow", Json{{"vault", kVaultID}}.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    Json out = answer.status == 200 ? Json::parse(answer.body) : Json::object();
    for (const auto& c : out.value("changes", Json::array())) {
      ++seen_[{c["path"].get<std::string>(), c["event"].get<std::string>()}];
    }
    reviews_ += out.value("reviews", 0);
    return out;
  }
  // Follows until every path was handled.
  bool FollowUntilSeen(const std::set<std::string>& paths) {
    return Eventually(
        [&] {
          Follow();
          std::set<std::string> have;
          for (const auto& [key, n] : seen_) have.insert(key.first);
          for (const auto& p : paths) {
            if (!have.contains(p)) return false;
          }
          return true;
        },
        std::chrono::seconds(30));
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
  std::map<std::pair<std::string, std::string>, int> seen_;
  int reviews_ = 0;
};

TEST_F(FeedInTheEditor, FilesPutOnDiskReachThePluginOnceAcrossARestart) {
  // No cursor yet: the feed resets and the plugin reviews the vault once.
  Follow();
  EXPECT_EQ(reviews_, 1);

  road_.PutOnDisk("Sea/Tide.md", "# Tide\n\nHigh water at noon.\n");
  road_.PutOnDisk("Sea/Wind.md", "# Wind\n");
  ASSERT_TRUE(FollowUntilSeen({"Sea/Tide.md", "Sea/Wind.md"})) << ::testing::PrintToString(seen_);
  const std::string cursor = Cursor();
  ASSERT_FALSE(cursor.empty()) << "the cursor is not kept in the plugin's store";
  // Compact, "feedId" before "seq", no line end.
  const Json stored = Json::parse(cursor, nullptr, false);
  ASSERT_TRUE(stored.is_object() && stored["feedId"].is_string() && stored["seq"].is_number_integer()) << cursor;
  EXPECT_FALSE(stored["feedId"].get<std::string>().empty()) << cursor;
  EXPECT_EQ(cursor, stored.dump());

  // A new process reads the cursor its predecessor stored and goes on from it.
  const auto before = road_.Start(kFollower);
  road_.Stop(kFollower);
  road_.PutOnDisk("Sea/Reef.md", "# Reef\n");
  ASSERT_TRUE(FollowUntilSeen({"Sea/Reef.md"})) << ::testing::PrintToString(seen_);
  EXPECT_NE(road_.Start(kFollower).Token, before.Token);

  EXPECT_EQ(reviews_, 1) << "a stored cursor was not taken up again";
  EXPECT_EQ((seen_[{"Sea/Tide.md", "file.added"}]), 1);
  EXPECT_EQ((seen_[{"Sea/Reef.md", "file.added"}]), 1);
  for (const auto& [key, n] : seen_) EXPECT_EQ(n, 1) << key.first << " " << key.second << " handled again";
  EXPECT_NE(Cursor(), cursor);
  EXPECT_TRUE(road_.host.Reports().empty()) << ::testing::PrintToString(road_.host.Reports());
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::sdkroad
