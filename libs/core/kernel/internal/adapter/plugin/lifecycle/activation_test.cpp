/*
 * Drives plugin starts, leases, stops and failure records through a PluginHost fixture, and checks
 * both what callers get back and what is left behind: process state, spawned processes, health
 * notices and hook calls. Activation tests start child processes and steer them by environment
 * variables set before the first request. Callers on several threads write to slots of their own,
 * which are read after the join. Effects that land on another thread are polled with Eventually.
 * The failure tests call Failures directly and start no process.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"

#include <atomic>
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

using base::Context;
using base::testing::Eventually;
using domain::plugin::ErrUnavailable;
using domain::plugin::Holder;
using domain::plugin::Severity;
using testing::PluginHost;

// Only the reason text varies between holders here, and it is enough to tell them apart: different
// text means separate leases, equal text means the same holder.
Holder Who(const std::string& why) { return Holder{"Test", "", "", why}; }

TEST(ActivationTest, EightCallersShareOneStartAndEachHoldsALease) {
  PluginHost host;
  host.Install("t.p");
  host.Set("QUORL_TEST_READY_DELAY_MS", "100");  // the others arrive while it starts
  // Slots begin as errors, so one that its thread never filled would fail the has_value check
  // below.
  std::vector<base::Result<Endpoint>> got(8, base::Fail(base::NewError("not run")));
  // The barrier lets the eight calls go at once; together with the 100 ms ready delay this makes
  // the late ones meet a start in progress, not a finished one.
  std::barrier start(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = host.activation->EnsureActive(Context::Background(), "t.p", Who("caller " + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got[0].has_value()) << got[0].error().Message();
  for (const auto& g : got) {
    ASSERT_TRUE(g.has_value()) << g.error().Message();
    // Equal endpoints include equal tokens, so the callers were all handed the same process.
    EXPECT_EQ(*g, *got[0]);
  }
  EXPECT_EQ(host.Spawned().size(), 1u);
  auto usage = host.sups->Get("t.p")->GetUsage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->LeaseCount, 8u);
  // One push serves all eight callers. The order counts too: the plugin is marked as waiting for
  // its configuration before that configuration is sent.
  EXPECT_EQ(host.config.calls, (std::vector<std::string>{"await t.p", "configure t.p"}));

  // Callers 1 to 7 let go and caller 0 stays, so 8 - 7 = 1 lease keeps the plugin active.
  for (int i = 1; i < 8; ++i) host.activation->Release("t.p", got[0]->Token, Who("caller " + std::to_string(i)));
  EXPECT_EQ(host.State("t.p"), ProcessState::kActive);
  EXPECT_EQ(host.sups->Get("t.p")->GetUsage()->LeaseCount, 1u);
  // A second release of the same holder gives nothing back twice.
  host.activation->Release("t.p", got[0]->Token, Who("caller 1"));
  EXPECT_EQ(host.sups->Get("t.p")->GetUsage()->LeaseCount, 1u);
  EXPECT_EQ(host.activation->GetPluginIDByToken(got[0]->Token), std::optional<std::string>("t.p"));
  // An empty token must match no plugin.
  EXPECT_EQ(host.activation->GetPluginIDByToken(""), std::nullopt);
}

TEST(ActivationTest, TimedOutStartFailsStarterAndWaitersAndTheNextRequestStartsAfresh) {
  PluginHost host;
  host.Install("t.p");
  host.Set("QUORL_TEST_READY", "none");
  // Long enough for a plugin started under a sanitizer on a busy machine to
  // record its start before the handshake gives up.
  host.processes->SetActivationPolicy(std::chrono::seconds(2));
  std::vector<std::string> hooked;
  // The listening has to stay in a variable for the hook to be heard. It is declared after the
  // vector it writes to, so it is destroyed first.
  base::Listening hooking =
      host.failures->WatchFailures([&](const domain::plugin::Failure& f) { hooked.push_back(f.Reason + "|" + f.Detail); });

  std::vector<base::Result<Endpoint>> got(3, base::Fail(base::NewError("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] { got[i] = host.activation->EnsureActive(Context::Background(), "t.p", Who("w")); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_FALSE(g.has_value());
    // Checking the error kind, not just failure, also rules out the "not run" placeholder.
    EXPECT_TRUE(base::Is(g.error(), domain::plugin::ErrHandshakeTimeout())) << g.error().Message();
    // Waiters get the starter's own error, not one made up for each of them.
    EXPECT_EQ(g.error().Message(), got[0].error().Message());
  }
  EXPECT_EQ(host.Spawned().size(), 1u);
  // A failed start leaves no special process state: the plugin is plainly dormant, and the
  // suspension is recorded beside it.
  EXPECT_EQ(host.State("t.p"), ProcessState::kDormant);
  EXPECT_TRUE(host.failures->IsPluginSuspended("t.p"));
  auto notices = host.health.List();
  // Three callers failed but the start was one, so there is one notice, and further down one hook
  // call.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].Key, "start");
  EXPECT_EQ(notices[0].Severity, Severity::kError);
  EXPECT_EQ(notices[0].Text, "Timed out while starting");
  EXPECT_EQ(notices[0].Detail, got[0].error().Message());
  ASSERT_TRUE(notices[0].Action.has_value());
  EXPECT_EQ(notices[0].Action->Command, "app:settings.open");
  EXPECT_EQ(notices[0].Action->Values, (std::map<std::string, std::string>{{"plugin", "t.p"}}));
  EXPECT_EQ(hooked, std::vector<std::string>{"Timed out while starting|" + got[0].error().Message()});

  // The next request starts a new process, which clears the failure.
  std::vector<std::string> cleared;
  base::Listening hearing = host.failures->WatchFailureCleared([&](const std::string& id) { cleared.push_back(id); });
  ::unsetenv("QUORL_TEST_READY");
  // Suspension does not refuse a direct request: this call goes through while the failure is still
  // recorded, and its success is what clears it.
  auto next = host.activation->EnsureActive(Context::Background(), "t.p", Who("w"));
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(host.Spawned().size(), 2u);
  EXPECT_FALSE(host.failures->IsPluginSuspended("t.p"));
  EXPECT_TRUE(host.health.List().empty());
  EXPECT_EQ(cleared, std::vector<std::string>{"t.p"});
}

TEST(ActivationTest, RefusalsBeforeAnyStart) {
  PluginHost host;
  host.Install("t.p");
  host.Install("off.p");
  host.enabled["off.p"] = false;
  // A plugin that is known but whose manifest names no backend entry point; this leads to the "has
  // no backend" refusal.
  Discovered frontOnly;
  frontOnly.Dir = host.root;
  frontOnly.Manifest.ID = "front.p";
  host.set.Add(frontOnly);

  // Each case gives the requested id, whether safe mode is on, and the exact message. t.p is used
  // in the safe-mode case alone, which is what makes the supervisor check after the loop
  // meaningful.
  struct Case {
    std::string id;
    bool safe;
    std::string message;
  } cases[] = {
      {"t.p", true, "plugin t.p is disabled: plugin host is running in safe mode"},
      {"none.p", false, "plugin none.p is not installed: plugin not found"},
      {"off.p", false, "plugin off.p is disabled"},
      {"front.p", false, "plugin front.p has no backend"},
  };
  for (const auto& c : cases) {
    host.mode.SetSafe(c.safe);
    auto got = host.activation->EnsureActive(Context::Background(), c.id, Who("x"));
    ASSERT_FALSE(got.has_value()) << c.id;
    EXPECT_EQ(got.error().Message(), c.message);
    // The messages differ, but callers can test for one error kind in all four cases.
    EXPECT_TRUE(base::Is(got.error(), ErrUnavailable())) << c.id;
  }
  // Safe mode refuses before a supervisor is made.
  EXPECT_EQ(host.sups->Get("t.p"), nullptr);
  EXPECT_TRUE(host.Spawned().empty());
  // The permission check reports the bare error, without the "is not installed" text that
  // EnsureActive puts before it.
  EXPECT_EQ(host.activation->CheckPluginPermission("never.p", "vault:read").error().Message(), "plugin not found");
}

TEST(ActivationTest, ACallerCancelledMidStartLeavesThePluginDormantNotFailed) {
  PluginHost host;
  host.Install("t.p");
  host.Set("QUORL_TEST_READY", "none");
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  base::Result<Endpoint> got = base::Fail(base::NewError("not run"));
  // The init-capture gives the thread its own copy of the context; everything else is shared by
  // reference and stays alive until the join.
  std::thread caller([&, ctx = ctx] { got = host.activation->EnsureActive(ctx, "t.p", Who("c")); });
  // Cancelling waits for the spawn, so the cut falls in the middle of a start and there is a real
  // process to clean up.
  ASSERT_TRUE(Eventually([&] { return host.Spawned().size() == 1; }));
  cancel();
  caller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(host.State("t.p"), ProcessState::kDormant);
  // FailActivation still makes the supervisor dormant, but returns before recording anything once
  // the caller's context has ended.
  EXPECT_FALSE(host.failures->IsPluginSuspended("t.p"));
  EXPECT_TRUE(host.health.List().empty());
  // The whole process group must go, not just the process that was spawned.
  EXPECT_TRUE(Eventually([&] { return testing::GroupGone(host.Spawned()[0]); }));
}

TEST(ActivationTest, ARequestDuringAStopWaitsAndGetsANewProcess) {
  PluginHost host;
  host.Install("t.p");
  // A plugin that ignores the shutdown request stays in the stopping state long enough for the
  // second request to arrive, up to the 500 ms given to the eviction below.
  host.Set("QUORL_TEST_IGNORE_SHUTDOWN", "1");
  auto first = host.activation->EnsureActive(Context::Background(), "t.p", Who("a"));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto target = host.sups->TakeTarget("t.p");
  ASSERT_TRUE(target.has_value());
  std::thread stopping([&] {
    (void)host.stopper->EvictTargets(Context::Background(), {*target}, std::chrono::milliseconds(500));
  });
  // Without this wait the second request could still find the first process active and share it.
  ASSERT_TRUE(Eventually([&] { return host.State("t.p") == ProcessState::kDeactivating; }));
  auto second = host.activation->EnsureActive(Context::Background(), "t.p", Who("b"));
  stopping.join();
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  // A new token shows that the second caller was not given the process being stopped.
  EXPECT_NE(second->Token, first->Token);
  EXPECT_EQ(host.Spawned().size(), 2u);
  EXPECT_TRUE(testing::ProcessGone(host.Spawned()[0]));
}

TEST(ActivationTest, AQuestionStartsThePluginWhichStopsWhenTheQuestionEnds) {
  PluginHost host;
  host.Install("t.p");
  // With nothing running this gives no endpoint, and the next check shows that it started nothing
  // either.
  EXPECT_EQ(host.activation->AcquireRunningForQuestion("t.p", Who("q")), std::nullopt);
  EXPECT_TRUE(host.Spawned().empty());

  auto asked = host.activation->EnsureActiveForQuestion(Context::Background(), "t.p", Who("q"));
  ASSERT_TRUE(asked.has_value()) << asked.error().Message();
  auto running = host.activation->AcquireRunningForQuestion("t.p", Who("q2"));
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(*running, *asked);
  host.activation->ReleaseQuestion("t.p", asked->Token, Who("q2"));
  // The first question still holds its lease, so ending the second one stops nothing.
  EXPECT_EQ(host.State("t.p"), ProcessState::kActive);
  // This gives back the last lease. Unlike an ordinary release, which leaves the plugin idle, the
  // end of the last question stops the process.
  host.activation->ReleaseQuestion("t.p", asked->Token, Who("q"));
  ASSERT_TRUE(Eventually([&] { return host.State("t.p") == ProcessState::kDormant; }));
  EXPECT_TRUE(Eventually([&] { return testing::ProcessGone(host.Spawned()[0]); }));
  // The stop runs on a task of its own: its clean-up is the last of it.
  EXPECT_TRUE(Eventually([&] { return host.processes->CountStdins() == 0; }));
  EXPECT_EQ(host.Spawned().size(), 1u);
}

TEST(ActivationTest, AFailedDependencyCheckReturnsTheLeaseAndKeepsTheProcess) {
  PluginHost host;
  host.Install("t.p");
  host.RequireModel("t.p");
  std::atomic<int> checks = 0;
  auto failing = host.NewActivationFailingChecks([&](const std::vector<DependencyRequirement>& reqs) {
    ++checks;
    EXPECT_EQ(reqs.size(), 1u);
  });
  Activation& activation = *failing;

  auto got = activation.EnsureActive(Context::Background(), "t.p", Who("a"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "no provisioner for the dependency");
  EXPECT_EQ(host.State("t.p"), ProcessState::kIdle);  // running, held by no one
  // The second holder gets the process that the failed check left running, and the count stays at
  // 1 because this context skips the check.
  auto quiet = activation.EnsureActive(WithoutProvisioning(Context::Background()), "t.p", Who("b"));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(checks.load(), 1);
  // Questions never provision.
  ASSERT_TRUE(activation.EnsureActiveForQuestion(Context::Background(), "t.p", Who("q")).has_value());
  EXPECT_EQ(checks.load(), 1);
}

TEST(FailuresTest, NoticeDetailIsCutAtFiveHundredCharactersAndTheHookGetsAll) {
  PluginHost host;
  host.Install("t.p");
  // The supervisor is registered by hand because no start happens here, and failures of plugins
  // without one are not recorded.
  auto sup = host.sups->Register(*host.set.GetKnownPlugin("t.p"));
  std::string detail;
  for (int i = 0; i < 600; ++i) detail += "\xc3\xa9";  // two bytes each
  std::vector<std::string> hooked;
  base::Listening hooking =
      host.failures->WatchFailures([&](const domain::plugin::Failure& f) { hooked.push_back(f.Detail); });

  auto first = host.failures->RecordActivationFailure("t.p", "Plugin t.p", base::NewError(detail));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Reason, "Failed to start");
  ASSERT_EQ(host.health.List().size(), 1u);
  // The limit counts characters, not bytes: 600 characters of two bytes are 1200 bytes, and the
  // first 500 characters are 1000 bytes. The hook below gets all 1200.
  EXPECT_EQ(host.health.List()[0].Detail, detail.substr(0, 1000));
  EXPECT_EQ(hooked, std::vector<std::string>{detail});
  // A plugin already failed keeps its first notice.
  EXPECT_FALSE(host.failures->RecordActivationFailure("t.p", "Plugin t.p", base::NewError("later")).has_value());
  EXPECT_EQ(hooked.size(), 1u);
  // The later error was not published, yet it replaces the stored cause, so Get and the notice now
  // differ.
  EXPECT_EQ(host.failures->Get("t.p", "Plugin t.p")->Detail, "later");
  // No supervisor exists for this id, so the error is dropped and the plugin does not count as
  // suspended.
  EXPECT_FALSE(host.failures->RecordActivationFailure("never.p", "", base::NewError("x")).has_value());
  EXPECT_FALSE(host.failures->IsPluginSuspended("never.p"));

  host.failures->ClearFailure("t.p");
  EXPECT_FALSE(host.failures->IsPluginSuspended("t.p"));
  EXPECT_TRUE(host.health.List().empty());
}

TEST(FailuresTest, ListenerTargetReportsAreRememberedUntilSuccessOrForgotten) {
  PluginHost host;
  // Each call returns what was remembered before it and then stores the new outcome: first failure
  // false, second true, success true while erasing the mark, next failure false again. Forgetting
  // erases the mark as well, so the last call returns false. No plugin needs to be installed for
  // this.
  EXPECT_FALSE(host.failures->MarkTargetResult("t.p", base::NewError("bind")));
  EXPECT_TRUE(host.failures->MarkTargetResult("t.p", base::NewError("bind")));
  EXPECT_TRUE(host.failures->MarkTargetResult("t.p", base::Error()));
  EXPECT_FALSE(host.failures->MarkTargetResult("t.p", base::NewError("bind")));
  host.failures->ForgetTargetReport("t.p");
  EXPECT_FALSE(host.failures->MarkTargetResult("t.p", base::Error()));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
