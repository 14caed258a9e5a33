// The fake host's own rules that plugin tests lean on, seen through the
// SDK's clients: the queue's order and the feed's pages.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::plugin::sdk::testing::fakehost {
namespace {

namespace v1 = ::quorl::v1;

// Requests are numbered from 0 in order of arrival: the first holder is 0, the background request
// 1 and the user's request 2.
TEST(WorkQueueTest, UserStartedWorkIsServedBeforeBackgroundWork) {
  FakeHost host;
  const host::QueueClient queue = host::NewQueueClientOver(host.NewInMemoryClient(), host.BaseUrl(), "token-1");
  const base::Context ctx = base::Context::Background();
  auto first = queue.EnqueueWork(ctx, {});
  ASSERT_TRUE(first) << first.error().Message();
  auto background = std::async(std::launch::async, [&] { return queue.EnqueueWork(ctx, {.IsUserStarted = false}); });
  // Fixes that order. Without the wait the two threads could arrive either way round, and the
  // holder checked below might not be number 2.
  ASSERT_TRUE(host.Queue().WaitForRequests(ctx, 2));
  auto user = std::async(std::launch::async, [&] { return queue.EnqueueWork(ctx, {.IsUserStarted = true}); });
  ASSERT_TRUE(host.Queue().WaitForRequests(ctx, 3));
  EXPECT_TRUE((*first)->WatchWaiting().Wait(ctx));

  // Frees the turn while both others wait; request 2 gets it although request 1 came earlier.
  ASSERT_TRUE((*first)->Release());
  auto served = user.get();
  ASSERT_TRUE(served) << served.error().Message();
  EXPECT_EQ(host.Queue().Holder(), std::optional<size_t>(2));
  // Granted while the background request still waits: contended at once.
  EXPECT_TRUE((*served)->WatchWaiting().Fired());
  ASSERT_TRUE((*served)->Release());
  auto last = background.get();
  ASSERT_TRUE(last);
  // Nobody is left waiting behind this last grant, so it is not told to give way.
  EXPECT_FALSE((*last)->WatchWaiting().Fired());
  ASSERT_TRUE((*last)->Release());
}

TEST(FeedControlTest, PagesTrimsAndRenews) {
  Feed feed;
  // Gives sequences 1 to 5, where the odd ones are "file.added" and the even ones "file.changed".
  for (int i = 0; i < 5; ++i) feed.Record("V1", "n" + std::to_string(i) + ".md", i % 2 ? "file.changed" : "file.added");
  v1::ListFileChangesRequest req;
  // With no sequence set the cursor stands at 0, before the first change.
  req.mutable_since()->set_feed_id(std::string(Feed::kFirstID));
  req.add_events("file.added");
  req.set_limit(2);
  auto page = feed.Page("V1", req);
  ASSERT_EQ(page.changes_size(), 2);
  // The filter skips 2, so a page of two holds 1 and 3, and 5 is still to come.
  EXPECT_EQ(page.changes(1).seq(), 3);
  EXPECT_TRUE(page.has_more());
  EXPECT_EQ(page.next().seq(), 3);
  *req.mutable_since() = page.next();
  page = feed.Page("V1", req);
  ASSERT_EQ(page.changes_size(), 1);
  EXPECT_FALSE(page.has_more());
  EXPECT_EQ(page.next().seq(), 5);  // the head

  feed.Trim("V1", 3);
  // Change 3 is forgotten, so a cursor at 2 would miss it and is reset. One at 3 has already seen
  // it and goes on.
  req.mutable_since()->set_seq(2);
  EXPECT_TRUE(feed.Page("V1", req).is_reset());
  req.mutable_since()->set_seq(3);
  EXPECT_FALSE(feed.Page("V1", req).is_reset());
  feed.Renew("V1");
  const v1::FileChangeCursor head = feed.Head("V1");
  EXPECT_NE(head.feed_id(), Feed::kFirstID);
  EXPECT_EQ(head.feed_id().size(), 32u);
  // The request still carries the identity from before the renewal, which alone makes its cursor
  // invalid.
  EXPECT_TRUE(feed.Page("V1", req).is_reset());
  // Another vault keeps its own feed.
  EXPECT_EQ(feed.Head("V2").seq(), 0);
}

}  // namespace
}  // namespace quorl::plugin::sdk::testing::fakehost
