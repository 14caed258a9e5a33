/*
 * Tests the process stream from end to end and BuildStatuses on its own. Fixture wires the use
 * case to fakes for processes, manifests, connections and time, and a Reader thread empties the
 * stream's queue so that the tests can count lists. Most tests follow one rhythm: wait until the
 * stream rests on its interval timer, change something, move the fake clock, and wait for the next
 * rest. The timer count is what tells a test where the stream's thread stands, so the clock should
 * move only after such a wait. The last test runs on the real clock instead.
 */
#include "core/kernel/usecase/pluginprocess/pluginprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"
#include "core/kernel/port/provider/testing/connection_lookup.h"

namespace quorl::core::kernel::usecase::pluginprocess {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using domain::plugin::HealthItem;
using domain::plugin::Holder;
using domain::plugin::Process;
using domain::plugin::ProcessList;
using domain::plugin::Severity;
namespace manifest = ::quorl::plugin::catalog::manifest;

// Holds the process list under a lock, because the stream's thread reads it while the test changes
// it. It also counts ListProcesses calls, which lets a test see a build that led to no list being
// sent.
class FakeProcesses final : public port::plugin::Processes {
 public:
  std::vector<Process> ListProcesses() const override {
    std::lock_guard lock(mu_);
    // Counted under the same lock as the copy, so a test that sees the count rise knows that this
    // build's snapshot is already taken.
    ++lists_;
    return processes_;
  }
  std::shared_ptr<port::plugin::ChangeQueue> WatchProcesses(const base::Context&) override {
    auto queue = std::make_shared<port::plugin::ChangeQueue>(1);
    std::lock_guard lock(mu_);
    watchers_.push_back(queue);
    return queue;
  }
  // Replaces the processes and signals every watcher.
  void Change(std::vector<Process> processes) {
    // The new processes are stored before anyone is signalled, so a stream that wakes reads the
    // new state. The queues are pushed to outside the lock, on a copy of the watcher list.
    std::vector<std::shared_ptr<port::plugin::ChangeQueue>> watchers;
    {
      std::lock_guard lock(mu_);
      processes_ = std::move(processes);
      watchers = watchers_;
    }
    // The result is ignored on purpose: each queue has room for one signal, and one waiting signal
    // already makes the stream read the newest state.
    for (auto& w : watchers) (void)w->TryPush(true);
  }
  void Signal() {
    std::lock_guard lock(mu_);
    for (auto& w : watchers_) (void)w->TryPush(true);
  }
  // How many times the list was read, which is once for each BuildStatuses call.
  int Lists() const {
    std::lock_guard lock(mu_);
    return lists_;
  }

 private:
  mutable std::mutex mu_;
  mutable int lists_ = 0;
  std::vector<Process> processes_;
  std::vector<std::shared_ptr<port::plugin::ChangeQueue>> watchers_;
};

class FakeManifests final : public port::plugin::PluginManifests {
 public:
  // An ID without an entry has no manifest at all, while an entry with an empty name gives a
  // manifest without a name. HolderNames uses both cases.
  std::map<std::string, std::string> names;  // id -> name
  std::optional<manifest::Discovered> GetPlugin(const std::string& id) const override {
    auto it = names.find(id);
    if (it == names.end()) return std::nullopt;
    manifest::Discovered d;
    d.Manifest.ID = id;
    d.Manifest.Name = it->second;
    return d;
  }
};

// The times are fixed, so two processes made with the same arguments compare equal and only the ID
// or the lease count makes a list differ.
Process Running(std::string id, int64_t leases = 1) {
  Process p;
  p.PluginID = std::move(id);
  p.StartTime = base::Time::FromUnixMillis(1000);
  p.LastUseTime = base::Time::FromUnixMillis(2000);
  p.LeaseCount = leases;
  p.StartedBy = {"Search", "", "", "search"};
  p.Holders = {p.StartedBy};
  return p;
}

// Collects every list the stream sends, as a page would.
struct Reader {
  std::shared_ptr<ListQueue> queue;
  std::mutex mu;
  std::vector<ProcessList> lists;
  std::atomic<bool> closed{false};
  std::thread thread;

  // The thread starts in the constructor's body, after all members exist, since it uses the mutex,
  // the list and the flag.
  explicit Reader(std::shared_ptr<ListQueue> q) : queue(std::move(q)) {
    thread = std::thread([this] {
      while (auto list = queue->Pop(base::Context::Background())) {
        std::lock_guard lock(mu);
        lists.push_back(std::move(*list));
      }
      // Set once Pop yields nothing more, which is how a test sees that the stream closed its
      // queue.
      closed = true;
    });
  }
  // Closing the queue here ends the Pop loop even when the stream is still running. Without it the
  // join would wait for a stream whose context may never end.
  ~Reader() {
    queue->Close();
    thread.join();
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return lists.size();
  }
  // Needs at least one collected list, so wait for Count to rise before calling it. It returns a
  // copy, because the thread may append at any time.
  ProcessList Last() {
    std::lock_guard lock(mu);
    return lists.back();
  }
};

// Owns what the use case points to. The resolver's callback and the Deps pointers refer to this
// object's own members, so it must stay where it was built.
struct Fixture {
  FakeProcesses processes;
  internal::adapterlib::healthitems::Items health;
  FakeManifests plugins;
  base::testing::FakeClock clock;
  std::map<std::string, std::string> connections;  // id -> name; absent: cannot be resolved
  port::provider::testing::FakeResolver resolver{
      [this](const std::string& id) -> base::Result<domain::connection::Resolved> {
        auto it = connections.find(id);
        if (it == connections.end()) return base::Fail(base::NewError("no such connection"));
        domain::connection::Resolved r;
        r.ID = id;
        r.Name = it->second;
        return r;
      }};
  // Declared last and so destroyed first: its destructor waits for the stream threads, which still
  // use the fakes above.
  std::unique_ptr<WatchProcesses> use;

  explicit Fixture(std::chrono::nanoseconds interval = 1s) {
    Deps deps;
    deps.processes = &processes;
    deps.health = &health;
    deps.plugins = &plugins;
    deps.clock = &clock;
    deps.resolve = &resolver;
    deps.interval = interval;
    use = std::make_unique<WatchProcesses>(std::move(deps));
  }

  // The stream has sent what it had and waits out its interval.
  bool Resting(size_t lists, Reader& reader) {
    // The count alone is not enough. If the clock moved before the timer was armed, the stream
    // would start its interval from the later time and the test would wait in vain. This holds for
    // one stream with an interval above zero.
    return Eventually([&] { return reader.Count() == lists && clock.PendingTimers() == 1; });
  }
};

TEST(WatchProcessesTest, FirstListAtOnceThenOnlyWhatChanged) {
  Fixture f;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Reader reader(f.use->Execute(ctx));
  ASSERT_TRUE(f.Resting(1, reader));
  EXPECT_TRUE(reader.Last().Processes.empty());
  EXPECT_EQ(reader.Last().Time, f.clock.Now());

  // An interval without news sends nothing.
  f.clock.Advance(1s);
  // No pending timer means that the interval is over and the stream has gone on to look for news.
  ASSERT_TRUE(Eventually([&] { return f.clock.PendingTimers() == 0; }));
  // A signal with nothing new: the list is built and nothing sent.
  const int before = f.processes.Lists();
  f.processes.Signal();
  ASSERT_TRUE(Eventually([&] { return f.processes.Lists() == before + 1; }));
  // The timer is armed again although no list went out: an unchanged build also starts a new
  // interval.
  ASSERT_TRUE(f.Resting(1, reader));

  // A real change is sent once the interval is over.
  f.processes.Change({Running("a.p")});
  f.clock.Advance(1s);
  ASSERT_TRUE(f.Resting(2, reader));
  ASSERT_EQ(reader.Last().Processes.size(), 1u);
  EXPECT_EQ(reader.Last().Processes[0].Process.PluginID, "a.p");
  // The fake clock stands still between the test's steps, so the list's time can be compared
  // exactly.
  EXPECT_EQ(reader.Last().Time, f.clock.Now());

  cancel();
  ASSERT_TRUE(Eventually([&] { return reader.closed.load(); }));  // the end closes the queue
}

TEST(WatchProcessesTest, TenChangesInHalfASecondGiveAtMostTwoLists) {
  Fixture f;
  Reader reader(f.use->Execute(base::Context::Background()));
  ASSERT_TRUE(f.Resting(1, reader));
  f.clock.Advance(1s);  // a second has passed since the first list
  ASSERT_TRUE(Eventually([&] { return f.clock.PendingTimers() == 0; }));

  for (int i = 1; i <= 10; ++i) {
    f.processes.Change({Running("a.p", i)});
    // Ten steps of 50 ms make half a second, less than the one second interval, so at most one
    // list can leave during this loop.
    f.clock.Advance(50ms);
  }
  // The first change went out at once; the rest fold into one list a second
  // after it. The watcher may arm that second's timer only after the clock
  // moved on, so the clock moves in small steps until the list came.
  ASSERT_TRUE(Eventually([&] {
    if (reader.Count() >= 2 && reader.Last().Processes.size() == 1 &&
        reader.Last().Processes[0].Process.LeaseCount == 10) {
      return true;
    }
    f.clock.Advance(100ms);
    return false;
  }));
  ASSERT_TRUE(f.Resting(reader.Count(), reader));
  // The empty first list, plus at most two for the ten changes.
  EXPECT_LE(reader.Count(), 1u + 2u);
  // Changes during the second after a list make one list when it is over.
  f.processes.Change({Running("a.p", 11)});
  f.processes.Change({Running("a.p", 12)});
  const size_t sent = reader.Count();
  f.clock.Advance(1s);
  ASSERT_TRUE(f.Resting(sent + 1, reader));
  EXPECT_EQ(reader.Last().Processes[0].Process.LeaseCount, 12);
}

TEST(WatchProcessesTest, WorstNoticeWinsAndTheFirstStoredOnATie) {
  Fixture f;
  f.health.Set(HealthItem{"a.p", "slow", Severity::kWarning, "slow", "", std::nullopt});
  f.health.Set(HealthItem{"a.p", "model", Severity::kError, "no model", "", std::nullopt});
  f.health.Set(HealthItem{"b.p", "one", Severity::kError, "first", "", std::nullopt});
  f.health.Set(HealthItem{"b.p", "two", Severity::kError, "second", "", std::nullopt});
  // No process of x.p is running, so this error must not show up on any row; c.p has no notice and
  // stays ok.
  f.health.Set(HealthItem{"x.p", "other", Severity::kError, "not c's", "", std::nullopt});
  // No stream is watching yet, so this only sets what the first list will hold.
  f.processes.Change({Running("a.p"), Running("b.p"), Running("c.p")});
  Reader reader(f.use->Execute(base::Context::Background()));
  ASSERT_TRUE(f.Resting(1, reader));
  auto list = reader.Last().Processes;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Health, Severity::kError);
  EXPECT_EQ(list[0].HealthText, "no model");
  EXPECT_EQ(list[1].HealthText, "first");
  EXPECT_EQ(list[2].Health, Severity::kOk);
  EXPECT_EQ(list[2].HealthText, "");

  // A notice alone makes a new list; the same notice again does not.
  f.health.Remove("a.p", "model");
  f.clock.Advance(1s);
  ASSERT_TRUE(f.Resting(2, reader));
  EXPECT_EQ(reader.Last().Processes[0].Health, Severity::kWarning);
  EXPECT_EQ(reader.Last().Processes[0].HealthText, "slow");
  // Even if the repeated notice wakes the stream, the rows come out equal to the last ones sent,
  // so the count stays at 2.
  f.health.Set(HealthItem{"a.p", "slow", Severity::kWarning, "slow", "", std::nullopt});
  f.clock.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return f.clock.PendingTimers() == 0; }));
  EXPECT_EQ(reader.Count(), 2u);
}

TEST(WatchProcessesTest, HolderNames) {
  Fixture f;
  f.plugins.names = {{"a.p", "Assistant"}, {"n.p", ""}};
  f.connections = {{"conn-1", "My model"}, {"conn-empty", ""}};
  struct Case {
    Holder holder;
    std::string who;
  };
  // In order: a resolved name wins; a failed lookup or an empty connection name falls back to the
  // plugin's name; a plugin without a manifest or without a name shows its ID; with neither
  // connection nor plugin to go by, the given name stays.
  const std::vector<Case> cases = {
      {{"Chat", "a.p", "conn-1", "chat"}, "My model"},
      {{"Chat", "a.p", "conn-gone", "chat"}, "Assistant"},
      {{"Chat", "a.p", "conn-empty", "chat"}, "Assistant"},
      {{"Chat", "u.p", "conn-gone", "chat"}, "u.p"},
      {{"Chat", "n.p", "", "chat"}, "n.p"},
      {{"Search", "", "", "search"}, "Search"},
      {{"Search", "", "conn-gone", "search"}, "Search"},
      {{"<b>Search</b>", "", "", "search"}, "<b>Search</b>"},  // plain text, kept as it is
  };
  Process p = Running("a.p", static_cast<int64_t>(cases.size()));
  p.Holders.clear();
  for (const auto& c : cases) p.Holders.push_back(c.holder);
  p.StartedBy = cases[0].holder;
  f.processes.Change({p});

  // Called directly, without a stream, since the names depend only on the processes and the
  // lookups.
  auto statuses = f.use->BuildStatuses({});
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].PluginName, "Assistant");
  EXPECT_EQ(statuses[0].Process.StartedBy.Who, "My model");
  EXPECT_EQ(statuses[0].Process.StartedBy.ConnectionID, "conn-1");  // only the name is replaced
  ASSERT_EQ(statuses[0].Process.Holders.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(statuses[0].Process.Holders[i].Who, cases[i].who) << i;
    EXPECT_EQ(statuses[0].Process.Holders[i].Why, cases[i].holder.Why) << i;
  }
}

TEST(WatchProcessesTest, ASlowReaderHoldsTheStreamBack) {
  // A zero interval arms no timer, so here only the full queue can hold the stream back.
  Fixture f(0s);
  auto queue = f.use->Execute(base::Context::Background());
  ASSERT_TRUE(Eventually([&] { return queue->Size() == 1; }));
  f.processes.Change({Running("a.p", 1)});
  // Built, and waiting for the reader to take the first list.
  ASSERT_TRUE(Eventually([&] { return f.processes.Lists() == 2; }));
  for (int i = 2; i <= 5; ++i) f.processes.Change({Running("a.p", i)});
  EXPECT_EQ(queue->Size(), 1u);  // nothing piles up

  EXPECT_TRUE(queue->TryPop()->Processes.empty());
  ASSERT_TRUE(Eventually([&] { return queue->Size() == 1; }));
  EXPECT_EQ(queue->TryPop()->Processes[0].Process.LeaseCount, 1);
  // The changes made meanwhile fold into one list of the newest state.
  ASSERT_TRUE(Eventually([&] { return queue->Size() == 1; }));
  EXPECT_EQ(queue->TryPop()->Processes[0].Process.LeaseCount, 5);
  // Six states, the empty one and counts 1 to 5, took three builds: empty, 1 and 5.
  EXPECT_EQ(f.processes.Lists(), 3);
}

TEST(WatchProcessesTest, EndingTheUseCaseEndsItsStreams) {
  auto f = std::make_unique<Fixture>();
  auto first = f->use->Execute(base::Context::Background());
  auto second = f->use->Execute(base::Context::Background());
  ASSERT_TRUE(Eventually([&] { return first->Size() == 1 && second->Size() == 1; }));
  // Blocks until both stream threads have closed their queues and left the running map, so the
  // checks below need no polling.
  f->use.reset();
  EXPECT_TRUE(first->IsClosed());
  EXPECT_TRUE(second->IsClosed());
  EXPECT_EQ(f->health.Watchers(), 0u);
}

TEST(WatchProcessesTest, RealClockFoldsABurstIntoAtMostTwoLists) {
  FakeProcesses processes;
  internal::adapterlib::healthitems::Items health;
  base::RealClock clock;
  // The plugins and the resolver stay null, so this also runs the stream without any name lookup.
  Deps deps;
  deps.processes = &processes;
  deps.health = &health;
  deps.clock = &clock;
  deps.interval = 500ms;
  WatchProcesses use(std::move(deps));
  Reader reader(use.Execute(base::Context::Background()));
  ASSERT_TRUE(Eventually([&] { return reader.Count() == 1; }));
  const base::Time firstAt = reader.Last().Time;
  // Waits past the 500 ms interval, so the stream is ready to answer the burst at once.
  ASSERT_TRUE(Eventually([&] { return clock.Now().Sub(firstAt) > 550ms; }));

  const base::Time burst = clock.Now();
  for (int i = 1; i <= 10; ++i) processes.Change({Running("a.p", i)});
  ASSERT_TRUE(Eventually([&] {
    return reader.Count() >= 2 && reader.Last().Processes.size() == 1 &&
           reader.Last().Processes[0].Process.LeaseCount == 10;
  }));
  EXPECT_LE(reader.Count(), 3u);
  // The burst's first change woke the stream at once, not after an interval.
  std::lock_guard lock(reader.mu);
  // The limit of 400 ms is below the 500 ms interval, so a list that had waited a whole interval
  // would fail here.
  EXPECT_LT(reader.lists[1].Time.Sub(burst), 400ms);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::pluginprocess
