/*
 * Joins an editor window and the plugin host in both directions. The hooks are gathered first, for
 * the resources an editor opens with; the rest is lent once that editor exists. Many hooks are
 * bare pointers into the host's roles, so the host must outlive the editor that holds them.
 */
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
  // Must stay ahead of the lines below, which take addresses inside roles.
  if (roles == nullptr) return hooks;
  hooks.events = &roles->events;
  hooks.file_changes = &roles->events;
  hooks.vault_folder = &roles->mode;
  hooks.processes = &roles->processWatch;
  hooks.health = {.report = &roles->reportHealth, .clear = &roles->clearHealth, .notices = &roles->health};
  hooks.installed = &roles->set;
  hooks.retry = host::NewRetry(*roles);
  // The roles object itself serves this hook, as it does plugin_changes, search_functions and
  // text_plugins.
  hooks.plugin_readers = roles;
  host::CommandPorts commands = host::NewCommandPorts(plugins);
  hooks.commands = std::move(commands.commands);
  hooks.command_runs = std::move(commands.runs);
  hooks.triggers = std::move(commands.triggers);
  hooks.tab_kinds = std::move(commands.tab_kinds);
  hooks.plugin_changes = roles;
  hooks.lender = &roles->lender;
  hooks.search_functions = roles;
  hooks.function_calls = host::NewSearchFunctionCalls(plugins);
  hooks.text_plugins = roles;
  hooks.run_lock = &roles->runLock;
  hooks.plugin_names = &roles->registry;
  hooks.open_source = host::NewSourceOpener(*roles);
  // Filled by position, so the order must match the fields of connections; get() lends activation
  // without sharing its ownership.
  hooks.connections = {roles->activation.get(), &roles->registry, &roles->storage, &roles->push,
                       &roles->connectionNames};
  hooks.file_takers = &roles->fileTypes;
  return hooks;
}

void Lend(host::Host& host, editor::Editor& opened, std::function<void(const base::Error&)> on_error) {
  host::PagePlugins page = host::NewPagePlugins(host.plugins(), std::move(on_error));
  // The folder lookup travels with the services: when services is null, the installation receives
  // neither.
  if (page.services) opened.Installation().SetPlugins(std::move(page.services), std::move(page.plugin_dir));
  // The plugins' downloads show in this window's task list.
  host::ReportDependencies(host, opened.Tasks(), [record = opened.Wiring().record](const domain::logs::Entry& entry) {
    // With no record, the entry is dropped.
    if (record) (void)record->Execute(entry);  // never fails
  });
  host.LendWindowing(std::make_shared<const window::PluginWindowing>(opened.PluginWindowing()));
}

}  // namespace quorl::core::kernel::container::editorplugins
