// The settings side of the host: the settings file located beside the vault
// list or in the configuration folder, read and checked (a first start
// writes the defaults), its log level in force from then on, and the
// performance profile resolved against the machine.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "core/kernel/container/host/parts.h"
#include "core/kernel/domain/logs/entry.h"

namespace quorl::core::kernel::container::host {

// The settings file's settings over the settings files of the process.
std::unique_ptr<Settings> NewFileSettings();

// The settings file the configuration names: its own path, else "quorl.json"
// beside the vault list, else in the configuration folder's "quorl".
base::Result<std::string> SettingsFile(const Config& config);
// The themes folder: its own path, else "themes" beside the vault list,
// else in the configuration folder's "quorl".
base::Result<std::string> ThemesFolder(const Config& config);

// The JSON text the log-level writer stores for a level number: "debug" for
// 1, "info" for 2, "warning" for 3, "error" for 4, else "info".
std::string LogLevelJSON(int level);

}  // namespace quorl::core::kernel::container::host
