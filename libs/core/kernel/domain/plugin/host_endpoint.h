// The host endpoint that plugins call back into, as the plugin host sees it.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace quorl::core::kernel::domain::plugin {

class HostEndpoint {
 public:
  virtual ~HostEndpoint() = default;
  // The port of the open endpoint, opening it on loopback first when needed;
  // 0 without error when it has nothing to offer.
  virtual base::Result<int> Open(const base::Context& ctx) = 0;
  // 0 while not open.
  virtual int GetPort() const = 0;
  // Forgets what the plugin reported; its process has gone.
  virtual void ClearPlugin(const std::string& pluginID) = 0;
  virtual base::Result<void> Close(const base::Context& ctx) = 0;
};

}  // namespace quorl::core::kernel::domain::plugin
