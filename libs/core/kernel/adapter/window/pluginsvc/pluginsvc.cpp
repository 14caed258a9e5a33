/*
 * Streams the list of running plugin processes to the page. Lists are popped from a queue that the
 * process watch fills, turned into wire messages and sent through a shared repeat loop, which is
 * given the clock and the interval. The stream runs under its own context, so leaving the call
 * also ends the watch behind it.
 */
#include "core/kernel/adapter/window/pluginsvc/pluginsvc.h"

#include "base/scope_exit.h"
#include "core/kernel/adapter/window/healthsvc/repeat.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::pluginsvc {

namespace {

int64_t Millis(base::Time t) { return t == base::Time() ? 0 : t.UnixMillis(); }

void PutHolder(const domain::plugin::Holder& holder, v1::PluginLeaseHolder& out) {
  out.set_who(holder.Who);
  out.set_why(holder.Why);
}

}  // namespace

v1::WatchPluginProcessesResponse DescribePluginProcesses(const domain::plugin::ProcessList& list) {
  v1::WatchPluginProcessesResponse out;
  out.set_time_unix_ms(Millis(list.Time));
  for (const auto& status : list.Processes) {
    const auto& p = status.Process;
    v1::PluginProcess& wire = *out.add_processes();
    wire.set_plugin_id(p.PluginID);
    wire.set_plugin_name(status.PluginName);
    wire.set_start_time_unix_ms(Millis(p.StartTime));
    wire.set_last_use_time_unix_ms(Millis(p.LastUseTime));
    wire.set_lease_count(static_cast<int32_t>(p.LeaseCount));
    wire.set_is_in_process(p.IsInProcess);
    wire.set_idle_stop_time_unix_ms(Millis(p.IdleStopTime));
    // The health crosses over by number, so the domain's severities and the wire's must keep equal
    // values; a change to one enum needs the same change in the other.
    wire.set_health(static_cast<v1::HealthSeverity>(status.Health));
    wire.set_health_text(status.HealthText);
    PutHolder(p.StartedBy, *wire.mutable_started_by());
    for (const auto& holder : p.Holders) PutHolder(holder, *wire.add_holders());
  }
  return out;
}

Handler::Handler(HandlerParts parts) : parts_(std::move(parts)) {
  // The pointer then leads into this very object, so the handler must stay at its address while it
  // is in use.
  if (parts_.clock == nullptr) parts_.clock = &real_clock_;
}

base::Result<void> Handler::WatchPluginProcesses(const base::Context& ctx,
                                                 const connect::Request<v1::WatchPluginProcessesRequest>&,
                                                 connect::ServerStream<v1::WatchPluginProcessesResponse>& stream) {
  if (parts_.processes == nullptr) {
    return base::Fail(connect::UnimplementedError("quorl.v1.PluginService.WatchPluginProcesses"));
  }
  // A child of the call's context: the watch stops when the caller goes away, and the scope exit
  // cancels it on every return, including a failed send.
  auto [own, end] = base::WithCancel(ctx);
  base::ScopeExit ender([end = end] { end(); });
  auto queue = parts_.processes->Execute(own);
  using List = domain::plugin::ProcessList;
  return healthsvc::Repeat<List>(
      own, *parts_.clock, parts_.repeat, List{},
      [&](const base::Context& wait) -> base::Result<std::optional<List>> {
        auto list = queue->Pop(wait);
        if (list) return std::optional<List>(std::move(*list));
        // A closed queue is an ordinary end, so it is passed on as "no list" and not as an error.
        // Other failures, cancellation among them, keep their error.
        if (base::Is(list.error(), base::ErrQueueClosed())) return std::optional<List>();
        return base::Fail(list.error());
      },
      [&](const List& list) { return stream.Send(DescribePluginProcesses(list)); });
}

}  // namespace quorl::core::kernel::adapter::window::pluginsvc
