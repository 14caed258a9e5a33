/*
 * Tracks one plugin backend through dormant, activating, active, idle and deactivating, with one
 * mutex guarding the state, the leases and the signals. Attach hands a process to a watcher task,
 * whose exit handling resets the supervisor and then fires the exit signal that Teardown waits on.
 * Acquire and Release move a live supervisor between active and idle, and BeginDeactivation claims
 * an idle one for a later Teardown. Methods ending in Locked expect the mutex to be held. The exit
 * hooks run without it, so they may call back into the supervisor.
 */
#include "core/kernel/internal/adapter/plugin/supervision/supervisor.h"

#include <string.h>

#include "base/format.h"

namespace quorl::core::kernel::internal::adapter::plugin::supervision {

using domain::plugin::ErrHandshakeTimeout;
using domain::plugin::ErrUnsupportedProtocol;

QUORL_DEFINE_ERROR(ErrProcessNotRunning, kFailedPrecondition, "plugin process is not running")

std::string DescribeFailure(const base::Error& err) {
  if (base::Is(err, ErrUnsupportedProtocol())) return "Unsupported plugin protocol. Update the plugin or Quorl";
  if (base::Is(err, ErrHandshakeTimeout())) return "Timed out while starting";
  return "Failed to start";
}

ProcessState Supervisor::GetState() const {
  std::lock_guard lock(mu_);
  return state_;
}

bool Supervisor::IsLiveLocked() const {
  // The state alone is not enough: FinishActivating can set kActive before a child is attached,
  // and that is not live yet. Deactivating is not live either, so no new lease lands on a backend
  // that is about to stop.
  return (state_ == ProcessState::kActive || state_ == ProcessState::kIdle) && (Child.GetProcess() || inProcess_);
}

std::optional<Usage> Supervisor::GetUsage() const {
  std::lock_guard lock(mu_);
  if (!IsLiveLocked()) return std::nullopt;
  const auto s = leases_.GetState();
  return Usage{s.LastUseTime, s.Holders.size(), inProcess_, state_ == ProcessState::kIdle && s.Holders.empty(),
               s.IsUsed, s.StartedBy, s.Holders};
}

// Hooks survive a reset and serve later processes too. Exited copies them under the lock, so a
// hook replaced while an exit is being handled takes effect from the next exit.
void Supervisor::SetOnExit(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onExit_ = std::move(hook);
}

void Supervisor::SetAfterExit(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  afterExit_ = std::move(hook);
}

void Supervisor::SetOnDied(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mu_);
  onDied_ = std::move(hook);
}

// A signal takes precedence over the exit code: signal 9 gives "it was stopped by signal 9
// (Killed)", while signal 0 with code 3 gives "it exited with status 3". A signal number without a
// description reads "unknown".
std::string DescribeExit(const base::Result<platform::ExitStatus>& waited) {
  if (!waited) return "its end could not be learnt: " + waited.error().Message();
  if (waited->signal != 0) {
    // sigdescr_np, unlike strsignal, shares no buffer between threads.
    const char* name = ::sigdescr_np(waited->signal);
    return base::Sprintf("it was stopped by signal %d (%s)", waited->signal, std::string(name ? name : "unknown"));
  }
  return base::Sprintf("it exited with status %d", waited->code);
}

// ResetLocked drops this request, so it has to be set again for each new process.
void Supervisor::SetRPCShutdown(SharedShutdown shutdown) {
  std::lock_guard lock(mu_);
  rpcShutdown_ = std::move(shutdown);
}

void Supervisor::SetOnError(const domain::plugin::ErrorReport* errors) {
  std::lock_guard lock(mu_);
  errors_ = errors;
}

// Wakes those waiting for the activation and forgets its signal; does nothing when none is
// pending. Callers set the outcome under the same lock, so a woken waiter that asks for
// ActivationError finds it recorded.
void Supervisor::CloseActivatingLocked() {
  if (activating_) activating_->Fire();
  activating_.reset();
}

base::Signal Supervisor::SetActivating(const Holder& holder) {
  std::lock_guard lock(mu_);
  state_ = ProcessState::kActivating;
  leases_.Begin(holder);
  activationErr_ = base::Error();
  // Fires a signal left from an earlier activation before it is replaced; otherwise its waiters
  // would never wake.
  CloseActivatingLocked();
  activating_ = base::Signal();
  return *activating_;
}

base::Signal Supervisor::ActivatingChan() const {
  std::lock_guard lock(mu_);
  if (activating_) return *activating_;
  // With no activation pending, an already fired signal lets the caller go straight on instead of
  // blocking.
  base::Signal fired;
  fired.Fire();
  return fired;
}

base::Error Supervisor::ActivationError() const {
  std::lock_guard lock(mu_);
  return activationErr_;
}

void Supervisor::FinishActivating() {
  std::lock_guard lock(mu_);
  state_ = ProcessState::kActive;
  activationErr_ = base::Error();
  CloseActivatingLocked();
}

// Leaves the hooks, the exit signal, the activation signal and its error alone; callers decide
// what becomes of the activation.
void Supervisor::ResetLocked() {
  state_ = ProcessState::kDormant;
  Child.SetProcess(nullptr);
  // The shutdown call holds the process's client and its open connection,
  // which must not outlive the process.
  rpcShutdown_ = nullptr;
  inProcess_ = false;
  teardownBegun_ = false;
  leases_.Clear();
}

void Supervisor::SetDormant(base::Error err) {
  std::lock_guard lock(mu_);
  ResetLocked();
  activationErr_ = std::move(err);
  CloseActivatingLocked();
}

base::Result<void> Supervisor::Attach(const base::Context&, std::shared_ptr<platform::Process> process,
                                      base::Time start) {
  if (!process) return base::Fail(base::NewError("process handle is nil"));
  base::Signal exit;
  {
    std::lock_guard lock(mu_);
    Child.SetProcess(process);
    teardownBegun_ = false;
    state_ = ProcessState::kActive;
    leases_.Start(start);
    activationErr_ = base::Error();
    CloseActivatingLocked();
    // The watcher keeps its own handle to this signal, so a later Attach that replaces exit_
    // cannot make it fire the wrong one.
    exit_ = exit;
  }
  // The watcher holds the supervisor only while it handles the exit: a
  // supervisor let go before ends the wait through the watcher's context.
  (void)watchers_.Go([weak = weak_from_this(), process = std::move(process), exit](const base::Context& closing) {
    auto waited = process->Wait(closing);
    if (closing.Done()) return;
    if (auto self = weak.lock()) self->Exited(process, waited, exit);
  });
  return base::Ok();
}

void Supervisor::Exited(const std::shared_ptr<platform::Process>& process,
                        const base::Result<platform::ExitStatus>& waited, const base::Signal& exit) {
  const domain::plugin::ErrorReport* errors = nullptr;
  std::function<void()> hook;
  std::function<void()> after;
  std::function<void(const std::string&)> died;
  {
    std::lock_guard lock(mu_);
    errors = errors_;
    after = afterExit_;
    // An exit that arrives after another process was attached must not run the on-exit or died
    // hooks for the newer one.
    if (Child.GetProcess() == process) {
      hook = onExit_;
      // Not asked to stop: it crashed, was killed, or quit by itself.
      if (!teardownBegun_ && state_ != ProcessState::kDeactivating) died = onDied_;
    }
  }
  // ErrProcessDone means the process had already ended, so it is not reported as a failed wait.
  if (!waited && !base::Is(waited.error(), platform::ErrProcessDone()) && errors != nullptr) {
    errors->Report(base::Errorf("wait for plugin process %d: %w", process->Pid(), waited.error()));
  }
  if (hook) hook();
  {
    std::lock_guard lock(mu_);
    // Checked again because the lock was free while the hook ran and the child may have changed.
    if (Child.GetProcess() == process) ResetLocked();
  }
  // Fired after the reset, so whoever wakes no longer finds the ended process attached.
  exit.Fire();
  if (after) after();
  if (died) died(DescribeExit(waited));
}

// There is no child and no watcher here: inProcess_ is what makes the supervisor live, and
// Teardown takes its branch without a process.
void Supervisor::ActivateInProcess(const Lease& lease, base::Time now) {
  std::lock_guard lock(mu_);
  state_ = ProcessState::kActive;
  inProcess_ = true;
  leases_.StartHeld(lease.Holder, lease.CountsAsUse(), now);
  activationErr_ = base::Error();
  CloseActivatingLocked();
}

bool Supervisor::Acquire(const Lease& lease, base::Time now) {
  std::lock_guard lock(mu_);
  if (!IsLiveLocked()) return false;
  leases_.Add(lease.Holder, lease.CountsAsUse(), now);
  // A new holder brings an idle supervisor back to active, which makes a following
  // BeginDeactivation refuse.
  state_ = ProcessState::kActive;
  return true;
}

void Supervisor::Release(const Lease& lease, base::Time now) {
  std::lock_guard lock(mu_);
  // A late release must not turn a deactivating or dormant supervisor back to idle.
  if (!IsLiveLocked()) return;
  if (leases_.Remove(lease.Holder, lease.CountsAsUse(), now)) state_ = ProcessState::kIdle;
}

// The check and the change of state share one lock, so an Acquire either comes first and prevents
// the stop, or comes later and gets false.
bool Supervisor::BeginDeactivation(std::chrono::nanoseconds idleLimit, base::Time now) {
  std::lock_guard lock(mu_);
  if (state_ != ProcessState::kIdle || leases_.Count() != 0) return false;
  if (!leases_.IsDueToStop(idleLimit, now)) return false;
  state_ = ProcessState::kDeactivating;
  return true;
}

base::Result<void> Supervisor::WaitWhileDeactivating(const base::Context& ctx) const {
  for (;;) {
    if (GetState() != ProcessState::kDeactivating) return base::Ok();
    if (ctx.WaitFor(std::chrono::milliseconds(5))) {
      // Reads the state once more when the context ends, so a deactivation that finished during
      // the last 5 ms wait still counts as success.
      if (GetState() != ProcessState::kDeactivating) return base::Ok();
      return base::Fail(base::Errorf("wait for deactivation: %w", ctx.Err()));
    }
  }
}

void Supervisor::ResetIfCurrent(const std::shared_ptr<platform::Process>& process, bool clearActivation) {
  std::lock_guard lock(mu_);
  if (Child.GetProcess() != process) return;
  ResetLocked();
  if (clearActivation) {
    activationErr_ = base::Error();
    CloseActivatingLocked();
  }
}

base::Result<void> Supervisor::Teardown(const base::Context& ctx, std::chrono::nanoseconds grace,
                                        SharedShutdown shutdown) {
  std::shared_ptr<platform::Process> process;
  std::optional<base::Signal> exit;
  SharedShutdown request;
  {
    std::unique_lock lock(mu_);
    process = Child.GetProcess();
    if (!process) {
      // Nothing runs as a child: an in-process plugin, or a start under way.
      if (state_ == ProcessState::kDormant) return base::Fail(ErrProcessNotRunning());
      ResetLocked();
      CloseActivatingLocked();
      if (shutdown) {
        if (auto done = shutdown->RequestShutdown(ctx); !done && errors_ != nullptr) {
          errors_->Report(base::Errorf("request plugin shutdown: %w", done.error()));
        }
      }
      return base::Ok();
    }
    // BeginDeactivation sets the state but not teardownBegun_, so the first Teardown after it does
    // the work. Further calls only wait for the same exit, each bounded by its own context.
    if (state_ == ProcessState::kDeactivating && teardownBegun_) {
      exit = exit_;
      // The watcher needs the mutex to reset before it fires the signal; waiting with it held
      // would deadlock.
      lock.unlock();
      if (!exit) return base::Ok();
      auto waited = exit->Wait(ctx);
      if (!waited) return base::Fail(ctx.Err());
      return base::Ok();
    }
    state_ = ProcessState::kDeactivating;
    teardownBegun_ = true;
    CloseActivatingLocked();
    exit = exit_;
    request = shutdown ? std::move(shutdown) : rpcShutdown_;
  }
  bool kill = false;
  // A refused request skips the grace period and goes straight to the kill. Without any request,
  // the process still gets the grace period to end by itself.
  if (request) kill = !request->RequestShutdown(ctx).has_value();
  if (!kill) {
    // The grace period runs on a background context, so a caller whose context ends does not cut
    // it short: with a grace of 5 s the process has up to 5 s after the request returns.
    auto [graceCtx, cancel] = base::WithTimeout(base::Context::Background(), grace);
    const bool exited = !exit || exit->Wait(graceCtx).has_value();
    cancel();
    if (exited) {
      // Usually the watcher has already reset, and the process comparison then makes this a no-op,
      // leaving a newly begun activation untouched.
      ResetIfCurrent(process, true);
      return base::Ok();
    }
  }
  // A process that ended just before the kill is no failure.
  if (auto killed = process->Kill(); !killed && !base::Is(killed.error(), platform::ErrProcessDone())) {
    return base::Fail(base::Errorf("kill plugin process %d: %w", process->Pid(), killed.error()));
  }
  if (exit) (void)exit->Wait(base::Context::Background());  // a background context never ends
  ResetIfCurrent(process, true);
  return base::Ok();
}

// Empty until the first Attach. The signal stays after a reset, already fired, until the next
// Attach replaces it.
std::optional<base::Signal> Supervisor::GetExitSignal() const {
  std::lock_guard lock(mu_);
  return exit_;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::supervision
