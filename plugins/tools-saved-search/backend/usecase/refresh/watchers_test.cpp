/*
 * Drives the registry and the vault timers through their public calls and compares what listeners
 * receive or which callbacks run. The registry tests need no threads: changes are pushed during
 * the call, so they can be read straight afterwards. The timer tests run callbacks on another
 * thread, so they advance a fake clock and wait with Eventually. To show that something did not
 * run, they wait for a later wake-up of another vault first.
 */
#include "tools-saved-search/backend/usecase/refresh/watchers.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {
namespace {

using base::testing::Eventually;

// TryPop doesn't wait, so this takes what is queued now and leaves the queue empty for the next
// check.
std::vector<Change> Drain(const Changes& changes) {
  std::vector<Change> out;
  while (auto c = changes->TryPop()) out.push_back(*c);
  return out;
}

// Must not be zero, since a zero time tells End that the run brought no result.
const base::Time kT = base::Time::FromUnixNanos(1'700'000'000'000'000'000);

TEST(WatchersTest, SendsWhatTheRunsAndTheQueueChange) {
  struct Step {
    char op;  // b begin, e end, q queue, u unqueue
    base::Time at;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Change> want;
    bool running_after;
  };
  // In the first case only the first begin and the last end change the busy state, so four steps
  // give two changes. In the third, the result has already cleared the queued mark, so the later
  // unqueue sends nothing.
  const std::vector<Case> cases = {
      {"two runs without results", {{'b', {}}, {'b', {}}, {'e', {}}, {'e', {}}},
       {{base::Time{}, true}, {base::Time{}, false}}, false},
      {"a result while another run goes on", {{'b', {}}, {'b', {}}, {'e', kT}},
       {{base::Time{}, true}, {kT, true}}, true},
      {"a result settles the queued turn", {{'q', {}}, {'e', kT}, {'u', {}}}, {{base::Time{}, true}, {kT, false}},
       false},
      {"queue on a busy search", {{'b', {}}, {'q', {}}, {'u', {}}}, {{base::Time{}, true}}, true},
      {"unqueue without queue", {{'u', {}}}, {}, false},
      {"end without begin", {{'e', {}}, {'b', {}}}, {{base::Time{}, false}, {base::Time{}, true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry for each case, so runs left open by one case don't count in the next.
    Watchers w;
    auto [changes, stop] = w.Add("V", "a.md", nullptr);
    for (const auto& s : c.steps) {
      if (s.op == 'b') w.Begin("V", "a.md");
      if (s.op == 'e') w.End("V", "a.md", s.at);
      if (s.op == 'q') w.Queue("V", "a.md");
      if (s.op == 'u') w.Unqueue("V", "a.md");
    }
    EXPECT_EQ(Drain(changes), c.want);
    EXPECT_EQ(w.IsRunning("V", "a.md"), c.running_after);
    stop();
  }
}

TEST(WatchersTest, AFullListenerMissesOnlyItsOwnChanges) {
  Watchers w;
  auto [slow, stop_slow] = w.Add("V", "a.md", nullptr);
  auto [other, stop_other] = w.Add("V", "b.md", nullptr);
  // The queue holds 16, so the results of seconds 0 to 15 fit and the one of second 16 is dropped.
  // That is why the last one read is second 15.
  for (int i = 0; i < 17; ++i) w.End("V", "a.md", kT.Add(std::chrono::seconds(i)));
  const auto got = Drain(slow);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.back().ComputedAt, kT.Add(std::chrono::seconds(15)));
  EXPECT_TRUE(Drain(other).empty());
  // Room again: later changes arrive.
  w.End("V", "a.md", kT);
  EXPECT_EQ(Drain(slow).size(), 1u);
  stop_slow();
  stop_other();
}

TEST(WatchersTest, TheLastListenerToStopCallsOnLastOnce) {
  Watchers w;
  int last = 0;
  auto [a, stop_a] = w.Add("V", "a.md", [&] { ++last; });
  auto [b, stop_b] = w.Add("V", "a.md", [&] { ++last; });
  EXPECT_TRUE(w.IsWatched("V", "a.md"));
  stop_a();
  // The second call must do nothing: b is still listening, so on_last may not run yet.
  stop_a();
  EXPECT_EQ(last, 0);
  EXPECT_TRUE(w.IsWatched("V", "a.md"));
  EXPECT_TRUE(a->IsClosed());
  EXPECT_FALSE(b->IsClosed());
  // Leaves one change unread in b's queue before it is closed, for the two Pop calls at the end.
  w.Begin("V", "a.md");
  stop_b();
  EXPECT_EQ(last, 1);
  EXPECT_FALSE(w.IsWatched("V", "a.md"));
  // The closed queue still gives what it held, then its end.
  EXPECT_TRUE(b->Pop(base::Context::Background()));
  EXPECT_FALSE(b->Pop(base::Context::Background()));
}

TEST(VaultTimersTest, SetReplacesThePendingWakeUp) {
  auto clock = std::make_shared<base::testing::FakeClock>();
  VaultTimers timers(clock);
  std::atomic<int> calls{0};
  timers.Set("V", std::chrono::seconds(5), [&] { ++calls; });
  // Wait until the timer is registered with the clock; advancing earlier would move time before
  // its deadline is set.
  ASSERT_TRUE(Eventually([&] { return clock->PendingTimers() >= 1; }));
  clock->Advance(std::chrono::milliseconds(500));
  // Set at 0.5 s, so it is due at 5.5 s, while the replaced one was due at 5 s. The clock stops at
  // 5.1 s and then at 5.5 s, so a surviving first wake-up would raise the count to 2.
  timers.Set("V", std::chrono::seconds(5), [&] { ++calls; });
  ASSERT_TRUE(Eventually([&] { return clock->PendingTimers() >= 1; }));
  clock->Advance(std::chrono::milliseconds(4600));  // 5.1 s after the first set
  clock->Advance(std::chrono::milliseconds(400));   // 5 s after the second
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  clock->Advance(std::chrono::seconds(60));
  // Another vault's wake-up proves the timer thread went on past the first.
  std::atomic<bool> other{false};
  timers.Set("W", std::chrono::seconds(1), [&] { other = true; });
  ASSERT_TRUE(Eventually([&] { return clock->PendingTimers() >= 1; }));
  clock->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(Eventually([&] { return other.load(); }));
  EXPECT_EQ(calls.load(), 1);
}

TEST(VaultTimersTest, ADelayOfZeroStopsAndStartsNothing) {
  auto clock = std::make_shared<base::testing::FakeClock>();
  VaultTimers timers(clock);
  std::atomic<int> calls{0};
  timers.Set("V", std::chrono::seconds(5), [&] { ++calls; });
  // The zero delay cancels the pending wake-up and returns before its own function is scheduled,
  // so neither may count.
  timers.Set("V", std::chrono::seconds(0), [&] { ++calls; });
  std::atomic<bool> marker{false};
  // Due at 6 s, after the cancelled one's 5 s. Once the marker is set, the cancelled wake-up would
  // have had its turn, so a count of 0 is conclusive.
  timers.Set("W", std::chrono::seconds(6), [&] { marker = true; });
  ASSERT_TRUE(Eventually([&] { return clock->PendingTimers() >= 1; }));
  clock->Advance(std::chrono::seconds(6));
  ASSERT_TRUE(Eventually([&] { return marker.load(); }));
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace quorl::plugins::tools_saved_search::backend::refresh
