#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"

namespace quorl::base {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

TEST(BoundedQueueTest, FirstInFirstOut) {
  BoundedQueue<int> q(3);
  const Context bg = Context::Background();
  ASSERT_TRUE(q.Push(bg, 1));
  ASSERT_TRUE(q.TryPush(2));
  ASSERT_TRUE(q.Push(bg, 3));
  EXPECT_EQ(q.Size(), 3u);
  EXPECT_EQ(*q.Pop(bg), 1);
  EXPECT_EQ(*q.Pop(bg), 2);
  EXPECT_EQ(*q.Pop(bg), 3);
}

TEST(BoundedQueueTest, TryPushOnFullKeepsTheItem) {
  BoundedQueue<std::unique_ptr<int>> q(1);
  ASSERT_TRUE(q.TryPush(std::make_unique<int>(1)));
  auto item = std::make_unique<int>(2);
  auto result = q.TryPush(std::move(item));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ErrQueueFull());
  ASSERT_NE(item, nullptr);  // not moved from on failure
  EXPECT_EQ(*item, 2);
}

TEST(BoundedQueueTest, PushWaitsWhileFullUntilAPop) {
  BoundedQueue<int> q(1);
  const Context bg = Context::Background();
  ASSERT_TRUE(q.Push(bg, 1));
  std::atomic<bool> pushed = false;
  std::thread producer([&] {
    EXPECT_TRUE(q.Push(bg, 2));
    pushed = true;
  });
  // The producer cannot finish while the queue is full.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(pushed);
  EXPECT_EQ(*q.Pop(bg), 1);
  producer.join();
  EXPECT_EQ(*q.Pop(bg), 2);
}

TEST(BoundedQueueTest, PopWaitsUntilAPush) {
  BoundedQueue<int> q(1);
  Result<int> got = Fail(NewError("unset"));
  std::thread consumer([&] { got = q.Pop(Context::Background()); });
  std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(q.Push(Context::Background(), 7));
  consumer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
}

// Waits that end because their context ends, never because of the queue.
TEST(BoundedQueueTest, WaitsEndWithTheContext) {
  struct Case {
    const char* name;
    bool full;            // block in Push rather than Pop
    bool by_deadline;     // else by cancel from another thread
  };
  for (const Case& c : {Case{"push, cancel", true, false}, Case{"push, deadline", true, true},
                        Case{"pop, cancel", false, false}, Case{"pop, deadline", false, true}}) {
    SCOPED_TRACE(c.name);
    BoundedQueue<std::unique_ptr<int>> q(1);
    if (c.full) {
      ASSERT_TRUE(q.TryPush(std::make_unique<int>(0)));
    }
    auto [ctx, cancel] = c.by_deadline ? WithTimeout(Context::Background(), 20ms)
                                       : WithCancel(Context::Background());
    std::thread canceller;
    if (!c.by_deadline) {
      canceller = std::thread([cancel = cancel] {
        std::this_thread::sleep_for(10ms);
        cancel();
      });
    }
    Error err;
    if (c.full) {
      auto item = std::make_unique<int>(1);
      auto r = q.Push(ctx, std::move(item));
      if (!r) err = r.error();
      EXPECT_NE(item, nullptr);
    } else {
      auto r = q.Pop(ctx);
      if (!r) err = r.error();
    }
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(err, c.by_deadline ? ErrDeadlineExceeded() : ErrCanceled());
    EXPECT_EQ(q.Size(), c.full ? 1u : 0u);
  }
}

TEST(BoundedQueueTest, ReadyItemIsTakenEvenWithAnEndedContext) {
  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.TryPush(5));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(*q.Pop(ctx), 5);
  EXPECT_EQ(q.Pop(ctx).error(), ErrCanceled());
}

TEST(BoundedQueueTest, CloseRefusesPushesAndDrainsThenReportsClosed) {
  BoundedQueue<int> q(2);
  const Context bg = Context::Background();
  ASSERT_TRUE(q.Push(bg, 1));
  ASSERT_TRUE(q.Push(bg, 2));
  q.Close();
  q.Close();
  EXPECT_EQ(q.Push(bg, 3).error(), ErrQueueClosed());
  EXPECT_EQ(q.TryPush(3).error(), ErrQueueClosed());
  EXPECT_EQ(*q.Pop(bg), 1);
  EXPECT_EQ(*q.Pop(bg), 2);
  EXPECT_EQ(q.Pop(bg).error(), ErrQueueClosed());
  EXPECT_EQ(q.Pop(bg).error(), ErrQueueClosed());
}

TEST(BoundedQueueTest, CloseWakesBlockedPushersAndPoppers) {
  BoundedQueue<int> full(1);
  BoundedQueue<int> empty(1);
  const Context bg = Context::Background();
  ASSERT_TRUE(full.Push(bg, 0));
  Error push_err, pop_err;
  std::thread pusher([&] { push_err = full.Push(bg, 1).error(); });
  std::thread popper([&] { pop_err = empty.Pop(bg).error(); });
  std::this_thread::sleep_for(10ms);
  full.Close();
  empty.Close();
  pusher.join();
  popper.join();
  EXPECT_EQ(push_err, ErrQueueClosed());
  EXPECT_EQ(pop_err, ErrQueueClosed());
  EXPECT_EQ(*full.Pop(bg), 0);  // what was queued before Close survives
}

TEST(BoundedQueueTest, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4, kConsumers = 3, kEach = 2000;
  BoundedQueue<int> q(8);
  const Context bg = Context::Background();
  std::atomic<long> sum = 0;
  std::atomic<int> count = 0;
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    consumers.emplace_back([&] {
      while (auto item = q.Pop(bg)) {
        sum += *item;
        ++count;
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(q.Push(bg, p * kEach + i));
    });
  }
  for (auto& t : producers) t.join();
  q.Close();
  for (auto& t : consumers) t.join();
  const long n = kProducers * kEach;
  EXPECT_EQ(count, n);
  EXPECT_EQ(sum, n * (n - 1) / 2);
}

// A context cancelled while a waiter is leaving must not touch a queue that
// is already gone.
TEST(BoundedQueueTest, CancelRacesWithQueueDestruction) {
  for (int round = 0; round < 200; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller;
    {
      BoundedQueue<int> q(1);
      canceller = std::thread([cancel = cancel] { cancel(); });
      (void)q.Pop(ctx);
    }
    canceller.join();
  }
}

TEST(BoundedQueueTest, TryPopTakesWithoutWaiting) {
  BoundedQueue<int> q(1);
  EXPECT_EQ(q.TryPop(), std::nullopt);
  ASSERT_TRUE(q.TryPush(7));
  EXPECT_FALSE(q.TryPush(8));
  EXPECT_EQ(q.TryPop(), 7);
  EXPECT_TRUE(q.TryPush(8));  // room again
  q.Close();
  EXPECT_TRUE(q.IsClosed());
  EXPECT_EQ(q.TryPop(), 8);  // a closed queue still gives what it holds
  EXPECT_EQ(q.TryPop(), std::nullopt);
}

TEST(BoundedQueueTest, OnChangeRunsForEachAddedItemAndOnceOnClose) {
  BoundedQueue<int> q(1);
  int calls = 0;
  q.SetOnChange([&] { ++calls; });
  ASSERT_TRUE(q.TryPush(1));
  EXPECT_FALSE(q.TryPush(2));  // refused: nothing changed
  EXPECT_EQ(calls, 1);
  (void)q.TryPop();
  ASSERT_TRUE(q.Push(Context::Background(), 3));
  EXPECT_EQ(calls, 2);
  q.Close();
  q.Close();
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace quorl::base
