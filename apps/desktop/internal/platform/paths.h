// Where the desktop programs keep their data: the index database, the plugin
// folders, the plugin storage roots and the catalog's folders. Every rule is a
// function of the operating system's name and of look-ups passed in, so the
// Windows and macOS rules are exercised here too; ThisProcess() gives the
// running program's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::desktop::internal::platform {

struct Sources {
  std::string os = "linux";  // "linux", "windows", "darwin", "ios", ...
  // An environment variable's value, "" when unset.
  std::function<std::string(std::string_view)> getenv;
  std::function<base::Result<std::string>()> home;         // the user's home folder
  std::function<base::Result<std::string>()> working_dir;  // relative folders are taken from here
  std::function<base::Result<std::string>()> executable;   // the program's own path
};

// This process: its environment, $HOME, its working folder, /proc/self/exe.
Sources ThisProcess();

// The user's data folder: %AppData% on Windows, ~/Library/Application Support
// on macOS and iOS, else an absolute $XDG_DATA_HOME or ~/.local/share.
base::Result<std::string> DataDir(const Sources& sources);
// The configuration folder: %AppData%, ~/Library/Application Support, else
// an absolute $XDG_CONFIG_HOME or ~/.config.
base::Result<std::string> ConfigDir(const Sources& sources);
// The cache folder: %LOCALAPPDATA%, ~/Library/Caches, else an absolute
// $XDG_CACHE_HOME or ~/.cache.
base::Result<std::string> CacheDir(const Sources& sources);

// The default index database: data folder, "quorl", "index.db".
base::Result<std::string> IndexPath(const Sources& sources);
base::Result<std::string> GetIndexPath();

struct StorageRoots {
  std::string cache;  // cache folder, "quorl", "plugin-storage"; empty without one
  std::string data;   // data folder, "quorl", "plugin-storage"; empty without one
};
StorageRoots GetStorageRoots(const Sources& sources);
// Where a window program keeps its pages' website data (their local
// storage): the cache and data folders' "quorl" and folder ("web").
StorageRoots GetWebRoots(const Sources& sources, std::string_view folder);

// Whether QUORL_DEV asks for the working folder's plugins: exactly "1" or "true".
bool DevMode(const Sources& sources);

// The folders plugins are found in, in order of precedence, each absolute and
// listed once (its first place kept): $QUORL_PLUGINS_PATH (one folder); beside
// the program "plugins", and above it "PlugIns", "Resources/plugins",
// "lib/quorl/plugins" and "share/quorl/plugins"; "plugins" of the working
// folder in development; the configuration folder's "quorl/plugins";
// %LOCALAPPDATA%/Programs/Quorl/plugins. Whether they exist is not checked.
std::vector<std::string> PluginsDirs(const Sources& sources);

// What the catalog's index source reads: "plugins-index.json" of each plugin
// folder, and in development the manifests below the relative "plugins".
struct IndexSourcePaths {
  std::vector<std::string> index_paths;
  std::vector<std::string> manifest_dirs;
};
IndexSourcePaths GetIndexSource(const Sources& sources, const std::vector<std::string>& plugin_dirs);

// The catalog's install folder, configuration folder, "quorl", "plugins";
// empty without a configuration folder.
std::string CatalogInstallDir(const Sources& sources);

}  // namespace quorl::desktop::internal::platform
