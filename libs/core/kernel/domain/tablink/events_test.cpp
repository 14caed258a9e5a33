/*
 * Builds one event of each kind and checks its topic and whether windows w2 and w3 should receive
 * it.
 */
#include "core/kernel/domain/tablink/events.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::tablink {
namespace {

TEST(TabLinkEventsTest, TopicAndAudienceByKind) {
  Event snapshot{.Snapshot = std::make_shared<const Snapshot>()};
  Event sync{.Sync = std::make_shared<const PathSync>(PathSync{.GroupID = "group-2", .SourceTabID = "t1"})};
  // The topic comes from the tab and the audience from the window, so the two IDs differ here to
  // show which one each function reads.
  Event move{.Move = std::make_shared<const MovedTab>(MovedTab{.WindowID = "w2", .MoveID = "move-1",
                                                               .Tab = SavedTab{.ID = "t7"}})};
  Event highlight{.Highlight = std::make_shared<const Highlight>(Highlight{.WindowID = "w3", .IsOn = true})};
  struct Case {
    // A reference, so the events above must outlive the table.
    const Event& event;
    std::string topic;
    bool for_w2;
    bool for_w3;
  };
  const Case cases[] = {
      {snapshot, "snapshot", true, true},
      {sync, "sync:group-2", true, true},
      {move, "move:t7", true, false},
      {highlight, "highlight:w3", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    EXPECT_EQ(TopicOf(c.event), c.topic);
    EXPECT_EQ(IsFor(c.event, "w2"), c.for_w2);
    EXPECT_EQ(IsFor(c.event, "w3"), c.for_w3);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::domain::tablink
