// The parts the host is made of, as the plugin host and the settings side
// see them: the host composes them (host.h), the plugin host and the
// settings file reader are made from them without knowing the host.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/container/host/config.h"
#include "core/kernel/container/host/plugins.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/plugin/dependencies.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/usecase/logs/logs.h"
#include "plugin/catalog/catalog/catalog.h"

namespace quorl::core::kernel::adapter::settings {
class Files;
}
namespace quorl::plugin::catalog::localsource {
class EnabledPlugins;
}

namespace quorl::core::kernel::container::host {

// A settings problem found while the settings were applied; shown later.
struct SettingsProblem {
  std::string key;
  std::string message;
};

struct AppliedSettings {
  Config config;  // completed: the resolved profile among it
  std::vector<SettingsProblem> problems;
  // The plugins' members of the file, checked against their declarations.
  PluginSettingValues plugins;
};

// The settings side of the host.
class Settings {
 public:
  virtual ~Settings() = default;
  // Reads and applies the settings file the configuration names.
  virtual base::Result<AppliedSettings> Apply(const base::Context& ctx, const Config& config) = 0;
  // A launch scale against the bounds of its setting; name is the flag
  // ("-interface-scale"), which the error names.
  virtual base::Result<void> CheckInterfaceScale(const std::string& name, double scale) const = 0;
  virtual base::Result<void> CheckTextScale(const std::string& name, double scale) const = 0;
  // The level the program logs at: that of the last settings read.
  virtual domain::logs::Level LogLevel() const { return domain::logs::Level::kInfo; }
  // Stores the level (a number, see LogLevelJSON) in the settings file.
  virtual base::Result<void> WriteLogLevel(const base::Context& ctx, const Config& config, int level);
  // Stores one plugin's setting (the key under the plugin's id) in the
  // settings file; used for the values the plugin host generates.
  virtual base::Result<void> WritePluginSetting(const base::Context& ctx, const Config& config,
                                                const std::string& pluginID, const std::string& key,
                                                const nlohmann::json& value);
  // The settings files the reads go through, shared with the window so that
  // both see one log level and one lock; null when these settings keep none.
  virtual std::shared_ptr<adapter::settings::Files> Files() const { return nullptr; }

  // What the reads check the plugins' members against; null: nothing.
  virtual void UsePluginDeclarations(domain::settings::Declarations declarations) { (void)declarations; }
  // The option lists the reads check rows and options against, beyond the
  // file's own connections; null: none.
  virtual void UseRegistries(domain::settings::Registries registries) { (void)registries; }
  // After each change of the file the configuration names, the settings
  // applied anew go to changed, on a task of their own, until
  // StopFollowing; failures go to report. A second call replaces the first.
  virtual void Follow(const Config& config, std::function<void(const AppliedSettings&)> changed,
                      std::function<void(const base::Error&)> report) {
    (void)config;
    (void)changed;
    (void)report;
  }
  // Returns once no change is being handed on.
  virtual void StopFollowing() {}
};

// What the dependency downloads of plugins go through; the registry in use
// may be replaced once the storage roots give a models folder.
class Provisioning {
 public:
  virtual ~Provisioning() = default;
  virtual std::shared_ptr<domain::plugin::DependencyRegistry> Registry() const = 0;
  // The models folder the current registry works in; empty when none was set.
  virtual std::string ModelsDir() const = 0;
  // Puts in a registry over the models folder; an empty folder keeps the one in use.
  virtual void UseModelsDir(const std::string& dir) = 0;
};

struct HostConfig {
  // The index database the run uses; the plugin host keeps its logs beside
  // it, in the day files the windows write.
  std::string index_path;
  std::string target = "desktop.editor";
  std::vector<std::string> plugin_dirs;  // in search order
  // The in-memory log plugin failures and host errors are recorded in, as
  // well as in the day files; none: nothing is recorded.
  std::shared_ptr<usecase::logs::Entries> log;
  // Every plugin host error after the start; none: dropped.
  std::function<void(const base::Error&)> report;
  // The program's handler of background failures; each failure is first
  // logged as "Background operation failed". None: only logged.
  std::function<void(const base::Error&)> error_handler;
  // The configuration of the plugin catalog the windows' catalog service
  // answers from, made over the host's own answer of which plugins are
  // enabled (the plugins in use, which outlive the catalog). None, or a catalog that cannot be made (its error handled as a
  // background failure): no catalog.
  std::function<plugin::catalog::catalog::Config(const plugin::catalog::localsource::EnabledPlugins&)>
      catalog;
  // Safe mode: the real plugin host stops and starts nothing, and every
  // request for a plugin meets the absent host's refusal.
  bool safe_mode = false;
  // Plugins compiled into the program, by id: the real plugin host knows
  // them beside those it discovers and serves each from its handler in this
  // process, with a token of its own, as it starts a program; one installed
  // under the same id takes its place.
  std::map<std::string, internal::adapter::plugin::lifecycle::BuiltInPlugin> built_in_plugins;
};

}  // namespace quorl::core::kernel::container::host
