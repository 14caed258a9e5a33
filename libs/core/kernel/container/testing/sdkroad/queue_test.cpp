// Two plugins sharing the editor window's work queue: the holder of the turn
// hears that the other waits, and the other gets its turn once it is given
// back.
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kernel/container/testing/sdkroad/road_test.h"

namespace quorl::core::kernel::container::testing::sdkroad {
namespace {

using Json = nlohmann::json;

TEST(QueueInTheEditor, TheHolderHearsTheWaiterWhoGetsTheTurnAfterRelease) {
  EditorRoad road(Notes{{"a.md", "# A\n"}});
  road.Install("t.first", {"vault:read"});
  road.Install("t.second", {"vault:read"});
  // Both run before the queue is asked, so neither start races the turn.
  road.Start("t.first");
  road.Start("t.second");

  auto held = road.Ask("t.first", "holdTurn");
  ASSERT_EQ(held.status, 200) << held.body;

  he::testing::Answer taken;
  std::thread second([&] { taken = road.Ask("t.second", "takeTurn"); });
  // Answers once the host told the holder that other work waits.
  auto waited = road.Ask("t.first", "waitedTurn");
  EXPECT_EQ(waited.status, 200) << waited.body;
  auto released = road.Ask("t.first", "releaseTurn");
  EXPECT_EQ(released.status, 200) << released.body;
  second.join();

  ASSERT_EQ(taken.status, 200) << taken.body;
  EXPECT_GE(Json::parse(taken.body).value("waits", 0), 1) << taken.body;
  // Given back once: a second release finds no turn.
  EXPECT_EQ(road.Ask("t.first", "releaseTurn").status, 412);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::sdkroad
