// Settings ports for tests: plugins a test lists, a configuration push that
// records what it was asked and fails as told, and a counted refresh.
#pragma once

#include <string>
#include <vector>

#include "core/kernel/port/settings/connection_rows.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::port::settings::testing {

class ListedPlugins final : public SettingPlugins {
 public:
  std::vector<SettingPlugin> ListSettingPlugins() override { return plugins; }
  std::vector<SettingPlugin> plugins;
};

class RecordedRefresh final : public ConfigRefresh {
 public:
  base::Result<void> RefreshConfig(const base::Context&, const std::vector<std::string>& plugin_ids) override {
    refreshed.push_back(plugin_ids);
    return base::ToResult(error);
  }
  void ReportRefreshFailure(const base::Error& why) override { reported.push_back(why.Message()); }

  std::vector<std::vector<std::string>> refreshed;
  std::vector<std::string> reported;
  base::Error error;  // what each refresh answers
};

class CountedRefresher final : public SettingRefresher {
 public:
  void Refresh() override { ++count; }
  int count = 0;
};

}  // namespace quorl::core::kernel::port::settings::testing
