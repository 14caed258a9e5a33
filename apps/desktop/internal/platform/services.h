// The services around the plugin host that both desktop programs build once
// per process, before any window: the plugin folders, the host with its
// discovery of the installed plugins, the plugin storage roots, the
// credential store and the catalog configuration. They are built from the
// default configuration; only the host's log follows the index the run
// uses, so its lines land in the day files the window writes.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/kernel/container/host/host.h"
#include "core/kernel/usecase/logs/logs.h"
#include "desktop/internal/keychain/store.h"
#include "desktop/internal/platform/paths.h"
#include "plugin/catalog/catalog/catalog.h"
#include "plugin/catalog/localsource/local_source.h"

namespace quorl::desktop::internal::platform {

namespace host = core::kernel::container::host;

// Only the index path is set: the default index, empty when the data
// folder cannot be found.
host::Config GetConfig(const Sources& sources);
host::Config GetConfig();

// The catalog's view of the plugins: the plugin folders (enabled as
// enabled answers, which outlives the catalog; without it, every one) and their "plugins-index.json"
// files, for the target.
plugin::catalog::catalog::Config GetCatalogConfig(
    const Sources& sources, const std::string& target, const std::vector<std::string>& pluginDirs,
    const plugin::catalog::localsource::EnabledPlugins* enabled);

// The process's one credential store, built at the first call: its files
// beside the default settings file, the system store alone without one.
std::shared_ptr<keychain::Store> GetKeyStore(const Sources& sources);

struct PluginServices {
  std::unique_ptr<host::Host> host;  // with the plugin catalog of GetCatalogConfig
  std::vector<std::string> plugin_dirs;
  std::shared_ptr<core::kernel::usecase::logs::Entries> log;  // the in-memory log
  std::shared_ptr<keychain::Store> key_store;
};

struct ServicesOptions {
  std::string target = "desktop.editor";
  // The program name in front of every printed failure.
  std::string label = "quorl";
  Sources sources = ThisProcess();
  // The index the run uses (the -index flag); the host's day files lie
  // beside it. Empty: the default index.
  std::string index_path;
  // Where a failed discovery and the host's own failures are printed.
  std::ostream* err = nullptr;
  bool safe_mode = false;  // the host's
  host::HostOverrides overrides;
};

// Never fails: a failed discovery is printed as "<label>: discover plugins:
// <error>" and the start goes on with what the host found; later host
// failures are printed as "<label>: plugin host: <error>", and the
// background failures the host handles as "<label>: <error>".
PluginServices NewPluginServices(ServicesOptions options);

}  // namespace quorl::desktop::internal::platform
