/*
 * Looks up the registry and the endpoint through their callbacks on each call, so either may
 * appear later, and handles a null result as absent. Status reports from the registry pass through
 * the observer set by ObserveDependencies into Track, which keeps the map of downloads under the
 * mutex; counting and cancelling read that map. Downloads reported before ObserveDependencies is
 * called are therefore not in it. GetRuntimeVars and EnsureProvisioned walk their requirements in
 * order and return the first error.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/services.h"

#include "base/format.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using domain::plugin::DependencyState;

// Wrapped with %w both when nothing provisions a requirement and when a variable name is refused,
// so callers can test for either with base::Is.
QUORL_DEFINE_ERROR(ErrRuntimeUnavailable, kUnavailable, "runtime unavailable")

bool IsDependencyVarName(std::string_view name) {
  // front() below is undefined on an empty view, so this check has to come first.
  if (name.empty()) return false;
  // Compares plain ASCII ranges, so the outcome does not depend on the locale.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  // Digits are allowed after the first character: "A1" passes, while "1A" fails above and "A-B"
  // fails here at the hyphen.
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  // The launch sets variables with these names itself, such as QUORL_PLUGIN_TOKEN and
  // QUORL_HOST_PORT, and a dependency must not supply a second value. Other names beginning
  // "QUORL_" pass, for example QUORL_ONNX_RUNTIME_LIB.
  return name != "QUORL_VAULT_PATH" && !name.starts_with("QUORL_PLUGIN_") && !name.starts_with("QUORL_HOST_");
}

void RecordDependencyStatus(const std::function<void(const domain::logs::Entry&)>& log, const std::string& id,
                            const DependencyStatus& status) {
  // Calling an empty std::function would throw.
  if (!log) return;
  domain::logs::Entry entry;
  entry.Source = "core";
  if (status.State == DependencyState::kReady) {
    entry.Level = domain::logs::Level::kInfo;
    entry.Message = "Plugin dependency ready";
    entry.Properties = {{"dependency", base::Sprintf("%q", id)}};
  } else if (status.State == DependencyState::kFailed) {
    entry.Level = domain::logs::Level::kError;
    entry.Message = "Plugin dependency failed";
    entry.Properties = {{"dependency", base::Sprintf("%q", id)}, {"error", base::Sprintf("%q", status.Error)}};
  } else {
    return;
  }
  log(entry);
}

// Entries are keyed by identity, so repeated progress reports overwrite one entry and a download
// counts once.
void Services::Track(const DependencyRequirement& requirement, const DependencyStatus& status) {
  std::lock_guard lock(mu_);
  // The registry reports a status without a state as provisioning.
  if (status.State == DependencyState::kProvisioning || status.State == DependencyState::kNone) {
    downloading_[requirement.GetIdentity()] = requirement;
  } else {
    // Erasing an identity that is not in the map does nothing, so a dependency that was ready from
    // the start needs no special case.
    downloading_.erase(requirement.GetIdentity());
  }
}

Services::~Services() {
  // Without this check, services that never observed would remove an observer somebody else had
  // set.
  if (!observing_) return;
  if (auto registry = GetDependencies()) registry->SetObserver(nullptr);
}

void Services::ObserveDependencies(DependencyObserver observer) {
  auto registry = GetDependencies();
  if (!registry) return;
  // Set only once a registry was found; it tells the destructor that there is an observer to take
  // off.
  observing_ = true;
  // The closure holds a bare this, which is why the destructor has to remove it from the registry.
  registry->SetObserver([this, observer = std::move(observer)](const DependencyRequirement& requirement,
                                                              const DependencyStatus& status) {
    // Tracked first, so the observer sees counts that include this status. Track has released the
    // mutex by then, so the observer may itself count or cancel.
    Track(requirement, status);
    if (observer) observer(requirement, status);
  });
}

void Services::CancelDependency(const DependencyRequirement& requirement) {
  if (auto registry = GetDependencies()) (void)registry->Cancel(requirement);
}

void Services::CancelDependencies() {
  std::vector<DependencyRequirement> pending;
  {
    // Copies under the lock and cancels after releasing it. A registry that reports from within
    // Cancel comes back into Track, which takes the same non-recursive mutex and would deadlock.
    // Entries leave the map through such reports, not here.
    std::lock_guard lock(mu_);
    for (const auto& [identity, requirement] : downloading_) pending.push_back(requirement);
  }
  for (const auto& requirement : pending) CancelDependency(requirement);
}

size_t Services::CountDownloads() const {
  std::lock_guard lock(mu_);
  return downloading_.size();
}

// Returns 0 when there is no endpoint. A null mode counts as a host that is running.
base::Result<int> Services::OpenHostEndpoint(const base::Context& ctx) {
  const bool closing = mode_ != nullptr && mode_->IsClosed();
  auto endpoint = endpoint_ ? endpoint_() : nullptr;
  if (!endpoint) return 0;
  // Never opened while the host shuts down.
  if (endpoint->GetPort() > 0 || closing) return endpoint->GetPort();
  // Reached only when no port is open yet and the host is not closing, so repeated calls return
  // the first port instead of opening again.
  return endpoint->Open(ctx);
}

base::Result<void> Services::CloseHostEndpoint(const base::Context& ctx) {
  auto endpoint = endpoint_ ? endpoint_() : nullptr;
  if (!endpoint) return base::Ok();
  return endpoint->Close(ctx);
}

void Services::ClearPlugin(const std::string& pluginID) {
  if (auto endpoint = endpoint_ ? endpoint_() : nullptr) endpoint->ClearPlugin(pluginID);
}

// All or nothing: an error discards the variables gathered so far. A missing registry matters only
// once there is a requirement, so an empty list succeeds without one.
base::Result<std::vector<std::string>> Services::GetRuntimeVars(const base::Context&,
                                                                const std::vector<DependencyRequirement>& reqs) {
  auto registry = GetDependencies();
  std::vector<std::string> vars;
  for (const auto& requirement : reqs) {
    if (!registry || !registry->CanProvision(requirement)) {
      return base::Fail(base::Errorf("%w: nothing provisions %s %s", ErrRuntimeUnavailable(), requirement.Kind,
                                     requirement.ID));
    }
    auto resolved = registry->Resolve(requirement);
    if (!resolved) return base::Fail(base::Errorf("resolve %s: %w", requirement.ID, resolved.error()));
    // EnvVars is a sorted map: each requirement's variables come by name.
    for (const auto& [name, value] : resolved->Resolved.EnvVars) {
      // Checked before the pair is added, so no refused name gets into the launch variables.
      if (!IsDependencyVarName(name)) {
        return base::Fail(base::Errorf("resolve %s: %w: the variable name %q", requirement.ID, ErrRuntimeUnavailable(),
                                       name));
      }
      vars.push_back(name + "=" + value);
    }
  }
  return vars;
}

// Nothing is rolled back on failure: with "ok", "broken", "never", the first stays provisioned,
// the second gives the error and the third is not tried.
base::Result<void> Services::EnsureProvisioned(const base::Context& ctx,
                                               const std::vector<DependencyRequirement>& reqs) {
  auto registry = GetDependencies();
  for (const auto& requirement : reqs) {
    if (!registry || !registry->CanProvision(requirement)) {
      return base::Fail(base::Errorf("%w: nothing provisions %s %s", ErrRuntimeUnavailable(), requirement.Kind,
                                     requirement.ID));
    }
    if (auto provisioned = registry->Provision(ctx, requirement, nullptr); !provisioned) {
      return base::Fail(base::Errorf("provision %s: %w", requirement.ID, provisioned.error()));
    }
  }
  return base::Ok();
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
