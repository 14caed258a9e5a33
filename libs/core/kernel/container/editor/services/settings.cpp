// The settings service over the opened settings file: the file as the
// settings page reads it with the application's settings and the enabled
// plugins' beside it, checked writes, the changes of the file however they
// came, retrying a plugin that failed to start, and the plugins' data in the
// shown vault (their store folders and their text versions). What the
// plugin host does not lend answers unimplemented.
#include <map>

#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/adapter/settings/settings_port.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/adapter/window/settingssvc/settingssvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/port/settings/settings.h"
#include "core/kernel/usecase/plugindata/plugindata.h"
#include "core/kernel/usecase/settings/settings.h"

namespace quorl::core::kernel::container::editor {

void MountSettings(Services& services, const WindowParts& parts) {
  namespace us = usecase::settings;
  namespace se = internal::adapter::settingevents;
  SettingsFile& f = parts.settings;
  const PluginHooks& hooks = parts.resources.plugins;
  // The page's use cases these go into are the record's, so they borrow its
  // declaration.
  auto defaults = [app = &f.app]() -> std::shared_ptr<const port::settings::Stored> {
    return std::make_shared<adapter::settings::StoredFile>(adapter::settings::DefaultFile(*app), *app);
  };
  auto app_declared = [app = &f.app] { return *app; };
  auto app_settings = std::make_shared<us::ListAppSettings>(us::ListAppSettings::Options{
      .codec = &f.codec, .file = f.port.get(), .defaults = defaults, .app = app_declared});
  std::function<std::vector<port::settings::PluginInfo>()> plugins;
  if (const auto* registry = hooks.connections.registry; registry != nullptr) {
    // Every plugin found, switched off ones too, so the page can switch
    // them on.
    plugins = [registry, store = f.store.get(), codec = &f.codec, readers = hooks.plugin_readers] {
      std::map<std::string, ::quorl::plugin::catalog::manifest::Manifest> manifests;
      for (auto& plugin : registry->GetPlugins()) manifests[plugin.Manifest.ID] = std::move(plugin.Manifest);
      std::vector<port::settings::PluginInfo> out;
      for (auto& listed : hostservices::ListSettingPlugins(*registry, *store, false)) {
        port::settings::PluginInfo info{.ID = listed.ID, .Name = listed.Name};
        if (auto found = manifests.find(listed.ID); found != manifests.end()) {
          const auto& m = found->second;
          info.IsOffByDefault = m.IsOffByDefault;
          info.Permissions = m.Permissions;
          info.Version = m.Version;
          info.Description = m.Description;
          info.Capabilities = m.Capabilities;
          info.HasFrontend = m.HasFrontend();
          info.HasBackend = m.HasBackend();
          info.SettingsViews = m.SettingsViews;
          info.Contributions = domain::plugin::ListContributions(m);
          if (readers != nullptr) info.Readers = readers->ListPluginReaders(m);
        }
        if (auto status = registry->GetPluginStatus(listed.ID)) info.IsActive = status->IsActive;
        for (const auto& setting : listed.Settings) {
          port::settings::ShownSetting shown =
              us::ShowDeclared(*codec, setting.Declaration, setting.Declaration.Options);
          shown.IsShown = setting.IsShown;
          shown.IsDiscovering = setting.IsDiscovering;
          shown.ValueJSON = setting.ValueJSON;
          info.Settings.push_back(std::move(shown));
        }
        out.push_back(std::move(info));
      }
      return out;
    };
  }
  SettingsFile::Page& page = f.page;
  page.get = std::make_unique<us::Get>(us::Get::Options{
      .read = [store = f.store.get()]() -> base::Result<us::ReadDocument> {
        QUORL_ASSIGN_OR_RETURN(auto read, store->ReadJSON(base::Context::Background()));
        return us::ReadDocument{std::move(read.text), std::move(read.path), read.version};
      },
      .plugins = plugins,
      .app = [app_settings] { return app_settings->Execute(); },
  });
  // The plugins' store folders and text versions of the shown vault.
  auto versions = parts.texts.versions;
  page.data = std::make_unique<const usecase::plugindata::PluginData>(usecase::plugindata::PluginDataPorts{
      .stores = std::make_shared<const internal::adapter::filesystem::derivedfile::PluginStores>(),
      .deleteVersions = [versions](const base::Context& ctx, const Vault& vault, std::string_view plugin) {
        return versions->DeletePluginVersions(ctx, vault, plugin);
      },
  });
  page.watch = std::make_unique<us::WatchSettingChanges>(*f.feed);
  if (hooks.retry) page.retry = std::make_unique<const us::RetryPlugin>(hooks.retry);
  adapter::window::settingssvc::HandlerParts handler_parts{
      .uses = {.get = page.get.get(),
               .write = f.write.get(),
               .watch = page.watch.get(),
               .retry = page.retry.get(),
               .data = hooks.installed != nullptr ? page.data.get() : nullptr},
      .window = parts.page_session,
      .installed = hooks.installed,
      .clock = parts.wiring.clock.get(),
  };
  auto handler = std::make_shared<adapter::window::settingssvc::Handler>(std::move(handler_parts));
  // The shell's folder dialog also picks files; until it exists (or where
  // it cannot), choosing a file setting's path answers unimplemented.
  class PathChooserUser final : public port::vault::FolderDialogUser {
   public:
    PathChooserUser(std::shared_ptr<adapter::window::settingssvc::Handler> handler, decltype(plugins) plugins,
                    decltype(f.write) write)
        : handler_(std::move(handler)), plugins_(std::move(plugins)), write_(std::move(write)) {}
    void UseFolderDialog(std::shared_ptr<port::vault::FolderDialog> dialog) override {
      auto files = std::dynamic_pointer_cast<port::settings::PathDialog>(dialog);
      if (!files) return;
      // The chooser keeps the dialog it opens; requests in flight keep both.
      struct Held {
        std::shared_ptr<port::settings::PathDialog> dialog;
        us::ChoosePluginPath choose;
      };
      auto held = std::make_shared<Held>(Held{
          files, us::ChoosePluginPath({.dialog = files.get(),
                                       .plugins = plugins_,
                                       .write = [write = write_](const std::vector<domain::settings::Setting>& settings) {
                                         return write->Execute(settings);
                                       }})});
      handler_->SetPathChooser(std::shared_ptr<const us::ChoosePluginPath>(held, &held->choose));
    }

   private:
    std::shared_ptr<adapter::window::settingssvc::Handler> handler_;
    decltype(plugins) plugins_;
    decltype(f.write) write_;
  };
  parts.installation.OnFolderDialog(std::make_shared<PathChooserUser>(handler, plugins, f.write));
  services.settings = handler;
}

}  // namespace quorl::core::kernel::container::editor
