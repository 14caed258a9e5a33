// What the settings use cases ask of the world: the settings file, the
// value codec, the plugin host's settings, listeners and processes, the
// plugins' health items, the setting events and the file picker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/domain/settings/setting.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::port::settings {

using domain::settings::Setting;
using Value = nlohmann::json;

// A settings document as read: an application key path it does not hold
// answers with the declared default, when there is one.
class Stored {
 public:
  virtual ~Stored() = default;
  virtual std::optional<Value> GetValue(const std::vector<std::string>& path) const = 0;
  // The connection list as JSON; empty when there are none.
  virtual base::Result<std::string> GetConnectionsJSON() const = 0;
};

struct Written {
  std::string JSON;
  uint64_t Version = 0;
};

class SettingsFile {
 public:
  virtual ~SettingsFile() = default;
  virtual base::Result<std::shared_ptr<const Stored>> ReadChecked() = 0;
  virtual base::Result<std::shared_ptr<const Stored>> ReadUnchecked() = 0;
  // Fails with ErrWrittenNotAnswered when the write happened but the
  // result could not be read back.
  virtual base::Result<Written> WriteJSON(const std::vector<Setting>& settings) = 0;
};

class ValueCodec {
 public:
  virtual ~ValueCodec() = default;
  virtual base::Result<Value> Decode(std::string_view text) const = 0;
  virtual base::Result<std::string> Encode(const Value& value) const = 0;
};

// A plugin setting as the plugin host shows it (the fields used here).
struct ShownSetting {
  std::string Key;
  std::string Type;
  std::string Title;
  std::string DefaultJSON;  // empty: none declared
  std::vector<std::string> Accept;
  std::string Description;
  std::string Details;
  bool Palette = false;
  std::string Icon;
  ::quorl::plugin::catalog::manifest::SettingOptions Options;
  std::optional<double> Min, Max, Step;
  std::optional<::quorl::plugin::catalog::manifest::OptionsBy> OptionsBy;
  std::optional<::quorl::plugin::catalog::manifest::Condition> When;
  bool Multiple = false;
  bool Preview = false;
  std::vector<std::string> Operations;
  bool Discover = false;
  bool IsDiscovering = false;
  std::string OptionsFrom;
  ::quorl::plugin::catalog::manifest::SettingOptions ActiveOptions;
  bool IsShown = false;
  std::string ValueJSON;  // empty: no value

  friend bool operator==(const ShownSetting&, const ShownSetting&) = default;
};

// A reader a plugin offers, with the file extensions it opens.
struct PluginReader {
  std::string ID;
  std::vector<std::string> Extensions;

  friend bool operator==(const PluginReader&, const PluginReader&) = default;
};

// A discovered plugin as the plugin host describes it.
struct PluginInfo {
  std::string ID;
  std::string Name;
  std::vector<ShownSetting> Settings;
  bool IsOffByDefault = false;
  std::vector<std::string> Permissions;
  std::string Version;
  std::string Description;
  std::vector<std::string> Capabilities;
  bool IsActive = false;  // a process of it runs now
  bool HasFrontend = false;
  bool HasBackend = false;
  std::vector<::quorl::plugin::catalog::manifest::records::SettingsView> SettingsViews;
  std::vector<domain::plugin::Contribution> Contributions;
  std::vector<PluginReader> Readers;

  friend bool operator==(const PluginInfo&, const PluginInfo&) = default;
};

class PluginSettings {
 public:
  virtual ~PluginSettings() = default;
  virtual base::Result<void> CheckPluginSetting(std::string_view plugin_id, std::string_view key,
                                                const Value& value) = 0;
};

struct Replaced {
  std::optional<Value> Previous;  // none: the key held no value
  bool RequirementsChanged = false;
};

class PluginSettingValues {
 public:
  virtual ~PluginSettingValues() = default;
  // value none: the key is removed.
  virtual Replaced ReplaceSetting(std::string_view plugin_id, std::string_view key,
                                  const std::optional<Value>& value) = 0;
  virtual void RestoreSetting(std::string_view plugin_id, std::string_view key,
                              const std::optional<Value>& previous) = 0;
  virtual void FillGeneratedSettings() = 0;
};

class PluginProcesses {
 public:
  virtual ~PluginProcesses() = default;
  virtual base::Result<void> StopPlugin(const base::Context& ctx, std::string_view plugin_id) = 0;
  virtual void ClearFailure(std::string_view plugin_id) = 0;
  virtual base::Result<void> SyncListeners(const base::Context& ctx, std::string_view plugin_id) = 0;
  virtual void RefreshListeners(const base::Context& ctx, std::string_view plugin_id) = 0;
  virtual base::Result<void> NotifyPluginConfig(const base::Context& ctx, std::string_view plugin_id) = 0;
};

class PluginHealth {
 public:
  virtual ~PluginHealth() = default;
  virtual void RemovePlugin(std::string_view plugin_id) = 0;
};

class SettingRefresher {
 public:
  virtual ~SettingRefresher() = default;
  virtual void Refresh() = 0;
};

struct ChosenPath {
  std::string Path;
  bool IsChosen = false;

  friend bool operator==(const ChosenPath&, const ChosenPath&) = default;
};

class PathDialog {
 public:
  virtual ~PathDialog() = default;
  // An empty path means nothing was chosen.
  virtual base::Result<std::string> ChooseFile(const base::Context& ctx, std::string_view title,
                                               std::string_view start, const std::vector<std::string>& accept) = 0;
};

// One watcher's lists of changed settings, oldest first.
class ChangeQueue {
 public:
  virtual ~ChangeQueue() = default;
  // The next list, waiting while there is none; none once the watcher has
  // left. Fails when ctx ends first.
  virtual base::Result<std::optional<std::vector<Setting>>> Next(const base::Context& ctx) = 0;
};

struct ChangeSubscription {
  std::shared_ptr<ChangeQueue> changes;
  // Leaves once; later calls do nothing.
  std::function<void()> unsubscribe;
};

// Hands out a new subscription to setting changes on every call.
class ChangeSubscriber {
 public:
  virtual ~ChangeSubscriber() = default;
  virtual ChangeSubscription SubscribeChanges() const = 0;
};

}  // namespace quorl::core::kernel::port::settings
