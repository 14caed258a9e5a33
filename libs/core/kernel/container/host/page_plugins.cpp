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

// The proxy with the registry view it reads, kept together.
struct Held {
  explicit Held(PluginRoles& roles)
      : view(roles.registry), proxy({.activator = roles.activation.get(), .plugins = &view, .services = &view}) {}
  servicebridge::RegistryPlugins view;
  servicebridge::Proxy proxy;
};

// The tab kinds of the same manifests as the tab-kind choice reads them.
class ManifestTabKinds final : public usecase::tabkind::PluginTabKinds {
 public:
  explicit ManifestTabKinds(const internal::adapter::plugin::manifests::Manifests& manifests)
      : manifests_(manifests) {}
  std::vector<usecase::tabkind::TabKindEntry> ListTabKinds() const override {
    std::vector<usecase::tabkind::TabKindEntry> out;
    for (auto& entry : manifests_.ListTabKinds()) out.push_back({std::move(entry.PluginID), std::move(entry.TabKind)});
    return out;
  }

 private:
  const internal::adapter::plugin::manifests::Manifests& manifests_;
};

struct HeldCommands {
  explicit HeldCommands(PluginRoles& roles) : runs(roles.activation.get()), tab_kinds(*roles.manifests) {}
  internal::adapter::plugin::commands::Commands runs;
  ManifestTabKinds tab_kinds;
};

}  // namespace

CommandPorts NewCommandPorts(Plugins& plugins) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return {};
  auto held = std::make_shared<HeldCommands>(*roles);
  // The manifests are the roles', which outlive what is returned.
  const auto* manifests = roles->manifests.get();
  return CommandPorts{std::shared_ptr<const port::command::PluginCommands>(held, manifests),
                      std::shared_ptr<const port::command::PluginCommandRuns>(held, &held->runs),
                      std::shared_ptr<const port::command::PluginTriggers>(held, manifests),
                      std::shared_ptr<const usecase::tabkind::PluginTabKinds>(held, &held->tab_kinds)};
}

SearchFunctionPorts NewSearchFunctionPorts(Plugins& plugins) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return {};
  auto calls = std::make_shared<internal::adapter::plugin::searchfunctionbridge::Functions>(roles->activation.get());
  return SearchFunctionPorts{[roles] { return roles->manifests->ListSearchFunctions(); }, std::move(calls)};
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
  out.frontend_ids = [roles] { return roles->manifests->ListFrontendPluginIDs(); };
  return out;
}

}  // namespace quorl::core::kernel::container::host
