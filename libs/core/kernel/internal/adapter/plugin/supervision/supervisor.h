// One plugin's supervisor: the state of its backend process, the leases that
// keep it running, its permissions and its last failed start. It records what
// the process does, wakes those who wait for an activation, watches the
// process for its exit and carries out a teardown (shutdown request, grace,
// kill) when told to; it starts nothing itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/threads.h"
#include "base/time.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/process/child.h"
#include "core/kernel/internal/adapter/plugin/security/permissions.h"
#include "platform/process.h"

namespace quorl::core::kernel::internal::adapter::plugin::supervision {

using domain::plugin::Holder;
using domain::plugin::Lease;
using domain::plugin::LeaseKind;
using domain::plugin::ProcessState;

// A snapshot of a live supervisor's use.
struct Usage {
  base::Time LastActiveTime;
  size_t LeaseCount = 0;
  bool IsInProcess = false;
  bool IsIdle = false;
  bool IsUsed = false;
  Holder StartedBy;
  std::vector<Holder> Holders;
};

// Asks the current process to shut down.
class ShutdownRequest {
 public:
  virtual ~ShutdownRequest() = default;
  virtual base::Result<void> RequestShutdown(const base::Context& ctx) const = 0;
};
// Shared: a teardown under way keeps the request it took while the
// supervisor resets for the ended process and lets its own go.
using SharedShutdown = std::shared_ptr<const ShutdownRequest>;

// "plugin process is not running": a teardown found nothing to stop.
const base::Error& ErrProcessNotRunning();

// The short reason of a failed start, for users.
std::string DescribeFailure(const base::Error& err);

// How a process ended, in words: "it was killed (signal 9)", "it exited
// with status 3", or why its end could not be learnt.
std::string DescribeExit(const base::Result<platform::ExitStatus>& waited);

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  process::StartFailure Failure;
  security::Permissions Permissions;
  process::Child Child;

  ProcessState GetState() const;
  // The snapshot while live (Active or Idle with a process); nullopt else.
  std::optional<Usage> GetUsage() const;
  // Runs on the exit watcher when the current process ends, before the
  // supervisor is reset.
  void SetOnExit(std::function<void()> hook);
  // Runs on the exit watcher once the supervisor has been reset for an
  // ended process.
  void SetAfterExit(std::function<void()> hook);
  // Runs on the exit watcher, after the after-exit hook, when the current
  // process ended by itself (no teardown asked it to), with how it ended.
  void SetOnDied(std::function<void(const std::string& cause)> hook);
  void SetRPCShutdown(SharedShutdown shutdown);
  // errors (null: dropped) outlives the supervisor.
  void SetOnError(const domain::plugin::ErrorReport* errors);

  // Dormant to Activating; the signal fires when the activation ends.
  base::Signal SetActivating(const Holder& holder);
  // The current activation's signal, or one already fired.
  base::Signal ActivatingChan() const;
  base::Error ActivationError() const;
  void FinishActivating();
  void SetDormant(base::Error err);

  // The started process becomes the supervisor's; a task watches its exit.
  // The task is the supervisor's own: a supervisor let go while its process
  // runs stops watching (and runs no hook) before it is destroyed.
  base::Result<void> Attach(const base::Context& ctx, std::shared_ptr<platform::Process> process, base::Time start);
  void ActivateInProcess(const Lease& lease, base::Time now);
  // Adds a holder on a live supervisor; false otherwise.
  bool Acquire(const Lease& lease, base::Time now);
  void Release(const Lease& lease, base::Time now);
  // Idle, no holder and due: becomes Deactivating and answers true.
  bool BeginDeactivation(std::chrono::nanoseconds idleLimit, base::Time now);
  // Polls until the state is no longer Deactivating.
  base::Result<void> WaitWhileDeactivating(const base::Context& ctx) const;
  // Stops the process: the shutdown request (the argument, else the one set
  // at attach), then the grace period or the exit, then a kill.
  base::Result<void> Teardown(const base::Context& ctx, std::chrono::nanoseconds grace,
                              SharedShutdown shutdown = nullptr);
  // Fires once the current process has exited and the supervisor was reset.
  std::optional<base::Signal> GetExitSignal() const;

 private:
  bool IsLiveLocked() const;
  void ResetLocked();
  void CloseActivatingLocked();
  void Exited(const std::shared_ptr<platform::Process>& process, const base::Result<platform::ExitStatus>& waited,
              const base::Signal& exit);
  void ResetIfCurrent(const std::shared_ptr<platform::Process>& process, bool clearActivation);

  mutable std::mutex mu_;
  ProcessState state_ = ProcessState::kDormant;
  bool inProcess_ = false;
  bool teardownBegun_ = false;
  domain::plugin::Leases leases_;
  std::optional<base::Signal> exit_;
  std::function<void()> onExit_;
  std::optional<base::Signal> activating_;
  base::Error activationErr_;
  SharedShutdown rpcShutdown_;
  const domain::plugin::ErrorReport* errors_ = nullptr;
  std::function<void()> afterExit_;
  std::function<void(const std::string&)> onDied_;
  // The exit watchers; last, so they end before the members they use go.
  base::Threads watchers_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::supervision
