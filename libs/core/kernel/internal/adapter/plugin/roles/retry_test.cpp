/*
 * Runs retries against the plugin test host, with real starts where a start is expected, and
 * records which plugins had their listeners refreshed. The tests separate the three outcomes of
 * RetryPlugin: an error for a refusal or a cancelled caller, a value holding a failure when the
 * start failed again, and an empty value when the plugin came up. They also fix the side effects
 * around the start: the forgotten listener report, the refresh, the returned lease and the skipped
 * provisioning.
 */
#include "core/kernel/internal/adapter/plugin/roles/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/refresh_log.h"

namespace quorl::core::kernel::internal::adapter::plugin::roles {
namespace {

using base::Context;
using domain::plugin::Holder;
using domain::plugin::ProcessState;
using domain::plugin::UnavailableError;
using domain::plugin::UnavailableReason;
using lifecycle::Discovered;
using lifecycle::testing::PluginHost;

// retry_ holds pointers into host_ and refreshed_, so it is declared after them and destroyed
// first.
class RetryTest : public ::testing::Test {
 protected:
  RetryTest() {
    host_.Install("org.t.p");
    RetryRoles roles;
    roles.plugins = &host_.set;
    roles.failures = host_.failures.get();
    roles.activator = host_.activation.get();
    roles.listeners = &refreshed_;
    retry_ = std::make_unique<Retry>(std::move(roles));
  }

  std::vector<std::string> Refreshed() { return refreshed_.Ids(); }

  PluginHost host_;
  lifecycle::testing::RefreshLog refreshed_;
  std::unique_ptr<Retry> retry_;
};

// The refreshed column shows how far a retry got: an unknown plugin returns before the refresh is
// set up and leaves the log empty, while the other cases are refreshed although nothing came up.
TEST_F(RetryTest, RefusalsAreErrorsAndNoFailure) {
  struct Case {
    std::string name;
    std::string id;
    std::function<void(PluginHost&)> setup;
    bool cancelled = false;
    std::string err;
    std::optional<UnavailableReason> reason;  // none: not an unavailable error
    std::vector<std::string> refreshed;
  };
  const std::vector<Case> cases = {
      {"unknown plugin",
       "org.t.nope",
       nullptr,
       false,
       "plugin org.t.nope is not installed: plugin not found",
       UnavailableReason::kNotInstalled,
       {}},
      {"disabled plugin",
       "org.t.p",
       [](PluginHost& host) {
         std::lock_guard lock(host.enabledMu);
         host.enabled["org.t.p"] = false;
       },
       false,
       "plugin org.t.p is disabled",
       UnavailableReason::kDisabled,
       {"org.t.p"}},
      {"safe mode",
       "org.t.p",
       [](PluginHost& host) { host.mode.SetSafe(true); },
       false,
       "plugin org.t.p is disabled: plugin host is running in safe mode",
       UnavailableReason::kDisabled,
       {"org.t.p"}},
      {"caller gave up", "org.t.p", nullptr, true, "", std::nullopt, {"org.t.p"}},  // last: it may start one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginHost& host = host_;
    // The cases share one host, so safe mode, the enabled map and the refresh log go back to their
    // starting state before a case applies its own setup.
    host.mode.SetSafe(false);
    {
      std::lock_guard lock(host.enabledMu);
      host.enabled.clear();
    }
    refreshed_.Clear();
    if (c.setup) c.setup(host);
    auto [ctx, cancel] = base::WithCancel(Context::Background());
    // Cancelled before the call, so the retry begins with a context that is already done.
    if (c.cancelled) cancel();
    auto got = retry_->RetryPlugin(ctx, c.id);
    ASSERT_FALSE(got.has_value());
    if (c.cancelled) {
      // The start it began ends with the caller's cancellation as its cause.
      EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << got.error().Message();
    } else {
      EXPECT_EQ(got.error().Message(), c.err);
      // Left out for the cancelled case, which may have spawned a process before the cancellation
      // took effect.
      EXPECT_TRUE(host_.Spawned().empty());  // nothing was started
    }
    const auto* unavailable = base::As<UnavailableError>(got.error());
    // Holds in both directions: a case without a reason must not produce an UnavailableError, so a
    // cancellation cannot pass for a refusal.
    EXPECT_EQ(unavailable != nullptr, c.reason.has_value());
    if (unavailable != nullptr && c.reason) {
      EXPECT_EQ(unavailable->Reason, *c.reason);
      EXPECT_EQ(unavailable->PluginID, c.id);
    }
    EXPECT_EQ(Refreshed(), c.refreshed);
  }
}

TEST_F(RetryTest, TheListenerReportIsForgottenEvenWhenTheRetryIsRefused) {
  const base::Error refused = base::NewError("connection refused");
  // The result tells whether the same error was already on record: false the first time, true the
  // second.
  ASSERT_FALSE(host_.failures->MarkTargetResult("org.t.p", refused));
  ASSERT_TRUE(host_.failures->MarkTargetResult("org.t.p", refused));  // remembered
  {
    std::lock_guard lock(host_.enabledMu);
    host_.enabled["org.t.p"] = false;
  }
  // The plugin is disabled, so the retry is refused; the report is gone afterwards because it is
  // forgotten before the start is tried.
  ASSERT_FALSE(retry_->RetryPlugin(Context::Background(), "org.t.p").has_value());
  EXPECT_FALSE(host_.failures->MarkTargetResult("org.t.p", refused));  // forgotten: reported anew
}

TEST_F(RetryTest, AStartThatFailsAgainAnswersTheFailure) {
  // Output ends before a ready line.
  host_.SetFor("org.t.p", "QUORL_TEST_READY_LINE", "QUORL_READY port=0");
  host_.SetFor("org.t.p", "QUORL_TEST_EXIT_AFTER_READY", "0");
  auto got = retry_->RetryPlugin(Context::Background(), "org.t.p");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The outer result succeeds while the inner optional is filled: the call worked, and its answer
  // is the failure.
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->PluginID, "org.t.p");
  EXPECT_EQ((*got)->Name, "Plugin org.t.p");
  EXPECT_NE((*got)->Detail.find("invalid or missing handshake from plugin process"), std::string::npos)
      << (*got)->Detail;
  EXPECT_FALSE((*got)->Reason.empty());
  EXPECT_EQ(Refreshed(), std::vector<std::string>{"org.t.p"});
}

TEST_F(RetryTest, ASuccessfulRetryLeavesThePluginRunningWithNoHolder) {
  // The caller's name travels in the context, and RetryPlugin adds the reason; StartedBy below
  // joins "Settings" with "start again after a failure".
  const Context ctx = domain::plugin::WithCaller(Context::Background(), {.Who = "Settings"});
  auto got = retry_->RetryPlugin(ctx, "org.t.p");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_FALSE(got->has_value());
  // Idle rather than stopped: the process stays up after its lease went back, which the empty list
  // of holders confirms.
  EXPECT_EQ(host_.State("org.t.p"), ProcessState::kIdle);
  auto usage = host_.sups->Get("org.t.p")->GetUsage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_TRUE(usage->Holders.empty());
  EXPECT_EQ(usage->StartedBy, (Holder{"Settings", "", "", "start again after a failure"}));
  EXPECT_EQ(host_.Spawned().size(), 1u);
  EXPECT_EQ(Refreshed(), std::vector<std::string>{"org.t.p"});
}

TEST_F(RetryTest, ARetryDoesNotProvisionDependencies) {
  host_.RequireModel("org.t.p");
  std::atomic<int> checks = 0;
  // The hook counts dependency checks, so a count of zero at the end shows that the start skipped
  // them, even though the plugin requires a model.
  auto activation = host_.NewActivationFailingChecks([&](const auto&) { ++checks; });
  RetryRoles retryRoles;
  retryRoles.plugins = &host_.set;
  retryRoles.failures = host_.failures.get();
  retryRoles.activator = activation.get();
  Retry retry(std::move(retryRoles));  // no listeners to refresh
  auto got = retry.RetryPlugin(Context::Background(), "org.t.p");
  // The start succeeds without the model being checked. With listeners left null, this also covers
  // the path where there is nothing to refresh.
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(checks.load(), 0);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::roles
