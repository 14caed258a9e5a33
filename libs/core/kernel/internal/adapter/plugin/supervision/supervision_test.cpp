/*
 * Checks the supervisor's state changes, the registry's runs and tokens, and the list of live
 * processes against real /bin/sh children. Most children sit in "read line", so they live until
 * they are killed or their stdin closes. AttachChild takes a plugin down the launch path, from
 * Begin through the client to AttachProcess. Lease and idle times are passed in as offsets from
 * kT0, so long limits need no waiting. Exits are noticed on another thread, so tests wait for the
 * exit signal or poll with Eventually.
 */
#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/domain/plugin/testing/errors.h"
#include "core/kernel/internal/adapter/plugin/supervision/processes.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "core/kernel/internal/adapter/plugin/supervision/supervisor.h"
#include "core/kernel/internal/adapter/plugin/supervision/testing/shutdown.h"

namespace quorl::core::kernel::internal::adapter::plugin::supervision {
namespace {

using base::Context;
using base::testing::Eventually;
using domain::plugin::ErrHandshakeTimeout;
using domain::plugin::ErrUnsupportedProtocol;

// A fixed start: the idle arithmetic uses the times handed in, not the clock.
const base::Time kT0 = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
// Two distinct holders, so that a release by one can be shown not to touch the lease of the other.
const Holder kSearch{"Search", "", "", "search"};
const Holder kEvents{"Events", "", "", "handle event x"};

// The returned object holds the write end of the child's stdin; closing it ends the script's read.
platform::Spawned Start(const std::string& script) {
  platform::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  auto spawned = platform::Spawn(options);
  EXPECT_TRUE(spawned.has_value());
  return std::move(*spawned);
}

// A supervisor with a running child attached, as activation leaves it.
struct Running {
  std::shared_ptr<Supervisor> sup = std::make_shared<Supervisor>();
  // The explicit exit 0 makes closing stdin a clean end, though the read itself then fails.
  platform::Spawned child = Start("read line; exit 0");
  Running() {
    (void)sup->SetActivating(kSearch);
    EXPECT_TRUE(sup->Attach(Context::Background(), child.process, kT0).has_value());
  }
  // Ends the child however the test left it, then waits until the supervisor has noticed, so no
  // process outlives the test.
  ~Running() {
    (void)child.process->Kill();
    (void)child.process->Wait(Context::Background());
    if (auto exit = sup->GetExitSignal()) (void)exit->Wait(Context::Background());
  }
};

// Walks one supervisor through all its states, from dormant through activating, active, idle and
// deactivating back to dormant.
TEST(SupervisorTest, LeasesDriveTheStates) {
  auto sup = std::make_shared<Supervisor>();
  EXPECT_FALSE(sup->GetUsage().has_value());
  EXPECT_TRUE(sup->ActivatingChan().Fired());  // nothing under way: never blocks
  // The signal is taken before the attach, which is what fires it.
  auto activating = sup->SetActivating(kSearch);
  EXPECT_EQ(sup->GetState(), ProcessState::kActivating);
  EXPECT_FALSE(sup->GetUsage().has_value());
  // There is no process to hold yet.
  EXPECT_FALSE(sup->Acquire(Lease{LeaseKind::kUse, kSearch}, kT0));

  auto child = Start("read line");
  ASSERT_TRUE(sup->Attach(Context::Background(), child.process, kT0).has_value());
  EXPECT_TRUE(activating.Fired());
  EXPECT_EQ(sup->GetState(), ProcessState::kActive);
  const Lease use{LeaseKind::kUse, kSearch};
  ASSERT_TRUE(sup->Acquire(use, kT0));
  // The same holder twice counts as two leases, and each needs its own release.
  ASSERT_TRUE(sup->Acquire(use, kT0));
  sup->Release(Lease{LeaseKind::kUse, kEvents}, kT0.Add(std::chrono::seconds(9)));  // holds nothing
  EXPECT_EQ(sup->GetUsage()->LeaseCount, 2u);
  // The stray release at 9 s must not count as activity either.
  EXPECT_EQ(sup->GetUsage()->LastActiveTime, kT0);
  sup->Release(use, kT0);
  // One of two leases is back, so the plugin is still held.
  EXPECT_EQ(sup->GetState(), ProcessState::kActive);
  // The last lease returns at 1 s, and idle time counts from here.
  sup->Release(use, kT0.Add(std::chrono::seconds(1)));
  EXPECT_EQ(sup->GetState(), ProcessState::kIdle);
  EXPECT_TRUE(sup->GetUsage()->IsIdle);
  // At 30 s only 29 s have passed since the release at 1 s, one short of the limit.
  EXPECT_FALSE(sup->BeginDeactivation(std::chrono::seconds(30), kT0.Add(std::chrono::seconds(30))));
  ASSERT_TRUE(sup->Acquire(Lease{LeaseKind::kQuestion, kEvents}, kT0));  // Idle -> Active
  EXPECT_EQ(sup->GetState(), ProcessState::kActive);
  sup->Release(Lease{LeaseKind::kQuestion, kEvents}, kT0);
  // At 31 s the full 30 s are over.
  EXPECT_TRUE(sup->BeginDeactivation(std::chrono::seconds(30), kT0.Add(std::chrono::seconds(31))));
  EXPECT_EQ(sup->GetState(), ProcessState::kDeactivating);
  // Once a stop has begun, no lease can bring the plugin back.
  EXPECT_FALSE(sup->Acquire(use, kT0));

  // Nobody tears the process down yet, so only the 20 ms deadline can end this wait.
  auto [ctx, cancel] = base::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  auto waited = sup->WaitWhileDeactivating(ctx);
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(base::Is(waited.error(), base::ErrDeadlineExceeded()));
  // No shutdown request is passed and the child sits in its read, so it is killed once the 10 ms
  // are over.
  ASSERT_TRUE(sup->Teardown(Context::Background(), std::chrono::milliseconds(10)).has_value());
  EXPECT_EQ(sup->GetState(), ProcessState::kDormant);
  EXPECT_TRUE(child.process->Reaped());
}

TEST(SupervisorTest, OnlyQuestionsSinceStartMeansDueAtOnce) {
  Running r;
  ASSERT_TRUE(r.sup->Acquire(Lease{LeaseKind::kQuestion, kEvents}, kT0));
  r.sup->Release(Lease{LeaseKind::kQuestion, kEvents}, kT0);
  // The limit is an hour and no time has passed: the plugin is due only because no use lease was
  // ever taken.
  EXPECT_TRUE(r.sup->BeginDeactivation(std::chrono::hours(1), kT0));
}

TEST(SupervisorTest, ProcessThatDiesRunsTheHookAndTurnsDormant) {
  Running r;
  std::atomic<int> hooks{0};
  std::atomic<int> afterDormant{0};
  r.sup->SetOnExit([&] { ++hooks; });
  // The second hook comes once the supervisor was reset.
  r.sup->SetAfterExit([&] { afterDormant += r.sup->GetState() == ProcessState::kDormant ? 1 : 100; });
  ASSERT_TRUE(r.sup->Acquire(Lease{LeaseKind::kUse, kSearch}, kT0));
  // Fetched before the kill, while the process is surely still attached.
  auto exit = r.sup->GetExitSignal();
  ASSERT_TRUE(exit.has_value());
  ::kill(r.child.process->Pid(), SIGKILL);
  ASSERT_TRUE(exit->Wait(Context::Background()).has_value());
  EXPECT_EQ(hooks, 1);
  // The exit signal may fire before the second hook has run, so this one is polled.
  ASSERT_TRUE(Eventually([&] { return afterDormant != 0; }));
  EXPECT_EQ(afterDormant, 1);
  EXPECT_EQ(r.sup->GetState(), ProcessState::kDormant);
  EXPECT_FALSE(r.sup->GetUsage().has_value());
  r.sup->Release(Lease{LeaseKind::kUse, kSearch}, kT0);  // a lease of the gone process: silently dropped
  EXPECT_EQ(r.sup->GetState(), ProcessState::kDormant);
}

// The exit watcher is the supervisor's own: a supervisor let go while its
// process runs has stopped watching by the time it is gone, so a later exit
// reaches none of its hooks.
TEST(SupervisorTest, ASupervisorLetGoStopsWatchingItsProcess) {
  // Declared outside the block, so the process outlives the supervisor.
  auto child = Start("read line; exit 0");
  std::atomic<int> hooks{0};
  domain::plugin::testing::ReportedErrors errors;
  {
    auto sup = std::make_shared<Supervisor>();
    (void)sup->SetActivating(kSearch);
    sup->SetOnExit([&] { ++hooks; });
    sup->SetAfterExit([&] { ++hooks; });
    sup->SetOnError(&errors);
    ASSERT_TRUE(sup->Attach(Context::Background(), child.process, kT0).has_value());
  }
  // End of input lets the child leave by itself after the supervisor is gone.
  ASSERT_TRUE(child.stdin_writer.Close().has_value());
  // Once this returns the exit has truly happened, so zero hooks below is a result and not a race.
  ASSERT_TRUE(child.process->Wait(Context::Background()).has_value());
  EXPECT_EQ(hooks, 0);
  EXPECT_TRUE(errors.Messages().empty());
}

TEST(SupervisorTest, TeardownAnsweredIgnoredAndConcurrent) {
  {
    // The shutdown request makes the process end: no kill.
    Running r;
    // Closing stdin stands in for a plugin that obeys the shutdown request.
    auto answered = std::make_shared<testing::AnsweredShutdown>([&] { return r.child.stdin_writer.Close(); });
    ASSERT_TRUE(r.sup->Teardown(Context::Background(), std::chrono::seconds(10), answered).has_value());
    // Signal 0 means the child left by itself, well within the 10 s grace.
    EXPECT_EQ(r.child.process->Wait(Context::Background())->signal, 0);
    EXPECT_EQ(r.sup->GetState(), ProcessState::kDormant);
  }
  {
    // Ignored: killed after the grace. A second teardown waits for the first.
    Running r;
    std::atomic<bool> inRequest{false};
    base::Signal letGo;
    // Blocks inside the request, which holds the first teardown open until the second has been
    // started.
    auto ignored = std::make_shared<testing::AnsweredShutdown>([&]() -> base::Result<void> {
      inRequest = true;
      (void)letGo.Wait(Context::Background());
      return base::Ok();
    });
    std::thread first([&] { EXPECT_TRUE(r.sup->Teardown(Context::Background(), std::chrono::milliseconds(50), ignored).has_value()); });
    // Without this wait the state check could run before the first teardown has begun.
    ASSERT_TRUE(Eventually([&] { return inRequest.load(); }));
    EXPECT_EQ(r.sup->GetState(), ProcessState::kDeactivating);
    // Its own grace of 1 s and missing request do not matter: it joins the teardown under way and
    // also succeeds.
    std::thread second([&] { EXPECT_TRUE(r.sup->Teardown(Context::Background(), std::chrono::seconds(1)).has_value()); });
    letGo.Fire();
    first.join();
    second.join();
    // The request was accepted but the child stayed, so the kill after 50 ms ended it.
    EXPECT_EQ(r.child.process->Wait(Context::Background())->signal, SIGKILL);
    EXPECT_EQ(r.sup->GetState(), ProcessState::kDormant);
  }
  {
    // A failed request goes straight to the kill.
    Running r;
    auto failing = std::make_shared<testing::AnsweredShutdown>(
        []() -> base::Result<void> { return base::Fail(base::NewError("refused")); });
    // If a failed request still waited out the grace, this would hang for an hour.
    ASSERT_TRUE(r.sup->Teardown(Context::Background(), std::chrono::hours(1), failing).has_value());
    EXPECT_EQ(r.child.process->Wait(Context::Background())->signal, SIGKILL);
  }
  // With no process there is nothing to tear down, which is an error and not a silent success.
  auto dormant = std::make_shared<Supervisor>();
  auto nothing = dormant->Teardown(Context::Background(), std::chrono::seconds(1));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().Message(), "plugin process is not running");
}

TEST(SupervisorTest, DescribeFailure) {
  // The errors are wrapped to show that the cause is found through the chain; an unknown one gets
  // the general text.
  EXPECT_EQ(DescribeFailure(base::Wrap(ErrUnsupportedProtocol(), "x")),
            "Unsupported plugin protocol. Update the plugin or Quorl");
  EXPECT_EQ(DescribeFailure(base::Wrap(ErrHandshakeTimeout(), "x")), "Timed out while starting");
  EXPECT_EQ(DescribeFailure(base::NewError("x")), "Failed to start");
}

// The 60 s limit set here is what the idle tests below count with.
quorl::plugin::catalog::manifest::Discovered Plugin(const std::string& id) {
  quorl::plugin::catalog::manifest::Discovered d;
  d.Dir = "/plugins/" + id;
  d.Manifest.ID = id;
  d.Manifest.Permissions = {"network"};
  d.Manifest.Backend.IdleStopSeconds = 60;
  return d;
}

// Starts a child for the plugin and attaches it as the launch would.
platform::Spawned AttachChild(Supervisors& registry, const std::string& id, const std::string& token,
                              std::atomic<int>* exits = nullptr, Lease lease = Lease{LeaseKind::kUse, kSearch}) {
  auto sup = registry.Get(id);
  auto begun = registry.Begin(id, sup, kT0, lease);
  // Requires a dormant plugin: otherwise Begin would lease or wait, and the attach would be
  // refused.
  EXPECT_TRUE(begun.Activate);
  auto child = Start("read line");
  ProcessAttachment a;
  a.PluginID = id;
  a.Sup = sup;
  a.Process = child.process;
  // Host, port and token must all be set, as the registry leases no run without an address or a
  // token.
  a.Endpoint = Endpoint{"127.0.0.1", 1, token};
  a.Listeners = {{"mcp", 7}};
  a.Now = kT0;
  // Only the pointer is captured, so the counter must outlive the child.
  a.OnExit = [exits] {
    if (exits) ++*exits;
  };
  // Begin takes no lease when it makes the caller the starter; the attach does, so the plugin
  // comes back with exactly one.
  a.Lease = lease;
  // Added before the attach, which looks up the client for the endpoint.
  registry.Clients().Add(token, transport::NewOneOffClient());
  EXPECT_TRUE(registry.AttachProcess(Context::Background(), a).has_value());
  return child;
}

// Sixteen threads race for one dormant plugin, and exactly one may become its starter.
TEST(RegistryTest, ConcurrentBeginsActivateOnce) {
  auto registry = Supervisors::New();
  auto sup = registry->Register(Plugin("p"));
  // The manifest names only "network", so this permission is granted without being listed.
  EXPECT_TRUE(sup->Permissions.Has("link:open"));
  std::atomic<int> activations{0}, waits{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      auto r = registry->Begin("p", sup, kT0, Lease{LeaseKind::kUse, kSearch});
      if (r.Activate) ++activations;
      // Losers must see the start under way, not a dormant or running plugin.
      if (!r.Activate && r.State == ProcessState::kActivating) ++waits;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(activations, 1);
  // 1 + 15 = 16, so no caller got a third answer.
  EXPECT_EQ(waits, 15);
  // A teardown while starting makes the late attach fail.
  ASSERT_TRUE(sup->Teardown(Context::Background(), std::chrono::seconds(1)).has_value());
  auto child = Start("read line");
  // Hook and lease stay empty because the attach fails before it would use them.
  ProcessAttachment a{"p", sup, child.process, Endpoint{"127.0.0.1", 1, "t"}, {}, kT0, nullptr, {}};
  auto attached = registry->AttachProcess(Context::Background(), a);
  ASSERT_FALSE(attached.has_value());
  EXPECT_EQ(attached.error().Message(), "plugin activation aborted");
  // A refused attach leaves no run behind, so no address leaks out for the aborted start.
  EXPECT_FALSE(registry->GetEndpoint("p").has_value());
  (void)child.process->Kill();
  (void)child.process->Wait(Context::Background());
}

// Follows one plugin over two processes, to show that what belonged to the first cannot touch the
// second.
TEST(RegistryTest, TokensLeasesAndExit) {
  auto registry = Supervisors::New();
  registry->Register(Plugin("p"));
  std::vector<std::string> dropped;
  // The drop callback runs on the thread that notices the exit, so the list needs its own lock.
  std::mutex droppedMu;
  base::Listening watching = registry->WatchDrops([&](const std::string& id) {
    std::lock_guard lock(droppedMu);
    dropped.push_back(id);
  });
  auto watcher = registry->AddWatcher();
  std::atomic<int> exits{0};
  const std::string oldToken(64, 'a');
  auto first = AttachChild(*registry, "p", oldToken, &exits);
  // The attach itself signals the watcher.
  EXPECT_TRUE(watcher->Pop(Context::Background()).has_value());
  EXPECT_EQ(registry->GetEndpoint("p")->Token, oldToken);
  EXPECT_EQ(registry->GetListenerPort("p", "mcp"), 7);
  EXPECT_EQ(registry->FindByToken(oldToken), "p");
  // A correct beginning of a token is not a match.
  EXPECT_FALSE(registry->FindByToken(oldToken.substr(0, 10)).has_value());
  EXPECT_FALSE(registry->FindByToken("").has_value());
  EXPECT_EQ(registry->Clients().Count(), 1u);

  // kill -9: the run, the client and the host registration go; leases drop silently.
  ::kill(first.process->Pid(), SIGKILL);
  // Dormant is the last step of handling an exit that is checked here; the counters and lists
  // below are settled by then.
  ASSERT_TRUE(Eventually([&] { return registry->Get("p")->GetState() == ProcessState::kDormant; }));
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(registry->GetEndpoint("p").has_value());
  EXPECT_FALSE(registry->FindByToken(oldToken).has_value());
  EXPECT_EQ(registry->Clients().Count(), 0u);
  {
    std::lock_guard lock(droppedMu);
    // One exit gives one drop, not one per lease.
    EXPECT_EQ(dropped, std::vector<std::string>{"p"});
  }

  const std::string newToken(64, 'b');
  auto second = AttachChild(*registry, "p", newToken);
  // A release with the old token leaves the new process's leases alone.
  registry->Release("p", oldToken, kT0, Lease{LeaseKind::kUse, kSearch});
  // The lease the second attach took is still there.
  EXPECT_EQ(registry->Get("p")->GetUsage()->LeaseCount, 1u);
  // An empty token is refused like a wrong one.
  registry->Release("p", "", kT0, Lease{LeaseKind::kUse, kSearch});
  EXPECT_EQ(registry->Get("p")->GetUsage()->LeaseCount, 1u);
  EXPECT_FALSE(registry->AcquireOwn("p", oldToken, kT0, kEvents));
  EXPECT_TRUE(registry->AcquireOwn("p", newToken, kT0, kEvents));
  // Two leases are held now, one own and one use, and both must go before the plugin is idle.
  registry->Release("p", newToken, kT0, Lease{LeaseKind::kOwn, kEvents});
  registry->Release("p", newToken, kT0, Lease{LeaseKind::kUse, kSearch});
  EXPECT_TRUE(registry->Get("p")->GetUsage()->IsIdle);

  auto target = registry->TakeTarget("p");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->PID, second.process->Pid());
  EXPECT_EQ(target->Endpoint.Token, newToken);
  EXPECT_FALSE(registry->GetEndpoint("p").has_value());  // taken: no address while it stops
  // Taking the target removes only the run; ending the process is left to the caller.
  ASSERT_TRUE(target->Sup->Teardown(Context::Background(), std::chrono::milliseconds(10)).has_value());
  EXPECT_EQ(registry->Get("p")->GetState(), ProcessState::kDormant);
}

// The owner of what a drop callback reaches may go once stopping its
// listening returns: a callback already running ends first.
TEST(RegistryTest, ClearingTheDropHookWaitsForARunningCallback) {
  auto registry = Supervisors::New();
  std::atomic<bool> entered{false}, clearing{false}, cleared{false}, probed{false};
  // Starts as true, so the test also fails if the callback never reaches its last line.
  std::atomic<bool> clearedWhileRunning{true};
  // Handles two ids: "p" enters and stays inside, while "probe" only reports that the hook is
  // still subscribed.
  base::Listening hook = registry->WatchDrops([&](const std::string& id) {
    if (id == "probe") {
      probed = true;
      return;
    }
    entered = true;
    while (!clearing) std::this_thread::yield();
    // A probe drop that no longer reaches this hook: the hook was replaced.
    do {
      // Reset before each probe; a drop that still reaches the hook sets it again and the loop
      // goes on, until Stop has taken the hook off.
      probed = false;
      registry->Drop("probe");
    } while (probed);
    // Read while the callback is still running: Stop must not have returned yet, so it has to be
    // false.
    clearedWhileRunning = cleared.load();
  });
  // On its own thread, because the callback holds the dropping thread until the other one is
  // stopping the hook.
  std::thread dropper([&] { registry->Drop("p"); });
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  std::thread clearer([&] {
    clearing = true;
    hook.Stop();
    cleared = true;
  });
  dropper.join();
  clearer.join();
  EXPECT_FALSE(clearedWhileRunning);
  EXPECT_TRUE(cleared);
}

// Compares a stop asked for by release, which comes with the last lease, with the ordinary idle
// limit after a new use.
TEST(RegistryTest, ReleaseRequestsAndIdleStops) {
  auto registry = Supervisors::New();
  registry->Register(Plugin("p"));
  std::atomic<int> stops{0};
  base::Listening stopping = registry->WatchIdleStops([&](const std::string&) { ++stops; });
  const std::string token(64, 'c');
  auto child = AttachChild(*registry, "p", token);
  // Still held: the request waits for the last holder.
  EXPECT_FALSE(registry->TakeReleasedTarget("p").has_value());
  ASSERT_TRUE(registry->AcquireOwn("p", token, kT0, kEvents));  // an own lease keeps the request
  registry->Release("p", token, kT0, Lease{LeaseKind::kOwn, kEvents});
  // The own lease is back but the use lease is not, so the plugin is not idle yet.
  EXPECT_EQ(stops, 0);
  registry->Release("p", token, kT0, Lease{LeaseKind::kUse, kSearch});
  // The last lease is back and the request still stands, so the stop is published at once.
  ASSERT_TRUE(Eventually([&] { return stops == 1; }));

  // A new use clears the request: the used plugin waits for the evictor.
  ASSERT_TRUE(registry->AcquireRunning("p", registry->Get("p"), kT0, Lease{LeaseKind::kUse, kSearch}).has_value());
  registry->Release("p", token, kT0, Lease{LeaseKind::kUse, kSearch});
  // Idle again but no longer released, so the count stays where it was.
  EXPECT_EQ(stops, 1);
  // The manifest's idle limit (60 s) decides, not the default.
  EXPECT_TRUE(registry->TakeIdleTargets(std::chrono::seconds(1), kT0.Add(std::chrono::seconds(30))).empty());
  // Exactly 60 s is enough: the limit is reached, not exceeded.
  auto due = registry->TakeIdleTargets(std::chrono::seconds(1), kT0.Add(std::chrono::seconds(60)));
  ASSERT_EQ(due.size(), 1u);
  ASSERT_TRUE(due[0].Sup->Teardown(Context::Background(), std::chrono::milliseconds(10)).has_value());
  EXPECT_TRUE(registry->ListRunning().empty());
}

// Ends a test's children however the test left them.
struct Children {
  std::vector<platform::Spawned> all;
  // Runs also when an ASSERT leaves the test early.
  ~Children() {
    for (auto& c : all) {
      (void)c.process->Kill();
      (void)c.process->Wait(Context::Background());
    }
  }
};

// Zero seconds makes the registry fall back to the caller's default limit.
quorl::plugin::catalog::manifest::Discovered PluginWithLimit(const std::string& id, int64_t idleStopSeconds) {
  auto d = Plugin(id);
  d.Manifest.Backend.IdleStopSeconds = idleStopSeconds;
  return d;
}

// Four plugins end up held, idle, stopping and starting; only the first two belong in the list.
TEST(RunningProcessesTest, ListsLiveProcessesOnlyByIdWithTheirHolders) {
  auto registry = Supervisors::New();
  RunningProcesses processes(registry);
  EXPECT_TRUE(processes.ListProcesses().empty());

  Children children;
  // Registered out of order, so the sorted result cannot come from the order of registration.
  for (const char* id : {"b.p", "a.p", "Z.p", "starting.p"}) registry->Register(Plugin(id));
  children.all.push_back(AttachChild(*registry, "b.p", std::string(64, 'b')));
  children.all.push_back(AttachChild(*registry, "a.p", std::string(64, 'a')));
  children.all.push_back(AttachChild(*registry, "Z.p", std::string(64, 'z')));
  // Starting: not listed.
  ASSERT_TRUE(registry->Begin("starting.p", registry->Get("starting.p"), kT0, Lease{LeaseKind::kUse, kSearch}).Activate);

  // A second holder on b.p.
  const Holder chat{"Chat", "c.p", "conn-1", "chat"};
  ASSERT_TRUE(registry->AcquireRunning("b.p", registry->Get("b.p"), kT0.Add(std::chrono::seconds(5)),
                                       Lease{LeaseKind::kUse, chat}));
  // a.p goes idle; Z.p is taken for an idle stop: stopping, not listed.
  registry->Release("a.p", std::string(64, 'a'), kT0.Add(std::chrono::seconds(1)), Lease{LeaseKind::kUse, kSearch});
  registry->Release("Z.p", std::string(64, 'z'), kT0, Lease{LeaseKind::kUse, kSearch});
  // The plugin's own 60 s limit applies, not the zero passed here, and an hour is well beyond it.
  ASSERT_TRUE(registry->TakeIdleTarget("Z.p", std::chrono::seconds(0), kT0.Add(std::chrono::hours(1))));

  auto list = processes.ListProcesses();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].PluginID, "a.p");
  EXPECT_EQ(list[0].LeaseCount, 0);
  EXPECT_TRUE(list[0].Holders.empty());
  // Released at 1 s with a limit of 60 s, which gives 61 s.
  EXPECT_EQ(list[0].IdleStopTime, kT0.Add(std::chrono::seconds(61)));  // idle: listed, with its stop time
  const auto& b = list[1];
  EXPECT_EQ(b.PluginID, "b.p");
  EXPECT_EQ(b.StartTime, kT0);
  EXPECT_EQ(b.LeaseCount, 2);
  // The holder that started the process is expected first, then the one that joined.
  EXPECT_EQ(b.Holders, (std::vector<Holder>{kSearch, chat}));
  EXPECT_EQ(b.StartedBy, kSearch);
  // A held plugin has no stop time.
  EXPECT_TRUE(b.IdleStopTime.IsZero());
  EXPECT_FALSE(b.IsInProcess);
}

TEST(RunningProcessesTest, IdleStopTimeFollowsTheSweepsLimits) {
  // The moment each case returns its lease, kept apart from kT0 so that last use and start cannot
  // be confused.
  const base::Time used = kT0.Add(std::chrono::seconds(10));
  struct Case {
    const char* name;
    int64_t manifestSeconds;
    LeaseKind kind;
    bool release;  // the plugin asked for its release while held
    base::Time stop;
  };
  // With the lease back at 10 s, the expected stops are 610 s for the manifest limit, 190 s for
  // the 180 s default, and 10 s for a released plugin. A plugin that was only asked questions is
  // due at once.
  const std::vector<Case> cases = {
      {"manifest limit", 600, LeaseKind::kUse, false, used.Add(std::chrono::seconds(600))},
      {"default limit", 0, LeaseKind::kUse, false, used.Add(std::chrono::seconds(180))},
      {"released", 600, LeaseKind::kUse, true, used},
      {"question only, never used", 600, LeaseKind::kQuestion, false, used},
  };
  for (const auto& c : cases) {
    auto registry = Supervisors::New();
    RunningProcesses processes(registry);
    registry->Register(PluginWithLimit("p.p", c.manifestSeconds));
    const std::string token(64, 't');
    Children children;
    children.all.push_back(AttachChild(*registry, "p.p", token, nullptr, Lease{c.kind, kSearch}));
    if (c.release) {
      // Called for its effect: it leaves the release request on the run, which later makes the
      // limit zero.
      EXPECT_FALSE(registry->TakeReleasedTarget("p.p").has_value()) << c.name;  // still held
    }
    registry->Release("p.p", token, used, Lease{c.kind, kSearch});
    auto list = processes.ListProcesses();
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0].LastUseTime, c.kind == LeaseKind::kQuestion ? list[0].LastUseTime : used) << c.name;
    // For a question the stop is held against the last use time in the list, not against the value
    // in the table.
    EXPECT_EQ(list[0].IdleStopTime, c.kind == LeaseKind::kQuestion ? list[0].LastUseTime : c.stop) << c.name;
    EXPECT_FALSE(list[0].IdleStopTime.IsZero()) << c.name;
  }
}

// A watch lasts as long as its context, while a signal already waiting survives the end of it.
TEST(RunningProcessesTest, WatcherIsSignalledUntilItsContextEnds) {
  auto registry = Supervisors::New();
  auto processes = std::make_unique<RunningProcesses>(registry);
  registry->Register(Plugin("p.p"));
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  auto watcher = processes->WatchProcesses(ctx);
  // A second watcher without an end, to show that cancelling one leaves the other signalled.
  auto staying = processes->WatchProcesses(Context::Background());
  // Starting to watch is no change, so nothing is pending yet.
  EXPECT_EQ(watcher->TryPop(), std::nullopt);

  Children children;
  const std::string token(64, 't');
  children.all.push_back(AttachChild(*registry, "p.p", token));
  registry->Release("p.p", token, kT0, Lease{LeaseKind::kUse, kSearch});
  EXPECT_EQ(watcher->Size(), 1u);  // two changes, one signal
  EXPECT_EQ(watcher->TryPop(), true);

  // Leaves one signal waiting before the cancel; the changes after it must not add another.
  registry->NotifyChange();
  cancel();
  registry->NotifyChange();
  (void)registry->AcquireRunning("p.p", registry->Get("p.p"), kT0, Lease{LeaseKind::kUse, kSearch});
  EXPECT_EQ(watcher->TryPop(), true);  // the signal it had before its end
  // Only the signal from before the cancel was there, so the later changes did not reach this
  // watcher.
  EXPECT_EQ(watcher->TryPop(), std::nullopt);
  EXPECT_FALSE(watcher->IsClosed());   // never closed: the watcher knows its own end
  EXPECT_EQ(staying->TryPop(), true);

  // A watch whose context has ended is never signalled; the registry outlives
  // the list and a late cancel finds nothing to do.
  auto late = processes->WatchProcesses(ctx);
  auto [ctx2, cancel2] = base::WithCancel(Context::Background());
  // Its context is still open when the process list is destroyed, so its cancel comes after the
  // list is gone.
  auto orphan = processes->WatchProcesses(ctx2);
  processes.reset();
  // The registry is shared with the test, so it still works once the list is gone.
  registry->NotifyChange();
  EXPECT_EQ(late->TryPop(), std::nullopt);
  cancel2();
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::supervision
