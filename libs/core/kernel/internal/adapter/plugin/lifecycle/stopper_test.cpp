/*
 * Runs the stopper, the evictor and the teardown against real child processes that a PluginHost
 * starts from copies of the test plugin. Time for idle limits comes from the host's fake clock, so
 * a test moves it by hand and then looks at three places: the registry's state, the process group
 * and the held standard inputs. Where the stop runs on another thread the checks poll with
 * Eventually; where the call itself does the stop they look at once. The shutdown test puts
 * recording roles in place of the host's own, so the order of steps can be compared as one list of
 * strings.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"

#include <signal.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/recorded_hooks.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

using base::Context;
using base::testing::Eventually;
using domain::plugin::Holder;
using testing::PluginHost;

Holder HolderFor(const std::string& why) { return Holder{"Test", "", "", why}; }

// Starts the plugin for one holder and returns the lease at the clock's now.
Endpoint UseOnce(PluginHost& host, const std::string& id) {
  auto got = host.activation->EnsureActive(Context::Background(), id, HolderFor("use"));
  EXPECT_TRUE(got.has_value()) << got.error().Message();
  host.activation->Release(id, got->Token, HolderFor("use"));
  return *got;
}

TEST(StopperTest, IdlePassStopsAPluginOnlyOnceItsLimitHasPassed) {
  PluginHost host;
  host.Install("t.p");
  UseOnce(host, "t.p");
  // The plugin is idle for 170 s at the first pass and 180 s at the second, so the default limit
  // has to lie above 170 and at or below 180. Changing kDefaultIdleLimit means changing these two
  // steps.
  host.clock.Advance(std::chrono::seconds(170));
  EXPECT_TRUE(host.stopper->EvictIdle(Context::Background(), kDefaultIdleLimit, std::chrono::seconds(2)).empty());
  EXPECT_EQ(host.State("t.p"), ProcessState::kIdle);
  host.clock.Advance(std::chrono::seconds(10));
  EXPECT_EQ(host.stopper->EvictIdle(Context::Background(), kDefaultIdleLimit, std::chrono::seconds(2)),
            std::vector<std::string>{"t.p"});
  EXPECT_EQ(host.State("t.p"), ProcessState::kDormant);
  // No polling here: EvictIdle returns after the stop, so the group, the standard input and the
  // endpoint must be gone already. The spawned pid serves as group id, which needs each plugin to
  // lead a group of its own.
  EXPECT_TRUE(testing::GroupGone(host.Spawned()[0]));
  EXPECT_EQ(host.processes->CountStdins(), 0u);
  EXPECT_EQ(host.sups->GetEndpoint("t.p"), std::nullopt);
}

TEST(StopperTest, TheEvictorHonoursAManifestsOwnLimitOnItsTicks) {
  PluginHost host;
  // The second argument is the manifest's own idle limit in seconds; long.p leaves it at 0 and
  // falls under the default limit.
  host.Install("short.p", 30);
  host.Install("long.p");
  UseOnce(host, "short.p");
  UseOnce(host, "long.p");
  Evictor evictor(host.stopper, &host.clock);
  // Tick by tick: a used plugin stops between its limit and one interval more.
  int ticks = 0;
  while (host.State("short.p") != ProcessState::kDormant && ticks < 3) {
    // The evictor's thread must have set its timer before the clock moves; an advance made earlier
    // would pass unseen and the tick would be lost.
    ASSERT_TRUE(Eventually([&] { return host.clock.PendingTimers() == 1; }));
    host.clock.Advance(kEvictionInterval);
    ++ticks;
    ASSERT_TRUE(Eventually([&] { return host.clock.PendingTimers() == 1; }));  // the pass has ended
  }
  // With a 30 s limit and a 30 s interval the stop falls on the tick at 30 s or at 60 s. By then
  // long.p has been idle for at most 60 s, well below its limit.
  EXPECT_LE(ticks, 2);
  EXPECT_EQ(host.State("short.p"), ProcessState::kDormant);
  EXPECT_EQ(host.State("long.p"), ProcessState::kIdle);
  evictor.Stop();
  EXPECT_FALSE(evictor.IsRunning());
  evictor.Stop();  // twice is fine
}

TEST(StopperTest, ReleaseProcessWaitsForTheLastLease) {
  PluginHost host;
  host.Install("t.p");
  const Endpoint endpoint = UseOnce(host, "t.p");
  ASSERT_TRUE(host.activation->AcquireOwn("t.p", endpoint.Token, HolderFor("task: 7")));
  // A wrong token must be refused without leaving a hold behind. If it left one, the ReleaseOwn
  // below would not be the last and the plugin would stay active.
  EXPECT_FALSE(host.activation->AcquireOwn("t.p", "not-the-token", HolderFor("task: 8")));
  EXPECT_TRUE(host.stopper->ReleaseProcess(Context::Background(), "t.p").empty());
  EXPECT_EQ(host.State("t.p"), ProcessState::kActive);
  host.activation->ReleaseOwn("t.p", endpoint.Token, HolderFor("task: 7"));
  ASSERT_TRUE(Eventually([&] { return host.State("t.p") == ProcessState::kDormant; }));
  EXPECT_TRUE(Eventually([&] { return testing::GroupGone(host.Spawned()[0]); }));
  // The stop runs on a task of its own: its clean-up is the last of it.
  EXPECT_TRUE(Eventually([&] { return host.processes->CountStdins() == 0; }));
}

TEST(StopperTest, StopPluginOfAPluginThatIsNotRunningAnswersNothing) {
  PluginHost host;
  host.Install("t.p");
  EXPECT_TRUE(host.stopper->StopPlugin(Context::Background(), "never.p").has_value());
  UseOnce(host, "t.p");
  ASSERT_TRUE(host.stopper->StopPlugin(Context::Background(), "t.p").has_value());
  EXPECT_TRUE(host.stopper->StopPlugin(Context::Background(), "t.p").has_value());
  EXPECT_EQ(host.State("t.p"), ProcessState::kDormant);
  // The streamed text is evaluated only when the expectation fails, so indexing the first report
  // is never done on an empty list.
  EXPECT_TRUE(host.Reports().empty()) << host.Reports()[0];
}

size_t OpenDescriptors() {
  size_t n = 0;
  // The iterator's own descriptor is counted too, but in every call alike, so two counts can still
  // be compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(StopperTest, AStormOfStartsKillsAndStopsLeavesNoDescriptorOpen) {
  PluginHost host;
  const std::vector<std::string> ids = {"a.p", "b.p", "c.p", "d.p"};
  for (const auto& id : ids) host.Install(id);
  // One round first: what is opened once per process (the client library,
  // the readers' threads) is not a leak.
  UseOnce(host, "a.p");
  ASSERT_TRUE(host.stopper->StopPlugin(Context::Background(), "a.p").has_value());
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 400; ++i) {
    // Four ids against three ways to end make every plugin meet every way within 12 rounds: a.p is
    // killed and awaited at 0, killed and stopped at 4, only stopped at 8. One plugin runs at a
    // time, so the last spawned pid is this round's.
    const std::string& id = ids[static_cast<size_t>(i) % ids.size()];
    auto got = host.activation->EnsureActive(Context::Background(), id, HolderFor("use"));
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    if (i % 3 == 0) {
      // Killed from outside: its exit ends the run on its own.
      ::kill(host.Spawned().back(), SIGKILL);
      ASSERT_TRUE(Eventually([&] { return host.State(id) == ProcessState::kDormant; })) << i;
    } else if (i % 3 == 1) {
      // Killed and stopped at once, its lease still held.
      ::kill(host.Spawned().back(), SIGKILL);
    }
    // After the awaited kill the plugin is dormant already, and this stop must still succeed. The
    // lease is released only afterwards, when its process is gone.
    ASSERT_TRUE(host.stopper->StopPlugin(Context::Background(), id).has_value()) << i;
    host.activation->Release(id, got->Token, HolderFor("use"));
  }
  size_t after = 0;
  // One descriptor lost per round would leave 400 more than before. Polling allows for closes that
  // finish late on other threads.
  EXPECT_TRUE(Eventually([&] { return (after = OpenDescriptors()) <= before; })) << before << " then " << after;
}

struct Recorded {
  std::mutex mu;
  std::vector<std::string> steps;
  void Add(std::string step) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(step));
  }
};

// The host's standard inputs and endpoint, each step recorded.
struct RecordedCleanUp final : Stdins, ServedEndpoint {
  RecordedCleanUp(Recorded& recorded, Processes& processes) : recorded(recorded), processes(processes) {}
  // The stopper calls this in each plugin's clean-up, which is why the step is logged as that
  // plugin's stop. The real close still follows, so the count of held inputs can reach zero.
  void CloseStdin(const std::string& id, int pid) override {
    recorded.Add("stop " + id);
    processes.CloseStdin(id, pid);
  }
  base::Error CloseAllStdins() override {
    recorded.Add("close stdins");
    return processes.CloseAllStdins();
  }
  void ClearPlugin(const std::string&) override {}
  base::Result<void> CloseHostEndpoint(const Context&) override {
    recorded.Add("close host endpoint");
    return base::Ok();
  }
  Recorded& recorded;
  Processes& processes;
};

TEST(TeardownTest, ShutdownKeepsItsOrderAndLeavesNoProcessBehind) {
  PluginHost host;
  for (const char* id : {"a.p", "b.p", "c.p", "d.p", "e.p"}) host.Install(id);
  host.SetFor("b.p", "QUORL_TEST_IGNORE_SHUTDOWN", "1");
  host.SetFor("c.p", "QUORL_TEST_IGNORE_SHUTDOWN", "1");
  host.SetFor("c.p", "QUORL_TEST_IGNORE_SIGTERM", "1");
  // Still starting at shutdown: its ready line comes after the host closed.
  host.SetFor("e.p", "QUORL_TEST_READY_DELAY_MS", "1000");
  for (const char* id : {"a.p", "b.p", "c.p", "d.p"}) {
    ASSERT_TRUE(host.activation->EnsureActive(Context::Background(), id, HolderFor("hold")).has_value()) << id;
  }
  base::Result<Endpoint> starting = base::Fail(base::NewError("not run"));
  std::thread starter([&] { starting = host.activation->EnsureActive(Context::Background(), "e.p", HolderFor("hold")); });
  // The fifth pid shows that e.p's process exists. Without this wait the teardown could refuse the
  // start before anything was spawned, and "stop e.p" would be missing from the steps.
  ASSERT_TRUE(Eventually([&] { return host.Spawned().size() == 5; }));

  Recorded recorded;
  StopperRoles roles;
  roles.sups = host.sups;
  RecordedCleanUp cleanUp(recorded, *host.processes);
  roles.stdins = &cleanUp;
  roles.endpoint = &cleanUp;
  roles.clock = &host.clock;
  // New also turns the registry's immediate idle stops over to this stopper, away from the one the
  // fixture made.
  auto stopper = Stopper::New(std::move(roles));
  Evictor evictor(stopper, &host.clock);
  TeardownRoles teardownRoles;
  teardownRoles.mode = &host.mode;
  teardownRoles.sups = host.sups;
  teardownRoles.stopper = stopper;
  teardownRoles.evictor = &evictor;
  testing::HookedTeardown hooks;
  hooks.on_close_bus = [&](const Context&) -> base::Result<void> {
    // The suffix appears only if the evictor still runs at this moment, so the plain "close bus"
    // expected below proves it was stopped first. The listeners' hook proves in the same way that
    // the mode was closed before them.
    recorded.Add(std::string("close bus") + (evictor.IsRunning() ? " (evicting)" : ""));
    return base::Ok();
  };
  hooks.on_close_listeners = [&] {
    recorded.Add(std::string("close listeners") + (host.mode.IsClosed() ? " (closed)" : ""));
  };
  teardownRoles.bus = &hooks;
  teardownRoles.listeners = &hooks;
  teardownRoles.health = &host.health;
  Teardown teardown(std::move(teardownRoles));
  ASSERT_TRUE(teardown.IsEvicting());

  auto done = teardown.TeardownAll(Context::Background(), std::chrono::milliseconds(200));
  EXPECT_TRUE(done.has_value()) << done.error().Message();
  starter.join();
  // Read only after the join, since the starter thread writes this result.
  EXPECT_FALSE(starting.has_value());
  EXPECT_FALSE(teardown.IsEvicting());
  EXPECT_EQ(recorded.steps,
            (std::vector<std::string>{"close bus", "close listeners (closed)", "stop a.p", "stop b.p", "stop c.p",
                                      "stop d.p", "stop e.p", "close stdins", "close host endpoint"}));
  for (int pid : host.Spawned()) EXPECT_TRUE(Eventually([&] { return testing::GroupGone(pid); })) << pid;
  EXPECT_EQ(host.processes->CountStdins(), 0u);
  // One plugin that ran, one caught while starting and one never installed get the same message,
  // so the shutdown check has to answer before the plugin is looked up.
  for (const char* id : {"a.p", "e.p", "never.p"}) {
    auto after = host.activation->EnsureActive(Context::Background(), id, HolderFor("late"));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().Message(), "plugin host is shut down");
  }
}

TEST(TeardownTest, SafeModeOnStopsEverythingAndClearsNoticesOffStartsNothing) {
  PluginHost host;
  host.Install("a.p");
  host.Install("b.p");
  UseOnce(host, "a.p");
  // This lease is never released: safe mode must stop a held plugin as well as the idle a.p.
  ASSERT_TRUE(host.activation->EnsureActive(Context::Background(), "b.p", HolderFor("held")).has_value());
  host.health.Set({"a.p", "start", domain::plugin::Severity::kError, "Failed to start", "", std::nullopt});
  std::vector<std::string> synced;
  TeardownRoles roles;
  roles.mode = &host.mode;
  roles.sups = host.sups;
  roles.stopper = host.stopper;
  testing::HookedTeardown hooks;
  // Notes the flag as the listeners see it, so the mode has to change before they are matched to
  // it.
  hooks.on_sync = [&](const Context&) { synced.push_back(host.mode.IsSafeMode() ? "safe" : "normal"); };
  roles.listeners = &hooks;
  roles.health = &host.health;
  Teardown teardown(std::move(roles));
  Binding binding(&teardown, &host.mode);

  binding.SetSafeMode(true);
  EXPECT_EQ(host.State("a.p"), ProcessState::kDormant);
  EXPECT_EQ(host.State("b.p"), ProcessState::kDormant);
  EXPECT_TRUE(host.health.List().empty());
  for (int pid : host.Spawned()) EXPECT_TRUE(Eventually([&] { return testing::GroupGone(pid); })) << pid;
  binding.SetSafeMode(false);
  // Still the two starts from before, so switching safe mode off has spawned nothing.
  EXPECT_EQ(host.Spawned().size(), 2u);
  EXPECT_EQ(host.State("a.p"), ProcessState::kDormant);
  EXPECT_EQ(synced, (std::vector<std::string>{"safe", "normal"}));
  binding.SetVaultPath("/vaults/next");
  EXPECT_EQ(host.mode.GetVaultPath(), "/vaults/next");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
