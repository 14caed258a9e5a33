// Stopping plugin processes. Every stop is the same sequence: the shutdown
// request, the grace, a kill when the process stays, then the plugin's
// client, standard input and host-endpoint registration are removed. The
// Stopper does the stops; the Evictor looks for idle plugins on a clock;
// Teardown is the facade the rest of the system holds: single stops, the
// safe-mode switch and the ordered shutdown of the whole plugin host.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/hooks.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

// How often idle plugins are looked for, and how long an unused one stays.
inline constexpr std::chrono::seconds kEvictionInterval{30};
using supervision::kDefaultIdleLimit;
// The limit of one eviction pass, one single stop, one release.
inline constexpr std::chrono::seconds kStopTimeLimit{5};

// The endpoint the host serves its plugins on: a stopped plugin's
// registration goes, and the whole shutdown closes it.
class ServedEndpoint {
 public:
  virtual ~ServedEndpoint() = default;
  virtual void ClearPlugin(const std::string& pluginID) = 0;
  virtual base::Result<void> CloseHostEndpoint(const base::Context& ctx) = 0;
};

// What a stop cleans up after the process, and where its errors go; whoever
// owns the plugin host owns what they point at.
struct StopperRoles {
  std::shared_ptr<supervision::Supervisors> sups;
  Stdins* stdins = nullptr;          // null: none held
  ServedEndpoint* endpoint = nullptr;  // null: none served
  base::Clock* clock = nullptr;
  std::function<void(const base::Error&)> report;
};

class Stopper : public PluginStopper, public std::enable_shared_from_this<Stopper> {
  struct Key {};

 public:
  // Also points the registry's immediate idle stop at the new stopper.
  static std::shared_ptr<Stopper> New(StopperRoles roles);
  Stopper(Key, StopperRoles roles) : roles_(std::move(roles)) {}

  base::Result<void> StopPlugin(const base::Context& ctx, const std::string& pluginID) override;
  std::vector<std::string> EvictIdle(const base::Context& ctx, std::chrono::nanoseconds defaultLimit,
                                     std::chrono::nanoseconds grace);
  // Stops the plugin once no lease holds it: now when idle already.
  std::vector<std::string> ReleaseProcess(const base::Context& ctx, const std::string& pluginID);
  std::vector<std::string> EvictTargets(const base::Context& ctx, const std::vector<supervision::Target>& targets,
                                        std::chrono::nanoseconds grace);
  std::vector<supervision::Target> TakeRunning();
  // Stops every target, then closes the held standard inputs and the host
  // endpoint; the first error of these.
  base::Result<void> StopTargets(const base::Context& ctx, const std::vector<supervision::Target>& targets,
                                 std::chrono::nanoseconds grace);
  // Refuses further immediate idle stops and waits for those under way.
  // Those run on threads of their own and reach the roles' clock and
  // callbacks: whoever owns what the roles point at closes the stopper
  // before letting it go.
  void CloseIdleStops();

 private:
  base::Result<void> StopTarget(const base::Context& ctx, std::chrono::nanoseconds grace,
                                const supervision::Target& target);
  void EvictIdlePlugin(const std::string& pluginID);
  void Report(const base::Error& err) const {
    if (roles_.report) roles_.report(err);
  }

  StopperRoles roles_;
  // The immediate idle stops; last, so they end before the roles go.
  base::Threads idleStops_;
  base::Listening idleStopping_;  // the registry's idle stops, handed to idleStops_
};

// Looks for idle plugins every interval of its clock, the first pass one
// interval after the start.
class Evictor {
 public:
  Evictor(std::shared_ptr<Stopper> stopper, base::Clock* clock);
  ~Evictor();
  // Idempotent; waits for a pass under way.
  void Stop();
  bool IsRunning() const;

 private:
  void Run();

  std::shared_ptr<Stopper> stopper_;
  base::Clock* clock_;
  mutable std::mutex mu_;
  std::mutex joinMu_;
  bool isStopped_ = false;
  base::Context stopCtx_ = base::Context::Background();
  base::CancelFunc stop_;
  std::thread task_;
};

// The roles the shutdown of the plugin host reaches, in the order it does.
struct TeardownRoles {
  Mode* mode = nullptr;
  std::shared_ptr<supervision::Supervisors> sups;
  std::shared_ptr<Stopper> stopper;
  Evictor* evictor = nullptr;
  EventBusCloser* bus = nullptr;
  // Closed at teardown, matched to safe mode when it changes.
  ListenerTargets* listeners = nullptr;
  domain::plugin::HealthItems* health = nullptr;
  std::function<void(const base::Error&)> report;
};

class Teardown {
 public:
  explicit Teardown(TeardownRoles roles) : roles_(std::move(roles)) {}

  base::Result<void> StopPlugin(const base::Context& ctx, const std::string& pluginID) {
    return roles_.stopper->StopPlugin(ctx, pluginID);
  }
  std::vector<std::string> EvictIdle(const base::Context& ctx, std::chrono::nanoseconds defaultLimit,
                                     std::chrono::nanoseconds grace) {
    return roles_.stopper->EvictIdle(ctx, defaultLimit, grace);
  }
  std::vector<std::string> ReleaseProcess(const base::Context& ctx, const std::string& pluginID) {
    return roles_.stopper->ReleaseProcess(ctx, pluginID);
  }
  // On: clears every plugin notice and stops every plugin. Off starts none.
  void SetSafeMode(bool on);
  // The whole shutdown, in its fixed order; every step runs.
  base::Result<void> TeardownAll(const base::Context& ctx, std::chrono::nanoseconds grace);
  bool IsEvicting() const { return roles_.evictor != nullptr && roles_.evictor->IsRunning(); }

 private:
  void Report(const base::Error& err) const {
    if (roles_.report) roles_.report(err);
  }

  TeardownRoles roles_;
};

// The handle through which the composition root and the window switch the
// host-wide flags.
class Binding {
 public:
  Binding(Teardown* teardown, Mode* mode) : teardown_(teardown), mode_(mode) {}
  void SetSafeMode(bool on) { teardown_->SetSafeMode(on); }
  // Running plugins keep their folder; later starts receive the new one.
  void SetVaultPath(std::string folder) { mode_->SetVaultPath(std::move(folder)); }

 private:
  Teardown* teardown_;
  Mode* mode_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
