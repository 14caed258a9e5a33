// The plugin service: the plugins' running processes, as the plugin host
// watches them; absent without the host.
#include "core/kernel/adapter/window/pluginsvc/pluginsvc.h"
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

void MountPlugin(Services& services, const WindowParts& parts) {
  const PluginHooks& hooks = parts.resources.plugins;
  if (hooks.processes == nullptr) return;
  services.plugin = std::make_shared<adapter::window::pluginsvc::Handler>(
      adapter::window::pluginsvc::HandlerParts{.processes = hooks.processes, .clock = parts.wiring.clock.get()});
}

}  // namespace quorl::core::kernel::container::editor
