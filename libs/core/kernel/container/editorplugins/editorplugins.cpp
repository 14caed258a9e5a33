#include "core/kernel/container/editorplugins/editorplugins.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/container/host/dependencies.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/window/window.h"

namespace quorl::core::kernel::container::editorplugins {

editor::PluginHooks HooksOf(host::Plugins& plugins) {
  editor::PluginHooks hooks;
  host::PluginRoles* roles = host::RolesOf(plugins);
  if (roles == nullptr) return hooks;
  hooks.emit_event = [roles](std::string_view event) { roles->events.EmitEvent(event); };
  hooks.emit_files_changed = [roles](std::string_view vault, const std::vector<editor::FileType>& types) {
    roles->events.EmitFilesChanged(vault, types);
  };
  hooks.set_vault_path = [roles](const std::string& path) { roles->mode.SetVaultPath(path); };
  hooks.processes = &roles->processWatch;
  hooks.health = {.report = &roles->reportHealth, .clear = &roles->clearHealth, .notices = &roles->health};
  hooks.installed = &roles->set;
  hooks.retry = host::NewRetry(*roles);
  hooks.plugin_readers = [roles](const ::quorl::plugin::catalog::manifest::Manifest& manifest) {
    std::vector<port::settings::PluginReader> out;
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
  hooks.plugin_names = &roles->registry;
  hooks.open_source = host::NewSourceOpener(*roles);
  hooks.connections = {roles->activation.get(), &roles->registry, &roles->storage, &roles->push,
                       &roles->connectionNames};
  hooks.file_takers = &roles->fileTypes;
  return hooks;
}

void Lend(host::Host& host, editor::Editor& opened, std::function<void(const base::Error&)> on_error) {
  host::PagePlugins page = host::NewPagePlugins(host.plugins(), std::move(on_error));
  if (page.services) opened.Installation().SetPlugins(std::move(page.services), std::move(page.plugin_dir));
  // The plugins' downloads show in this window's task list.
  host::ReportDependencies(host, opened.Tasks(), [record = opened.Wiring().Record](const domain::logs::Entry& entry) {
    if (record) record(entry);
  });
  host.LendWindowing(std::make_shared<const window::PluginWindowing>(opened.PluginWindowing()));
}

}  // namespace quorl::core::kernel::container::editorplugins
