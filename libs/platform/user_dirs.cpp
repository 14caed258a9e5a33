#include "platform/user_dirs.h"

#include <cstdlib>
#include <string_view>

#include "base/format.h"

namespace quorl::platform {
namespace {

base::Result<std::string> UserDir(const char* variable, std::string_view under_home) {
  const char* xdg = std::getenv(variable);
  const char* home = std::getenv("HOME");
  return XdgUserDir(variable, xdg ? xdg : "", home ? home : "", under_home);
}

}  // namespace

// A relative XDG value is ignored, as the conventions ask: it would name a
// different folder for every working folder.
base::Result<std::string> XdgUserDir(std::string_view variable, std::string_view xdg_value, std::string_view home,
                                     std::string_view under_home) {
  if (xdg_value.starts_with('/')) return std::string(xdg_value);
  if (home.empty()) return base::Fail(base::Errorf("neither $%s nor $HOME is set", variable));
  std::string out(home);
  if (!out.ends_with('/')) out += '/';
  out += under_home;
  return out;
}

// Relative entries are ignored as above; an empty or unset value, or one of
// relative entries alone, means the usual two.
std::vector<std::string> XdgDataDirs(std::string_view xdg_value) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= xdg_value.size();) {
    size_t colon = xdg_value.find(':', start);
    if (colon == std::string_view::npos) colon = xdg_value.size();
    const std::string_view entry = xdg_value.substr(start, colon - start);
    if (entry.starts_with('/')) out.emplace_back(entry);
    start = colon + 1;
  }
  if (out.empty()) out = {"/usr/local/share", "/usr/share"};
  return out;
}

std::vector<std::string> SystemDataDirs() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  return XdgDataDirs(dirs ? dirs : "");
}

base::Result<std::string> UserHomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return base::Fail(base::NewError("$HOME is not set"));
  return std::string(home);
}

base::Result<std::string> UserConfigDir() { return UserDir("XDG_CONFIG_HOME", ".config"); }
base::Result<std::string> UserDataDir() { return UserDir("XDG_DATA_HOME", ".local/share"); }
base::Result<std::string> UserCacheDir() { return UserDir("XDG_CACHE_HOME", ".cache"); }

}  // namespace quorl::platform
