// Starting a plugin again after a failed start, when the user asks for it on
// the settings page. A start that fails again is the answer, not an error of
// the call: the failure record says why. Errors are kept for an unknown
// plugin, for one that cannot start for a reason an UnavailableError names,
// and for a caller that gave up.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"

namespace quorl::core::kernel::internal::adapter::plugin::roles {

using domain::plugin::Failure;

struct RetryRoles {
  // Which plugins are known, and their names.
  const lifecycle::PluginSetView* plugins = nullptr;
  lifecycle::Failures* failures = nullptr;
  bridge::Activator* activator = nullptr;
  // Reopens the plugin's named listeners; may be null.
  lifecycle::ListenerRefresh* listeners = nullptr;
};

class Retry {
 public:
  explicit Retry(RetryRoles roles) : roles_(std::move(roles)) {}

  // The plugin's failure when the start failed again; none when it started
  // (its lease is returned at once, so it idles until the sweep stops it).
  base::Result<std::optional<Failure>> RetryPlugin(const base::Context& ctx, const std::string& pluginID);

 private:
  RetryRoles roles_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::roles
