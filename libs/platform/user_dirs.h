// The user's own folders for configuration, data and cache, as the desktop
// conventions name them: the XDG variable when it holds an absolute path,
// else the usual folder under $HOME.
#pragma once

#include <string>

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

}  // namespace quorl::platform
