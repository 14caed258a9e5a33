#include "core/kernel/container/host/page_plugins.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/task_group.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/commands/commands.h"
#include "core/kernel/internal/adapter/plugin/manifests/manifests.h"
#include "core/kernel/internal/adapter/plugin/searchfunctionbridge/searchfunctionbridge.h"
#include "core/kernel/internal/adapter/plugin/servicebridge/servicebridge.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace servicebridge = internal::adapter::plugin::servicebridge;

// The proxy with the registry view it reads, kept together, and the
// registered plugins' folders.
struct Held final : port::window::PluginFolders {
  explicit Held(PluginRoles& roles)
      : registry(roles.registry),
        view(roles.registry),
        proxy(*roles.activation, view, view) {}
  std::optional<std::string> FindPluginFolder(const std::string& plugin_id) const override {
    auto plugin = registry.GetPlugin(plugin_id);
    if (!plugin) return std::nullopt;
    return plugin->Dir;
  }
  std::optional<port::window::FrontendGrants> FindFrontendGrants(const std::string& plugin_id) const override {
    auto plugin = registry.GetPlugin(plugin_id);
    if (!plugin) return std::nullopt;
    return internal::adapter::plugin::manifests::FrontendGrantsOf(plugin->Manifest);
  }
  const lifecycle::Registry& registry;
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

std::shared_ptr<port::search::SearchFunctions> NewSearchFunctionCalls(Plugins& plugins) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return nullptr;
  return std::make_shared<internal::adapter::plugin::searchfunctionbridge::Functions>(roles->activation.get());
}

std::function<void(const base::Context&)> NewTabKindStarts(Plugins& plugins) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return {};
  return [roles](const base::Context& ctx) {
    // Side by side: the host cannot tell which kind the page opens the vault
    // in, and one after another the last plugin started some 60 ms later.
    // A failure stops none of the others.
    base::TaskGroup group(ctx);
    std::set<std::string> started;
    for (const auto& entry : roles->manifests->ListTabKinds()) {
      if (!started.insert(entry.PluginID).second) continue;
      const auto plugin = roles->registry.GetPlugin(entry.PluginID);
      if (!plugin || !plugin->Manifest.HasBackend()) continue;
      group.Go([roles, id = entry.PluginID](const base::Context& c) -> base::Result<void> {
        if (c.Done()) return base::Ok();
        const domain::plugin::Holder holder = domain::plugin::GetHolder(c, "open a tab");
        auto endpoint = roles->activation->EnsureActive(c, id, holder);
        if (endpoint) roles->activation->Release(id, endpoint->Token, holder);
        return base::Ok();
      });
    }
    (void)group.Wait();
  };
}

PagePlugins NewPagePlugins(Plugins& plugins, std::function<void(const base::Error&)> on_error) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return {};
  auto held = std::make_shared<Held>(*roles);
  held->proxy.SetErrorHandler(std::move(on_error));
  PagePlugins out;
  // Aliased: the proxy lives as long as the view it reads.
  out.services = std::shared_ptr<adapter::window::page::PluginServices>(held, &held->proxy);
  out.plugin_dir = std::shared_ptr<const port::window::PluginFolders>(held, held.get());
  // The manifests are the roles', which outlive what is returned.
  out.frontend_ids = std::shared_ptr<const port::window::FrontendPluginIDs>(held, roles->manifests.get());
  return out;
}

}  // namespace quorl::core::kernel::container::host
