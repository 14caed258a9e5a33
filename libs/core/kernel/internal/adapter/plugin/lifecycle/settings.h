// The plugin settings role: the current value of every plugin setting, the
// settings a manifest asks the host to generate (random tokens, written back
// through the persist handler), the checks of a value before it is written
// (listener ports and files), and the settings as the window lists them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/port/settings/settings.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

// "not found", "not a file", "wrong type of file".
const base::Error& ErrFileNotFound();
const base::Error& ErrNotAFile();
const base::Error& ErrWrongFileType();

// Where the values the host generates for plugins are stored: the settings
// file.
class SettingPersister {
 public:
  virtual ~SettingPersister() = default;
  // Writes one plugin setting into the settings file.
  virtual base::Result<void> PersistSetting(const std::string& pluginID, const std::string& key,
                                            const nlohmann::json& value) = 0;
};

// The limits every plugin is told of.
struct Performance {
  std::string Profile;  // empty: none set
  int Threads = 0;
  int Nice = 0;

  // "host.performanceProfile", "...Threads", "...Nice"; none without a profile.
  std::map<std::string, std::string> GetConfigValues() const;
  friend bool operator==(const Performance&, const Performance&) = default;
};

// A plugin setting as the window shows it.
struct Setting {
  std::string Key;
  std::string Type;
  std::string Title;
  std::string Description;
  std::string Details;
  std::string DefaultJSON;
  bool Palette = false;
  std::string Icon;
  manifest::SettingOptions Options;
  std::optional<double> Min, Max, Step;
  std::optional<manifest::OptionsBy> OptionsBy;
  std::optional<manifest::Condition> When;
  std::vector<std::string> Accept;
  bool Multiple = false;
  bool Preview = false;
  std::vector<std::string> Operations;
  bool Discover = false;
  bool IsDiscovering = false;
  std::string OptionsFrom;
  manifest::SettingOptions ActiveOptions;
  bool IsShown = false;
  std::string ValueJSON;
};

// Each value as text: a text unchanged, anything else as JSON.
std::map<std::string, std::string> FormatSettingValues(const manifest::SettingValues& values);
// One entry per declared setting, in the manifest's order.
std::vector<Setting> ListSettings(const manifest::SettingValues& values, const manifest::Manifest& manifest);

using ReplaceResult = ::quorl::core::kernel::port::settings::Replaced;

// The listeners a setting reaches: a new value is checked before it is
// written, and every plugin's listeners follow once the settings changed.
class SettingListeners {
 public:
  virtual ~SettingListeners() = default;
  virtual base::Result<void> CheckPort(const base::Context& ctx, const std::string& pluginID, const std::string& key,
                                       const nlohmann::json& value) = 0;
  virtual void SyncAll(const base::Context& ctx) = 0;
};

// Reopens one plugin's named listeners (after a start, say), reporting a
// failure rather than returning it.
class ListenerRefresh {
 public:
  virtual ~ListenerRefresh() = default;
  virtual void RefreshListeners(const base::Context& ctx, const std::string& pluginID) = 0;
};

// Where the limits every plugin is told of go.
class PerformanceTarget {
 public:
  virtual ~PerformanceTarget() = default;
  virtual void SetPerformance(const base::Context& ctx, const Performance& performance) = 0;
};

// The secure random source of generated settings.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual base::Result<std::string> NewToken() = 0;
};

// Whoever owns the plugin host owns what the roles point at.
struct SettingsRoles {
  SettingValues* values = nullptr;
  const PluginSet* set = nullptr;
  SettingListeners* listeners = nullptr;     // null: none to check or follow
  PerformanceTarget* performance = nullptr;  // null: the limits go nowhere
  std::function<void(const base::Error&)> report;
  TokenSource* tokens = nullptr;  // null: the kernel's
};

// Also the plugin setting values as the settings use case changes them.
class Settings final : public ::quorl::core::kernel::port::settings::PluginSettingValues {
 public:
  explicit Settings(SettingsRoles roles);

  // Fills what is missing at once; null: nothing is generated. The
  // persister stays until it is replaced: it must outlive every call of
  // FillGeneratedSettings under way when it is.
  void SetPersister(SettingPersister* persister);
  void SetSettings(const std::map<std::string, manifest::SettingValues>& values);
  void SetPerformance(const base::Context& ctx, const Performance& performance);
  // value none: the key is removed.
  ReplaceResult ReplaceSetting(std::string_view pluginID, std::string_view key,
                               const std::optional<nlohmann::json>& value) override;
  void RestoreSetting(std::string_view pluginID, std::string_view key,
                      const std::optional<nlohmann::json>& previous) override;
  // A fresh token for every enabled plugin's empty "token" setting.
  void FillGeneratedSettings() override;
  base::Result<void> CheckPluginSetting(const std::string& pluginID, const std::string& key,
                                        const nlohmann::json& value) const;
  manifest::SettingValues GetPluginSettings(const std::string& pluginID) const;
  base::Result<std::string> GetPluginConfigJSON(const std::string& pluginID) const;

 private:
  void Report(const base::Error& err) const {
    if (roles_.report) roles_.report(err);
  }

  SettingsRoles roles_;
  mutable std::shared_mutex mu_;
  SettingPersister* persister_ = nullptr;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
