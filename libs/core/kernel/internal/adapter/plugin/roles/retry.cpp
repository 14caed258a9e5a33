/*
 * Checks that the plugin is known, clears what was remembered about its listener target, and takes
 * a lease through the activator to make it start. A lease that was granted goes straight back,
 * since the start was the whole purpose.
 */
#include "core/kernel/internal/adapter/plugin/roles/retry.h"

#include "base/scope_exit.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"

namespace quorl::core::kernel::internal::adapter::plugin::roles {

base::Result<std::optional<Failure>> Retry::RetryPlugin(const base::Context& ctx, const std::string& pluginID) {
  if (!roles_.plugins->GetKnownPlugin(pluginID)) {
    return base::Fail(base::MakeError<domain::plugin::UnavailableError>(
        "", pluginID, domain::plugin::UnavailableReason::kNotInstalled, lifecycle::ErrPluginNotFound()));
  }
  // A listener whose target fails again reports it anew.
  roles_.failures->ForgetTargetReport(pluginID);
  // Runs on each return from here on, so listeners are refreshed after a refused or failed start
  // too, but not for an unknown plugin.
  base::ScopeExit refresh([&] {
    if (roles_.listeners != nullptr) roles_.listeners->RefreshListeners(ctx, pluginID);
  });
  const domain::plugin::Holder holder = domain::plugin::GetHolder(ctx, "start again after a failure");
  // The user asked for a start, not for downloads.
  auto endpoint = roles_.activator->EnsureActive(lifecycle::WithoutProvisioning(ctx), pluginID, holder);
  if (!endpoint) {
    // Refusals and a finished context stay errors; other start failures are answered from the
    // failure record.
    if (base::Is(endpoint.error(), domain::plugin::ErrUnavailable()) || ctx.Done()) return base::Fail(endpoint.error());
    // Named as the set names it now.
    const std::optional<lifecycle::Discovered> plugin = roles_.plugins->GetKnownPlugin(pluginID);
    return roles_.failures->Get(pluginID, plugin ? plugin->Manifest.Name : pluginID);
  }
  // The release names the same holder as the start.
  roles_.activator->Release(pluginID, endpoint->Token, holder);
  return std::optional<Failure>();
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::roles
