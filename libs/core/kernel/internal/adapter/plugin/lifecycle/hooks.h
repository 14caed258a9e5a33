// What discovery and the teardown reach beyond the plugin set and the
// supervisors: each is implemented by the role that has the behaviour (the
// stopper, the listeners, the event roles), and a null one is absent.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

class PluginStopper {
 public:
  virtual ~PluginStopper() = default;
  // Stops the plugin's process, if it runs.
  virtual base::Result<void> StopPlugin(const base::Context& ctx, const std::string& pluginID) = 0;
};

// The plugins' listener targets.
class ListenerTargets {
 public:
  virtual ~ListenerTargets() = default;
  // Opens and closes listeners until they match the plugins that may run.
  virtual void SyncAll(const base::Context& ctx) = 0;
  // Closes every listener.
  virtual void CloseAll() = 0;
};

class EventBusCloser {
 public:
  virtual ~EventBusCloser() = default;
  // Closes the plugins' event bus, delivering what is pending.
  virtual base::Result<void> CloseBus(const base::Context& ctx) = 0;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
