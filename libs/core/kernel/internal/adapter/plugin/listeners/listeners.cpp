/*
 * Keeps a loopback proxy open for each port that an enabled plugin wants and forwards its
 * connections to the plugin's process. A sync computes the wanted ports from manifest and
 * settings, opens what changed, and only then closes what is no longer wanted. The proxies are
 * held per plugin in bindings_, which mu_ guards through sync, port check and shutdown. A
 * connection activates the plugin through the proxy's target callback, which takes a use lease and
 * passes its release on with the destination.
 */
#include "core/kernel/internal/adapter/plugin/listeners/listeners.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"

namespace quorl::core::kernel::internal::adapter::plugin::listeners {

using domain::plugin::Holder;
using domain::plugin::Lease;
using domain::plugin::LeaseKind;

// Marks a bind error that has already been handed to FailListenerBind, so RefreshListeners does
// not report it again, and lets ClearListenerFailure recognise the failures that belong to
// listeners.
QUORL_DEFINE_ERROR(ErrListenerNotBound, kFailedPrecondition, "listener port not bound")

QUORL_DEFINE_ERROR(ErrBadPort, kInvalidArgument, "port setting is not a port from 1024 to 65535")

namespace {

constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65535;

// A value in its plain printed form: a text as it stands.
std::string Plain(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

base::Error BadPortValue(const std::string& listener, const std::string& pluginID, const std::string& key,
                         const nlohmann::json& value) {
  return base::Errorf("listener %s of plugin %s: setting %s = %s: %w", listener, pluginID, key, Plain(value),
                      ErrBadPort());
}

}  // namespace

// Accepts integers and whole floats, so 8080 and 8080.0 both give 8080, while 8080.5, 1023, null
// and the text "8080" give nullopt.
std::optional<int> AsPort(const nlohmann::json& value) {
  double number = 0;
  if (value.is_number_integer()) {
    // The JSON library counts unsigned values as integers too, so they are read as uint64_t here;
    // reading a huge one as int64_t could turn it negative.
    if (value.is_number_unsigned()) {
      const auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(kHighestPort)) return std::nullopt;
      number = static_cast<double>(u);
    } else {
      number = static_cast<double>(value.get<int64_t>());
    }
  } else if (value.is_number_float()) {
    number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The range is tested on the double because converting an out-of-range double to int is
  // undefined; 1e300 is whole and gets this far, but stops here.
  if (number < kLowestPort || number > kHighestPort) return std::nullopt;
  return static_cast<int>(number);
}

// Used both for the address a proxy listens on and for the plugin port it forwards to, so both
// ends stay on the loopback interface.
std::string ListenerAddress(int port) { return base::Sprintf("127.0.0.1:%d", port); }

Listeners::Listeners(ListenersRoles roles, int networkThreads)
    : roles_(std::move(roles)), network_(networkThreads) {}

// The target callbacks given to the proxies capture this object, so the proxies are closed before
// its members go away.
Listeners::~Listeners() { CloseAll(); }

// Gives nullopt when the kernel is closed or in safe mode, or when the plugin is unknown or
// disabled. A null mode role skips the mode test.
std::optional<Listeners::Bindable> Listeners::GetBindablePlugin(const std::string& pluginID) const {
  if (roles_.mode != nullptr && (roles_.mode->IsClosed() || roles_.mode->IsSafeMode())) return std::nullopt;
  auto plugin = roles_.set->GetKnownPlugin(pluginID);
  if (!plugin || !roles_.set->IsPluginEnabled(pluginID)) return std::nullopt;
  return Bindable{std::move(*plugin), roles_.set->GetPluginSettings(pluginID)};
}

// An empty map means that nothing should be open, which makes a sync close what the plugin still
// has. An error means that a setting is unusable; one bad setting fails the whole plugin, not just
// its listener.
base::Result<std::map<std::string, int>> Listeners::GetWantedPorts(const std::string& pluginID) const {
  std::map<std::string, int> wanted;
  auto bindable = GetBindablePlugin(pluginID);
  if (!bindable) return wanted;
  for (const auto& listener : bindable->plugin.Manifest.Contributes.Listeners) {
    if (listener.PortSetting.empty()) {
      wanted[listener.Name] = static_cast<int>(listener.Port);
      continue;
    }
    auto value = bindable->values.find(listener.PortSetting);
    // A setting without a value becomes JSON null, which AsPort rejects, so it ends as a bad port
    // error and not as a skipped listener.
    const nlohmann::json& given = value != bindable->values.end() ? value->second : nlohmann::json();
    auto port = AsPort(given);
    if (!port) return base::Fail(BadPortValue(listener.Name, pluginID, listener.PortSetting, given));
    wanted[listener.Name] = *port;
  }
  return wanted;
}

// Fails in two ways. If the plugin has bindings, they stay and the plain error is returned; if it
// has none, the error is wrapped in ErrListenerNotBound and also recorded as the plugin's failure.
base::Result<void> Listeners::SyncListeners(const base::Context& ctx, const std::string& pluginID) {
  std::lock_guard lock(mu_);
  auto wanted = GetWantedPorts(pluginID);
  Bindings current;
  if (auto it = bindings_.find(pluginID); it != bindings_.end()) current = it->second;
  // Equal sizes plus a match for each wanted entry mean equal sets. With web on 8080 both wanted
  // and bound, or with both sides empty, nothing is touched.
  if (wanted && wanted->size() == current.size() &&
      std::all_of(wanted->begin(), wanted->end(), [&](const auto& w) {
        auto it = current.find(w.first);
        return it != current.end() && it->second.port == w.second;
      })) {
    return base::Ok();
  }
  // The proxies outlive this call.
  base::Result<Bindings> opened = wanted ? OpenChangedListeners(base::WithoutCancel(ctx), pluginID, current, *wanted)
                                         : base::Result<Bindings>(base::Fail(wanted.error()));
  if (!opened) {
    // Earlier bindings stay: the plugin keeps listening on its old ports.
    if (!current.empty()) return base::Fail(opened.error());
    auto err = base::Errorf("%w: %w", ErrListenerNotBound(), opened.error());
    bindings_.erase(pluginID);
    FailListenerBind(pluginID, err);
    return base::Fail(err);
  }
  // Old proxies close only after all new ones are open. If web moves from 8080 to 8081 and api
  // stays on 9000, only the proxy on 8080 is closed here.
  for (const auto& [name, binding] : current) {
    auto kept = opened->find(name);
    if (kept == opened->end() || kept->second.port != binding.port || kept->second.proxy != binding.proxy) {
      CloseListener(pluginID, binding.proxy);
    }
  }
  ClearListenerFailure(pluginID);
  if (opened->empty()) {
    bindings_.erase(pluginID);
  } else {
    bindings_[pluginID] = std::move(*opened);
  }
  return base::Ok();
}

// Returns the complete next set: unchanged listeners share their existing proxy, others get a new
// one. It leaves bindings_ alone, so the caller decides when the set takes effect.
base::Result<Listeners::Bindings> Listeners::OpenChangedListeners(const base::Context& ctx,
                                                                  const std::string& pluginID,
                                                                  const Bindings& current,
                                                                  const std::map<std::string, int>& wanted) {
  Bindings next;
  std::vector<std::shared_ptr<portproxy::Proxy>> opened;
  for (const auto& [name, port] : wanted) {  // ascending by name
    if (auto it = current.find(name); it != current.end() && it->second.port == port) {
      next[name] = it->second;
      continue;
    }
    auto proxy = portproxy::Proxy::Open(ctx, network_, ListenerAddress(port), CreateTarget(pluginID, name),
                                        roles_.errors, roles_.proxy);
    if (!proxy) {
      // Undoes only the proxies opened in this call. Those carried over from current are still in
      // use and must stay open.
      for (const auto& p : opened) CloseListener(pluginID, p);
      return base::Fail(base::Errorf("bind listener %s of plugin %s: %w", name, pluginID, proxy.error()));
    }
    opened.push_back(*proxy);
    next[name] = Binding{port, std::move(*proxy)};
  }
  return next;
}

void Listeners::RefreshListeners(const base::Context& ctx, const std::string& pluginID) {
  auto synced = SyncListeners(ctx, pluginID);
  // A binding failure has become the plugin's failure; it is shown there.
  if (!synced && !base::Is(synced.error(), ErrListenerNotBound())) Report(synced.error());
}

// Includes plugins that have bindings but are no longer listed, so that their listeners get
// closed.
void Listeners::SyncAll(const base::Context& ctx) {
  std::vector<std::string> ids;
  {
    // The lock covers only the copying of the ids, since SyncListeners takes mu_ itself for each
    // plugin.
    std::lock_guard lock(mu_);
    for (const auto& [id, bindings] : bindings_) ids.push_back(id);
  }
  for (auto& id : roles_.set->ListIDs()) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) RefreshListeners(ctx, id);
}

// Tests a proposed setting value without changing any binding. An unknown plugin, or a key that no
// listener uses as its port setting, passes unchecked.
base::Result<void> Listeners::CheckPort(const base::Context& ctx, const std::string& pluginID, const std::string& key,
                                        const nlohmann::json& value) {
  std::lock_guard lock(mu_);
  auto plugin = roles_.set->GetKnownPlugin(pluginID);
  if (!plugin) return base::Ok();
  const bool bindable = GetBindablePlugin(pluginID).has_value();
  const auto bound = bindings_.find(pluginID);
  for (const auto& listener : plugin->Manifest.Contributes.Listeners) {
    if (listener.PortSetting != key) continue;
    auto port = AsPort(value);
    if (!port) return base::Fail(BadPortValue(listener.Name, pluginID, key, value));
    // Probing a port that this listener already holds would collide with its own proxy, so it is
    // skipped.
    if (bindable && bound != bindings_.end()) {
      // The port this listener holds already is ours.
      if (auto it = bound->second.find(listener.Name); it != bound->second.end() && it->second.port == *port) continue;
    }
    const std::string address = ListenerAddress(*port);
    // Opening a short-lived proxy shows whether the port can be bound. Its target refuses each
    // connection, so the probe never activates the plugin.
    auto probe = portproxy::Proxy::Open(ctx, network_, address,
                                        [](const base::Context&) -> base::Result<portproxy::Destination> {
                                          return base::Fail(portproxy::ErrTargetReported());
                                        },
                                        nullptr);
    if (!probe) return base::Fail(base::Errorf("listener %s of plugin %s: bind %s: %w", listener.Name, pluginID, address, probe.error()));
    if (auto closed = (*probe)->Close(); !closed) {
      return base::Fail(base::Errorf("listener %s of plugin %s: close %s: %w", listener.Name, pluginID, address, closed.error()));
    }
  }
  return base::Ok();
}

void Listeners::CloseAll() {
  std::lock_guard lock(mu_);
  for (const auto& [id, bindings] : bindings_) {
    for (const auto& [name, binding] : bindings) CloseListener(id, binding.proxy);
  }
  bindings_.clear();
}

// Returns a copy of the ports the proxies listen on, not those of the plugin's process; empty if
// nothing is bound.
std::map<std::string, int> Listeners::GetPorts(const std::string& pluginID) const {
  std::lock_guard lock(mu_);
  std::map<std::string, int> ports;
  if (auto it = bindings_.find(pluginID); it != bindings_.end()) {
    for (const auto& [name, binding] : it->second) ports[name] = binding.port;
  }
  return ports;
}

// The returned callback runs later, on a connection, so it captures the ids by value and asks for
// the plugin's port each time instead of remembering one.
portproxy::Target Listeners::CreateTarget(const std::string& pluginID, const std::string& listener) {
  return [this, pluginID, listener](const base::Context& ctx) -> base::Result<portproxy::Destination> {
    const Holder holder{.Who = "Listeners", .Why = "forward a connection to " + listener};
    auto endpoint = roles_.activation->EnsureActive(lifecycle::WithoutProvisioning(ctx), pluginID, holder);
    // A start cut short by closing the listener says nothing of the plugin.
    const bool reportedBefore =
        !ctx.Done() && roles_.failures != nullptr &&
        roles_.failures->MarkTargetResult(pluginID, endpoint ? base::Error() : endpoint.error());
    if (!endpoint) {
      auto err = base::Errorf("activate plugin %s for listener %s: %w", pluginID, listener, endpoint.error());
      if (reportedBefore) err = base::Errorf("%w: %w", portproxy::ErrTargetReported(), err);
      return base::Fail(err);
    }
    auto release = [sups = roles_.sups, clock = roles_.clock, pluginID, token = endpoint->Token, holder] {
      // A token of an older process releases nothing.
      sups->Release(pluginID, token, clock->Now(), Lease{LeaseKind::kUse, holder});
    };
    auto port = roles_.sups->GetListenerPort(pluginID, listener);
    if (!port) {
      // No destination will carry the release in this case, so the lease is given back at once.
      release();
      return base::Fail(
          base::Errorf("plugin %s listener %s: %w", pluginID, listener, lifecycle::ErrListenerNotReported()));
    }
    return portproxy::Destination{ListenerAddress(*port), std::move(release)};
  };
}

// A failure the plugin already has is kept and not overwritten by the bind error.
void Listeners::FailListenerBind(const std::string& pluginID, const base::Error& err) {
  if (auto sup = roles_.sups->Get(pluginID); sup && sup->Failure.IsFailed()) return;
  if (roles_.failures != nullptr) roles_.failures->RecordActivationFailure(pluginID, roles_.set->GetName(pluginID), err);
}

// Clears only a failure caused by ErrListenerNotBound; a successful bind says nothing about
// failures with other causes.
void Listeners::ClearListenerFailure(const std::string& pluginID) {
  auto sup = roles_.sups->Get(pluginID);
  if (!sup || roles_.failures == nullptr) return;
  if (const base::Error cause = sup->Failure.GetCause(); cause && base::Is(cause, ErrListenerNotBound())) {
    roles_.failures->Clear(pluginID, sup);
  }
}

// A close error is reported and not returned, so callers go on to close the remaining proxies.
void Listeners::CloseListener(const std::string& pluginID, const std::shared_ptr<portproxy::Proxy>& proxy) {
  if (auto closed = proxy->Close(); !closed) {
    Report(base::Errorf("close a listener of plugin %s: %w", pluginID, closed.error()));
  }
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::listeners
