// What the window's settings page asks of the settings use cases: the file
// as written with every declaration and present value, checked writes, the
// changes, retrying a plugin that failed to start and choosing a file
// setting's path. The use cases implement these; the settings service takes
// them by reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::port::settings {

// "the plugin declares no setting of type file under that key"
const base::Error& ErrNoFileSetting();

struct CurrentSettings {
  std::string Written;  // the file as checked and written again
  uint64_t Version = 0;
  std::string Path;
  std::vector<PluginInfo> Plugins;
  std::vector<ShownSetting> App;
};

// The path chosen, and the error of writing it (a refused path is shown as
// a problem of the choice rather than a failure).
struct PathChoice {
  ChosenPath Chosen;
  base::Error WriteError;
};

class SettingsReading {
 public:
  virtual ~SettingsReading() = default;
  // A read error comes back unchanged.
  virtual base::Result<CurrentSettings> Execute() const = 0;
};

class SettingsWriting {
 public:
  virtual ~SettingsWriting() = default;
  virtual base::Result<Written> Write(const std::vector<domain::settings::Setting>& settings) const = 0;
};

class SettingChanges {
 public:
  virtual ~SettingChanges() = default;
  // A new subscription on every call, so each watch is its own subscriber.
  virtual ChangeSubscription Execute() const = 0;
};

class PluginRetry {
 public:
  virtual ~PluginRetry() = default;
  // The failure of a start that failed again, or none.
  virtual base::Result<std::optional<domain::plugin::Failure>> Execute(const base::Context& ctx,
                                                                       std::string_view plugin_id) const = 0;
};

class PluginPathChoosing {
 public:
  virtual ~PluginPathChoosing() = default;
  // Fails with ErrNoFileSetting for a key that names no file setting.
  virtual base::Result<PathChoice> Execute(const base::Context& ctx, std::string_view plugin_id,
                                           std::string_view key) const = 0;
};

}  // namespace quorl::core::kernel::port::settings
