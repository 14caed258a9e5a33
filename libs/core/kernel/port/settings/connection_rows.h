// What the connection rows of the settings read of the plugin host: the
// plugins with their settings as shown, and the push that makes plugins
// read their configuration again.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/settings/setting.h"

namespace quorl::core::kernel::port::settings {

// A plugin's setting as the plugin host shows it.
struct ShownPluginSetting {
  domain::settings::Declared Declaration;
  bool IsShown = true;
  bool IsDiscovering = false;
  std::string ValueJSON;  // empty: none stored
};

struct SettingPlugin {
  std::string ID;
  std::string Name;
  std::vector<ShownPluginSetting> Settings;
};

class SettingPlugins {
 public:
  virtual ~SettingPlugins() = default;
  virtual std::vector<SettingPlugin> ListSettingPlugins() = 0;
};

class ConfigRefresh {
 public:
  virtual ~ConfigRefresh() = default;
  // Sends the plugins their configuration again.
  virtual base::Result<void> RefreshConfig(const base::Context& ctx, const std::vector<std::string>& plugin_ids) = 0;
  // A refresh that failed while its caller went on.
  virtual void ReportRefreshFailure(const base::Error& why) = 0;
};

}  // namespace quorl::core::kernel::port::settings
