// The face the plugin set shows the rest of the system: which plugins are
// usable, which one serves a capability, a declared service or a note type,
// a status line per plugin and per discovery problem, and each plugin's
// public description. It keeps nothing: every answer comes from the set, the
// host mode and the supervisors at the moment of the call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"
#include "core/kernel/internal/adapterlib/contenttypes/contenttypes.h"
#include "core/kernel/port/plugin/capabilities.h"
#include "core/kernel/port/plugin/names.h"
#include "core/kernel/port/plugin/plugin.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using adapterlib::contenttypes::ReaderInfo;

// A plugin's public description.
struct Info {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string Description;
  std::vector<std::string> Capabilities;
  std::vector<Setting> Settings;
  bool IsActive = false;
  std::vector<std::string> Permissions;
  bool HasFrontend = false;
  bool HasBackend = false;
  std::vector<ReaderInfo> Readers;
  std::vector<manifest::SettingsView> SettingsViews;
  std::vector<domain::plugin::Contribution> Contributions;
  bool IsOffByDefault = false;
};

// One status line: a plugin (ID set) or a discovery problem (Dir set).
struct PluginStatus {
  std::string ID;
  std::string Dir;
  bool Enabled = false;
  bool IsActive = false;
  bool Failed = false;
  std::string FailureReason;
  friend bool operator==(const PluginStatus&, const PluginStatus&) = default;
};

// The plugins' descriptions as the tool catalog reads them.
class PluginInfos {
 public:
  virtual ~PluginInfos() = default;
  // Every known plugin, in ascending order of id.
  virtual std::vector<Info> GetPluginInfos() = 0;
  // Safe mode not considered.
  virtual bool IsPluginEnabled(const std::string& pluginID) const = 0;
};

// It answers the plugin use cases' manifest lookups (health reports, the
// process stream) and the capability clients' lookups as well.
class Registry : public port::plugin::PluginManifests,
                 public port::plugin::CapabilityResolver,
                 public port::plugin::PluginNames,
                 public PluginInfos {
 public:
  Registry(const PluginSet* set, const Mode* mode, std::shared_ptr<supervision::Supervisors> sups,
           adapterlib::contenttypes::Lookup* readers)
      : set_(set), mode_(mode), sups_(std::move(sups)), readers_(readers) {}

  // Every known plugin; nothing in safe mode.
  std::vector<Discovered> GetPlugins() const;
  // Known, enabled and not in safe mode.
  std::optional<Discovered> GetPlugin(const std::string& pluginID) const override;
  bool IsEnabled(const std::string& pluginID) const { return GetPlugin(pluginID).has_value(); }
  bool IsPluginEnabled(const std::string& pluginID) const override { return set_->IsPluginEnabled(pluginID); }
  // The enabled plugin's manifest name; the id for any other.
  std::string NameOf(const std::string& pluginID) const override {
    auto plugin = GetPlugin(pluginID);
    return plugin ? plugin->Manifest.Name : pluginID;
  }
  // The first enabled plugin declaring the capability, or why there is none.
  base::Result<Discovered> ResolveCapability(const std::string& capability) const;
  base::Result<std::string> ResolveCapabilityOwner(const std::string& capability) const override;
  std::optional<Discovered> FindPluginByCapability(const std::string& capability) const;
  std::optional<Discovered> ResolveService(const std::string& service) const;
  // Any known plugin lists it, enabled or not, also in safe mode.
  bool DeclaresService(const std::string& service) const;
  std::optional<shared::note::domain::NoteProfile> ResolveNoteProfile(const std::string& noteType) const;
  std::optional<std::vector<manifest::Setting>> GetPluginSettingDeclarations(const std::string& pluginID) const;
  std::optional<PluginStatus> GetPluginStatus(const std::string& pluginID) const;
  std::vector<PluginStatus> GetPluginStatuses() const;
  // Every known plugin, also in safe mode.
  std::vector<Info> GetPluginInfos() override;

 private:
  PluginStatus GetStatus(const std::string& pluginID) const;

  const PluginSet* set_;
  const Mode* mode_;
  std::shared_ptr<supervision::Supervisors> sups_;
  adapterlib::contenttypes::Lookup* readers_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
