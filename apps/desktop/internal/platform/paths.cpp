/*
 * Turns an operating system's name and a few look-ups into folder paths. The data, configuration
 * and cache functions pick the rule for the system, and the index, storage, plugin and catalog
 * paths join their own parts to those results. Failure travels in two ways: the index path passes
 * the error on, while storage roots and the install folder become empty and plugin folders are
 * left out. The path rules create nothing and keep no state.
 */
#include "desktop/internal/platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "platform/env.h"
#include "platform/user_dirs.h"

namespace quorl::desktop::internal::platform {
namespace {

namespace fs = std::filesystem;

std::string Join(std::string_view base, std::string_view rest) { return (fs::path(base) / rest).string(); }

// An empty value counts as unset, since the look-up gives "" for both. For "AppData" the error
// reads "%AppData% is not set".
base::Result<std::string> FromVariable(const Sources& sources, std::string_view variable) {
  std::string value = sources.getenv(variable);
  if (value.empty()) return base::Fail(base::Errorf("%%%s%% is not set", variable));
  return value;
}

base::Result<std::string> UnderHome(const Sources& sources, std::string_view rest) {
  QUORL_ASSIGN_OR_RETURN(std::string home, sources.home());
  return Join(home, rest);
}

base::Result<std::string> Xdg(const Sources& sources, std::string_view variable, std::string_view under_home) {
  // A failed home look-up is not returned here but passed on as "", so XdgUserDir weighs the
  // variable and the home together and its error can name both.
  auto home = sources.home();
  return ::quorl::platform::XdgUserDir(variable, sources.getenv(variable), home ? *home : std::string(),
                                       under_home);
}

bool IsApple(std::string_view os) { return os == "darwin" || os == "ios"; }

// Redundant separators, "." and ".." resolved without looking at the disk;
// no trailing separator but on the root; "" for nothing at all is ".".
std::string Clean(std::string_view text) {
  // Normalising keeps a trailing separator, so "/a/plugins/" and "/a/plugins" would still compare
  // as different; the loop below removes it.
  std::string out = fs::path(text).lexically_normal().generic_string();
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out.empty() ? "." : out;
}

}  // namespace

Sources ThisProcess() {
  return Sources{
      .os = "linux",
      .getenv = ::quorl::platform::EnvValue,
      .home = [] { return ::quorl::platform::UserHomeDir(); },
      .working_dir = []() -> base::Result<std::string> {
        std::error_code ec;
        // The error_code overload turns a removed working folder into a failed Result instead of
        // an exception.
        fs::path dir = fs::current_path(ec);
        if (ec) return base::Fail(base::Errorf("working folder: %s", ec.message()));
        return dir.string();
      },
      .executable = []() -> base::Result<std::string> {
        std::error_code ec;
        // The link names the real binary, so a program started through a symlink looks for plugins
        // beside its actual file.
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return base::Fail(base::Errorf("program path: %s", ec.message()));
        return exe.string();
      },
  };
}

base::Result<std::string> DataDir(const Sources& sources) {
  if (sources.os == "windows") return FromVariable(sources, "AppData");
  if (IsApple(sources.os)) return UnderHome(sources, "Library/Application Support");
  // Every name that is neither Windows nor Apple takes the XDG rule.
  return Xdg(sources, "XDG_DATA_HOME", ".local/share");
}

base::Result<std::string> ConfigDir(const Sources& sources) {
  if (sources.os == "windows") return FromVariable(sources, "AppData");
  if (IsApple(sources.os)) return UnderHome(sources, "Library/Application Support");
  return Xdg(sources, "XDG_CONFIG_HOME", ".config");
}

base::Result<std::string> CacheDir(const Sources& sources) {
  if (sources.os == "windows") return FromVariable(sources, "LOCALAPPDATA");
  if (IsApple(sources.os)) return UnderHome(sources, "Library/Caches");
  return Xdg(sources, "XDG_CACHE_HOME", ".cache");
}

base::Result<std::string> IndexPath(const Sources& sources) {
  QUORL_ASSIGN_OR_RETURN(std::string data, DataDir(sources));
  return Join(data, "quorl/index.db");
}

base::Result<std::string> GetIndexPath() { return IndexPath(ThisProcess()); }

namespace {

// The cache and data folders' "quorl" and folder; each empty without its folder.
StorageRoots UnderQuorl(const Sources& sources, std::string_view folder) {
  const std::string under = "quorl/" + std::string(folder);
  StorageRoots roots;
  // Each root is looked up on its own: on Windows without AppData the cache root is still set
  // while the data root stays empty.
  if (auto cache = CacheDir(sources); cache && !cache->empty()) roots.cache = Join(*cache, under);
  if (auto data = DataDir(sources); data && !data->empty()) roots.data = Join(*data, under);
  return roots;
}

}  // namespace

StorageRoots GetStorageRoots(const Sources& sources) { return UnderQuorl(sources, "plugin-storage"); }
StorageRoots GetWebRoots(const Sources& sources, std::string_view folder) { return UnderQuorl(sources, folder); }

bool DevMode(const Sources& sources) {
  const std::string value = sources.getenv("QUORL_DEV");
  return value == "1" || value == "true";
}

std::vector<std::string> PluginsDirs(const Sources& sources) {
  std::vector<std::string> candidates;
  // Pushed first to take precedence, and not split: "/a:/b" is one folder.
  if (std::string path = sources.getenv("QUORL_PLUGINS_PATH"); !path.empty()) candidates.push_back(path);
  if (auto exe = sources.executable(); exe && !exe->empty()) {
    // For "/opt/quorl/bin/quorl" dir is "/opt/quorl/bin" and above is "/opt/quorl".
    const fs::path dir = fs::path(*exe).parent_path();
    const fs::path above = dir.parent_path();
    candidates.push_back((dir / "plugins").string());
    for (const char* rest : {"PlugIns", "Resources/plugins", "lib/quorl/plugins", "share/quorl/plugins"}) {
      candidates.push_back((above / rest).string());
    }
  }
  if (DevMode(sources)) candidates.push_back("plugins");
  if (auto config = ConfigDir(sources); config && !config->empty()) {
    candidates.push_back(Join(*config, "quorl/plugins"));
  }
  if (std::string local = sources.getenv("LOCALAPPDATA"); !local.empty()) {
    candidates.push_back(Join(local, "Programs/Quorl/plugins"));
  }

  const auto working = sources.working_dir();
  std::vector<std::string> dirs;
  for (const std::string& candidate : candidates) {
    std::string dir = Clean(candidate);
    // Cleaned again after joining, because a leading ".." survives the first pass: "../x" under
    // "/work/dir" becomes "/work/x".
    if (!fs::path(dir).is_absolute() && working) dir = Clean(Join(*working, dir));
    // Duplicates are found by comparing text, so this must follow the cleaning.
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
  return dirs;
}

IndexSourcePaths GetIndexSource(const Sources& sources, const std::vector<std::string>& plugin_dirs) {
  IndexSourcePaths paths;
  for (const std::string& dir : plugin_dirs) paths.index_paths.push_back(Join(dir, "plugins-index.json"));
  // Left relative here, unlike the same folder in PluginsDirs.
  if (DevMode(sources)) paths.manifest_dirs.push_back("plugins");
  return paths;
}

std::string CatalogInstallDir(const Sources& sources) {
  auto config = ConfigDir(sources);
  // The same folder PluginsDirs lists for the configuration, so plugins installed here are among
  // those searched.
  return config && !config->empty() ? Join(*config, "quorl/plugins") : std::string();
}

}  // namespace quorl::desktop::internal::platform
