/*
 * Checks what a slow subscriber finds waiting in each kind of broadcast. The tests publish more
 * than a stream reads, then drain it through Take and compare both content and order. Tab-link
 * events have no place in Notices, so their test builds a topic directly from TabLinkEventOptions.
 */
#include "core/kernel/adapter/window/notices/notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"

namespace quorl::core::kernel::adapter::window::notices {
namespace {

// Unwraps the two layers that Next returns. A missing value at either layer records a non-fatal
// failure and yields a default T, so the test goes on to its own comparison instead of
// dereferencing nothing.
template <typename T>
T Take(Subscription<T>& sub) {
  auto got = sub.Next(base::Context::Background());
  EXPECT_TRUE(got.has_value() && got->has_value());
  return got.has_value() && got->has_value() ? **got : T{};
}

TEST(NoticesTest, AChangeStreamThatFellBehindGetsAReload) {
  Notices n;
  Subscription<Change> slow = n.SubscribeChanges();
  Subscription<Change> quick = n.SubscribeChanges();
  // Nine changes are one more than kChangeRoom. The quick stream is emptied on each turn and so
  // sees all nine, while the slow one keeps n0 to n7 and has no room for n8.
  for (int i = 0; i < 9; ++i) {
    n.PublishVaultChange(Change{.Paths = {"n" + std::to_string(i) + ".md"}});
    EXPECT_EQ(Take(quick).Paths, std::vector<std::string>{"n" + std::to_string(i) + ".md"});
  }
  EXPECT_EQ(slow.Waiting(), 8u);
  EXPECT_EQ(Take(slow).Paths, std::vector<std::string>{"n0.md"});
  // Reading n0 freed one slot, yet this change does not take it as itself: the slow stream has
  // already lost n8, so a reload is queued instead.
  n.PublishVaultChange(Change{.Paths = {"later.md"}});
  EXPECT_EQ(Take(quick), Change{.Paths = {"later.md"}});
  // Seven reads clear n1 to n7, which leaves the reload that stands for both n8 and later.md.
  for (int i = 1; i < 8; ++i) Take(slow);
  EXPECT_EQ(Take(slow), Change{.ShouldReload = true});
}

TEST(NoticesTest, OnlyTheNewestPlaceAndTabWait) {
  Notices n;
  Subscription<Place> places = n.SubscribePlaces();
  Subscription<std::string> tabs = n.SubscribeTabIDs();
  n.PublishPlace(Place{.Path = "a.md"});
  n.PublishPlace(Place{.Path = "b.md"});
  n.PublishTabID("t1");
  n.PublishTabID("t2");
  EXPECT_EQ(Take(places).Path, "b.md");
  EXPECT_EQ(Take(tabs), "t2");
  EXPECT_EQ(places.Waiting(), 0u);
  EXPECT_EQ(tabs.Waiting(), 0u);
}

TEST(NoticesTest, EditsCoalescePerChangeButKeepTheirEnd) {
  Notices n;
  Subscription<Edit> edits = n.SubscribeEdits();
  n.PublishEdit(Edit{.Change = "c1", .Path = "a.md", .Text = "x"});
  n.PublishEdit(Edit{.Change = "c2", .Path = "b.md", .Text = "y"});
  // Replaces "x" where it waits, ahead of c2, so an edit keeps its place in the queue.
  n.PublishEdit(Edit{.Change = "c1", .Path = "a.md", .Text = "xx"});
  n.PublishEdit(Edit{.Change = "c1", .Path = "a.md", .IsDone = true});
  n.PublishEdit(Edit{.Change = "c1", .Path = "a.md", .Text = "late"});
  // The end of c1 took the place of its waiting edit; the edit after it
  // waits behind, since the end is never replaced.
  EXPECT_TRUE(Take(edits).IsDone);
  EXPECT_EQ(Take(edits).Text, "y");
  EXPECT_EQ(Take(edits).Text, "late");
  EXPECT_EQ(edits.Waiting(), 0u);
}

TEST(NoticesTest, TabLinkEventsCoalesceByKindAndKeyAndMoveToTheBack) {
  namespace tablinks = domain::tablink;
  Broadcaster<tablinks::Event> events(TabLinkEventOptions());
  EXPECT_EQ(events.GetCapacity(), 1024);
  auto snapshot = [](std::string group) {
    return tablinks::Event{.Snapshot = std::make_shared<const tablinks::Snapshot>(
                               tablinks::Snapshot{.Groups = {tablinks::Group{.ID = std::move(group)}}})};
  };
  auto sync = [](std::string group, std::string path) {
    return tablinks::Event{.Sync = std::make_shared<const tablinks::PathSync>(
                               tablinks::PathSync{.GroupID = std::move(group), .Path = std::move(path)})};
  };
  auto highlight = [](std::string window, bool on) {
    return tablinks::Event{.Highlight = std::make_shared<const tablinks::Highlight>(
                               tablinks::Highlight{.WindowID = std::move(window), .IsOn = on})};
  };
  Subscription<tablinks::Event> sub = events.Subscribe(base::Context::Background());
  events.Publish(snapshot("first"));
  events.Publish(sync("group-1", "a.md"));
  events.Publish(sync("group-2", "b.md"));
  events.Publish(highlight("w1", true));
  // Displaces "first" from the front and queues behind w1. The next sync does the same to a.md of
  // group-1, while w2 has another key than w1 and displaces nothing, so five of the seven events
  // remain.
  events.Publish(snapshot("second"));
  events.Publish(sync("group-1", "c.md"));
  events.Publish(highlight("w2", true));
  // What waits now, front first.
  std::vector<std::string> got;
  while (sub.Waiting() > 0) {
    tablinks::Event e = Take(sub);
    if (e.Snapshot) got.push_back("snapshot " + e.Snapshot->Groups.at(0).ID);
    if (e.Sync) got.push_back("sync " + e.Sync->GroupID + " " + e.Sync->Path);
    if (e.Highlight) got.push_back("highlight " + e.Highlight->WindowID);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"sync group-2 b.md", "highlight w1", "snapshot second",
                                           "sync group-1 c.md", "highlight w2"}));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::notices
