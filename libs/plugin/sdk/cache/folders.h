// The storage folders the host granted a plugin, from the variables it sets
// in the plugin's environment. Each getter returns the folder as the
// variable holds it: nothing is created or tested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::plugin::sdk::cache {

inline constexpr char kSharedCacheDirVar[] = "QUORL_SHARED_CACHE_DIR";
inline constexpr char kSharedDataDirVar[] = "QUORL_SHARED_DATA_DIR";
inline constexpr char kModelsDirVar[] = "QUORL_MODELS_DIR";
inline constexpr char kPluginCacheDirVar[] = "QUORL_PLUGIN_CACHE_DIR";
inline constexpr char kPluginDataDirVar[] = "QUORL_PLUGIN_DATA_DIR";

// The variable's value when it is set and not empty, else
// "the host granted no directory: <name> is not set".
base::Result<std::string> GetGrantedDir(const char* name);

// The cache folder all plugins share.
base::Result<std::string> GetSharedDir();
// The plugin's own cache folder.
base::Result<std::string> GetPluginDir();
// The plugin's own data folder (model profiles and the like).
base::Result<std::string> GetDataDir();
// Where files worth reusing go: the shared cache folder when the host
// granted one, else the plugin's own; failing, the failure names the
// plugin's variable.
base::Result<std::string> GetSharedDirOrPluginDir();

// The whole content of a regular file, refusing one above limit bytes.
// Opened without blocking, so that a FIFO in its place cannot hang the
// caller.
base::Result<std::string> ReadWholeFile(const std::string& path, size_t limit);

}  // namespace quorl::plugin::sdk::cache
