#include "base/topic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/testing/eventually.h"

namespace quorl::base {
namespace {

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
Step Pub(int n, std::string topic = "", bool required = false) { return {true, {n, std::move(topic), required}}; }
Step Read(int n, bool reload = false) { return {false, {n, "", false, reload}}; }

TopicOptions<Msg> Plain(int capacity) { return {.capacity = capacity}; }

Msg Reload(const Msg& m) { return {m.n, "", false, true}; }

struct Case {
  std::string name;
  TopicOptions<Msg> options;
  std::vector<Step> steps;
  // Read after the steps, in order; nothing else may wait.
  std::vector<int> rest;
};

TEST(TopicTest, EdgeCases) {
  auto topic = [](const Msg& m) { return m.topic; };
  auto required = [](const Msg& m) { return m.required; };
  const Case cases[] = {
      {"capacity 0 counts as 1", Plain(0), {Pub(1), Pub(2)}, {1}},
      {"capacity -3 counts as 1", Plain(-3), {Pub(1), Pub(2), Read(1), Pub(3)}, {3}},
      {"without coalescing the first messages wait and later ones are dropped",
       Plain(3),
       {Pub(1), Pub(2), Pub(3), Pub(4), Pub(5)},
       {1, 2, 3}},
      {"a lagging subscriber gets the fallback of the next message, then real ones",
       {.capacity = 2, .fallback = Reload},
       {Pub(1), Pub(2), Pub(3), Read(1), Pub(4), Read(2), Read(4, true), Pub(5)},
       {5}},
      {"a fallback that finds no room keeps the subscriber lagging",
       {.capacity = 1, .fallback = Reload},
       {Pub(1), Pub(2), Pub(3), Read(1), Pub(4), Read(4, true), Pub(5)},
       {5}},
      {"without a fallback lagging changes nothing",
       Plain(1),
       {Pub(1), Pub(2), Read(1), Pub(3)},
       {3}},
      {"latest only: a slow reader gets the newest and skips those between",
       {.capacity = 1, .is_latest = true},
       {Pub(1), Pub(2), Pub(3)},
       {3}},
      {"latest only: a message taken before the next one is not lost",
       {.capacity = 1, .is_latest = true},
       {Pub(1), Read(1), Pub(2), Pub(3)},
       {3}},
      {"edits: a done edit is never replaced; a later edit waits behind it",
       {.capacity = 8, .is_latest = true, .get_topic = topic, .is_required = required},
       {Pub(1, "a", true), Pub(2, "a")},
       {1, 2}},
      {"edits: a later edit of the same change replaces a waiting one in its place",
       {.capacity = 8, .is_latest = true, .get_topic = topic, .is_required = required},
       {Pub(1, "a"), Pub(2, "b"), Pub(3, "a")},
       {3, 2}},
      {"edits: replacing skips the done edit and takes the next of the topic",
       {.capacity = 8, .is_latest = true, .get_topic = topic, .is_required = required},
       {Pub(1, "a", true), Pub(2, "a"), Pub(3, "b"), Pub(4, "a", true)},
       {1, 4, 3}},
      {"edits of different changes never replace each other",
       {.capacity = 8, .is_latest = true, .get_topic = topic, .is_required = required},
       {Pub(1, "a"), Pub(2, "b"), Pub(3, "c")},
       {1, 2, 3}},
      {"ordered: a second snapshot removes the first and goes to the back",
       {.capacity = 1024, .is_latest = true, .is_ordered = true, .get_topic = topic},
       {Pub(1, "snapshot"), Pub(2, "sync:g1"), Pub(3, "snapshot")},
       {2, 3}},
      {"ordered: events coalesce only with their own kind and key",
       {.capacity = 1024, .is_latest = true, .is_ordered = true, .get_topic = topic},
       {Pub(1, "sync:g1"), Pub(2, "sync:g2"), Pub(3, "move:t1"), Pub(4, "highlight:w1"), Pub(5, "sync:g1")},
       {2, 3, 4, 5}},
      {"superseding is taken even when the queue is full",
       {.capacity = 2, .is_latest = true, .is_ordered = true, .get_topic = topic},
       {Pub(1, "a"), Pub(2, "b"), Pub(3, "a"), Pub(4, "c")},
       {2, 3}},
      {"drop oldest with room for one: only the newest waits",
       {.capacity = 1, .when_full = WhenFull::kDropOldest},
       {Pub(1), Pub(2), Pub(3)},
       {3}},
      {"drop oldest: the newest few wait, in order",
       {.capacity = 2, .when_full = WhenFull::kDropOldest},
       {Pub(1), Pub(2), Pub(3), Read(2), Pub(4), Pub(5)},
       {4, 5}},
      {"merge: a full queue folds the new message into the youngest",
       {.capacity = 2, .when_full = WhenFull::kMerge, .merge = [](Msg& young, Msg m) { young.n += m.n; }},
       {Pub(1), Pub(2), Pub(3), Pub(4), Read(1), Pub(5)},
       {9, 5}},
  };
  const Context ctx = Context::Background();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Topic<Msg> b(c.options);
    Subscription<Msg> sub = b.Subscribe(Context::Background());
    for (const Step& step : c.steps) {
      if (step.publish) {
        b.Publish(step.msg);
        continue;
      }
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
      EXPECT_FALSE((*got)->reload);
      rest.push_back((*got)->n);
    }
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(TopicTest, GetCapacity) {
  EXPECT_EQ(Topic<Msg>(Plain(0)).GetCapacity(), 1);
  EXPECT_EQ(Topic<Msg>(Plain(-1)).GetCapacity(), 1);
  EXPECT_EQ(Topic<Msg>(Plain(8)).GetCapacity(), 8);
}

TEST(TopicTest, NothingPublishedBeforeSubscribingIsReplayed) {
  Topic<Msg> b(Plain(8));
  b.Publish({1});
  Subscription<Msg> sub = b.Subscribe(Context::Background());
  EXPECT_EQ(sub.Waiting(), 0u);
  b.Publish({2});
  auto got = sub.Next(Context::Background());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->n, 2);
}

// Vault changes: one reader stops reading; the other keeps up and receives
// every real change while the first gets a reload once it made room.
TEST(TopicTest, OneLaggingSubscriberDoesNotAffectAnother) {
  Topic<Msg> b({.capacity = 8, .fallback = Reload});
  Subscription<Msg> slow = b.Subscribe(Context::Background());
  Subscription<Msg> quick = b.Subscribe(Context::Background());
  const Context ctx = Context::Background();
  std::vector<int> quick_got;
  for (int n = 1; n <= 9; ++n) {
    b.Publish({n});
    auto got = quick.Next(ctx);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_FALSE((*got)->reload);
    quick_got.push_back((*got)->n);
  }
  EXPECT_EQ(slow.Waiting(), 8u);  // the ninth was dropped for it alone
  ASSERT_TRUE(slow.Next(ctx).has_value());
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

TEST(TopicTest, CancelTwiceAndTheStreamEnds) {
  Topic<Msg> b(Plain(8));
  Subscription<Msg> sub = b.Subscribe(Context::Background());
  Subscription<Msg> other = b.Subscribe(Context::Background());
  b.Publish({1});
  b.Publish({2});
  sub.Cancel();
  sub.Cancel();  // does nothing
  EXPECT_EQ(b.Subscribers(), 1u);
  // What still waited is dropped and the stream ends.
  auto got = sub.Next(Context::Background());
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  b.Publish({3});
  EXPECT_EQ(sub.Waiting(), 0u);
  EXPECT_EQ(other.Waiting(), 3u);
}

TEST(TopicTest, LeavingOnDestruction) {
  Topic<Msg> b(Plain(8));
  {
    Subscription<Msg> sub = b.Subscribe(Context::Background());
    Subscription<Msg> moved = std::move(sub);
    EXPECT_EQ(b.Subscribers(), 1u);
  }
  EXPECT_EQ(b.Subscribers(), 0u);
  b.Publish({1});  // nobody to offer it to
}

TEST(TopicTest, AWaitingReaderWakesOnPublishAndOnCancel) {
  Topic<Msg> b(Plain(1));
  Subscription<Msg> sub = b.Subscribe(Context::Background());
  std::thread publisher([&b] { b.Publish({7}); });
  auto got = sub.Next(Context::Background());
  publisher.join();
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->n, 7);

  std::thread canceller([&sub] { sub.Cancel(); });
  auto ended = sub.Next(Context::Background());
  canceller.join();
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->has_value());
}

TEST(TopicTest, AWaitingReaderStopsWithItsContext) {
  Topic<Msg> b(Plain(1));
  Subscription<Msg> sub = b.Subscribe(Context::Background());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] { cancel(); });
  auto got = sub.Next(ctx);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), ErrCanceled());
  // The subscription itself stays: a later message still arrives.
  b.Publish({1});
  EXPECT_EQ(sub.Waiting(), 1u);
}

TEST(TopicTest, TheFirstMessageWaitsBeforeEveryLaterOne) {
  Topic<Msg> b(Plain(1));
  Subscription<Msg> sub = b.Subscribe(Context::Background(), Msg{1});
  b.Publish({2});  // no room: dropped
  EXPECT_EQ(sub.TryNext()->n, 1);
  EXPECT_FALSE(sub.TryNext().has_value());
}

// A subscription ends with its context, with the topic, and with its
// destructor; what waits when it ends is still read, then the stream says so.
TEST(TopicTest, ASubscriptionEndsWithItsContextAndTheTopic) {
  Topic<Msg> b(Plain(8));
  auto [ctx, cancel] = WithCancel(Context::Background());
  Subscription<Msg> bound = b.Subscribe(ctx);
  Subscription<Msg> other = b.Subscribe(Context::Background());
  int changes = 0;
  bound.SetOnChange([&] { ++changes; });
  b.Publish({1});
  cancel();
  EXPECT_TRUE(bound.IsEnded());
  EXPECT_EQ(b.Subscribers(), 1u);
  b.Publish({2});  // reaches only the other
  EXPECT_EQ(changes, 2);  // the message and the end
  auto got = bound.Next(Context::Background());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->n, 1);
  auto ended = bound.Next(Context::Background());
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->has_value());

  // Subscribing with a context that ended already: an ended stream.
  Subscription<Msg> late = b.Subscribe(ctx);
  EXPECT_TRUE(late.IsEnded());
  EXPECT_EQ(b.Subscribers(), 1u);

  b.Close();
  EXPECT_TRUE(other.IsEnded());
  EXPECT_EQ(other.Waiting(), 2u);
  EXPECT_TRUE(b.Subscribe(Context::Background()).IsEnded());
}

TEST(TopicTest, ASubscriptionOutlivingItsTopicEnds) {
  std::optional<Subscription<Msg>> sub;
  {
    Topic<Msg> b(Plain(1));
    sub.emplace(b.Subscribe(Context::Background()));
  }
  auto got = sub->Next(Context::Background());
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
}

// A subscriber that never reads holds up no publisher: every publication
// returns, and it keeps at most its room.
TEST(TopicTest, ASubscriberThatNeverReadsDoesNotHoldUpPublishers) {
  Topic<Msg> b(Plain(4));
  Subscription<Msg> stuck = b.Subscribe(Context::Background());
  Subscription<Msg> reader = b.Subscribe(Context::Background());
  std::atomic<int> read{0};
  std::thread consumer([&] {
    while (read < 4000) {
      auto got = reader.Next(Context::Background());
      if (!got || !got->has_value()) return;
      ++read;
    }
  });
  std::vector<std::thread> publishers;
  for (int t = 0; t < 4; ++t) {
    publishers.emplace_back([&b] {
      for (int n = 0; n < 1000; ++n) b.Publish({n});
    });
  }
  for (auto& p : publishers) p.join();
  EXPECT_EQ(stuck.Waiting(), 4u);
  // The reader may have dropped some too; end it either way.
  reader.Cancel();
  consumer.join();
}

// Publishing, subscribing, reading, cancelling and contexts ending on many
// threads at once (run under the thread sanitizer).
TEST(TopicTest, ManyThreadsAtOnce) {
  Topic<Msg> b({.capacity = 8, .fallback = Reload});
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; !stop; ++n) b.Publish({n});
    });
  }
  std::atomic<int> rounds{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        auto [ctx, cancel] = WithCancel(Context::Background());
        Subscription<Msg> sub = b.Subscribe(ctx);
        // Shared: a hook a publication took already may run after Cancel.
        auto hooks = std::make_shared<std::atomic<int>>(0);
        sub.SetOnChange([hooks] { ++*hooks; });
        for (int i = 0; i < 20; ++i) {
          if (!sub.Next(ctx)) break;
        }
        cancel();
        while (sub.TryNext()) {
        }
        EXPECT_TRUE(sub.IsEnded());
        sub.Cancel();
        ++rounds;
      }
    });
  }
  EXPECT_TRUE(testing::Eventually([&] { return rounds >= 200; }));
  stop = true;
  b.Close();  // ends a read that no publisher will answer any more
  for (auto& t : threads) t.join();
}

TEST(ListenTest, AListeningHearsEachMessageUntilItGoes) {
  Topic<Msg> topic({.capacity = 4});
  std::vector<int> heard;
  std::optional<Listening> listening = Listen<Msg>(topic.Subscribe(Context::Background()), [&](Msg m) {
    heard.push_back(m.n);
  });
  topic.Publish({1});
  topic.Publish({2});
  // Moved, it is the new holder that listens.
  Listening moved = std::move(*listening);
  EXPECT_FALSE(*listening);
  listening.reset();
  topic.Publish({3});
  EXPECT_TRUE(moved);
  EXPECT_EQ(topic.Subscribers(), 1u);
  // Another listening moved over it ends the first.
  moved = Listen<Msg>(topic.Subscribe(Context::Background()), [&](Msg m) { heard.push_back(-m.n); });
  topic.Publish({4});
  EXPECT_EQ(topic.Subscribers(), 1u);
  moved.Stop();
  moved.Stop();
  EXPECT_FALSE(moved);
  topic.Publish({5});
  EXPECT_EQ(heard, (std::vector<int>{1, 2, 3, -4}));
  EXPECT_EQ(topic.Subscribers(), 0u);
}

TEST(ListenTest, ACallbackThatEndsItsOwnListeningIsNotCalledAgain) {
  Topic<Msg> topic({.capacity = 4});
  int calls = 0;
  Listening listening;
  listening = Listen<Msg>(topic.Subscribe(Context::Background()), [&](Msg) {
    ++calls;
    listening = Listening();  // ends the listening from inside its own call
  });
  topic.Publish({1});
  topic.Publish({2});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(topic.Subscribers(), 0u);
}

// A listening stopped on one thread while its callback runs on another
// returns only once that call has returned, and the callback is not called
// again: what it uses can go as soon as Stop returns.
TEST(ListenTest, StopWaitsForACallUnderWayOnAnotherThread) {
  Topic<Msg> topic({.capacity = 4});
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> left{false};
  std::atomic<int> calls{0};
  Listening listening = Listen<Msg>(topic.Subscribe(Context::Background()), [&](Msg) {
    ++calls;
    inside = true;
    while (!release) std::this_thread::yield();
    left = true;
  });
  std::thread publisher([&] { topic.Publish({1}); });
  ASSERT_TRUE(testing::Eventually([&] { return inside.load(); }));
  std::atomic<bool> stopping{false};
  bool left_when_stopped = false;
  std::thread stopper([&] {
    stopping = true;
    listening.Stop();
    left_when_stopped = left;
  });
  ASSERT_TRUE(testing::Eventually([&] { return stopping.load(); }));
  release = true;
  stopper.join();
  publisher.join();
  EXPECT_TRUE(left_when_stopped);
  topic.Publish({2});
  EXPECT_EQ(calls, 1);
}

// Listenings made and dropped while other threads publish: a callback's
// state is freed as soon as its listening goes, which the sanitizers would
// report if a call still reached it.
TEST(ListenTest, ListeningsComeAndGoWhileOthersPublish) {
  Topic<Msg> topic({.capacity = 64});
  std::atomic<bool> stop{false};
  std::vector<std::thread> publishers;
  for (int t = 0; t < 3; ++t) {
    publishers.emplace_back([&] {
      for (int n = 0; !stop; ++n) topic.Publish({n});
    });
  }
  int64_t heard = 0;
  for (int round = 0; round < 300; ++round) {
    auto state = std::make_unique<std::atomic<int64_t>>(0);
    Listening listening = Listen<Msg>(topic.Subscribe(Context::Background()), [s = state.get()](Msg) { ++*s; });
    while (state->load() == 0) std::this_thread::yield();  // calls under way on the publishers' threads
    listening.Stop();
    heard += state->load();
    state.reset();
  }
  stop = true;
  for (auto& t : publishers) t.join();
  EXPECT_GE(heard, 300);
}

}  // namespace
}  // namespace quorl::base
