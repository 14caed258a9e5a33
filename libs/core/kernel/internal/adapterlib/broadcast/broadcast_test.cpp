/*
 * Drives the broadcaster through publish, read, cancel and destruction, and checks which messages
 * each subscriber ends up with. Most of the queue rules are covered by one table whose cases are
 * scripts of publishes and reads on a single thread, followed by the numbers that must still wait.
 * The later tests cover what such a script can't show: several subscribers, the end of a stream,
 * and a reader woken from another thread. On a single thread a read needs a message already
 * waiting or a closed stream, since Next would otherwise block.
 */
#include "core/kernel/internal/adapterlib/broadcast/broadcast.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/context.h"

namespace quorl::core::kernel::internal::adapterlib::broadcast {
namespace {

// Pub, Read and Reload fill this by position, so the order of the fields matters. {7} sets n alone
// and leaves the rest at their defaults.
struct Msg {
  int n = 0;
  std::string topic;
  bool required = false;
  bool reload = false;  // set only by the fallback
};

// A step of a case: publish msg, or read one message and expect n (and
// whether it is the fallback's substitute).
struct Step {
  bool publish = true;
  Msg msg;
};
// The reload flag is left false, so a message read with reload set can only have come through
// Reload.
Step Pub(int n, std::string topic = "", bool required = false) { return {true, {n, std::move(topic), required}}; }
Step Read(int n, bool reload = false) { return {false, {n, "", false, reload}}; }

// No fallback and no coalescing: a full queue simply drops the newcomer.
Options<Msg> Plain(int capacity) { return {.capacity = capacity}; }

// Keeps n, so a case can tell which message the substitute stood in for: Read(4, true) means
// message 4 arrived as a reload.
Msg Reload(const Msg& m) { return {m.n, "", false, true}; }

struct Case {
  std::string name;
  Options<Msg> options;
  std::vector<Step> steps;
  // Read after the steps, in order; nothing else may wait.
  std::vector<int> rest;
};

TEST(BroadcasterTest, EdgeCases) {
  auto topic = [](const Msg& m) { return m.topic; };
  auto required = [](const Msg& m) { return m.required; };
  // Two traces. Capacity 1 with a fallback: 1 waits, 2 is dropped, and 3 becomes a substitute that
  // finds no room either, so the subscriber still lags; after 1 is read, 4 arrives as a reload and
  // 5 as itself. Edits 1(a, required), 2(a), 3(b), 4(a, required): the scan for 4 passes over 1
  // and replaces 2 where it stands, giving 1, 4, 3. Only the waiting entry's required flag
  // protects it; the newcomer's plays no part.
  const Case cases[] = {
      {"capacity 0 counts as 1", Plain(0), {Pub(1), Pub(2)}, {1}},
      {"capacity -3 counts as 1", Plain(-3), {Pub(1), Pub(2), Read(1), Pub(3)}, {3}},
      {"without coalescing the first messages wait and later ones are dropped",
       Plain(3),
       {Pub(1), Pub(2), Pub(3), Pub(4), Pub(5)},
       {1, 2, 3}},
      {"a lagging subscriber gets the fallback of the next message, then real ones",
       {.fallback = Reload, .capacity = 2},
       {Pub(1), Pub(2), Pub(3), Read(1), Pub(4), Read(2), Read(4, true), Pub(5)},
       {5}},
      {"a fallback that finds no room keeps the subscriber lagging",
       {.fallback = Reload, .capacity = 1},
       {Pub(1), Pub(2), Pub(3), Read(1), Pub(4), Read(4, true), Pub(5)},
       {5}},
      {"without a fallback lagging changes nothing",
       Plain(1),
       {Pub(1), Pub(2), Read(1), Pub(3)},
       {3}},
      {"latest only: a slow reader gets the newest and skips those between",
       {.is_latest = true, .capacity = 1},
       {Pub(1), Pub(2), Pub(3)},
       {3}},
      {"latest only: a message taken before the next one is not lost",
       {.is_latest = true, .capacity = 1},
       {Pub(1), Read(1), Pub(2), Pub(3)},
       {3}},
      {"edits: a done edit is never replaced; a later edit waits behind it",
       {.is_latest = true, .get_topic = topic, .is_required = required, .capacity = 8},
       {Pub(1, "a", true), Pub(2, "a")},
       {1, 2}},
      {"edits: a later edit of the same change replaces a waiting one in its place",
       {.is_latest = true, .get_topic = topic, .is_required = required, .capacity = 8},
       {Pub(1, "a"), Pub(2, "b"), Pub(3, "a")},
       {3, 2}},
      {"edits: replacing skips the done edit and takes the next of the topic",
       {.is_latest = true, .get_topic = topic, .is_required = required, .capacity = 8},
       {Pub(1, "a", true), Pub(2, "a"), Pub(3, "b"), Pub(4, "a", true)},
       {1, 4, 3}},
      {"edits of different changes never replace each other",
       {.is_latest = true, .get_topic = topic, .is_required = required, .capacity = 8},
       {Pub(1, "a"), Pub(2, "b"), Pub(3, "c")},
       {1, 2, 3}},
      {"ordered: a second snapshot removes the first and goes to the back",
       {.is_latest = true, .is_ordered = true, .get_topic = topic, .capacity = 1024},
       {Pub(1, "snapshot"), Pub(2, "sync:g1"), Pub(3, "snapshot")},
       {2, 3}},
      {"ordered: events coalesce only with their own kind and key",
       {.is_latest = true, .is_ordered = true, .get_topic = topic, .capacity = 1024},
       {Pub(1, "sync:g1"), Pub(2, "sync:g2"), Pub(3, "move:t1"), Pub(4, "highlight:w1"), Pub(5, "sync:g1")},
       {2, 3, 4, 5}},
      {"superseding is taken even when the queue is full",
       {.is_latest = true, .is_ordered = true, .get_topic = topic, .capacity = 2},
       {Pub(1, "a"), Pub(2, "b"), Pub(3, "a"), Pub(4, "c")},
       {2, 3}},
  };
  const base::Context ctx = base::Context::Background();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Broadcaster<Msg> b(c.options);
    // Subscribes before the first step, because earlier messages are not replayed.
    Subscription<Msg> sub = b.Subscribe();
    for (const Step& step : c.steps) {
      if (step.publish) {
        b.Publish(step.msg);
        continue;
      }
      // The background context does not end, so Next on an empty queue would hang the test. This
      // turns a lost message into a failure instead.
      ASSERT_GT(sub.Waiting(), 0u) << "reading " << step.msg.n;
      auto got = sub.Next(ctx);
      ASSERT_TRUE(got.has_value() && got->has_value());
      EXPECT_EQ((*got)->n, step.msg.n);
      EXPECT_EQ((*got)->reload, step.msg.reload) << "message " << step.msg.n;
    }
    std::vector<int> rest;
    while (sub.Waiting() > 0) {
      auto got = sub.Next(ctx);
      ASSERT_TRUE(got.has_value() && got->has_value());
      // Substitutes must be read as explicit steps; what is left over has to be real messages.
      EXPECT_FALSE((*got)->reload);
      rest.push_back((*got)->n);
    }
    EXPECT_EQ(rest, c.rest);
  }
}

// Reports the bound that Queue enforces, not the raw option: 0 and -1 both come out as 1.
TEST(BroadcasterTest, GetCapacity) {
  EXPECT_EQ(Broadcaster<Msg>(Plain(0)).GetCapacity(), 1);
  EXPECT_EQ(Broadcaster<Msg>(Plain(-1)).GetCapacity(), 1);
  EXPECT_EQ(Broadcaster<Msg>(Plain(8)).GetCapacity(), 8);
}

TEST(BroadcasterTest, NothingPublishedBeforeSubscribingIsReplayed) {
  Broadcaster<Msg> b(Plain(8));
  b.Publish({1});
  Subscription<Msg> sub = b.Subscribe();
  EXPECT_EQ(sub.Waiting(), 0u);
  b.Publish({2});
  auto got = sub.Next(base::Context::Background());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->n, 2);
}

// Vault changes: one reader stops reading; the other keeps up and receives
// every real change while the first gets a reload once it made room.
TEST(BroadcasterTest, OneLaggingSubscriberDoesNotAffectAnother) {
  Broadcaster<Msg> b({.fallback = Reload, .capacity = 8});
  Subscription<Msg> slow = b.Subscribe();
  Subscription<Msg> quick = b.Subscribe();
  const base::Context ctx = base::Context::Background();
  std::vector<int> quick_got;
  // The quick reader empties its queue after each publish, so it holds at most one message. The
  // slow one fills up with 1 to 8 and starts lagging at 9.
  for (int n = 1; n <= 9; ++n) {
    b.Publish({n});
    auto got = quick.Next(ctx);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_FALSE((*got)->reload);
    quick_got.push_back((*got)->n);
  }
  EXPECT_EQ(slow.Waiting(), 8u);  // the ninth was dropped for it alone
  // Takes message 1 and so frees one place. Without it 10 would be dropped for the slow reader as
  // well.
  ASSERT_TRUE(slow.Next(ctx).has_value());
  // One publish, two outcomes: the quick reader gets 10 as it is, while the slow one gets
  // Reload(10), queued behind 2 to 8. Lagging is kept per subscriber.
  b.Publish({10});
  auto q = quick.Next(ctx);
  ASSERT_TRUE(q.has_value() && q->has_value());
  EXPECT_FALSE((*q)->reload);
  EXPECT_EQ((*q)->n, 10);
  EXPECT_EQ(quick_got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (int n = 2; n <= 8; ++n) {
    auto got = slow.Next(ctx);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ((*got)->n, n);
  }
  auto last = slow.Next(ctx);
  ASSERT_TRUE(last.has_value() && last->has_value());
  EXPECT_TRUE((*last)->reload);
  EXPECT_EQ((*last)->n, 10);
}

TEST(BroadcasterTest, CancelTwiceAndTheStreamEnds) {
  Broadcaster<Msg> b(Plain(8));
  Subscription<Msg> sub = b.Subscribe();
  Subscription<Msg> other = b.Subscribe();
  b.Publish({1});
  b.Publish({2});
  sub.Cancel();
  // The id is already gone from the subscriber map, so nothing is closed or cleared a second time.
  sub.Cancel();  // does nothing
  EXPECT_EQ(b.Subscribers(), 1u);
  // What still waited is dropped and the stream ends.
  auto got = sub.Next(base::Context::Background());
  // A cancelled stream is a success without a message, unlike an ended context, which is an error.
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  b.Publish({3});
  // Cancel keeps the subscription's pointers, so Waiting can still be called afterwards. The other
  // subscriber has missed nothing and holds 1, 2 and 3.
  EXPECT_EQ(sub.Waiting(), 0u);
  EXPECT_EQ(other.Waiting(), 3u);
}

TEST(BroadcasterTest, LeavingOnDestruction) {
  Broadcaster<Msg> b(Plain(8));
  {
    Subscription<Msg> sub = b.Subscribe();
    // The move leaves the source without a core, so its destructor returns at once and only the
    // new owner leaves the broadcaster.
    Subscription<Msg> moved = std::move(sub);
    EXPECT_EQ(b.Subscribers(), 1u);
  }
  EXPECT_EQ(b.Subscribers(), 0u);
  b.Publish({1});  // nobody to offer it to
}

TEST(BroadcasterTest, AWaitingReaderWakesOnPublishAndOnCancel) {
  Broadcaster<Msg> b(Plain(1));
  Subscription<Msg> sub = b.Subscribe();
  // Either order passes: a message published before Next is already waiting, and one published
  // later wakes the reader.
  std::thread publisher([&b] { b.Publish({7}); });
  auto got = sub.Next(base::Context::Background());
  // Joined before the assertions, since a failing ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  publisher.join();
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->n, 7);

  // The queue is empty again after 7, so only the cancel can end this Next, whether it comes
  // before or during the wait.
  std::thread canceller([&sub] { sub.Cancel(); });
  auto ended = sub.Next(base::Context::Background());
  canceller.join();
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->has_value());
}

TEST(BroadcasterTest, AWaitingReaderStopsWithItsContext) {
  Broadcaster<Msg> b(Plain(1));
  Subscription<Msg> sub = b.Subscribe();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Ends the context only; the subscription stays registered and open.
  std::thread canceller([cancel = cancel] { cancel(); });
  auto got = sub.Next(ctx);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), base::ErrCanceled());
  // The subscription itself stays: a later message still arrives.
  b.Publish({1});
  EXPECT_EQ(sub.Waiting(), 1u);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapterlib::broadcast
