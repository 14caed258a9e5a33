/*
 * Stops plugin processes: one by name, those that are idle or released, or all of them at
 * shutdown. Each route takes targets from the supervisors and ends in StopTarget, which ends the
 * process and clears what the host kept for it. Evictor repeats the idle pass on a thread of its
 * own, and Teardown runs safe mode and the final shutdown in a fixed order. A process that is no
 * longer running counts as stopped, not as a failure.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"

#include "base/format.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using supervision::ErrProcessNotRunning;
using supervision::Target;

// A factory rather than a plain constructor, because the callback needs a weak pointer to an
// object that a shared_ptr already owns. Being weak, it does not keep the stopper alive, and a
// release after its end does nothing.
std::shared_ptr<Stopper> Stopper::New(StopperRoles roles) {
  auto stopper = std::make_shared<Stopper>(Key{}, std::move(roles));
  // The release that asks for the stop does not wait for it: the stop runs
  // on a thread of the stopper's own, which CloseIdleStops waits for.
  stopper->idleStopping_ = stopper->roles_.sups->WatchIdleStops([weak = std::weak_ptr<Stopper>(stopper)](
                                                                    const std::string& pluginID) {
    if (auto self = weak.lock()) {
      (void)self->idleStops_.Go([self = self.get(), pluginID](const base::Context&) { self->EvictIdlePlugin(pluginID); });
    }
  });
  return stopper;
}

base::Result<void> Stopper::StopTarget(const base::Context& ctx, std::chrono::nanoseconds grace,
                                       const Target& target) {
  // Without an address there is no one to ask: the grace, then the kill.
  supervision::SharedShutdown request =
      target.Endpoint.HasAddress()
          ? supervision::NewRPCShutdown(roles_.sups->Clients().Get(target.Endpoint), target.Endpoint, grace)
          : supervision::NoShutdownRequest();
  // The result is kept while the cleanup below runs, so the client, stdin and endpoint entries go
  // even when the teardown fails. The client is removed only now because the shutdown request is
  // sent through it.
  auto stopped = target.Sup->Teardown(ctx, grace, std::move(request));
  if (!target.Endpoint.Token.empty()) roles_.sups->Clients().Remove(target.Endpoint.Token);
  if (roles_.stdins != nullptr) roles_.stdins->CloseStdin(target.ID, target.PID);
  if (roles_.endpoint != nullptr) roles_.endpoint->ClearPlugin(target.ID);
  roles_.sups->NotifyChange();
  return stopped;
}

// A plugin without a target counts as stopped. The time limit is derived from ctx, so the stop is
// bounded by whichever ends first.
base::Result<void> Stopper::StopPlugin(const base::Context& ctx, const std::string& pluginID) {
  auto target = roles_.sups->TakeTarget(pluginID);
  if (!target) return base::Ok();
  auto [limited, cancel] = base::WithTimeout(ctx, kStopTimeLimit);
  auto stopped = StopTarget(limited, supervision::kShutdownGrace, *target);
  cancel();
  if (!stopped && !base::Is(stopped.error(), ErrProcessNotRunning())) {
    return base::Fail(base::Errorf("stop plugin %s: %w", pluginID, stopped.error()));
  }
  return base::Ok();
}

std::vector<std::string> Stopper::EvictIdle(const base::Context& ctx, std::chrono::nanoseconds defaultLimit,
                                            std::chrono::nanoseconds grace) {
  return EvictTargets(ctx, roles_.sups->TakeIdleTargets(defaultLimit, roles_.clock->Now()), grace);
}

// Stops the targets one after another. A failure is reported and its ID left out, but the
// remaining targets still get their turn.
std::vector<std::string> Stopper::EvictTargets(const base::Context& ctx, const std::vector<Target>& targets,
                                               std::chrono::nanoseconds grace) {
  std::vector<std::string> stopped;
  for (const auto& target : targets) {
    auto done = StopTarget(ctx, grace, target);
    if (!done && !base::Is(done.error(), ErrProcessNotRunning())) {
      Report(base::Errorf("evict plugin %s: %w", target.ID, done.error()));
      continue;
    }
    stopped.push_back(target.ID);
  }
  return stopped;
}

void Stopper::EvictIdlePlugin(const std::string& pluginID) {
  // Its own limit: no caller waits for this stop, and a close lets it finish.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kStopTimeLimit);
  // The supervisors are asked again with the current time, since this runs on another thread some
  // time after the release. Without a target there is nothing to stop.
  if (auto target = roles_.sups->TakeIdleTarget(pluginID, kDefaultIdleLimit, roles_.clock->Now())) {
    (void)EvictTargets(ctx, {*target}, supervision::kShutdownGrace);
  }
  cancel();
}

void Stopper::CloseIdleStops() { idleStops_.Close(); }

// Returns the plugin's ID when its process was stopped or already gone. The result is empty both
// when there was no target to take and when the stop failed, which is only reported.
std::vector<std::string> Stopper::ReleaseProcess(const base::Context& ctx, const std::string& pluginID) {
  auto [limited, cancel] = base::WithTimeout(ctx, kStopTimeLimit);
  std::vector<std::string> stopped;
  if (auto target = roles_.sups->TakeReleasedTarget(pluginID)) {
    stopped = EvictTargets(limited, {*target}, supervision::kShutdownGrace);
  }
  cancel();
  return stopped;
}

std::vector<Target> Stopper::TakeRunning() { return roles_.sups->TakeRunningTargets(); }

// Goes through every step even after failures and returns only the first error. The stdins and the
// host endpoint are closed after the last target has been through its stop.
base::Result<void> Stopper::StopTargets(const base::Context& ctx, const std::vector<Target>& targets,
                                        std::chrono::nanoseconds grace) {
  base::Error first;
  for (const auto& target : targets) {
    auto done = StopTarget(ctx, grace, target);
    if (!done && !base::Is(done.error(), ErrProcessNotRunning()) && !first) first = done.error();
  }
  if (roles_.stdins != nullptr) {
    if (auto err = roles_.stdins->CloseAllStdins(); err && !first) first = err;
  }
  if (roles_.endpoint != nullptr) {
    if (auto closed = roles_.endpoint->CloseHostEndpoint(ctx); !closed && !first) first = closed.error();
  }
  if (first) return base::Fail(first);
  return base::Ok();
}

Evictor::Evictor(std::shared_ptr<Stopper> stopper, base::Clock* clock) : stopper_(std::move(stopper)), clock_(clock) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  stopCtx_ = ctx;
  stop_ = cancel;
  // The thread starts last because Run reads stopCtx_ right away.
  task_ = std::thread([this] { Run(); });
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here.
Evictor::~Evictor() { Stop(); }

void Evictor::Run() {
  for (;;) {
    // The wait comes first, so the first pass runs one interval after the start; cancelling
    // stopCtx_ ends the wait and the loop.
    auto tick = clock_->After(kEvictionInterval);
    if (!tick.Wait(stopCtx_)) return;
    // The pass has a context apart from stopCtx_, so Stop does not cut short an eviction under
    // way; the time limit bounds it instead.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kStopTimeLimit);
    (void)stopper_->EvictIdle(ctx, kDefaultIdleLimit, supervision::kShutdownGrace);
    cancel();
  }
}

// May be called repeatedly and from several threads: isStopped_ lets one call cancel, and joinMu_
// lets one call join while the others wait for the thread to end. It must not run on the evictor's
// own thread, which cannot join itself.
void Evictor::Stop() {
  {
    std::lock_guard lock(mu_);
    if (!isStopped_) {
      isStopped_ = true;
      stop_();
    }
  }
  // Without the lock: a pass under way finishes first.
  std::lock_guard join(joinMu_);
  if (task_.joinable()) task_.join();
}

// False from the moment Stop is called, even while the last pass is still finishing.
bool Evictor::IsRunning() const {
  std::lock_guard lock(mu_);
  return !isStopped_;
}

// Turning safe mode on stops the running plugins one by one; a failed stop is reported and the
// next one tried. Turning it off starts nothing here, but the listeners are synced in both cases.
void Teardown::SetSafeMode(bool on) {
  roles_.mode->SetSafe(on);
  if (on) {
    if (roles_.health != nullptr) roles_.health->RemoveAll();
    for (const auto& id : roles_.sups->ListRunning()) {
      if (auto stopped = roles_.stopper->StopPlugin(base::Context::Background(), id); !stopped) {
        Report(stopped.error());
      }
    }
  }
  if (roles_.listeners != nullptr) roles_.listeners->SyncAll(base::Context::Background());
}

// The order matters. The evictor and the background idle stops end first, so neither takes a
// target while the rest closes. The mode is closed before the running targets are taken, and the
// listeners close before those processes are stopped. A failing bus does not hold up the later
// steps, but its error is returned ahead of one from the stops.
base::Result<void> Teardown::TeardownAll(const base::Context& ctx, std::chrono::nanoseconds grace) {
  if (roles_.evictor != nullptr) roles_.evictor->Stop();
  roles_.stopper->CloseIdleStops();
  base::Error busErr;
  if (roles_.bus != nullptr) {
    if (auto closed = roles_.bus->CloseBus(ctx); !closed) busErr = closed.error();
  }
  roles_.mode->Close();
  auto targets = roles_.stopper->TakeRunning();
  if (roles_.listeners != nullptr) roles_.listeners->CloseAll();
  auto stopped = roles_.stopper->StopTargets(ctx, targets, grace);
  if (busErr) return base::Fail(busErr);
  return stopped;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
