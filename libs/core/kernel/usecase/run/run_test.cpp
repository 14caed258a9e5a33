/*
 * Tests the turn that Lock hands to one holder at a time, and PluginWork, which builds plugins'
 * leases and task reports on that turn. The tests mostly take the turn first, start further
 * callers on threads of their own, and wait for each caller's queued callback before going on, so
 * that the arrival order is fixed rather than left to the scheduler. They then release, cancel or
 * clear, and look at who got the turn and who got which error. Plain results written by a thread
 * are read after its join, or after an atomic flag that the thread sets last.
 */
#include "core/kernel/usecase/run/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <tuple>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"
#include "core/kernel/port/plugin/testing/names.h"

namespace quorl::core::kernel::usecase::run {
namespace {

using base::testing::Eventually;

// A waiter on its own thread that records when it got the turn.
struct Waiter {
  // Keeps references to lock, order and mu, so a test must declare those three before its waiters:
  // destruction runs backwards, and the thread is then joined while they still exist.
  Waiter(Lock& lock, bool user_started, std::vector<std::string>& order, std::mutex& mu, std::string name) {
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    ctx = c;
    stop = cancel;
    // Started last in the constructor body, because the thread uses ctx, the flags and err through
    // this from its first line on.
    thread = std::thread([&lock, user_started, &order, &mu, name, this] {
      auto release = lock.Acquire(ctx, user_started, [this] { queued = true; });
      if (!release) {
        // err is written before the atomic done, so a test that has seen done may read err without
        // a lock.
        err = release.error();
        done = true;
        return;
      }
      {
        std::lock_guard g(mu);
        // Recorded while the turn is still held. The next waiter cannot record before the Release
        // below, so the list shows the order of the grants.
        order.push_back(name);
      }
      release->Release();
      done = true;
    });
  }
  ~Waiter() {
    // The cancel must come before the join. A failed assertion can leave the test while the turn
    // is still held, and the wait would then have nothing else to end it.
    stop();
    thread.join();
  }
  base::Context ctx = base::Context::Background();
  base::CancelFunc stop;
  std::atomic<bool> queued{false}, done{false};
  base::Error err;
  std::thread thread;
};

// B1 queues first but is not user-started, so U1 and U2 overtake it, while U2 stays behind U1.
// Arrival B1, U1, U2 gives the grants U1, U2, B1.
TEST(LockTest, UserStartedWaitersGoFirstEachQueueInArrivalOrder) {
  Lock lock;
  bool hook = false;
  auto holder = lock.Acquire(base::Context::Background(), false, [&] { hook = true; });
  ASSERT_TRUE(holder.has_value());
  EXPECT_FALSE(hook);  // a free turn is given without waiting

  std::mutex mu;
  std::vector<std::string> order;
  Waiter b1(lock, false, order, mu, "B1");
  // Without this wait the next thread could reach Acquire first, and the expected order would be
  // down to chance.
  ASSERT_TRUE(Eventually([&] { return b1.queued.load(); }));
  Waiter u1(lock, true, order, mu, "U1");
  ASSERT_TRUE(Eventually([&] { return u1.queued.load(); }));
  Waiter u2(lock, true, order, mu, "U2");
  ASSERT_TRUE(Eventually([&] { return u2.queued.load(); }));
  // One release serves all three, as each waiter releases its own turn once it has recorded its
  // name.
  holder->Release();
  ASSERT_TRUE(Eventually([&] { return b1.done && u1.done && u2.done; }));
  EXPECT_EQ(order, (std::vector<std::string>{"U1", "U2", "B1"}));
  EXPECT_FALSE(lock.HasWaiting());
}

TEST(LockTest, AWaiterThatGivesUpLeavesTheQueue) {
  Lock lock;
  auto holder = lock.Acquire(base::Context::Background(), false);
  ASSERT_TRUE(holder.has_value());
  std::mutex mu;
  std::vector<std::string> order;
  Waiter w1(lock, false, order, mu, "W1");
  ASSERT_TRUE(Eventually([&] { return w1.queued.load(); }));
  Waiter w2(lock, false, order, mu, "W2");
  ASSERT_TRUE(Eventually([&] { return w2.queued.load(); }));
  w1.stop();
  // W1 has to be gone before the holder releases, otherwise the release could still hand it the
  // turn and W1 would show up in the list.
  ASSERT_TRUE(Eventually([&] { return w1.done.load(); }));
  EXPECT_TRUE(base::Is(w1.err, base::ErrCanceled()));
  holder->Release();
  ASSERT_TRUE(Eventually([&] { return w2.done.load(); }));
  EXPECT_EQ(order, (std::vector<std::string>{"W2"}));
  // The turn is free again.
  auto again = lock.Acquire(base::Context::Background(), false);
  ASSERT_TRUE(again.has_value());
  again->Release();
}

TEST(LockTest, WatchWaitingFiresWhenSomeoneWaits) {
  Lock lock;
  auto holder = lock.Acquire(base::Context::Background(), false);
  ASSERT_TRUE(holder.has_value());
  // Taken while nobody waits, to show that a signal handed out early fires later. The second
  // WatchWaiting below shows that one asked for late has fired already.
  base::Signal waiting = lock.WatchWaiting();
  EXPECT_FALSE(waiting.Fired());
  std::mutex mu;
  std::vector<std::string> order;
  {
    Waiter w(lock, true, order, mu, "W");
    ASSERT_TRUE(Eventually([&] { return w.queued.load(); }));
    EXPECT_TRUE(waiting.Fired());
    EXPECT_TRUE(lock.WatchWaiting().Fired());  // someone waits already
    holder->Release();
    ASSERT_TRUE(Eventually([&] { return w.done.load(); }));
  }
}

// A cancel at the very moment of the grant passes the turn on: the turn is
// never lost and never held twice. The same three threads serve every
// round, so that the loop stays cheap also under the thread sanitizer.
TEST(LockTest, CancelRacingTheGrantNeverLosesTheTurn) {
  // A round can go either way, with w1 getting the turn or its cancel coming first, so many rounds
  // are needed to meet the narrow moment between the two.
  constexpr int kRounds = 10'000;
  Lock lock;
  // Counts the threads between a grant and its release. fetch_add returns the count before the
  // addition, so anything but 0 means that another thread held the turn as well.
  std::atomic<int> holders{0};
  std::atomic<bool> doubled{false};
  auto hold = [&](Turn release) {
    if (holders.fetch_add(1) != 0) doubled = true;
    // The count drops before the release. The other way round, the next holder could come in while
    // it still stood at 1 and be taken for a double grant.
    holders.fetch_sub(1);
    release.Release();
  };
  // Set by this thread before each round starts.
  base::Context ctx1 = base::Context::Background();
  // ctx1 and cancel1 need no lock: they are written between the end of one round and the start of
  // the next, when the other threads stand at the barrier, and passing the barrier makes the new
  // values visible to them.
  base::CancelFunc cancel1;
  std::atomic<bool> queued1{false}, queued2{false}, got2{false};
  // Four parties: w1, w2, the canceller and this thread. Both counts must match the number of
  // threads, or the rounds stall.
  std::barrier start(4), end(4);
  auto wait_for = [](const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::yield();
  };

  // The first waiter, whose wait is cancelled as the turn reaches it.
  std::thread w1([&] {
    for (int i = 0; i < kRounds; ++i) {
      start.arrive_and_wait();
      auto r = lock.Acquire(ctx1, false, [&] { queued1 = true; });
      if (r) hold(std::move(*r));
      end.arrive_and_wait();
    }
  });
  // The second waiter, behind it, which must get the turn every round.
  std::thread w2([&] {
    for (int i = 0; i < kRounds; ++i) {
      start.arrive_and_wait();
      // Queueing after w1 puts w2 behind it, so the turn has to get past w1 to reach w2, whether
      // w1 took it or gave up.
      wait_for(queued1);
      // A lost turn ends the wait rather than the test run.
      auto [ctx2, cancel2] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
      auto r = lock.Acquire(ctx2, false, [&] { queued2 = true; });
      cancel2();
      if (r) {
        got2 = true;
        hold(std::move(*r));
      }
      end.arrive_and_wait();
    }
  });
  std::thread canceller([&] {
    for (int i = 0; i < kRounds; ++i) {
      start.arrive_and_wait();
      // The main thread waits for the same flag before it releases, so the cancel and the grant to
      // w1 run against each other with both waiters queued.
      wait_for(queued2);
      cancel1();
      end.arrive_and_wait();
    }
  });

  int lost_at = -1;
  for (int i = 0; i < kRounds; ++i) {
    // The turn is free here, since every hold of the round before ended ahead of the end barrier.
    // Taking it before the start barrier forces both waiters to queue.
    auto holder = lock.Acquire(base::Context::Background(), false);
    ASSERT_TRUE(holder.has_value());
    std::tie(ctx1, cancel1) = base::WithCancel(base::Context::Background());
    queued1 = false;
    queued2 = false;
    got2 = false;
    start.arrive_and_wait();
    wait_for(queued2);
    hold(std::move(*holder));
    end.arrive_and_wait();
    // Notes the first bad round and carries on, so that the three threads finish their loops and
    // can be joined.
    if (!got2 && lost_at < 0) lost_at = i;
  }
  w1.join();
  w2.join();
  canceller.join();
  EXPECT_EQ(lost_at, -1) << "the turn was lost at round " << lost_at;
  EXPECT_FALSE(doubled.load());
  EXPECT_FALSE(lock.HasWaiting());
}

// Passes tasks on to a plain list, where the tests can see what PluginWork has set and removed.
class Sink : public tasks::TaskSink {
 public:
  void Set(tasks::Task task) override { list.Set(std::move(task)); }
  void Remove(const std::string& id) override { list.Remove(id); }
  tasks::Tasks list;
};

// The ocr plugin holds the turn and also waits for it, while audio waits too. Clearing ocr must
// end its lease, fail its wait and drop its task, and leave audio's wait alone to receive the
// turn.
TEST(PluginWorkTest, ClearPluginFailsItsWaitsAndPassesItsTurnOn) {
  Lock lock;
  Sink sink;
  PluginWork work(lock, sink);

  auto held = work.EnqueueWork(base::Context::Background(), "ocr", false);
  ASSERT_TRUE(held.has_value());
  base::Signal end = (*held)->WatchEnd();

  std::atomic<bool> queued{false};
  // Starts as an error, so a thread that stored no result cannot pass for one that was granted a
  // lease.
  base::Result<std::shared_ptr<Lease>> waited = std::unexpected(base::NewError("not yet"));
  std::thread ocr_wait([&] { waited = work.EnqueueWork(base::Context::Background(), "ocr", false, [&] { queued = true; }); });
  ASSERT_TRUE(Eventually([&] { return queued.load(); }));

  std::atomic<bool> other_queued{false};
  base::Result<std::shared_ptr<Lease>> other = std::unexpected(base::NewError("not yet"));
  std::thread other_wait(
      [&] { other = work.EnqueueWork(base::Context::Background(), "audio", true, [&] { other_queued = true; }); });
  ASSERT_TRUE(Eventually([&] { return other_queued.load(); }));

  // Gives ClearPlugin a task to remove; without it the check for an empty list would prove
  // nothing.
  work.ReportTask("ocr", {"scan", "Reading scans", "", 1, 4, 0, "", false});
  work.ClearPlugin("ocr");
  ocr_wait.join();
  other_wait.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(base::Is(waited.error(), ErrWorkCleared()));
  EXPECT_EQ(waited.error().Message(), "the plugin's work was cleared");
  EXPECT_TRUE(end.Fired());
  ASSERT_TRUE(other.has_value());  // the turn passed on
  EXPECT_TRUE(sink.list.List().empty());

  (*held)->Release();  // a second release gives nothing back twice
  EXPECT_FALSE(lock.HasWaiting());
  auto [busy_ctx, cancel_busy] = base::WithCancel(base::Context::Background());
  // Under a cancelled context WaitIdle tells at once whether the work is idle, where a live one
  // would block the test.
  cancel_busy();
  EXPECT_FALSE(work.WaitIdle(busy_ctx).has_value());  // the audio lease is held
  (*other)->Release();
  EXPECT_TRUE(work.WaitIdle(base::Context::Background()).has_value());
}

TEST(PluginWorkTest, ReleasingTwiceGivesTheTurnBackOnce) {
  Lock lock;
  Sink sink;
  PluginWork work(lock, sink);
  auto a = work.EnqueueWork(base::Context::Background(), "p", false);
  ASSERT_TRUE(a.has_value());
  std::atomic<bool> queued{false};
  base::Result<std::shared_ptr<Lease>> b = std::unexpected(base::NewError("not yet"));
  std::thread tb([&] { b = work.EnqueueWork(base::Context::Background(), "p", false, [&] { queued = true; }); });
  ASSERT_TRUE(Eventually([&] { return queued.load(); }));
  (*a)->Release();
  tb.join();
  ASSERT_TRUE(b.has_value());
  (*a)->Release();  // must not free the turn that b holds
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled beforehand so that an Acquire that has to wait fails at once; b holds the turn, and
  // a live context would hang here.
  cancel();
  auto c = lock.Acquire(ctx, false);
  EXPECT_FALSE(c.has_value());
  (*b)->Release();
}

TEST(PluginWorkTest, TasksAppearUnderThePluginsNameAsPlainText) {
  Lock lock;
  Sink sink;
  const port::plugin::testing::PrefixNames names("Name of ");
  PluginWork work(lock, sink, &names);
  // A report's fields run id, title, about, count, total, unit, error text, user-started. This one
  // has no id and must leave no task.
  work.ReportTask("p", {"", "ignored", "", 0, 0, 0, "", false});
  EXPECT_TRUE(sink.list.List().empty());

  struct Case {
    int unit;
    domain::task::TaskUnit want;
  };
  // Unit 1 gives bytes and 2 seconds; 0 and the numbers outside that range, 7 and -1, give things.
  for (const Case& c : {Case{0, domain::task::TaskUnit::kThings}, Case{1, domain::task::TaskUnit::kBytes},
                        Case{2, domain::task::TaskUnit::kSeconds}, Case{7, domain::task::TaskUnit::kThings},
                        Case{-1, domain::task::TaskUnit::kThings}}) {
    work.ReportTask("p", {"t", "<b>Title</b>", "a & b", 3, 9, c.unit, "", true});
    auto list = sink.list.List();
    // Every case reports the same id, so the task is replaced each time and the list stays at one.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ID, "plugin:p:t");
    EXPECT_EQ(list[0].Title, "<b>Title</b>");
    EXPECT_EQ(list[0].About, "a & b");
    EXPECT_EQ(list[0].Count, 3);
    EXPECT_EQ(list[0].Total, 9);
    EXPECT_EQ(list[0].Unit, c.want);
    EXPECT_TRUE(list[0].IsUserStarted);
    EXPECT_EQ(list[0].PluginID, "p");
    EXPECT_EQ(list[0].PluginName, "Name of p");
    EXPECT_FALSE(list[0].Cancel);
  }
  // A task going well keeps the work busy; one with an error does not.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_FALSE(work.WaitIdle(ctx).has_value());
  work.ReportTask("p", {"t", "T", "", 3, 9, 0, "failed", false});
  // The context is still the cancelled one, so this success also shows that an idle state wins
  // over a cancelled context.
  EXPECT_TRUE(work.WaitIdle(ctx).has_value());
  work.FinishTask("p", "t");
  EXPECT_TRUE(sink.list.List().empty());
}

// Plugins p and q share one turn, so q has to wait while p holds it. Its error is the context's
// own, not the ErrWorkCleared that a clear gives.
TEST(PluginWorkTest, AWaitThatGivesUpGetsItsContextsError) {
  Lock lock;
  Sink sink;
  PluginWork work(lock, sink);
  auto held = work.EnqueueWork(base::Context::Background(), "p", false);
  ASSERT_TRUE(held.has_value());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<bool> queued{false};
  base::Result<std::shared_ptr<Lease>> r = std::unexpected(base::NewError("not yet"));
  std::thread t([&] { r = work.EnqueueWork(ctx, "q", false, [&] { queued = true; }); });
  ASSERT_TRUE(Eventually([&] { return queued.load(); }));
  cancel();
  t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled()));
  (*held)->Release();
  // The abandoned wait must not count as work, or this call with a background context would not
  // return.
  EXPECT_TRUE(work.WaitIdle(base::Context::Background()).has_value());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::run
