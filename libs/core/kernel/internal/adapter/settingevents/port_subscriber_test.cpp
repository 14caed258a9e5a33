/*
 * Checks the feed through the port's interface: one test subscribes twice, refreshes by hand, then
 * leaves and reads what a closed queue gives.
 */
#include "core/kernel/internal/adapter/settingevents/port_subscriber.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/kernel/internal/adapter/settingevents/testing/source.h"

namespace quorl::core::kernel::internal::adapter::settingevents {
namespace {

using domain::settings::JoinPath;

const base::Context kCtx = base::Context::Background();

TEST(PortSubscriberTest, EachCallIsASubscriberOfItsOwn) {
  std::mutex mu;
  Values values{{JoinPath({"x.y", "k"}), "1"}};
  auto read = [&]() -> base::Result<Values> {
    std::lock_guard lock(mu);
    return values;
  };
  Events events;
  // No hub: only the program's own refreshes reach the subscribers.
  testing::ScriptedSource source;
  source.path = []() -> base::Result<std::string> { return std::string("/nowhere/quorl.json"); };
  source.read = read;
  source.initial = [] { return Values{}; };
  source.report = [](const base::Error&) {};
  Feed feed(FeedOptions{.events = &events, .source = &source});
  const port::settings::ChangeSubscriber& subscriber = feed;
  auto first = subscriber.SubscribeChanges();
  auto second = subscriber.SubscribeChanges();
  EXPECT_EQ(events.Subscribers(), 2u);

  {
    // The inner scope must end before Refresh: that call runs read on this same thread, and read
    // locks mu itself.
    std::lock_guard lock(mu);
    values[JoinPath({"x.y", "k"})] = "2";
  }
  feed.Refresh();
  // Both baselines come from the one read at the first subscription, so changing "1" to "2" puts
  // the same single list in each queue.
  for (auto* sub : {&first, &second}) {
    auto changed = sub->changes->Next(kCtx);
    ASSERT_TRUE(changed && *changed);
    EXPECT_EQ(**changed, (std::vector<Setting>{{{"x.y", "k"}, "2"}}));
  }

  first.unsubscribe();
  EXPECT_EQ(events.Subscribers(), 1u);
  // A closed queue answers with a success that holds no list, hence the two checks: first the
  // result, then the optional inside it.
  auto gone = first.changes->Next(kCtx);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  second.unsubscribe();

  // A feed without events hands out a closed queue.
  Feed closed(FeedOptions{});
  auto none = closed.SubscribeChanges();
  auto nothing = none.changes->Next(kCtx);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  none.unsubscribe();
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::settingevents
