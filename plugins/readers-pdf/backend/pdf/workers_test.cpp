// The pool's life: lazy start, staleness, idle release, warm-up, with a fake
// pool starter and fake timers.
#include "readers-pdf/backend/pdf/workers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/testing/eventually.h"

namespace quorl::plugins::readers_pdf::backend::pdf {
namespace {

using base::testing::Eventually;

// Lends real engines (cheap to make) and counts what is done to it.
class FakePool final : public Pool {
 public:
  // Keeps the config the pool was started with, which the tests compare with the settings they
  // gave.
  explicit FakePool(PoolConfig config) : config(std::move(config)) {}
  // Makes a new engine for each borrow and keeps it in engines until the pool itself goes, so the
  // pointer handed out stays good for the whole lease. When the vector grows it moves the owning
  // pointers, not the engines they point to.
  base::Result<Engine*> Borrow() override {
    std::lock_guard lock(mu);
    ++borrows;
    engines.push_back(*Engine::New());
    return engines.back().get();
  }
  base::Result<void> Return(Engine*) override {
    // Only counts: the engine is not put back for reuse, so borrows also tells how many engines
    // were made.
    std::lock_guard lock(mu);
    ++returns;
    return base::Ok();
  }
  base::Result<void> Close() override {
    std::lock_guard lock(mu);
    ++closes;
    return base::Ok();
  }
  PoolConfig config;
  // Guards the engines and the counts. A test that polls while another thread may still be
  // borrowing has to take it too.
  std::mutex mu;
  std::vector<std::unique_ptr<Engine>> engines;
  int borrows = 0, returns = 0, closes = 0;
};

// Starts fake pools; while held, a start waits until the test lets it go.
class Starter final : public PoolStarter {
 public:
  base::Result<std::shared_ptr<Pool>> Start(const PoolConfig& config) override {
    std::unique_lock lock(mu_);
    // Counted before the wait, so a test can see that a start is under way while there is no pool
    // yet.
    ++entered_;
    cv_.notify_all();
    // The wait gives up mu_, so Entered, PoolAt and Let can run on the test's thread while a start
    // is held.
    cv_.wait(lock, [&] { return !held_; });
    auto pool = std::make_shared<FakePool>(config);
    // Shared with the Workers under test, so the close count can still be read after they have let
    // the pool go.
    pools_.push_back(pool);
    return std::shared_ptr<Pool>(pool);
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Let() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  int Entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }
  // Null until a pool with this index has been started, which the warm-up test relies on while it
  // polls.
  std::shared_ptr<FakePool> PoolAt(size_t i) {
    std::lock_guard lock(mu_);
    return i < pools_.size() ? pools_[i] : nullptr;
  }
  size_t Pools() {
    std::lock_guard lock(mu_);
    return pools_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int entered_ = 0;
  std::vector<std::shared_ptr<FakePool>> pools_;
};

// Timers that fire only when the test says.
class FakeTimers {
 public:
  // Shared by the list in made and the Handle, so a test can look at a timer, or fire it, after
  // its Handle is gone.
  struct Pending {
    std::chrono::nanoseconds after;
    std::function<void()> fire;
    bool stopped = false;
  };
  class Handle final : public Timer {
   public:
    explicit Handle(std::shared_ptr<Pending> p) : p_(std::move(p)) {}
    // True the first time and false from then on. It only sets the flag: fire can still be called,
    // which is how a test plays a callback that Stop came too late for.
    bool Stop() override { return !std::exchange(p_->stopped, true); }

   private:
    std::shared_ptr<Pending> p_;
  };
  AfterFunc Func() {
    // The function keeps a pointer to this object, so the timers must be declared before the
    // Workers that use them and so be destroyed after them.
    return [this](std::chrono::nanoseconds d, std::function<void()> fn) -> std::unique_ptr<Timer> {
      made.push_back(std::make_shared<Pending>(Pending{d, std::move(fn)}));
      return std::make_unique<Handle>(made.back());
    };
  }
  std::vector<std::shared_ptr<Pending>> made;
};

WorkersOptions With(Starter& starter, FakeTimers* timers = nullptr, int size = 2, int idle = 2) {
  WorkersOptions options;
  options.Size = size;
  options.Idle = idle;
  // Only a pointer is kept, so the starter too has to outlive the Workers.
  options.StartPool = &starter;
  if (timers != nullptr) options.After = timers->Func();
  return options;
}

TEST(WorkersTest, TwoBorrowersStartOnePool) {
  Starter starter;
  starter.Hold();
  Workers workers(With(starter));
  base::Result<Lease> a, b;
  std::thread first([&] { a = workers.GetWorker(); });
  // One entry means the first borrower is inside the start, so the second thread meets a start
  // already begun. Whether it arrives before or after Let, the counts come out the same: one
  // start, two borrows.
  ASSERT_TRUE(Eventually([&] { return starter.Entered() == 1; }));
  std::thread second([&] { b = workers.GetWorker(); });
  starter.Let();
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(starter.Entered(), 1);
  EXPECT_EQ(starter.PoolAt(0)->borrows, 2);
  EXPECT_EQ(starter.PoolAt(0)->config, (PoolConfig{0, 2, 2, true, std::chrono::seconds(120), EngineOptions{}}));
  ASSERT_TRUE(workers.PutWorker(std::move(*a)));
  ASSERT_TRUE(workers.PutWorker(std::move(*b)));
}

TEST(WorkersTest, ASizeChangeDuringTheStartMakesThePoolStale) {
  Starter starter;
  starter.Hold();
  Workers workers(With(starter));
  base::Result<Lease> lease;
  std::thread borrower([&] { lease = workers.GetWorker(); });
  ASSERT_TRUE(Eventually([&] { return starter.Entered() == 1; }));
  // Runs while the borrower is held inside Start, so SetWorkers must not wait for a start to end:
  // Let comes after it, and the test would hang.
  workers.SetWorkers(3, 1);
  starter.Let();
  borrower.join();
  ASSERT_TRUE(lease);
  auto old = starter.PoolAt(0);
  // The pool was started with 2 and 2, so it is out of date when its first lease is handed out,
  // yet it stays open as long as that lease does.
  EXPECT_EQ(old->closes, 0);
  ASSERT_TRUE(workers.PutWorker(std::move(*lease)));
  EXPECT_EQ(old->closes, 1);  // the last document of a stale pool closes it
  // The stale pool is gone, so this borrow starts a second one, with the sizes 3 and 1 set during
  // the first start.
  auto next = workers.GetWorker();
  ASSERT_TRUE(next);
  ASSERT_EQ(starter.Pools(), 2u);
  EXPECT_EQ(starter.PoolAt(1)->config.MaxTotal, 3);
  EXPECT_EQ(starter.PoolAt(1)->config.MaxIdle, 1);
  ASSERT_TRUE(workers.PutWorker(std::move(*next)));
}

TEST(WorkersTest, SetWorkersClosesAnIdlePoolAndWaitsForAnOpenOne) {
  Starter starter;
  Workers workers(With(starter));
  auto lease = workers.GetWorker();
  ASSERT_TRUE(lease);
  workers.SetWorkers(2, 2);  // the same values: nothing happens
  workers.SetWorkers(4, 4);
  // A lease is still out, so the change to 4 and 4 may not close the pool under its holder; the
  // return below does.
  EXPECT_EQ(starter.PoolAt(0)->closes, 0);
  ASSERT_TRUE(workers.PutWorker(std::move(*lease)));
  EXPECT_EQ(starter.PoolAt(0)->closes, 1);
  lease = workers.GetWorker();
  ASSERT_TRUE(lease);
  ASSERT_TRUE(workers.PutWorker(std::move(*lease)));
  workers.SetWorkers(1, 1);  // nothing open: closed at once
  EXPECT_EQ(starter.PoolAt(1)->closes, 1);
}

TEST(WorkersTest, TheIdleReleaseIsArmedAndCancelledByABorrow) {
  Starter starter;
  FakeTimers timers;
  Workers workers(With(starter, &timers));
  auto lease = workers.GetWorker();
  ASSERT_TRUE(lease);
  // No timer runs while a lease is out; the first is armed when the only lease comes back.
  EXPECT_TRUE(timers.made.empty());
  ASSERT_TRUE(workers.PutWorker(std::move(*lease)));
  ASSERT_EQ(timers.made.size(), 1u);
  EXPECT_EQ(timers.made[0]->after, std::chrono::seconds(300));
  lease = workers.GetWorker();
  ASSERT_TRUE(lease);
  // Stopping the fake timer leaves its callback callable, so the callback has to find out by
  // itself that the pool is in use again.
  EXPECT_TRUE(timers.made[0]->stopped);
  timers.made[0]->fire();  // a callback already on its way keeps the pool
  EXPECT_EQ(starter.PoolAt(0)->closes, 0);
  ASSERT_TRUE(workers.PutWorker(std::move(*lease)));
  ASSERT_EQ(timers.made.size(), 2u);
  // No lease is out this time, so the same kind of callback closes the pool.
  timers.made[1]->fire();
  EXPECT_EQ(starter.PoolAt(0)->closes, 1);
  lease = workers.GetWorker();  // a new pool with the current settings
  ASSERT_TRUE(lease);
  EXPECT_EQ(starter.Pools(), 2u);
  ASSERT_TRUE(workers.PutWorker(std::move(*lease)));
}

TEST(WorkersTest, NoIdleWorkersMeansNoRelease) {
  Starter starter;
  FakeTimers timers;
  // An idle count of 0 turns reuse off in the pool's config, and the last return arms no timer.
  Workers workers(With(starter, &timers, 2, 0));
  auto lease = workers.GetWorker();
  ASSERT_TRUE(lease);
  ASSERT_TRUE(workers.PutWorker(std::move(*lease)));
  EXPECT_TRUE(timers.made.empty());
  EXPECT_FALSE(starter.PoolAt(0)->config.Reuse);
  EXPECT_EQ(starter.PoolAt(0)->config.MaxIdle, 0);
}

TEST(WorkersTest, TheWarmUpHappensOnce) {
  Starter starter;
  Workers workers(With(starter));
  workers.StartWarmup();
  // The warm-up may still be running when StartWarmup returns, so the test waits until its worker
  // has been given back. Before that there may be no pool at all, hence the null check.
  ASSERT_TRUE(Eventually([&] {
    auto pool = starter.PoolAt(0);
    if (pool == nullptr) return false;
    std::lock_guard lock(pool->mu);
    return pool->returns == 1;
  }));
  workers.Warmup();
  workers.StartWarmup();
  EXPECT_EQ(starter.PoolAt(0)->borrows, 1);
}

TEST(WorkersTest, AFailedStartLeavesNoPoolAndIsTold) {
  int starts = 0;
  std::vector<std::string> told;
  class NoEngine final : public PoolStarter {
   public:
    // A local class cannot use the variables of the function around it, so the counter comes in by
    // reference.
    explicit NoEngine(int& starts) : starts_(starts) {}
    base::Result<std::shared_ptr<Pool>> Start(const PoolConfig&) override {
      ++starts_;
      return base::Fail(base::NewError("no engine"));
    }

   private:
    int& starts_;
  } starter(starts);
  WorkersOptions options;
  options.StartPool = &starter;
  options.Report = [&](std::string_view what, const base::Error& err) {
    told.push_back(std::string(what) + ": " + err.Message());
  };
  Workers workers(std::move(options));
  // Called directly and not through StartWarmup, so the failure has reached Report by the time
  // this returns.
  workers.Warmup();
  EXPECT_EQ(told, (std::vector<std::string>{"start the warm-up worker: no engine"}));
  // Four bytes are enough: the call fails when it asks for a worker, before a document could be
  // read.
  std::vector<uint8_t> bytes = {'%', 'P', 'D', 'F'};
  auto doc = workers.OpenBytes(bytes);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Message(), "pdf: no engine");
  EXPECT_EQ(starts, 2);  // the next borrower tried again
}

TEST(EnginePoolTest, ABorrowWaitsAtMostItsTimeout) {
  PoolConfig config;
  // With one engine in all, the second borrow can only wait while the first is out, and fails
  // after the 20 ms set below.
  config.MaxTotal = 1;
  config.MaxIdle = 1;
  config.Reuse = true;
  config.BorrowTimeout = std::chrono::milliseconds(20);
  auto pool = StartEnginePool(config);
  ASSERT_TRUE(pool);
  auto first = (*pool)->Borrow();
  ASSERT_TRUE(first);
  auto second = (*pool)->Borrow();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "no worker was free within 20ms");
  ASSERT_TRUE((*pool)->Return(*first));
  auto again = (*pool)->Borrow();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);  // reused, not made anew
  ASSERT_TRUE((*pool)->Return(*again));
  ASSERT_TRUE((*pool)->Close());
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::pdf
