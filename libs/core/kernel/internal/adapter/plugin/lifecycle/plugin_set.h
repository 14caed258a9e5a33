// The host's one record of which plugins exist: discovery passes read the
// plugin folders, keep the plugins meant for this host, refuse those whose
// contributions clash with earlier claimants, and replace the set; plugins
// that changed or vanished are stopped and their traces removed. The other
// roles ask the set which plugins are known and enabled, their resolved
// settings, dependency requirements and launch records.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/hooks.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapter/plugin/storage/storage.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "core/kernel/port/plugin/cache_files.h"
#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifestjson/discover.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

namespace manifest = quorl::plugin::catalog::manifest;
using quorl::plugin::catalog::manifestjson::DiscoveryProblem;

// "a built-in plugin of this id provides connection types".
const base::Error& ErrBuiltInProvider();

// The stored plugin setting values, by plugin id: what the settings file
// holds, undeclared keys such as "enabled" included.
class SettingValues {
 public:
  // A copy of the plugin's values; none when it has none.
  std::optional<manifest::SettingValues> Get(const std::string& pluginID) const;
  // Writes every given key over the old value; other keys stay.
  void Merge(const std::map<std::string, manifest::SettingValues>& values);
  // The previous value, if there was one.
  std::optional<nlohmann::json> Replace(const std::string& pluginID, const std::string& key, nlohmann::json value);
  // Deletes the key; the value it held, if any.
  std::optional<nlohmann::json> Remove(const std::string& pluginID, const std::string& key);
  // Puts the previous value back, or deletes the key when there was none.
  void Restore(const std::string& pluginID, const std::string& key, const std::optional<nlohmann::json>& previous);
  // Writes text only into a missing, null or empty-text key.
  bool Fill(const std::string& pluginID, const std::string& key, const std::string& text);
  // Deletes the key only while it still holds exactly text.
  void Forget(const std::string& pluginID, const std::string& key, const std::string& text);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, manifest::SettingValues> byPlugin_;
};

// What the configuration push reads of the set.
class ConfigSource : public storage::PluginVersions {
 public:
  virtual std::vector<std::string> ListIDs() const = 0;
  virtual bool IsPluginEnabled(const std::string& pluginID) const = 0;
  // Stored values resolved against the manifest; undeclared keys stay.
  virtual manifest::SettingValues GetPluginSettings(const std::string& pluginID) const = 0;
  // The manifest's version (GetVersion) is read too.
};

// A plugin whose implementation runs inside the host.
struct BuiltInPlugin {
  Discovered Plugin;
  lifecycle::BuiltIn BuiltIn;
};

class PluginSet final : public PluginSetView, public ConfigSource {
 public:
  // core: the names the host claims as search functions before any plugin.
  PluginSet(std::shared_ptr<supervision::Supervisors> sups, const SettingValues* values, const Mode* mode,
            std::vector<std::string> core, std::map<std::string, BuiltInPlugin> builtIns = {});

  std::optional<Discovered> GetKnownPlugin(const std::string& pluginID) const override;
  bool IsRegistered(const std::string& pluginID) const;
  std::string GetName(const std::string& pluginID) const;
  std::string GetVersion(const std::string& pluginID) const override;
  bool IsOnDisk(const std::string& pluginID) const;
  bool IsPluginEnabled(const std::string& pluginID) const override;
  manifest::SettingValues GetPluginSettings(const std::string& pluginID) const override;
  std::vector<std::string> GetRequirementIDs(const std::string& pluginID) const;
  // Nothing in safe mode; otherwise the enabled plugins in id order.
  std::vector<Discovered> ListEnabledPlugins() const;
  std::vector<std::string> ListIDs() const override;
  // Every known plugin in id order.
  std::vector<Discovered> ListPlugins() const;
  std::optional<Launch> GetLaunch(const std::string& pluginID) const override;
  bool HasBackend(const std::string& pluginID) const override;
  std::vector<DiscoveryProblem> GetProblems() const;

  // The accepted records and every problem, the refusals added.
  std::pair<std::vector<Discovered>, std::vector<DiscoveryProblem>> RefuseConflicts(
      std::vector<Discovered> records, std::vector<DiscoveryProblem> problems) const;
  // Stores a pass's outcome; the ids whose record changed, then those gone.
  std::vector<std::string> ReplaceDiscovered(const std::vector<Discovered>& records,
                                             std::vector<DiscoveryProblem> problems);

 private:
  bool IsEnabledLocked(const std::string& pluginID) const;
  manifest::SettingValues SettingsLocked(const std::string& pluginID) const;
  std::vector<manifest::DependencyRequirement> RequirementsLocked(const Discovered& plugin) const;
  bool IsCoveredByProblemLocked(const Discovered& plugin) const;
  void RemoveDiskPluginLocked(const std::string& pluginID);

  std::shared_ptr<supervision::Supervisors> sups_;
  const SettingValues* values_;
  const Mode* mode_;
  std::vector<std::string> core_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Discovered> plugins_;  // ordered by id, byte by byte
  std::set<std::string> onDisk_;
  std::map<std::string, BuiltInPlugin> builtIns_;
  std::vector<DiscoveryProblem> problems_;
};

// The discovery passes over the plugin folders.
struct DiscoveryRoles {
  PluginSet* set = nullptr;
  ScanGate* scan = nullptr;
  const Mode* mode = nullptr;
  std::shared_ptr<supervision::Supervisors> sups;
  // Stops a retired plugin's process.
  PluginStopper* stopper = nullptr;
  // Brought in line with the plugins found.
  ListenerTargets* listeners = nullptr;
  // Where the cache folder of a plugin gone from disk is removed.
  const port::plugin::CacheFolders* caches = nullptr;
  domain::plugin::HealthItems* health = nullptr;
  std::function<void(const base::Error&)> report;
  std::vector<std::string> dirs;
  std::string target;  // "desktop.editor" for the desktop program
};

class Discovery {
 public:
  explicit Discovery(DiscoveryRoles roles) : roles_(std::move(roles)) {}
  base::Result<void> Discover();

 private:
  base::Result<void> DiscoverPlugins();
  void RetirePlugin(const std::string& pluginID);
  void Report(const base::Error& err) const {
    if (roles_.report) roles_.report(err);
  }

  DiscoveryRoles roles_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
