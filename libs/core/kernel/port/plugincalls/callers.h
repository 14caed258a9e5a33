// Who calls the host endpoint: the plugin a token names, what its manifest
// grants, and the endpoint's own holds on that plugin's process. The plugin
// host's activation answers both, as it starts and tracks the processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::port::plugincalls {

// Who holds a token, and what its manifest grants.
class Identity {
 public:
  virtual ~Identity() = default;
  virtual std::optional<std::string> GetPluginIDByToken(std::string_view token) const = 0;
  // "plugin permission denied", or "plugin not found" for an unknown plugin.
  virtual base::Result<void> CheckPluginPermission(const std::string& pluginID, std::string_view permission) const = 0;
};

// Own holds on a running plugin process.
class Leases {
 public:
  virtual ~Leases() = default;
  // False when token no longer names the plugin's running process.
  virtual bool AcquireOwn(const std::string& pluginID, std::string_view token,
                          const domain::plugin::Holder& holder) = 0;
  virtual void ReleaseOwn(const std::string& pluginID, std::string_view token,
                          const domain::plugin::Holder& holder) = 0;
};

}  // namespace quorl::core::kernel::port::plugincalls
