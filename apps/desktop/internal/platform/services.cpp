/*
 * Builds what surrounds the plugin host and ties it together. The plugin folders and the log come
 * first because the host's configuration carries them; the host is then opened, its discovery
 * error printed and its storage roots set. The catalog configuration is handed over as a callback,
 * so it is made when the host supplies its enabled plugins. The credential store is the one piece
 * shared across calls.
 */
#include "desktop/internal/platform/services.h"

#include <mutex>

#include "desktop/internal/shutdown/lines.h"
#include "plugin/catalog/indexsource/index_source.h"
#include "plugin/catalog/localsource/local_source.h"
#include "plugin/catalog/packagecache/package_cache.h"

namespace quorl::desktop::internal::platform {

host::Config GetConfig(const Sources& sources) {
  host::Config config;
  // A failed look-up is dropped, leaving the index path as the Config sets it by default.
  if (auto index = IndexPath(sources)) config.paths.index_path = *index;
  return config;
}

host::Config GetConfig() { return GetConfig(ThisProcess()); }

plugin::catalog::catalog::Config GetCatalogConfig(
    const Sources& sources, const std::string& target, const std::vector<std::string>& pluginDirs,
    const plugin::catalog::localsource::EnabledPlugins* enabled) {
  // Both sources work from the same plugin folders: the local one takes the folders, the index one
  // the files named in them.
  const IndexSourcePaths index = GetIndexSource(sources, pluginDirs);
  plugin::catalog::catalog::Config config;
  config.Target = target;
  config.Sources = {
      std::make_shared<const plugin::catalog::localsource::Source>(pluginDirs, enabled),
      std::make_shared<const plugin::catalog::indexsource::Source>(index.index_paths, index.manifest_dirs),
  };
  config.InstallDir = CatalogInstallDir(sources);
  if (auto cache = plugin::catalog::packagecache::DefaultDir()) config.CacheDir = *cache;
  return config;
}

std::shared_ptr<keychain::Store> GetKeyStore(const Sources& sources) {
  // One per process: every window and plugin shares its lock and its
  // writer, and two would race each other over the credentials file.
  static std::mutex mu;
  static std::shared_ptr<keychain::Store> store;
  std::lock_guard lock(mu);
  // Only the first call's sources matter; later calls get the existing store whatever they pass.
  // The lock keeps two first calls from each building one.
  if (!store) {
    keychain::StoreOptions options;
    if (auto config = ConfigDir(sources); config && !config->empty()) options.dir = *config + "/quorl";
    store = std::make_shared<keychain::Store>(std::move(options));
  }
  return store;
}

PluginServices NewPluginServices(ServicesOptions options) {
  std::ostream* err = options.err;
  // A null stream or an empty error prints nothing, so callers can pass a result unchecked. The
  // label is copied because the host's callbacks outlive this call; the stream is held by pointer
  // and must outlive them.
  auto print = [err, label = options.label](const std::string& what, const base::Error& e) {
    if (err != nullptr && e) shutdown::WriteLine(*err, label + ": " + what + ": " + e.Message());
  };
  PluginServices services;
  services.plugin_dirs = PluginsDirs(options.sources);
  services.log = std::make_shared<core::kernel::usecase::logs::Entries>();
  services.key_store = GetKeyStore(options.sources);
  // The host keeps its logs beside the index the run uses, as the window does.
  const std::string indexPath =
      options.index_path.empty() ? GetConfig(options.sources).paths.index_path : options.index_path;
  host::HostConfig config{
      .index_path = indexPath,
      .target = options.target,
      .plugin_dirs = services.plugin_dirs,
      .log = services.log,
      .report = [print](const base::Error& e) { print("plugin host", e); },
      .error_handler =
          [err, label = options.label](const base::Error& e) {
            if (err != nullptr) shutdown::WriteLine(*err, label + ": " + e.Message());
          },
      .catalog =
          [sources = options.sources, target = options.target, dirs = services.plugin_dirs](
              const plugin::catalog::localsource::EnabledPlugins& enabled) {
            return GetCatalogConfig(sources, target, dirs, &enabled);
          },
      .safe_mode = options.safe_mode,
  };
  // The overrides are moved away but config is not, because the fallback below still takes its
  // error handler and catalog callback.
  auto opened = host::Host::Open(base::Context::Background(), config, std::move(options.overrides));
  // Opening fails only for a part an override could not give; the absent
  // host stands in then, as it does without plugins.
  if (!opened) {
    print("plugin host", opened.error());
    opened = host::Host::Open(base::Context::Background(),
                              {.target = options.target,
                               .error_handler = std::move(config.error_handler),
                               .catalog = std::move(config.catalog),
                               .safe_mode = options.safe_mode},
                              {.plugins = host::NewAbsentPlugins(false)});
  }
  services.host = std::move(*opened);
  // Asked only after opening, and printed without stopping the start.
  print("discover plugins", services.host->DiscoveryError());
  const StorageRoots roots = GetStorageRoots(options.sources);
  services.host->plugins().SetStorage(roots.cache, roots.data);
  return services;
}

}  // namespace quorl::desktop::internal::platform
