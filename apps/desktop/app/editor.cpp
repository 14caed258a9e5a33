#include "desktop/app/editor.h"

#include <string>
#include <utility>
#include <vector>

#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/pagefiles/pagefiles.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/host/dependencies.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/host/themes.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/usecase/pluginhealth/pluginhealth.h"
#include "desktop/internal/shutdown/lines.h"

namespace quorl::desktop::app {
namespace {

namespace ed = core::kernel::container::editor;
namespace win = core::kernel::container::window;
namespace pluginhealth = core::kernel::usecase::pluginhealth;

// What the host holds of the window: the editor and the themes it shows.
class EditorCore final : public host::WindowCore {
 public:
  explicit EditorCore(std::unique_ptr<ed::Editor> editor) : editor_(std::move(editor)) {}

  ed::Editor& editor() { return *editor_; }
  // The editor closes once; later calls give the first answer.
  base::Result<void> Close() override { return editor_->Close(); }

  // Before the editor, so that the catalogue its theme service reads
  // outlives it.
  std::unique_ptr<host::ThemeSources> themes;

 private:
  std::unique_ptr<ed::Editor> editor_;
};

// The start's view of the editor. The host owns the core and closes it only
// after the start ended, so the reference outlives this.
class BoundEditor final : public Editor {
 public:
  BoundEditor(host::Host& host, host::Config config, EditorCore& core,
              std::shared_ptr<shared::protocol::connect::HttpHandler> interface)
      : host_(host), config_(std::move(config)), core_(core), interface_(std::move(interface)) {}

  base::Result<void> SetThemes(double interface_scale, double text_scale) override {
    // The catalogue is opened now so a bad themes folder shows at the start.
    // The theme service reads the first one for as long as the editor
    // lives, so a later call keeps it.
    auto opened = host::OpenThemes(config_, host_.plugins());
    if (!core_.themes) {
      core_.themes = std::move(opened.sources);
      core_.editor().ServeThemes(core_.themes->catalog(), interface_scale, text_scale);
    }
    if (opened.error) {
      core_.editor().Installation().RecordThemeWarning(opened.error.Message());
      return base::Fail(opened.error);
    }
    core_.editor().Installation().RecordThemeWarning("");
    return base::Ok();
  }

  void Report(const std::vector<host::SettingsProblem>& problems) override {
    std::vector<std::string> texts;
    texts.reserve(problems.size());
    for (const auto& problem : problems) texts.push_back(problem.message);
    core_.editor().Installation().Report(texts);
  }

  base::Result<void> FlushPending(const base::Context& ctx) override {
    if (core_.editor().Installation().FlushPending(ctx)) return base::Ok();
    return base::Fail(base::NewError("the pages did not save their edits in time"));
  }

  // The window, then the index the host lent it; the host's Close finds
  // both done.
  base::Result<void> Close() override {
    auto closed = core_.Close();
    auto index_closed = host_.CloseIndex();
    if (!closed) return closed;
    return index_closed;
  }

  core::kernel::adapter::window::installation::Installation* WindowInstallation() override {
    return &core_.editor().Installation();
  }
  std::shared_ptr<shared::protocol::connect::HttpHandler> Interface() override { return interface_; }

 private:
  host::Host& host_;
  const host::Config config_;
  EditorCore& core_;
  const std::shared_ptr<shared::protocol::connect::HttpHandler> interface_;
};

ed::Config EditorConfig(const host::Config& config) {
  ed::Config c;
  c.Paths.IndexPath = config.paths.index_path;
  c.Paths.RegistryPath = config.paths.registry_path;
  c.Paths.ServiceDir = config.paths.service_dir;
  c.Paths.SettingsPath = config.paths.settings_path;
  c.Paths.ThemesPath = config.paths.themes_path;
  c.Paths.PluginCachePath = config.paths.plugin_cache_path;
  c.ShouldRebuildIndex = config.should_rebuild_index;
  c.SafeMode = config.safe_mode;
  return c;
}

// The editor's plugin hooks over the real host's roles; none over the
// absent host (safe mode, or a stand-in), whose plugins hear nothing and
// whose window lists no process or notice.
ed::PluginHooks PluginHooksOf(host::Plugins& plugins) {
  ed::PluginHooks hooks;
  host::PluginRoles* roles = host::RolesOf(plugins);
  if (roles == nullptr) return hooks;
  hooks.emit_event = [roles](std::string_view event) { roles->events.EmitEvent(event); };
  hooks.emit_files_changed = [roles](std::string_view vault, const std::vector<ed::FileType>& types) {
    roles->events.EmitFilesChanged(vault, types);
  };
  hooks.set_vault_path = [roles](const std::string& path) { roles->mode.SetVaultPath(path); };
  hooks.processes = [roles](const base::Context& ctx) { return roles->processWatch.Execute(ctx); };
  auto report = std::make_shared<const pluginhealth::Report>(&roles->health, &roles->registry);
  auto clear = std::make_shared<const pluginhealth::Clear>(&roles->health);
  hooks.health.Report = [report](const std::string& plugin_id, core::kernel::domain::plugin::HealthItem item) {
    return report->Execute(plugin_id, std::move(item));
  };
  hooks.health.Clear = [clear](const std::string& plugin_id, const std::string& key) {
    return clear->Execute(plugin_id, key);
  };
  hooks.health.Watch = [roles](const base::Context& ctx) { return roles->health.Watch(ctx); };
  hooks.is_installed = [roles](std::string_view plugin_id) {
    return roles->set.GetKnownPlugin(std::string(plugin_id)).has_value();
  };
  hooks.retry = host::NewRetry(*roles);
  hooks.plugin_readers = [roles](const ::quorl::plugin::catalog::manifest::Manifest& manifest) {
    std::vector<core::kernel::port::settings::PluginReader> out;
    for (auto& reader : roles->readers.ListReaderInfos(roles->set.ListEnabledPlugins(), manifest)) {
      out.push_back({std::move(reader.ID), std::move(reader.Extensions)});
    }
    return out;
  };
  host::CommandPorts commands = host::NewCommandPorts(plugins);
  hooks.commands = std::move(commands.commands);
  hooks.command_runs = std::move(commands.runs);
  hooks.triggers = std::move(commands.triggers);
  hooks.tab_kinds = std::move(commands.tab_kinds);
  hooks.plugin_changes = [roles](std::function<void()> notify) { return roles->pluginChanges.Watch(std::move(notify)); };
  hooks.lender = &roles->lender;
  host::SearchFunctionPorts functions = host::NewSearchFunctionPorts(plugins);
  hooks.search_functions = std::move(functions.list);
  hooks.function_calls = std::move(functions.calls);
  hooks.is_enabled = [roles](std::string_view plugin_id) { return roles->registry.IsPluginEnabled(std::string(plugin_id)); };
  hooks.run_lock = &roles->runLock;
  hooks.plugin_name = [roles](const std::string& plugin_id) {
    auto plugin = roles->registry.GetPlugin(plugin_id);
    return plugin ? plugin->Manifest.Name : plugin_id;
  };
  hooks.open_source = host::NewSourceOpener(*roles);
  hooks.connections = {roles->activation.get(), &roles->registry, &roles->storage, &roles->push,
                       &roles->connectionNames};
  hooks.takes_file = [roles](const std::string& plugin_id, std::string_view path,
                             const std::vector<std::string>& note_types) {
    return roles->fileTypes.IsTakingFile(plugin_id, path, note_types);
  };
  return hooks;
}

void LendPlugins(host::Host& host, core::kernel::adapter::window::installation::Installation& installation) {
  host::PagePlugins page = host::NewPagePlugins(host.plugins(), [&host](const base::Error& err) { host.NotifyError(err); });
  if (page.services) installation.SetPlugins(std::move(page.services), std::move(page.plugin_dir));
}

class Opener final : public EditorOpener {
 public:
  explicit Opener(std::shared_ptr<core::kernel::port::window::Frame> frame) : frame_(std::move(frame)) {}

  void UseKeyStore(std::shared_ptr<core::kernel::port::keystore::KeyStore> keys) override { keys_ = std::move(keys); }

  base::Result<std::unique_ptr<Editor>> Open(const base::Context& ctx, host::Host& host, const host::Config& config,
                                             const std::string& vault, std::ostream& out) override {
    // The embedded interface first: a program built without it cannot show
    // its window ("no interface in this binary — run: make interface").
    QUORL_ASSIGN_OR_RETURN(auto interface,
                           core::kernel::adapter::window::page::NewInterfaceServer(
                               core::kernel::adapter::window::pagefiles::InterfaceFiles()));
    ed::Resources resources;
    // The editor logs the failure itself; the host's handler only tells the user.
    resources.ErrorHandler = [&host](const base::Error& err) { host.NotifyError(err); };
    resources.Chunks = std::make_shared<ed::ChunkTokens>();
    resources.settingsFiles = host.settings().Files();
    resources.logEntries = host.config().log;
    resources.plugins = PluginHooksOf(host.plugins());
    resources.KeyStore = keys_;
    resources.plugins.catalog = host.catalog();
    resources.Interface = core::kernel::adapter::window::pagefiles::InterfaceFiles();

    ed::EditorOptions options;
    options.Vault = vault;
    options.Frame = frame_;
    options.Output = [&out](std::string_view line) -> base::Result<void> {
      internal::shutdown::WriteLine(out, line);
      if (!out) return base::Fail(base::NewError("the diagnostics output refused a line"));
      return base::Ok();
    };

    const ed::Config editor_config = EditorConfig(config);
    QUORL_ASSIGN_OR_RETURN(auto* index, host.OpenIndex(ctx, [&](const base::Context& c) {
      return ed::OpenIndex(c, editor_config, resources);
    }));
    QUORL_ASSIGN_OR_RETURN(auto opened, ed::OpenEditor(ctx, *index, editor_config, std::move(resources), options));
    auto core = std::make_unique<EditorCore>(std::move(opened));
    EditorCore& held = *core;
    LendPlugins(host, held.editor().Installation());
    // The plugins' downloads show in this window's task list.
    host::ReportDependencies(host, held.editor().Tasks(),
                             [record = held.editor().Wiring().Record](const core::kernel::domain::logs::Entry& entry) {
                               if (record) record(entry);
                             });
    host.LendWindowing(std::make_shared<const win::PluginWindowing>(held.editor().PluginWindowing()));
    host.SetWindowCore(std::move(core));
    return std::unique_ptr<Editor>(std::make_unique<BoundEditor>(host, config, held, std::move(interface)));
  }

 private:
  const std::shared_ptr<core::kernel::port::window::Frame> frame_;
  std::shared_ptr<core::kernel::port::keystore::KeyStore> keys_;
};

}  // namespace

std::unique_ptr<EditorOpener> NewEditorOpener(std::shared_ptr<core::kernel::port::window::Frame> frame) {
  return std::make_unique<Opener>(std::move(frame));
}

}  // namespace quorl::desktop::app
