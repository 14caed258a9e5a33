// The plugin host as the program sees it: one per process, built before any
// window and shared by all of them. The real host runs plugin processes; the
// absent one stands in without a host or in safe mode and refuses every
// request for a plugin with the reason.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/container/host/config.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/settings/setting.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"
#include "plugin/catalog/localsource/local_source.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::container::host {

// The plugins' members of the settings file: plugin id to key to value.
using PluginSettingValues = std::map<std::string, ::quorl::plugin::catalog::manifest::SettingValues>;

// Each running plugin's grace to end by itself at shutdown, before it is killed.
inline constexpr std::chrono::seconds kStopGrace{2};

// Which plugins are enabled is also the catalog's answer for the plugins
// on this machine.
class Plugins : public ::quorl::plugin::catalog::localsource::EnabledPlugins {
 public:
  virtual ~Plugins() = default;

  // Starts the plugin for holder (or joins its running process) and gives
  // its endpoint; Release lets the lease go.
  virtual base::Result<domain::plugin::Endpoint> Activate(const base::Context& ctx, const std::string& pluginID,
                                                          const domain::plugin::Holder& holder) = 0;
  virtual void Release(const std::string& pluginID, const std::string& token,
                       const domain::plugin::Holder& holder) = 0;
  // The id of the first enabled plugin that declares the capability.
  virtual base::Result<std::string> ResolveCapability(const std::string& capability) const = 0;
  // The ids of the installed plugins, in order.
  virtual std::vector<std::string> ListPlugins() const = 0;
  bool IsPluginEnabled(const std::string& pluginID) const override = 0;

  // Safe mode stops every plugin and starts none until it is off.
  virtual void SetSafeMode(bool on) = 0;
  // Where plugins keep their caches and data; empty roots stay unset.
  virtual void SetStorage(const std::string& cacheRoot, const std::string& dataRoot) = 0;

  // The machine profile the settings resolved: its name, its core budget as
  // the plugins' thread count and its niceness, pushed to every running
  // plugin and given to those that start later. The absent host ignores it.
  virtual void SetPerformance(const base::Context& ctx, const Profile& profile) {
    (void)ctx;
    (void)profile;
  }

  // The settings the plugin's manifest declares; none for a plugin the
  // host does not know (its members of the settings file go unchecked).
  virtual std::optional<std::vector<domain::settings::Declared>> GetPluginSettingDeclarations(
      std::string_view pluginID) const {
    (void)pluginID;
    return std::nullopt;
  }
  // The plugins' values as the settings file holds them now, whole: keys
  // gone from it go from the host too. The first call hands them all over;
  // after it each changed key is applied as a change of that setting: the
  // plugin is configured again, and a plugin switched off ("enabled"
  // false) is stopped and refused until it is switched on. The absent host
  // ignores them.
  virtual void SetPluginSettings(const base::Context& ctx, const PluginSettingValues& values) {
    (void)ctx;
    (void)values;
  }

  // Where the values the host generates for plugins (their "token"
  // settings) are stored; each new handler fills the missing ones of the
  // enabled plugins at once, and enabling a plugin fills its own. None:
  // nothing is generated. The absent host ignores it.
  // The persister stays until replaced (null: none), so it must outlive the
  // host's use of it.
  virtual void SetPersister(internal::adapter::plugin::lifecycle::SettingPersister* persister) { (void)persister; }

  // Hands the event to every enabled plugin it activates, bursts joined;
  // dropped in safe mode and once the plugins stopped.
  virtual void EmitEvent(std::string_view event) = 0;

  // Cancels the dependency downloads under way, then stops every running
  // plugin, each with kStopGrace before it is killed; the host stays closed
  // after it. The first error; a process that had already ended is none.
  virtual base::Result<void> StopPlugins(const base::Context& ctx) = 0;
};

// In place of a plugin host: every plugin "is not installed", or in safe
// mode "is disabled: quorl is running in safe mode".
std::unique_ptr<Plugins> NewAbsentPlugins(bool safeMode);

}  // namespace quorl::core::kernel::container::host
