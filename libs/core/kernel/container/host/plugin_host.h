// The real plugin host: the roles of the plugin host subsystem, made and
// wired to each other once per process.
#pragma once

#include <memory>

#include "core/kernel/container/host/host.h"

namespace quorl::core::kernel::container::host {

struct PluginHostParts {
  const HostConfig* config = nullptr;
  Provisioning* provisioning = nullptr;
  base::Clock* clock = nullptr;
};

// The host and the error of its first discovery of the plugin folders.
struct NewPluginHostResult {
  std::unique_ptr<Plugins> plugins;
  base::Error discoveryError;
};
NewPluginHostResult NewPluginHost(const PluginHostParts& parts);

}  // namespace quorl::core::kernel::container::host
