#include "core/kernel/container/host/page_plugins.h"

#include <string>
#include <utility>

#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/internal/adapter/plugin/commands/commands.h"
#include "core/kernel/internal/adapter/plugin/manifests/manifests.h"
#include "core/kernel/internal/adapter/plugin/searchfunctionbridge/searchfunctionbridge.h"
#include "core/kernel/internal/adapter/plugin/servicebridge/servicebridge.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace servicebridge = internal::adapter::plugin::servicebridge;
namespace manifest = ::quorl::plugin::catalog::manifest;

// The proxy with the registry view it reads, kept together.
struct Held {
  explicit Held(PluginRoles& roles)
      : view(roles.registry), proxy({.activator = roles.activation.get(), .plugins = &view, .services = &view}) {}
  servicebridge::RegistryPlugins view;
  servicebridge::Proxy proxy;
};

// The registry and the failure record as the manifests read them.
class RolesHost final : public internal::adapter::plugin::manifests::Host {
 public:
  explicit RolesHost(PluginRoles& roles) : roles_(roles) {}
  std::vector<lifecycle::Info> GetPluginInfos() const override { return roles_.registry.GetPluginInfos(); }
  std::optional<manifest::Discovered> GetPlugin(const std::string& plugin_id) const override {
    return roles_.registry.GetPlugin(plugin_id);
  }
  bool IsPluginSuspended(const std::string& plugin_id) const override {
    return roles_.failures.IsPluginSuspended(plugin_id);
  }

 private:
  PluginRoles& roles_;
};

struct HeldCommands {
  explicit HeldCommands(PluginRoles& roles) : host(roles), manifests(&host), runs(roles.activation.get()) {}
  RolesHost host;
  internal::adapter::plugin::manifests::Manifests manifests;
  internal::adapter::plugin::commands::Commands runs;
};

}  // namespace

CommandPorts NewCommandPorts(Plugins& plugins) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return {};
  auto held = std::make_shared<HeldCommands>(*roles);
  // Aliased: both live as long as the host view the manifests read.
  return CommandPorts{std::shared_ptr<const port::command::PluginCommands>(held, &held->manifests),
                      std::shared_ptr<const port::command::PluginCommandRuns>(held, &held->runs)};
}

SearchFunctionPorts NewSearchFunctionPorts(Plugins& plugins) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return {};
  struct HeldFunctions {
    explicit HeldFunctions(PluginRoles& roles) : host(roles), manifests(&host), calls(roles.activation.get()) {}
    RolesHost host;
    internal::adapter::plugin::manifests::Manifests manifests;
    internal::adapter::plugin::searchfunctionbridge::Functions calls;
  };
  auto held = std::make_shared<HeldFunctions>(*roles);
  return SearchFunctionPorts{[held] { return held->manifests.ListSearchFunctions(); },
                             std::shared_ptr<port::search::SearchFunctions>(held, &held->calls)};
}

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
  struct HeldManifests {
    explicit HeldManifests(PluginRoles& roles) : host(roles), manifests(&host) {}
    RolesHost host;
    internal::adapter::plugin::manifests::Manifests manifests;
  };
  out.frontend_ids = [manifests = std::make_shared<HeldManifests>(*roles)] {
    return manifests->manifests.ListFrontendPluginIDs();
  };
  return out;
}

}  // namespace quorl::core::kernel::container::host
