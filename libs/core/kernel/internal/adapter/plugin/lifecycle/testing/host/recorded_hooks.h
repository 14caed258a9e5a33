// Stand-ins for what discovery and the teardown reach beyond the plugin
// set: each records its calls, or runs what the test gives it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/hooks.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"
#include "core/kernel/port/plugin/cache_files.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle::testing {

// Keeps the ids it was asked to stop, and succeeds.
class RecordedStops final : public PluginStopper {
 public:
  base::Result<void> StopPlugin(const base::Context&, const std::string& pluginID) override {
    stopped.push_back(pluginID);
    return base::Ok();
  }
  std::vector<std::string> stopped;
};

// Keeps the ids whose cache folder it was asked to remove.
class RecordedCaches final : public port::plugin::CacheFolders {
 public:
  void RemoveCacheDir(const std::string& pluginID) const override { removed.push_back(pluginID); }
  mutable std::vector<std::string> removed;
};

// Runs what the test sets for each call; an unset one does nothing.
class HookedTeardown final : public EventBusCloser, public ListenerTargets {
 public:
  base::Result<void> CloseBus(const base::Context& ctx) override { return on_close_bus ? on_close_bus(ctx) : base::Ok(); }
  void SyncAll(const base::Context& ctx) override {
    if (on_sync) on_sync(ctx);
  }
  void CloseAll() override {
    if (on_close_listeners) on_close_listeners();
  }

  std::function<base::Result<void>(const base::Context&)> on_close_bus;
  std::function<void(const base::Context&)> on_sync;
  std::function<void()> on_close_listeners;
};

// Stores each generated value with what the test gives it.
class PersistBy final : public SettingPersister {
 public:
  explicit PersistBy(
      std::function<base::Result<void>(const std::string&, const std::string&, const nlohmann::json&)> persist)
      : persist_(std::move(persist)) {}
  base::Result<void> PersistSetting(const std::string& pluginID, const std::string& key,
                                    const nlohmann::json& value) override {
    return persist_(pluginID, key, value);
  }

 private:
  std::function<base::Result<void>(const std::string&, const std::string&, const nlohmann::json&)> persist_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle::testing
