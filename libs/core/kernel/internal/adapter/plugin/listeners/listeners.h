// Named listeners: for every enabled plugin, one port proxy per listener its
// manifest declares, on 127.0.0.1 at the listener's fixed port (or the port
// one of its number settings holds), open also while the plugin's process is
// not running. A connection activates the plugin for the holder "Listeners"
// and goes on to the port the process reported for that listener in its
// ready line; the lease ends with the connection, so the plugin can become
// idle again. Connections are forwarded as they come: the plugin checks its
// own clients; the host only keeps the ports on the loopback interface.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"
#include "core/kernel/internal/adapter/plugin/portproxy/portproxy.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::internal::adapter::plugin::listeners {

namespace manifest = quorl::plugin::catalog::manifest;

// "listener port not bound": a plugin none of whose listeners could be bound.
const base::Error& ErrListenerNotBound();
// "port setting is not a port from 1024 to 65535".
const base::Error& ErrBadPort();

// The port a setting value names: an integer, or a number without a
// fraction, from 1024 to 65535; anything else is none.
std::optional<int> AsPort(const nlohmann::json& value);

// "127.0.0.1:<port>": the only interface listeners bind.
std::string ListenerAddress(int port);

struct ListenersRoles {
  const lifecycle::PluginSet* set = nullptr;
  const lifecycle::Mode* mode = nullptr;
  std::shared_ptr<supervision::Supervisors> sups;
  lifecycle::Activation* activation = nullptr;
  lifecycle::Failures* failures = nullptr;
  base::Clock* clock = nullptr;
  // The plugin host's error sink; must outlive the listeners.
  const domain::plugin::ErrorReport* errors = nullptr;
  // What the proxies are opened with (tests set the accept seam and clock).
  portproxy::Options proxy;
};

class Listeners final : public lifecycle::SettingListeners,
                        public lifecycle::ListenerTargets,
                        public lifecycle::ListenerRefresh {
 public:
  explicit Listeners(ListenersRoles roles, int networkThreads = 1);
  // Closes every listener.
  ~Listeners();
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Brings the plugin's listeners in line with the ports it wants now. A
  // failure with earlier bindings keeps them; without, the plugin becomes a
  // failed plugin and the error wraps ErrListenerNotBound.
  base::Result<void> SyncListeners(const base::Context& ctx, const std::string& pluginID);
  // SyncListeners, its error reported unless it became the plugin's failure.
  void RefreshListeners(const base::Context& ctx, const std::string& pluginID) override;
  // Every plugin that has listeners or is in the set, in id order.
  void SyncAll(const base::Context& ctx) override;
  // Refuses a new value of a port setting that is not a port or cannot be
  // bound; the plugin's own port is accepted without a probe.
  base::Result<void> CheckPort(const base::Context& ctx, const std::string& pluginID, const std::string& key,
                               const nlohmann::json& value) override;
  // Closes every listener and forgets them.
  void CloseAll() override;

  // The bound ports of the plugin, by listener name.
  std::map<std::string, int> GetPorts(const std::string& pluginID) const;

 private:
  struct Binding {
    int port = 0;
    std::shared_ptr<portproxy::Proxy> proxy;
  };
  using Bindings = std::map<std::string, Binding>;
  struct Bindable {
    lifecycle::Discovered plugin;
    manifest::SettingValues values;
  };

  std::optional<Bindable> GetBindablePlugin(const std::string& pluginID) const;
  base::Result<std::map<std::string, int>> GetWantedPorts(const std::string& pluginID) const;
  base::Result<Bindings> OpenChangedListeners(const base::Context& ctx, const std::string& pluginID,
                                              const Bindings& current, const std::map<std::string, int>& wanted);
  portproxy::Target CreateTarget(const std::string& pluginID, const std::string& listener);
  void FailListenerBind(const std::string& pluginID, const base::Error& err);
  void ClearListenerFailure(const std::string& pluginID);
  void CloseListener(const std::string& pluginID, const std::shared_ptr<portproxy::Proxy>& proxy);
  void Report(const base::Error& err) const {
    if (roles_.errors != nullptr) roles_.errors->Report(err);
  }

  ListenersRoles roles_;
  portproxy::Network network_;
  mutable std::mutex mu_;
  std::map<std::string, Bindings> bindings_;  // never an empty entry
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::listeners
