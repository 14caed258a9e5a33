/*
 * Hands out leases on plugin processes and starts a process when none can be joined. Requests run
 * through Activate, a loop that checks the plugin with Prepare, lets the supervisor table decide
 * in Begin, and then returns a running endpoint, starts the process, or waits for a change and
 * tries again. Many requests may ask for one plugin at once: one performs the start while the
 * others wait for its result. A successful request leaves its holder with a lease, which must go
 * back through the release call of the same kind with the same holder.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"

#include <chrono>

#include "base/format.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using domain::plugin::LeaseKind;
using domain::plugin::UnavailableError;
using domain::plugin::UnavailableReason;

QUORL_DEFINE_ERROR(ErrHostShutDown, kUnavailable, "plugin host is shut down")

QUORL_DEFINE_ERROR(ErrSafeMode, kFailedPrecondition, "plugin host is running in safe mode")

QUORL_DEFINE_ERROR(ErrPluginNotFound, kUnavailable, "plugin not found")

namespace {
// Only the address matters: it is a context key that no other code can produce by accident.
const char kWithoutProvisioningKey = 0;
}  // namespace

base::Context WithoutProvisioning(const base::Context& ctx) {
  return base::WithValue(ctx, &kWithoutProvisioningKey, true);
}

// Tests whether a value is present and does not read it.
bool IsWithoutProvisioning(const base::Context& ctx) { return ctx.Value(&kWithoutProvisioningKey) != nullptr; }

Activation::Activation(ActivationRoles roles) : roles_(std::move(roles)) {}

// Takes the lease first and provisions second, so the process is already held while its
// dependencies are fetched.
base::Result<Endpoint> Activation::EnsureActive(const base::Context& ctx, const std::string& pluginID,
                                                const Holder& holder) {
  auto endpoint = Activate(ctx, pluginID, Lease{LeaseKind::kUse, holder});
  if (!endpoint) return endpoint;
  if (IsWithoutProvisioning(ctx) || roles_.provisioning == nullptr) return endpoint;
  // Checked on every request: a dependency may have gone since the start.
  if (auto launch = roles_.set->GetLaunch(pluginID); launch && !launch->Requirements.empty()) {
    if (auto provisioned = roles_.provisioning->EnsureProvisioned(ctx, launch->Requirements); !provisioned) {
      // The caller gets an error and no token, so it could not give this lease back itself.
      Release(pluginID, endpoint->Token, holder);
      return base::Fail(provisioned.error());
    }
  }
  return endpoint;
}

// Never provisions, whatever the context says; the question lease is the other difference from
// EnsureActive.
base::Result<Endpoint> Activation::EnsureActiveForQuestion(const base::Context& ctx, const std::string& pluginID,
                                                           const Holder& holder) {
  return Activate(ctx, pluginID, Lease{LeaseKind::kQuestion, holder});
}

// Joins a process that is already up and never starts one; none means there was nothing to join.
std::optional<Endpoint> Activation::AcquireRunningForQuestion(const std::string& pluginID, const Holder& holder) {
  auto sup = roles_.sups->Get(pluginID);
  if (!sup) return std::nullopt;
  return roles_.sups->AcquireRunning(pluginID, sup, roles_.clock->Now(), Lease{LeaseKind::kQuestion, holder});
}

// The lease is rebuilt from its kind and holder, so one taken for a question has to go back
// through ReleaseQuestion instead.
void Activation::Release(const std::string& pluginID, std::string_view token, const Holder& holder) {
  roles_.sups->Release(pluginID, token, roles_.clock->Now(), Lease{LeaseKind::kUse, holder});
}

void Activation::ReleaseQuestion(const std::string& pluginID, std::string_view token, const Holder& holder) {
  roles_.sups->Release(pluginID, token, roles_.clock->Now(), Lease{LeaseKind::kQuestion, holder});
}

bool Activation::AcquireOwn(const std::string& pluginID, std::string_view token, const Holder& holder) {
  return roles_.sups->AcquireOwn(pluginID, token, roles_.clock->Now(), holder);
}

void Activation::ReleaseOwn(const std::string& pluginID, std::string_view token, const Holder& holder) {
  roles_.sups->Release(pluginID, token, roles_.clock->Now(), Lease{LeaseKind::kOwn, holder});
}

std::optional<std::string> Activation::GetPluginIDByToken(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  return roles_.sups->FindByToken(token);
}

// Looks at supervisors and not at installed plugins: one that is installed but has no supervisor
// yet is reported as not found.
base::Result<void> Activation::CheckPluginPermission(const std::string& pluginID, std::string_view permission) const {
  auto sup = roles_.sups->Get(pluginID);
  if (!sup) return base::Fail(ErrPluginNotFound());
  return sup->Permissions.Check(permission);
}

std::shared_ptr<Supervisor> Activation::GetSupervisor(const std::string& pluginID) const {
  return roles_.sups->Get(pluginID);
}

bool Activation::HasEndpoint(const std::string& pluginID) const {
  return roles_.sups->GetEndpoint(pluginID).has_value();
}

std::shared_ptr<transport::HttpClient> Activation::GetClient(const std::string& host, int port,
                                                             const std::string& token) const {
  return roles_.sups->Clients().Get(Endpoint{host, port, token});
}

void Activation::SetOnStart(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(startMu_);
  onStart_ = std::move(hook);
}

// The first failed check decides the reason. Registration comes before the last two checks, so a
// plugin that is disabled or has no backend still gets a supervisor.
base::Result<Activation::Prepared> Activation::Prepare(const std::string& pluginID) {
  if (roles_.mode->IsClosed()) return base::Fail(ErrHostShutDown());
  // Refused before any supervisor is made or touched.
  if (roles_.mode->IsSafeMode()) {
    return base::Fail(base::MakeError<UnavailableError>("", pluginID, UnavailableReason::kDisabled, ErrSafeMode()));
  }
  auto plugin = roles_.set->GetKnownPlugin(pluginID);
  if (!plugin) {
    return base::Fail(
        base::MakeError<UnavailableError>("", pluginID, UnavailableReason::kNotInstalled, ErrPluginNotFound()));
  }
  auto sup = roles_.sups->Register(*plugin);
  if (!roles_.set->IsPluginEnabled(pluginID)) {
    return base::Fail(base::MakeError<UnavailableError>("", pluginID, UnavailableReason::kDisabled));
  }
  if (!roles_.set->HasBackend(pluginID)) {
    return base::Fail(base::MakeError<UnavailableError>("", pluginID, UnavailableReason::kNoBackend));
  }
  return Prepared{std::move(sup), std::move(*plugin)};
}

base::Result<Endpoint> Activation::Activate(const base::Context& ctx, const std::string& pluginID,
                                            const Lease& lease) {
  // Rescans of the plugin folders wait until this request has ended.
  auto gate = roles_.scan->Start();
  // Each pass either answers or waits for something to change first.
  for (;;) {
    // Repeated on each pass, because the plugin may have been disabled or the host closed while
    // the last pass waited.
    auto prepared = Prepare(pluginID);
    if (!prepared) return base::Fail(prepared.error());
    auto begun = roles_.sups->Begin(pluginID, prepared->sup, roles_.clock->Now(), lease);
    if (begun.Running) return begun.Endpoint;
    // The process is up but its first configuration is not finished. That may still fail and take
    // the process down, so the wait is followed by a new pass and not by an answer.
    if (begun.Configuring) {
      if (auto waited = begun.Configuring->Wait(ctx); !waited) return base::Fail(ctx.Err());
      continue;
    }
    if (begun.Activate) {
      // The host may have closed since Prepare. Begin has already made this request the one that
      // starts the plugin, so it must set the supervisor dormant before leaving, or others would
      // go on waiting for a start that never comes.
      if (roles_.mode->IsClosed()) {
        prepared->sup->SetDormant(ErrHostShutDown());
        return base::Fail(ErrHostShutDown());
      }
      return Start(ctx, pluginID, *prepared, lease);
    }
    if (auto answer = Settle(ctx, pluginID, *prepared, begun.State, lease)) return std::move(*answer);
  }
}

// An empty optional means try again, a value is the final answer. A plugin that is stopping, for
// example, is waited for, yields none, and is started by the next pass.
std::optional<base::Result<Endpoint>> Activation::Settle(const base::Context& ctx, const std::string& pluginID,
                                                         const Prepared& prepared, ProcessState state,
                                                         const Lease& lease) {
  switch (state) {
    case ProcessState::kActivating:
      return WaitForActivation(ctx, pluginID, prepared, lease);
    case ProcessState::kDeactivating:
      if (auto waited = prepared.sup->WaitWhileDeactivating(ctx); !waited) {
        return base::Result<Endpoint>(base::Fail(waited.error()));
      }
      return std::nullopt;
    case ProcessState::kActive:
    case ProcessState::kIdle: {
      // A process without a reachable run: no lease can reach it, so it goes.
      auto retired = prepared.sup->Teardown(ctx, std::chrono::nanoseconds::zero());
      // A process that has already ended is what the teardown was after, so that error is no
      // failure.
      if (!retired && !base::Is(retired.error(), supervision::ErrProcessNotRunning())) {
        return base::Result<Endpoint>(base::Fail(base::Errorf("retire unreachable plugin %s: %w", pluginID, retired.error())));
      }
      return std::nullopt;
    }
    case ProcessState::kDormant:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<base::Result<Endpoint>> Activation::WaitForActivation(const base::Context& ctx,
                                                                   const std::string& pluginID,
                                                                   const Prepared& prepared, const Lease& lease) {
  if (auto waited = prepared.sup->ActivatingChan().Wait(ctx); !waited) {
    return base::Result<Endpoint>(base::Fail(ctx.Err()));
  }
  // Each waiter takes a lease of its own. If three requests arrive together, one starts the plugin
  // and the other two join here.
  if (auto endpoint = roles_.sups->AcquireRunning(pluginID, prepared.sup, roles_.clock->Now(), lease)) {
    return base::Result<Endpoint>(*endpoint);
  }
  // A failed start is reported to those who waited for it, instead of each of them trying the same
  // start again.
  if (auto err = prepared.sup->ActivationError()) return base::Result<Endpoint>(base::Fail(err));
  // Attached but already gone, or taken for stopping: go round again.
  return std::nullopt;
}

base::Result<Endpoint> Activation::Start(const base::Context& ctx, const std::string& pluginID,
                                         const Prepared& prepared, const Lease& lease) {
  // Read anew, since the plugin may have left the set after Prepare. The supervisor is then set
  // dormant to end the activation that Begin opened.
  auto launch = roles_.set->GetLaunch(pluginID);
  if (!launch) {
    auto err = base::MakeError<UnavailableError>("", pluginID, UnavailableReason::kNotInstalled, ErrPluginNotFound());
    prepared.sup->SetDormant(err);
    return base::Fail(err);
  }
  launch->Lease = lease;
  // Has to agree with the condition around FinishConfiguring below: a process marked as awaiting
  // configuration needs someone to end that wait.
  launch->AwaitsConfigure = roles_.config != nullptr;
  auto endpoint = roles_.starter->Start(ctx, prepared.sup, *launch);
  if (!endpoint) {
    if (roles_.failures != nullptr) {
      roles_.failures->FailActivation(ctx, pluginID, prepared.plugin.Manifest.Name, prepared.sup, endpoint.error());
    } else if (prepared.sup->GetState() == ProcessState::kActivating) {
      prepared.sup->SetDormant(endpoint.error());
    }
    return endpoint;
  }
  if (roles_.config != nullptr) roles_.config->AwaitFirstConfigure(pluginID);
  if (roles_.failures != nullptr) roles_.failures->Clear(pluginID, prepared.sup);
  if (roles_.config != nullptr) {
    auto configured = roles_.config->ConfigureActivated(ctx, pluginID);
    if (!configured) {
      // Never configured, it must serve nobody: it goes, and those waiting
      // for it start afresh.
      roles_.sups->Release(pluginID, endpoint->Token, roles_.clock->Now(), lease);
      // A kill that fails leaves it deactivating: no lease reaches it.
      (void)prepared.sup->Teardown(ctx, std::chrono::nanoseconds::zero());
    }
    // Called on success and on failure, since requests waiting in Activate need waking either way.
    // After a failure it must follow the release and teardown, so that they do not join the
    // unconfigured process.
    roles_.sups->FinishConfiguring(pluginID, endpoint->Token);
    if (!configured) return base::Fail(configured.error());
  }
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(startMu_);
    // Copied under the lock and called outside it, so a hook may call SetOnStart without deadlock
    // and a slow one blocks nobody there.
    hook = onStart_;
  }
  // Reached only after a start that was also configured, where that applies. Requests that joined
  // the running process do not fire it.
  if (hook) hook(pluginID);
  return endpoint;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
