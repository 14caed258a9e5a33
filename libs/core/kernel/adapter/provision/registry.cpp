/*
 * Serves a dependency by first asking the routed provisioner whether it is ready, and only then
 * starting or joining a flight under the requirement's identity. Run does the provisioning on the
 * flight's thread; each status goes to the registry's observer first, then through Execute's
 * report to the callers subscribed to the flight. One mutex guards the flights, another the
 * provisioner list and the observer. Both are released before provisioners, observers or
 * subscribers are called, so a callback can come back into these classes.
 */
#include "core/kernel/adapter/provision/registry.h"

#include "base/format.h"

namespace quorl::core::kernel::adapter::provision {

QUORL_DEFINE_ERROR(ErrNoProvisioner, kNotFound, "no provisioner for the dependency")

base::Result<ResolvedDependency> FlightGroup::Do(const std::string& key, const base::Context& ctx,
                                                 DependencyReport report, Work work) {
  // Only a wait on a cancelled flight comes round again. If several callers waited, the first to
  // take the lock starts the new flight and the rest join it.
  for (;;) {
    std::unique_lock lock(state_->mu);
    auto it = state_->flights.find(key);
    if (it != state_->flights.end() && it->second->canceled) {
      // A cancelled flight still running: wait for it to leave, then start anew.
      base::Signal done = it->second->completion;
      // Execute needs this lock to remove the cancelled flight, so waiting with it held would
      // never end.
      lock.unlock();
      if (auto waited = done.Wait(ctx); !waited) return std::unexpected(waited.error());
      continue;
    }
    std::shared_ptr<Flight> flight;
    if (it == state_->flights.end()) {
      flight = std::make_shared<Flight>();
      auto [flight_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
      flight->cancel = cancel;
      state_->flights.emplace(key, flight);
      // The new thread's first status needs the lock held here, so the starting caller is
      // subscribed before any status is recorded.
      const bool started = threads_.Go([state = state_, key, flight_ctx, flight, work](const base::Context& closing) {
        // The group closing ends the flight as a Cancel would.
        base::DoneRegistration stop = closing.OnDone([cancel = flight->cancel] { cancel(); });
        Execute(state, key, flight_ctx, flight, work);
      });
      // Nobody else has seen this flight, as the lock was held throughout. With the entry erased
      // and the completion fired, the wait below ends at once and a later call starts afresh.
      if (!started) {
        flight->result = base::Fail(base::NewError("the dependency registry is closing"));
        state_->flights.erase(key);
        flight->completion.Fire();
      }
    } else {
      flight = it->second;
    }
    const uint64_t number = flight->next++;
    std::shared_ptr<Subscriber> subscriber;
    std::optional<DependencyStatus> last;
    if (report) {
      subscriber = std::make_shared<Subscriber>();
      subscriber->deliver = std::move(report);
      // Locked before it is visible, so the last status reaches it before
      // any newer one.
      subscriber->mu.lock();
      flight->subscribers.emplace(number, subscriber);
      // Read under the same lock as the subscription, so a status reaches the caller once. If 40
      // percent was recorded before it joined, it comes from here; a following 50 comes from
      // Execute, which waits on the subscriber's mutex until 40 is delivered.
      last = flight->last;
    }
    lock.unlock();
    if (subscriber) {
      if (last) subscriber->deliver(*last);
      subscriber->mu.unlock();
    }
    // When ctx ends first, only this caller leaves; the work and the other subscribers go on.
    if (auto waited = flight->completion.Wait(ctx); !waited) {
      std::lock_guard relock(state_->mu);
      flight->subscribers.erase(number);
      return std::unexpected(waited.error());
    }
    std::lock_guard relock(state_->mu);
    return flight->result;
  }
}

// Runs one flight from work to completion. It is static and holds the state itself, so it doesn't
// reach through the group.
void FlightGroup::Execute(std::shared_ptr<State> state, std::string key, base::Context ctx,
                          std::shared_ptr<Flight> flight, Work work) {
  // The report refers to Execute's own parameters, so work must not keep it after returning.
  DependencyReport report = [&state, &flight](const DependencyStatus& status) {
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    {
      std::lock_guard lock(state->mu);
      flight->last = status;
      for (auto& [number, subscriber] : flight->subscribers) subscribers.push_back(subscriber);
    }
    for (auto& subscriber : subscribers) {
      std::lock_guard lock(subscriber->mu);
      subscriber->deliver(status);
    }
  };
  base::Result<ResolvedDependency> result = work(ctx, report);
  base::CancelFunc cancel;
  {
    std::lock_guard lock(state->mu);
    flight->result = std::move(result);
    cancel = flight->cancel;
  }
  cancel();
  {
    std::lock_guard lock(state->mu);
    auto it = state->flights.find(key);
    if (it != state->flights.end() && it->second == flight) state->flights.erase(it);
  }
  // Fired only after the entry is gone. Otherwise a caller waiting out a cancelled flight would
  // find it in the map again, already completed, and loop without pause.
  flight->completion.Fire();
}

// Returns without waiting for the flight to end. The marked entry stays in the map until Execute
// removes it, which keeps new callers from joining it.
bool FlightGroup::Cancel(const std::string& key) {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->flights.find(key);
    if (it == state_->flights.end() || it->second->canceled) return false;
    it->second->canceled = true;
    cancel = it->second->cancel;
  }
  cancel();
  return true;
}

// The cancel functions are gathered first because flights may leave the map once the lock is
// released. Later calls to Do can still start new flights.
void FlightGroup::CancelAll() {
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(state_->mu);
    for (auto& [key, flight] : state_->flights) {
      flight->canceled = true;
      cancels.push_back(flight->cancel);
    }
  }
  for (auto& cancel : cancels) cancel();
}

Registry::Registry(std::vector<std::shared_ptr<DependencyProvisioner>> provisioners, Platform platform)
    : platform_(std::move(platform)) {
  shared_->provisioners = std::move(provisioners);
}

// Added at the end, so earlier provisioners keep precedence.
void Registry::Add(std::shared_ptr<DependencyProvisioner> provisioner) {
  std::lock_guard lock(shared_->mu);
  shared_->provisioners.push_back(std::move(provisioner));
}

// Works on a copy of the list, so CanProvision runs unlocked and Add may run meanwhile. Null when
// none accepts.
std::shared_ptr<DependencyProvisioner> Registry::Route(const DependencyRequirement& requirement) {
  std::vector<std::shared_ptr<DependencyProvisioner>> list;
  {
    std::lock_guard lock(shared_->mu);
    list = shared_->provisioners;
  }
  for (auto& provisioner : list) {
    if (provisioner->CanProvision(requirement)) return provisioner;
  }
  return nullptr;
}

base::Error Registry::NoProvisioner(const DependencyRequirement& requirement) const {
  return base::Errorf("%w: %s %s", ErrNoProvisioner(), requirement.Kind, requirement.ID);
}

bool Registry::CanProvision(const DependencyRequirement& requirement) { return Route(requirement) != nullptr; }

bool Registry::Cancel(const DependencyRequirement& requirement) {
  // Must build the same key as Provision, or the running flight would not be found.
  return flights_.Cancel(requirement.GetIdentity(platform_.os, platform_.arch));
}

void Registry::CancelAll() { flights_.CancelAll(); }

base::Result<DependencyResolution> Registry::Resolve(const DependencyRequirement& requirement) {
  auto provisioner = Route(requirement);
  if (!provisioner) return std::unexpected(NoProvisioner(requirement));
  return provisioner->Resolve(requirement);
}

base::Result<ResolvedDependency> Registry::Provision(const base::Context& ctx, const DependencyRequirement& requirement,
                                                     DependencyReport report) {
  auto provisioner = Route(requirement);
  if (!provisioner) return std::unexpected(NoProvisioner(requirement));
  // A ready dependency sends no status at all. A failed Resolve isn't returned here; the flight is
  // tried instead.
  if (auto resolved = provisioner->Resolve(requirement); resolved && resolved->State == DependencyState::kReady) {
    return resolved->Resolved;
  }
  // The work holds its own copies, as the flight may outlast the call that started it.
  return flights_.Do(
      requirement.GetIdentity(platform_.os, platform_.arch), ctx, std::move(report),
      [shared = shared_, provisioner, requirement](const base::Context& flight_ctx, const DependencyReport& flight) {
        return Run(flight_ctx, shared, provisioner, requirement, flight);
      });
}

// Sends "starting", then the provisioner's progress, then exactly one closing status: missing,
// ready or failed.
base::Result<ResolvedDependency> Registry::Run(const base::Context& ctx, const std::shared_ptr<Shared>& shared,
                                               const std::shared_ptr<DependencyProvisioner>& provisioner,
                                               const DependencyRequirement& requirement,
                                               const DependencyReport& report) {
  auto send = [&](DependencyStatus status) {
    status.ID = requirement.ID;
    Notify(*shared, requirement, status);
    report(status);
  };
  DependencyStatus starting;
  starting.State = DependencyState::kProvisioning;
  starting.Message = "starting";
  send(starting);
  auto result = provisioner->Provision(ctx, requirement, [&](const DependencyStatus& status) {
    DependencyStatus copy = status;
    // A status carrying only a percentage, with no state set, still counts as provisioning.
    if (copy.State == DependencyState::kNone) copy.State = DependencyState::kProvisioning;
    send(std::move(copy));
  });
  DependencyStatus end;
  // Checked before the result, so a cancelled flight reports missing rather than failed, and even
  // a success that came in late is dropped.
  if (ctx.Done()) {
    end.State = DependencyState::kMissing;
    end.Message = "canceled";
    send(end);
    return std::unexpected(ctx.Err());
  }
  if (result) {
    end.State = DependencyState::kReady;
    end.ProgressPercent = 100;
    end.Resolved = *result;
  } else {
    end.State = DependencyState::kFailed;
    end.Error = result.error().Message();
  }
  send(end);
  return result;
}

// Must not be called from within an observer: the count would include that very call, and the wait
// would never end.
void Registry::SetObserver(DependencyObserver observer) {
  std::unique_lock lock(shared_->mu);
  shared_->observer = std::move(observer);
  // A flight may be telling the one replaced: what it reaches may go once
  // this returns.
  shared_->observed.wait(lock, [&] { return shared_->observing == 0; });
}

// Reaches the observer alone, not a flight's subscribers, and passes the status on with its ID as
// given.
void Registry::Observe(const DependencyRequirement& requirement, const DependencyStatus& status) {
  Notify(*shared_, requirement, status);
}

void Registry::Notify(Shared& shared, const DependencyRequirement& requirement, const DependencyStatus& status) {
  DependencyObserver observer;
  {
    std::lock_guard lock(shared.mu);
    if (!shared.observer) return;
    observer = shared.observer;
    // Counted under the lock that copied the observer, so SetObserver can't miss a call about to
    // begin.
    ++shared.observing;
  }
  observer(requirement, status);
  observer = nullptr;  // what it holds goes before its replacement is told it ended
  {
    std::lock_guard lock(shared.mu);
    --shared.observing;
  }
  shared.observed.notify_all();
}

std::shared_ptr<Registry> NewDependencyRegistry(const std::string& given_dir, base::Clock* clock,
                                                const Environment& env) {
  // Decided first: given_dir, clock and the offline setting play no part with placeholders.
  if (IsMockML(env)) {
    return std::make_shared<Registry>(std::vector<std::shared_ptr<DependencyProvisioner>>{
        std::make_shared<PlaceholderProvisioner>(GetPlaceholderDir(), NewDiscovery(env))});
  }
  Config config;
  config.dir = GetModelsDir(env, given_dir);
  config.offline = IsOffline(env);
  config.clock = clock;
  config.env = &env;
  config.hub = env.Get("HF_ENDPOINT");
  return std::make_shared<Registry>(
      std::vector<std::shared_ptr<DependencyProvisioner>>{std::make_shared<FileProvisioner>(std::move(config))});
}

}  // namespace quorl::core::kernel::adapter::provision
