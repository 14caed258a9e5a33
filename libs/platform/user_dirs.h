// The user's own folders for configuration, data and cache, as the desktop
// conventions name them: the XDG variable when it holds an absolute path,
// else the usual folder under $HOME.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::platform {

// $HOME.
base::Result<std::string> UserHomeDir();
// $XDG_CONFIG_HOME, else $HOME/.config.
base::Result<std::string> UserConfigDir();
// $XDG_DATA_HOME, else $HOME/.local/share.
base::Result<std::string> UserDataDir();
// $XDG_CACHE_HOME, else $HOME/.cache.
base::Result<std::string> UserCacheDir();

// The system's data folders, searched after UserDataDir(), the most
// important first: the absolute entries of $XDG_DATA_DIRS, else
// /usr/local/share and /usr/share.
std::vector<std::string> SystemDataDirs();
// That rule over a given value of $XDG_DATA_DIRS.
std::vector<std::string> XdgDataDirs(std::string_view xdg_value);

// The rule above over given values, for callers that read the environment
// their own way: xdg_value when it is absolute, else home (empty: unknown)
// joined with under_home, else "neither $<variable> nor $HOME is set".
base::Result<std::string> XdgUserDir(std::string_view variable, std::string_view xdg_value, std::string_view home,
                                     std::string_view under_home);

}  // namespace quorl::platform
