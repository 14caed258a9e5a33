// The one door through which the rest of the system gets a plugin's backend
// running for a named holder and gives it back. The first caller for a
// dormant plugin starts it; concurrent callers wait for that start and share
// its outcome; a caller that meets a stop under way waits it out and starts
// afresh. After a start the plugin's configuration is pushed; every
// EnsureActive (unless its context says otherwise) checks the plugin's
// dependencies. Questions take leases that do not keep a process running.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "core/kernel/port/plugin/installed.h"
#include "core/kernel/port/plugin/running_host.h"
#include "core/kernel/port/plugincalls/callers.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using domain::plugin::Holder;
using domain::plugin::ProcessState;

// "plugin host is shut down".
const base::Error& ErrHostShutDown();
// "plugin host is running in safe mode".
const base::Error& ErrSafeMode();
// "plugin not found".
const base::Error& ErrPluginNotFound();

// Marks a call whose activation skips the dependency check (event delivery,
// named listeners, retries).
base::Context WithoutProvisioning(const base::Context& ctx);
bool IsWithoutProvisioning(const base::Context& ctx);

// What activation reads of the plugin set. A known plugin is an installed
// one.
class PluginSetView : public port::plugin::InstalledPlugins {
 public:
  virtual std::optional<Discovered> GetKnownPlugin(const std::string& pluginID) const = 0;
  bool IsInstalled(std::string_view pluginID) const override {
    return GetKnownPlugin(std::string(pluginID)).has_value();
  }
  // The launch record of a discovered plugin.
  virtual std::optional<Launch> GetLaunch(const std::string& pluginID) const = 0;
  // Built into the host, or a manifest whose backend entry point is not blank.
  virtual bool HasBackend(const std::string& pluginID) const = 0;
  virtual bool IsPluginEnabled(const std::string& pluginID) const = 0;
};


// What activation asks of the configuration push.
class ActivationConfig {
 public:
  virtual ~ActivationConfig() = default;
  // The plugin waits for its first configuration.
  virtual void AwaitFirstConfigure(const std::string& pluginID) = 0;
  // Pushes a started plugin's configuration; fails only when ctx ended
  // before the push began (failures of the push are reported there).
  virtual base::Result<void> ConfigureActivated(const base::Context& ctx, const std::string& pluginID) = 0;
};

// The roles activation works with, in the order it uses them; whoever owns
// the plugin host owns what they point at.
struct ActivationRoles {
  const PluginSetView* set = nullptr;
  ScanGate* scan = nullptr;
  const Mode* mode = nullptr;
  std::shared_ptr<supervision::Supervisors> sups;
  // The launch of the plugin host in production.
  ProcessStarter* starter = nullptr;
  Provisioning* provisioning = nullptr;  // null: nothing to provision
  Failures* failures = nullptr;
  ActivationConfig* config = nullptr;
  base::Clock* clock = nullptr;
};

// It reaches running plugins for the provider bridge as well, and tells the
// host endpoint who calls it and holds their processes for its work queue.
class Activation final : public bridge::Activator,
                         public port::plugin::RunningHost,
                         public port::plugincalls::Identity,
                         public port::plugincalls::Leases {
 public:
  explicit Activation(ActivationRoles roles);

  base::Result<Endpoint> EnsureActive(const base::Context& ctx, const std::string& pluginID,
                                      const Holder& holder) override;
  base::Result<Endpoint> EnsureActiveForQuestion(const base::Context& ctx, const std::string& pluginID,
                                                 const Holder& holder) override;
  // A question lease on a running plugin; never starts, waits or provisions.
  std::optional<Endpoint> AcquireRunningForQuestion(const std::string& pluginID, const Holder& holder) override;
  void Release(const std::string& pluginID, std::string_view token, const Holder& holder) override;
  void ReleaseQuestion(const std::string& pluginID, std::string_view token, const Holder& holder) override;
  transport::ClientSource* Clients() override { return &lookup_; }
  bool AcquireOwn(const std::string& pluginID, std::string_view token, const Holder& holder) override;
  void ReleaseOwn(const std::string& pluginID, std::string_view token, const Holder& holder) override;
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override;
  base::Result<void> CheckPluginPermission(const std::string& pluginID, std::string_view permission) const override;
  std::shared_ptr<Supervisor> GetSupervisor(const std::string& pluginID) const;
  bool HasEndpoint(const std::string& pluginID) const;
  transport::Clients& ClientLookup() { return roles_.sups->Clients(); }
  std::shared_ptr<transport::HttpClient> GetClient(const std::string& host, int port, const std::string& token) const;
  void SetOnStart(std::function<void(const std::string&)> hook);

 private:
  struct Prepared {
    std::shared_ptr<Supervisor> sup;
    Discovered plugin;
  };
  base::Result<Endpoint> Activate(const base::Context& ctx, const std::string& pluginID, const Lease& lease);
  base::Result<Prepared> Prepare(const std::string& pluginID);
  // An answer, or nullopt to go round again.
  std::optional<base::Result<Endpoint>> Settle(const base::Context& ctx, const std::string& pluginID,
                                               const Prepared& prepared, ProcessState state, const Lease& lease);
  std::optional<base::Result<Endpoint>> WaitForActivation(const base::Context& ctx, const std::string& pluginID,
                                                          const Prepared& prepared, const Lease& lease);
  base::Result<Endpoint> Start(const base::Context& ctx, const std::string& pluginID, const Prepared& prepared,
                               const Lease& lease);

  ActivationRoles roles_;
  transport::ClientLookup lookup_{&roles_.sups->Clients()};
  std::mutex startMu_;
  std::function<void(const std::string&)> onStart_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
