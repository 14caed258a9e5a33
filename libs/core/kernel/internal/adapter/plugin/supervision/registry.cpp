/*
 * Keeps one supervisor per plugin id and, beside it, a run record for the process now behind that
 * plugin, all under one reader-writer lock. A start goes through Begin, which makes a single
 * caller the starter, and then AttachProcess or AttachInProcess, which stores the run. Leases are
 * then taken through AcquireLocked and returned through Release against the run's token. A wanted
 * stop removes the run through TakeLocked, an exit through Drop. Methods ending in Locked need mu_
 * held by their caller, and drops and idle stops are published only after it is let go.
 */
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/auth.h"

namespace quorl::core::kernel::internal::adapter::plugin::supervision {

namespace connect = shared::protocol::connect;

namespace {

// An empty stored token matches nothing, not even an empty argument, so a run without a token
// cannot be reached by passing "".
bool SameToken(std::string_view a, std::string_view b) {
  return !a.empty() && connect::ConstantTimeEqual(a, b);
}

}  // namespace

namespace {

// The lifecycle service's Shutdown call; holds the process's client.
class RPCShutdown final : public ShutdownRequest {
 public:
  RPCShutdown(std::shared_ptr<transport::HttpClient> http, Endpoint endpoint, std::chrono::nanoseconds grace)
      : http_(std::move(http)), endpoint_(std::move(endpoint)), grace_(grace) {}
  base::Result<void> RequestShutdown(const base::Context& ctx) const override {
    // The client is built per call and carries the token of the very process that is to stop.
    auto client = ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(
        http_, transport::GetBaseURL(endpoint_),
        {connect::WithInterceptors({transport::AuthInterceptor(endpoint_.Token)})});
    auto [call, cancel] = base::WithTimeout(ctx, grace_);
    ::quorl::v1::ShutdownRequest request;
    // The cast cuts off fractions: 2 s is sent as 2, 1500 ms as 1, anything below a second as 0.
    request.set_timeout_seconds(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(grace_).count()));
    auto response = client->Shutdown(call, connect::Request<::quorl::v1::ShutdownRequest>(std::move(request)));
    cancel();
    if (!response) return base::Fail(response.error());
    return base::Ok();
  }

 private:
  // Shared, so the client outlives its removal from the registry's clients in Drop while a stop
  // still needs it.
  std::shared_ptr<transport::HttpClient> http_;
  Endpoint endpoint_;
  std::chrono::nanoseconds grace_;
};

class NoRequest final : public ShutdownRequest {
 public:
  // Success, not an error: a failed request makes the teardown skip the grace and kill at once.
  base::Result<void> RequestShutdown(const base::Context&) const override { return base::Ok(); }
};

}  // namespace

SharedShutdown NewRPCShutdown(std::shared_ptr<transport::HttpClient> http, Endpoint endpoint,
                              std::chrono::nanoseconds grace) {
  // With a zero grace the call's deadline would have passed before it was sent.
  if (grace <= std::chrono::nanoseconds::zero()) grace = kShutdownGrace;
  return std::make_shared<const RPCShutdown>(std::move(http), std::move(endpoint), grace);
}

SharedShutdown NoShutdownRequest() { return std::make_shared<const NoRequest>(); }

// Registering an id again keeps its supervisor, process and hooks; only the permissions and the
// idle limit are refreshed.
std::shared_ptr<Supervisor> Supervisors::Register(const quorl::plugin::catalog::manifest::Discovered& plugin) {
  std::unique_lock lock(mu_);
  const std::string& id = plugin.Manifest.ID;
  // The lookup inserts a null pointer for a new id, and the reference lets the assignment below
  // fill that entry in place.
  auto& sup = byPlugin_[id];
  if (!sup) {
    sup = std::make_shared<Supervisor>();
    sup->SetOnError(errors_);
    // The hook holds the registry weakly because the registry owns the supervisor that owns the
    // hook; a strong pointer would keep both alive forever. AttachProcess later replaces this hook
    // with one that also calls the launcher's.
    sup->SetOnExit([self = weak_from_this(), id] {
      if (auto registry = self.lock()) registry->Drop(id);
    });
  }
  sup->Permissions.Set(plugin.Manifest.Permissions);
  // Zero is stored as well; LimitLocked reads it as no limit of its own.
  idleLimits_[id] = std::chrono::seconds(plugin.Manifest.Backend.IdleStopSeconds);
  return sup;
}

// Stores the supervisor as given: unlike Register, it sets no hooks, permissions or idle limit.
void Supervisors::Put(const std::string& pluginID, std::shared_ptr<Supervisor> sup) {
  std::unique_lock lock(mu_);
  byPlugin_[pluginID] = std::move(sup);
}

std::shared_ptr<Supervisor> Supervisors::Get(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = byPlugin_.find(pluginID);
  return it == byPlugin_.end() ? nullptr : it->second;
}

// Callers that still hold the shared pointer keep the supervisor alive.
void Supervisors::Forget(const std::string& pluginID) {
  std::unique_lock lock(mu_);
  byPlugin_.erase(pluginID);
}

// Hands out a copy and takes no lease. It does not look at configuring, so an address can come
// back for a process that others cannot lease yet.
std::optional<Endpoint> Supervisors::GetEndpoint(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = runs_.find(pluginID);
  if (it == runs_.end()) return std::nullopt;
  return it->second.endpoint;
}

std::optional<std::string> Supervisors::FindByToken(std::string_view token) const {
  std::shared_lock lock(mu_);
  std::optional<std::string> found;
  // Every run is compared, so the time does not tell where a match was.
  for (const auto& [id, run] : runs_) {
    // A run can have an empty token, for instance one set through SetEndpoint; comparing it would
    // let an empty search token match.
    if (run.endpoint.Token.empty()) continue;
    // The comparison stands first so that it still runs after a match; with !found in front, the
    // && would skip it.
    if (connect::ConstantTimeEqual(run.endpoint.Token, token) && !found) found = id;
  }
  return found;
}

// Idle counts as active, since the process still runs and can be leased; a plugin that is starting
// or stopping does not.
bool Supervisors::IsActive(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = byPlugin_.find(pluginID);
  if (it == byPlugin_.end()) return false;
  const auto state = it->second->GetState();
  return state == ProcessState::kActive || state == ProcessState::kIdle;
}

// Wider than IsActive: starting and stopping plugins are included, in id order because the map is
// sorted.
std::vector<std::string> Supervisors::ListRunning() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, sup] : byPlugin_) {
    if (sup->GetState() != ProcessState::kDormant) ids.push_back(id);
  }
  return ids;
}

// Reads the runs, not the states, so a plugin taken for a stop is missing here while ListRunning
// still names it.
std::vector<std::string> Supervisors::ListEndpointOwners() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, run] : runs_) ids.push_back(id);
  return ids;
}

// Empty both when the plugin has no run and when the run has no such listener; runs from
// AttachInProcess have no listeners.
std::optional<int> Supervisors::GetListenerPort(const std::string& pluginID, const std::string& listener) const {
  std::shared_lock lock(mu_);
  auto it = runs_.find(pluginID);
  if (it == runs_.end()) return std::nullopt;
  auto port = it->second.listenerPorts.find(listener);
  if (port == it->second.listenerPorts.end()) return std::nullopt;
  return port->second;
}

// A push to a full queue fails and is ignored: the signal already waiting covers this change too.
// The watcher list is only read, so a shared lock will do.
void Supervisors::NotifyLocked() const {
  for (const auto& watcher : watchers_) (void)watcher->TryPush(true);  // one pending signal is enough
}

// Not to be called with mu_ held: the mutex is not recursive.
void Supervisors::NotifyChange() const {
  std::shared_lock lock(mu_);
  NotifyLocked();
}

// A shared lock is enough because only the supervisor changes here, not the registry's maps.
void Supervisors::Release(const std::string& pluginID, std::string_view token, base::Time now, const Lease& lease) {
  bool due = false;
  {
    std::shared_lock lock(mu_);
    auto sup = byPlugin_.find(pluginID);
    auto run = runs_.find(pluginID);
    // A lease of an earlier process carries an old token and must not reduce the count of its
    // successor.
    if (sup == byPlugin_.end() || run == runs_.end() || !SameToken(run->second.endpoint.Token, token)) return;
    sup->second->Release(lease, now);
    NotifyLocked();
    auto usage = sup->second->GetUsage();
    // Due now means nobody holds it and either its release was asked for or it was never really
    // used. A plugin whose last use lease ends without such a request is idle but not due; the
    // idle sweep takes it later.
    due = usage && usage->IsIdle && (run->second.isReleased || !usage->IsUsed);
  }
  // Published without the lock, since a listener may go on to TakeIdleTarget, which needs it
  // exclusively.
  if (due) idleStops_.Publish(pluginID);
}

// Needs the write lock, as it may clear isReleased. The checks come before the supervisor's
// Acquire, so a refusal leaves no lease behind.
std::optional<Endpoint> Supervisors::AcquireLocked(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup,
                                                   base::Time now, const Lease& lease) {
  auto run = runs_.find(pluginID);
  if (run == runs_.end()) return std::nullopt;
  const Endpoint& endpoint = run->second.endpoint;
  if (!endpoint.HasAddress() || endpoint.Token.empty()) return std::nullopt;
  // A plugin's own lease is no call to it; any other waits for the first
  // configuration, which the plugin may need before it can answer.
  if (run->second.configuring && lease.Kind != LeaseKind::kOwn) return std::nullopt;
  // The supervisor refuses while it is starting or stopping, even if a run is stored.
  if (!sup->Acquire(lease, now)) return std::nullopt;
  // Only a real use cancels a release request; an own lease or a question leaves it standing.
  if (lease.Kind == LeaseKind::kUse) run->second.isReleased = false;
  NotifyLocked();
  return endpoint;
}

// Works during the first configuration too, because AcquireLocked lets own leases pass.
bool Supervisors::AcquireOwn(const std::string& pluginID, std::string_view token, base::Time now,
                             const Holder& holder) {
  std::unique_lock lock(mu_);
  auto sup = byPlugin_.find(pluginID);
  auto run = runs_.find(pluginID);
  if (sup == byPlugin_.end() || run == runs_.end() || !SameToken(run->second.endpoint.Token, token)) return false;
  return AcquireLocked(pluginID, sup->second, now, Lease{LeaseKind::kOwn, holder}).has_value();
}

// The exit path: forgets the process's client and run, then tells the listeners.
void Supervisors::Drop(const std::string& pluginID) {
  {
    std::unique_lock lock(mu_);
    if (auto run = runs_.find(pluginID); run != runs_.end()) {
      // Must come before the erase, which destroys the token read here.
      clients_.Remove(run->second.endpoint.Token);
      // Wakes callers waiting for a configuration that will now never be answered.
      FinishLocked(run->second);
      runs_.erase(run);
    }
  }
  // Published even if no run was found, and outside the lock, so a listener may call back into the
  // registry.
  drops_.Publish(pluginID);
}

// Tries in order: lease the running process, wait for its first configuration, wait for a state
// change, or start it. With 16 callers on a dormant plugin, one gets Activate and 15 see
// kActivating.
BeginResult Supervisors::Begin(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup, base::Time now,
                               const Lease& lease) {
  std::unique_lock lock(mu_);
  if (auto endpoint = AcquireLocked(pluginID, sup, now, lease)) return BeginResult{*endpoint, true, sup->GetState(), false};
  // The copied signal lets the caller wait without the lock; it also fires if the run goes, hence
  // the need to begin again.
  if (auto run = runs_.find(pluginID); run != runs_.end() && run->second.configuring) {
    return BeginResult{{}, false, sup->GetState(), false, run->second.configuring};
  }
  if (const auto state = sup->GetState(); state != ProcessState::kDormant) return BeginResult{{}, false, state, false};
  // Under the write lock: exactly one caller starts a dormant plugin.
  (void)sup->SetActivating(lease.Holder);
  // No lease is taken yet; the starter passes its lease on to the attach.
  return BeginResult{{}, false, ProcessState::kActivating, true};
}

// Unlike Begin, never starts anything: empty when no process can be leased now.
std::optional<Endpoint> Supervisors::AcquireRunning(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup,
                                                    base::Time now, const Lease& lease) {
  std::unique_lock lock(mu_);
  return AcquireLocked(pluginID, sup, now, lease);
}

// Order matters: hooks, then the process, the lease, the run and the shutdown request. The lock is
// held throughout, so no caller of Begin sees a half-attached plugin.
base::Result<void> Supervisors::AttachProcess(const base::Context& ctx, ProcessAttachment a) {
  std::unique_lock lock(mu_);
  // A teardown during the start has moved the state on. Nothing is stored then, and the caller
  // still has the process to end.
  if (a.Sup->GetState() != ProcessState::kActivating) return base::Fail(base::NewError("plugin activation aborted"));
  if (!a.Process) return base::Fail(base::Errorf("attach plugin %s: %w", a.PluginID, base::NewError("process handle is nil")));
  // The hook goes in first: a process that ends at once must still find it.
  a.Sup->SetOnExit([self = weak_from_this(), id = a.PluginID, onExit = a.OnExit] {
    // The registry is cleaned up first, so the launcher's hook finds the run gone.
    if (auto registry = self.lock()) registry->Drop(id);
    if (onExit) onExit();
  });
  // Watchers hear of an exit once the supervisor has been reset for it.
  a.Sup->SetAfterExit([self = weak_from_this()] {
    if (auto registry = self.lock()) registry->NotifyChange();
  });
  a.Sup->SetOnDied([self = weak_from_this(), id = a.PluginID](const std::string& cause) {
    auto registry = self.lock();
    if (!registry) return;
    {
      // The lock covers only the insert, so a listener of the event below may use the registry.
      std::unique_lock lock(registry->mu_);
      registry->died_.insert(id);
    }
    registry->processEvents_.Publish(ProcessEvent{.PluginID = id, .Restarted = false, .Cause = cause});
  });
  if (auto attached = a.Sup->Attach(ctx, a.Process, a.Now); !attached) {
    return base::Fail(base::Errorf("attach plugin %s: %w", a.PluginID, attached.error()));
  }
  (void)a.Sup->Acquire(a.Lease, a.Now);
  // The old run's signal must fire before the run is overwritten, or its waiters would hang.
  if (auto old = runs_.find(a.PluginID); old != runs_.end()) FinishLocked(old->second);
  runs_[a.PluginID] = Run{a.Endpoint, a.Listeners, a.Now, false,
                          a.AwaitsConfigure ? std::optional<base::Signal>(base::Signal()) : std::nullopt};
  auto http = clients_.Get(a.Endpoint);
  if (a.Endpoint.HasAddress()) {
    a.Sup->SetRPCShutdown(NewRPCShutdown(std::move(http), a.Endpoint, kShutdownGrace));
  } else {
    // Without an address there is nothing to call.
    a.Sup->SetRPCShutdown(nullptr);
  }
  // The run is in place and mu_ still held, so a waiter that wakes and begins again finds the
  // endpoint.
  a.Sup->FinishActivating();
  NotifyLocked();
  // A publisher never waits: the registry's lock may be held.
  if (died_.erase(a.PluginID) > 0) processEvents_.Publish(ProcessEvent{.PluginID = a.PluginID, .Restarted = true});
  return base::Ok();
}

// Like AttachProcess but without a child: no exit hooks, no listeners and no shutdown call are
// set.
base::Result<void> Supervisors::AttachInProcess(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup,
                                                const std::string& host, int port, const std::string& token,
                                                const Lease& lease, base::Time now, bool awaitsConfigure) {
  std::unique_lock lock(mu_);
  if (sup->GetState() != ProcessState::kActivating) return base::Fail(base::NewError("plugin activation aborted"));
  if (auto old = runs_.find(pluginID); old != runs_.end()) FinishLocked(old->second);
  runs_[pluginID] = Run{Endpoint{host, port, token}, {}, now, false,
                        awaitsConfigure ? std::optional<base::Signal>(base::Signal()) : std::nullopt};
  sup->ActivateInProcess(lease, now);
  NotifyLocked();
  return base::Ok();
}

// Harmless to repeat: the second call finds no signal. Waiters hold their own copies, so the reset
// does not take the signal from them.
void Supervisors::FinishLocked(Run& run) {
  if (run.configuring) run.configuring->Fire();
  run.configuring.reset();
}

void Supervisors::FinishConfiguring(const std::string& pluginID, std::string_view token) {
  std::unique_lock lock(mu_);
  auto run = runs_.find(pluginID);
  // A late answer from an earlier process must not open its successor to other callers.
  if (run == runs_.end() || !SameToken(run->second.endpoint.Token, token)) return;
  FinishLocked(run->second);
  NotifyLocked();
}

// Creates the run if there is none; an existing one keeps its ports, release flag and pending
// configuration.
void Supervisors::SetEndpoint(const std::string& pluginID, const std::string& host, int port, const std::string& token) {
  std::unique_lock lock(mu_);
  runs_[pluginID].endpoint = Endpoint{host, port, token};
}

// The background context never ends, so only the returned listening bounds the subscription.
base::Listening Supervisors::WatchDrops(std::function<void(std::string pluginID)> onDrop) const {
  return base::Listen(drops_.Subscribe(base::Context::Background()), std::move(onDrop));
}

base::Listening Supervisors::WatchProcessEvents(std::function<void(ProcessEvent event)> onEvent) const {
  return base::Listen(processEvents_.Subscribe(base::Context::Background()), std::move(onEvent));
}

base::Listening Supervisors::WatchIdleStops(std::function<void(std::string pluginID)> stopIdle) const {
  return base::Listen(idleStops_.Subscribe(base::Context::Background()), std::move(stopIdle));
}

// Capacity one makes several changes before a read collapse into one signal.
std::shared_ptr<ChangeQueue> Supervisors::AddWatcher() {
  auto watcher = std::make_shared<ChangeQueue>(1);
  std::unique_lock lock(mu_);
  watchers_.push_back(watcher);
  return watcher;
}

void Supervisors::RemoveWatcher(const std::shared_ptr<ChangeQueue>& watcher) {
  std::unique_lock lock(mu_);
  // Compares pointers; an unknown watcher removes nothing, and the queue is not closed.
  std::erase(watchers_, watcher);
}

// Copies the endpoint out before the run is erased, so the stopper can still use it while new
// leases and releases by token already miss.
Target Supervisors::TakeLocked(const std::string& pluginID, const std::shared_ptr<Supervisor>& sup) {
  Target target{pluginID, static_cast<int>(sup->Child.GetProcessID()), sup, {}};
  if (auto run = runs_.find(pluginID); run != runs_.end()) {
    target.Endpoint = run->second.endpoint;
    FinishLocked(run->second);
    runs_.erase(run);
  }
  return target;
}

// A release request beats both limits with zero; then a positive manifest limit, then the default.
// With a default of 180 s, a manifest limit of 60 gives 60 s and one of 0 gives 180 s.
std::chrono::nanoseconds Supervisors::LimitLocked(const std::string& pluginID,
                                                  std::chrono::nanoseconds defaultLimit) const {
  if (auto run = runs_.find(pluginID); run != runs_.end() && run->second.isReleased) return {};
  if (auto limit = idleLimits_.find(pluginID); limit != idleLimits_.end() && limit->second.count() > 0) {
    return limit->second;
  }
  return defaultLimit;
}

// Asks neither for idleness nor for a state: a held plugin is taken too.
std::optional<Target> Supervisors::TakeTarget(const std::string& pluginID) {
  std::unique_lock lock(mu_);
  auto sup = byPlugin_.find(pluginID);
  if (sup == byPlugin_.end()) return std::nullopt;
  return TakeLocked(pluginID, sup->second);
}

std::vector<Target> Supervisors::TakeIdleTargets(std::chrono::nanoseconds defaultLimit, base::Time now) {
  std::unique_lock lock(mu_);
  std::vector<Target> targets;
  for (const auto& [id, sup] : byPlugin_) {
    // BeginDeactivation checks and changes the state in one step, so no lease slips in after the
    // decision. TakeLocked erases from runs_ only, which keeps this loop over byPlugin_ valid.
    if (sup->BeginDeactivation(LimitLocked(id, defaultLimit), now)) targets.push_back(TakeLocked(id, sup));
  }
  return targets;
}

// Checks idleness again, because a new lease may have been taken since the idle stop was
// published.
std::optional<Target> Supervisors::TakeIdleTarget(const std::string& pluginID, std::chrono::nanoseconds defaultLimit,
                                                  base::Time now) {
  std::unique_lock lock(mu_);
  auto sup = byPlugin_.find(pluginID);
  if (sup == byPlugin_.end() || !sup->second->BeginDeactivation(LimitLocked(pluginID, defaultLimit), now)) {
    return std::nullopt;
  }
  return TakeLocked(pluginID, sup->second);
}

std::vector<Target> Supervisors::TakeRunningTargets() {
  std::unique_lock lock(mu_);
  std::vector<Target> targets;
  for (const auto& [id, sup] : byPlugin_) {
    // Leases are ignored, and a plugin still starting is taken with an empty endpoint.
    if (sup->GetState() != ProcessState::kDormant) targets.push_back(TakeLocked(id, sup));
  }
  return targets;
}

std::optional<Target> Supervisors::TakeReleasedTarget(const std::string& pluginID) {
  std::unique_lock lock(mu_);
  auto sup = byPlugin_.find(pluginID);
  // No usage means no live process, so there is nothing to release and no request is recorded.
  if (sup == byPlugin_.end() || !sup->second->GetUsage()) return std::nullopt;
  // Set before the attempt: if a lease still holds the plugin, the last Release finds the flag and
  // publishes the stop.
  if (auto run = runs_.find(pluginID); run != runs_.end()) run->second.isReleased = true;
  NotifyLocked();
  if (!sup->second->BeginDeactivation({}, base::Time())) return std::nullopt;
  return TakeLocked(pluginID, sup->second);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::supervision
