// What stands behind the lifecycle and event services every plugin serves:
// the configuration the host pushes, the ping, and the one-shot shutdown.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"

namespace quorl::plugin::sdk::server {

using ConfigValues = std::map<std::string, std::string>;
// The plugin's configure hook: sees the values of one push only.
using ConfigureHook = std::function<base::Result<void>(const base::Context& ctx, const ConfigValues& values)>;
// The plugin's handler of host events ("onFilesChanged:<vault>" and the like).
using EventHandler = std::function<base::Result<void>(const base::Context& ctx, std::string_view event)>;

inline constexpr int kProtocolVersion = 1;

class LifecycleServer {
 public:
  LifecycleServer() = default;
  LifecycleServer(const LifecycleServer&) = delete;
  LifecycleServer& operator=(const LifecycleServer&) = delete;

  // Replaces the hook; values that arrived before it are not replayed.
  void SetConfigure(ConfigureHook hook);
  // A hook that hands the values to fn and always succeeds.
  void SetUpdateConfig(std::function<void(const ConfigValues& values)> fn);

  std::optional<std::string> GetConfig(std::string_view key) const;
  // A copy of everything received so far.
  ConfigValues AllConfigs() const;

  std::string CheckStatus(const base::Context& ctx) const;
  // Merges the values into the stored ones (a push never removes a key) and
  // runs the hook, outside the lock, with the incoming values only.
  base::Result<void> ApplyConfig(const base::Context& ctx, const ConfigValues& values);
  void RequestShutdown(const base::Context& ctx);
  // Fires the shutdown signal; later calls do nothing.
  void TriggerShutdown();
  // Fires once shutdown is asked for, by the host or by the plugin.
  base::Signal ShutdownTrigger() const { return shutdown_; }

 private:
  base::Signal shutdown_;
  mutable std::shared_mutex mu_;
  ConfigValues config_;
  ConfigureHook onConfigure_;
};

// The generated services' handlers over the lifecycle and an event handler.
// The server mounts them; plugins do not need to.
std::shared_ptr<::quorl::v1::quorlv1connect::PluginLifecycleServiceHandler> NewLifecycleHandler(
    LifecycleServer& state);
std::shared_ptr<::quorl::v1::quorlv1connect::PluginEventServiceHandler> NewEventHandler(EventHandler handle);

}  // namespace quorl::plugin::sdk::server
