// The plugin health service: the notices the plugins' failures leave, and
// their clearing; absent without the host's health items.
#include "core/kernel/adapter/window/healthsvc/healthsvc.h"
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

void MountHealth(Services& services, const WindowParts& parts) {
  const PluginHooks& hooks = parts.resources.plugins;
  if (hooks.health.report == nullptr && hooks.health.clear == nullptr && hooks.health.notices == nullptr) return;
  services.plugin_health = std::make_shared<adapter::window::healthsvc::Handler>(adapter::window::healthsvc::HandlerParts{
      .uses = hooks.health, .installed = hooks.installed, .clock = parts.wiring.clock.get()});
}

}  // namespace quorl::core::kernel::container::editor
