#include "core/kernel/container/host/page_plugins.h"

#include <string>
#include <utility>

#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/internal/adapter/plugin/servicebridge/servicebridge.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace servicebridge = internal::adapter::plugin::servicebridge;

// The proxy with the registry view it reads, kept together.
struct Held {
  explicit Held(PluginRoles& roles)
      : view(roles.registry), proxy({.activator = roles.activation.get(), .plugins = &view, .services = &view}) {}
  servicebridge::RegistryPlugins view;
  servicebridge::Proxy proxy;
};

}  // namespace

PagePlugins NewPagePlugins(Plugins& plugins, std::function<void(const base::Error&)> on_error) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return {};
  auto held = std::make_shared<Held>(*roles);
  held->proxy.SetErrorHandler(std::move(on_error));
  PagePlugins out;
  // Aliased: the proxy lives as long as the view it reads.
  out.services = std::shared_ptr<adapter::window::page::PluginServices>(held, &held->proxy);
  out.plugin_dir = [roles](const std::string& plugin_id) -> std::pair<std::string, bool> {
    auto plugin = roles->registry.GetPlugin(plugin_id);
    if (!plugin) return {"", false};
    return {plugin->Dir, true};
  };
  return out;
}

}  // namespace quorl::core::kernel::container::host
