// Starting a plugin again after a failed start, when the user asks for it on
// the settings page. A start that fails again is the answer, not an error of
// the call: the failure record says why. Errors are kept for an unknown
// plugin, for one that cannot start for a reason an UnavailableError names,
// and for a caller that gave up.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"

namespace quorl::core::kernel::internal::adapter::plugin::roles {

using domain::plugin::Failure;

struct RetryRoles {
  // Of the plugin set.
  std::function<bool(const std::string&)> isRegistered;
  std::function<std::string(const std::string&)> getName;
  lifecycle::Failures* failures = nullptr;
  bridge::Activator* activator = nullptr;
  // Reopens the plugin's named listeners; may be empty.
  std::function<void(const base::Context&, const std::string&)> refreshListeners;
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
