// The host's one registry of plugin supervisors and of the addresses of the
// plugin processes that run: supervisors are made here, started processes
// attached, leases taken and returned against the current process's token,
// tokens traced back to their plugin, and the processes to stop taken out.
// Lock order: this registry's lock, then a supervisor's, never the reverse.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "base/topic.h"
#include "core/kernel/domain/plugin/process.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/supervision/supervisor.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::internal::adapter::plugin::supervision {

using domain::plugin::Endpoint;

// A replaceable reference to a late-bound service.
template <typename T>
class Slot {
 public:
  void Replace(std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    value_ = std::move(value);
  }
  std::shared_ptr<T> Get() const {
    std::shared_lock lock(mu_);
    return value_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<T> value_;
};

// What the launch hands over once a started process passed its handshake.
struct ProcessAttachment {
  std::string PluginID;
  std::shared_ptr<Supervisor> Sup;
  std::shared_ptr<platform::Process> Process;
  domain::plugin::Endpoint Endpoint;
  std::map<std::string, int> Listeners;
  base::Time Now;
  std::function<void()> OnExit;
  domain::plugin::Lease Lease;
  // Nobody else reaches the process until FinishConfiguring: its first
  // configuration is still to be pushed.
  bool AwaitsConfigure = false;
};

// One plugin the stopper is to stop.
struct Target {
  std::string ID;
  int PID = 0;
  std::shared_ptr<Supervisor> Sup;
  domain::plugin::Endpoint Endpoint;
};

struct BeginResult {
  domain::plugin::Endpoint Endpoint;
  bool Running = false;
  ProcessState State = ProcessState::kDormant;
  bool Activate = false;
  // The process runs but waits for its first configuration: wait for this,
  // then begin again.
  std::optional<base::Signal> Configuring;
};

// What befell a plugin's process that nobody asked for: it ended by itself
// (Cause says how), or a process started after such an end (Restarted).
struct ProcessEvent {
  std::string PluginID;
  bool Restarted = false;
  std::string Cause;
};

// A watcher of changes: one pending signal at most.
using ChangeQueue = base::BoundedQueue<bool>;

class Supervisors : public std::enable_shared_from_this<Supervisors> {
  struct Key {};

 public:
  // Always shared: exit hooks and watcher tasks hold it weakly.
  // errors (null: dropped) outlives the registry and its supervisors.
  static std::shared_ptr<Supervisors> New(const domain::plugin::ErrorReport* errors = nullptr) {
    return std::make_shared<Supervisors>(Key{}, errors);
  }
  Supervisors(Key, const domain::plugin::ErrorReport* errors) : errors_(errors) {}

  std::shared_ptr<Supervisor> Register(const quorl::plugin::catalog::manifest::Discovered& plugin);
  void Put(const std::string& pluginID, std::shared_ptr<Supervisor> sup);
  std::shared_ptr<Supervisor> Get(const std::string& pluginID) const;
  void Forget(const std::string& pluginID);
  std::optional<Endpoint> GetEndpoint(const std::string& pluginID) const;
  // The plugin whose running process holds the token; constant time per run.
  std::optional<std::string> FindByToken(std::string_view token) const;
  bool IsActive(const std::string& pluginID) const;
  std::vector<std::string> ListRunning() const;
  std::vector<std::string> ListEndpointOwners() const;
  std::optional<int> GetListenerPort(const std::string& pluginID, const std::string& listener) const;
  // Returns a lease; ignored unless the token is the current process's.
  void Release(const std::string& pluginID, std::string_view token, base::Time now, const Lease& lease);
  // The plugin holds its own process; the token must be the current one's.
  bool AcquireOwn(const std::string& pluginID, std::string_view token, base::Time now, const Holder& holder);
  transport::Clients& Clients() { return clients_; }
  void Drop(const std::string& pluginID);
  // Takes a lease on the running process, tells the caller to wait for the
  // state, or makes the caller the one who starts it.
  BeginResult Begin(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup, base::Time now,
                    const Lease& lease);
  std::optional<Endpoint> AcquireRunning(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup,
                                         base::Time now, const Lease& lease);
  base::Result<void> AttachProcess(const base::Context& ctx, ProcessAttachment attachment);
  base::Result<void> AttachInProcess(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup,
                                     const std::string& host, int port, const std::string& token, const Lease& lease,
                                     base::Time now, bool awaitsConfigure = false);
  // The first configuration of the process with the token was answered (or
  // the process goes): others may take leases on it now.
  void FinishConfiguring(const std::string& pluginID, std::string_view token);
  void SetEndpoint(const std::string& pluginID, const std::string& host, int port, const std::string& token);
  void NotifyChange() const;

  // Hears each dropped plugin while the returned listening lives. Stopping
  // it returns once no call is still running, so the owner of what onDrop
  // reaches may go right after.
  base::Listening WatchDrops(std::function<void(std::string pluginID)> onDrop) const;
  // Hears each plugin a release leaves idle and due, on the releasing thread
  // (outside the registry's lock): hand the stop on, do not block.
  base::Listening WatchIdleStops(std::function<void(std::string pluginID)> stopIdle) const;
  // Hears each process that ended by itself, and the next start of its
  // plugin, while the returned listening lives.
  base::Listening WatchProcessEvents(std::function<void(ProcessEvent event)> onEvent) const;
  std::shared_ptr<ChangeQueue> AddWatcher();
  void RemoveWatcher(const std::shared_ptr<ChangeQueue>& watcher);
  // The live processes (Active or Idle with a process), by plugin id, with
  // the time the idle sweep may stop each one, under the limits it applies.
  std::vector<domain::plugin::Process> ListProcesses(std::chrono::nanoseconds defaultLimit) const;

  // For the stopper; each taken plugin's run is removed in the same step.
  std::optional<Target> TakeTarget(const std::string& pluginID);
  std::vector<Target> TakeIdleTargets(std::chrono::nanoseconds defaultLimit, base::Time now);
  std::optional<Target> TakeIdleTarget(const std::string& pluginID, std::chrono::nanoseconds defaultLimit,
                                       base::Time now);
  std::vector<Target> TakeRunningTargets();
  std::optional<Target> TakeReleasedTarget(const std::string& pluginID);

 private:
  struct Run {
    Endpoint endpoint;
    std::map<std::string, int> listenerPorts;
    base::Time startTime;
    bool isReleased = false;
    // Set until the first configuration was answered; fired when it was,
    // or when the run goes.
    std::optional<base::Signal> configuring;
  };
  static void FinishLocked(Run& run);

  std::optional<Endpoint> AcquireLocked(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup,
                                        base::Time now, const Lease& lease);
  void NotifyLocked() const;
  Target TakeLocked(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup);
  std::chrono::nanoseconds LimitLocked(const std::string& pluginID, std::chrono::nanoseconds defaultLimit) const;

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Supervisor>> byPlugin_;
  std::map<std::string, Run> runs_;
  transport::Clients clients_;
  const domain::plugin::ErrorReport* errors_;
  // Room for many: each is handed on before its publisher goes on, unless
  // several publish at once.
  base::Topic<std::string> drops_{{.capacity = 1024}};
  std::map<std::string, std::chrono::nanoseconds> idleLimits_;
  base::Topic<std::string> idleStops_{{.capacity = 1024}};
  base::Topic<ProcessEvent> processEvents_{{.capacity = 1024}};
  // The plugins whose last process ended by itself, until one starts again.
  std::set<std::string> died_;
  std::vector<std::shared_ptr<ChangeQueue>> watchers_;
};

// How long an unused plugin stays when its manifest sets no idle limit.
inline constexpr std::chrono::seconds kDefaultIdleLimit{180};

// The grace a stop gives a plugin between its shutdown request and the kill.
inline constexpr std::chrono::seconds kShutdownGrace{2};

// The lifecycle Shutdown call of a process at its endpoint, bounded by the
// grace (2 seconds when the grace is not positive).
SharedShutdown NewRPCShutdown(std::shared_ptr<transport::HttpClient> http, Endpoint endpoint,
                              std::chrono::nanoseconds grace);
// A request that asks nothing: the grace, then the kill.
SharedShutdown NoShutdownRequest();

}  // namespace quorl::core::kernel::internal::adapter::plugin::supervision
