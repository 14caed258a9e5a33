// The window page's way to plugin processes over the real host: their
// routes and declared services through the host's activation, and the
// folders of enabled plugins for their files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/container/host/plugins.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/command/trigger.h"
#include "core/kernel/port/search/search_functions.h"
#include "core/kernel/port/window/plugin_files.h"
#include "core/kernel/usecase/tabkind/tabkind.h"

namespace quorl::core::kernel::container::host {

// Each part shares the lifetime of what the page's handler holds; all are
// null for a host that runs no plugins.
struct PagePlugins {
  std::shared_ptr<adapter::window::page::PluginServices> services;
  std::shared_ptr<const port::window::PluginFolders> plugin_dir;
  // The ids of the plugins with a front-end, also switched-off ones, read
  // afresh at each call.
  std::shared_ptr<const port::window::FrontendPluginIDs> frontend_ids;
};

// Nothing for a host that runs no plugins (the absent host, a stand-in).
// on_error hears of the failures that come once an answer has begun. The
// host's plugins must outlive what is returned.
PagePlugins NewPagePlugins(Plugins& plugins, std::function<void(const base::Error&)> on_error);

// The plugins' commands as the window lists and runs them: the manifests of
// the switched-on plugins that are not suspended, and the bridge that runs a
// checked call in its plugin. Nothing for a host that runs no plugins.
struct CommandPorts {
  std::shared_ptr<const port::command::PluginCommands> commands;
  std::shared_ptr<const port::command::PluginCommandRuns> runs;
  // The triggers the same manifests declare.
  std::shared_ptr<const port::command::PluginTriggers> triggers;
  // Their tab kinds, of the plugins no other contests.
  std::shared_ptr<const usecase::tabkind::PluginTabKinds> tab_kinds;
};
CommandPorts NewCommandPorts(Plugins& plugins);

// Starts the processes of the switched-on plugins with a backend whose
// manifests give a tab kind, as a call of their front-end would, and gives
// each hold back at once: the process stays up for its idle time. Returns
// once each has started or failed (failures are the host's to report); does
// nothing when ctx has ended. Empty for a host that runs no plugins; the
// host's plugins must outlive it.
std::function<void(const base::Context&)> NewTabKindStarts(Plugins& plugins);

// The bridge that calls each query function plugins add in its plugin (the
// roles list the functions themselves). Null for a host that runs no
// plugins.
std::shared_ptr<port::search::SearchFunctions> NewSearchFunctionCalls(Plugins& plugins);

}  // namespace quorl::core::kernel::container::host
