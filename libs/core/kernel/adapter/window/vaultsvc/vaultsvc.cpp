#include "core/kernel/adapter/window/vaultsvc/vaultsvc.h"

#include <mutex>
#include <utility>

namespace quorl::core::kernel::adapter::window::vaultsvc {

namespace {

// Wakes a watch that waits for its next beat when a change arrives: the
// wait runs under a context that a change cancels. A change that comes
// before the wait is armed is remembered, so none sleeps unnoticed.
class Bell {
 public:
  void Ring() {
    base::CancelFunc wake;
    {
      std::lock_guard lock(mu_);
      rung_ = true;
      wake = wake_;
    }
    if (wake) wake();
  }
  void Reset() {
    std::lock_guard lock(mu_);
    rung_ = false;
  }
  void Arm(base::CancelFunc wake) {
    bool rung = false;
    {
      std::lock_guard lock(mu_);
      rung = rung_;
      wake_ = wake;
    }
    if (rung) wake();
  }
  void Disarm() {
    std::lock_guard lock(mu_);
    wake_ = nullptr;
  }

 private:
  std::mutex mu_;
  bool rung_ = false;
  base::CancelFunc wake_;
};

}  // namespace

Handler::Handler(VaultParts parts) : p_(std::move(parts)) {
  if (!p_.clock) p_.clock = std::make_shared<base::RealClock>();
  if (p_.heartbeat <= std::chrono::nanoseconds::zero()) p_.heartbeat = std::chrono::seconds(1);
}

v1::WatchVaultChangesResponse ConvertChangeToWire(const Change& change) {
  v1::WatchVaultChangesResponse out;
  for (const auto& path : change.Paths) out.add_paths(path);
  out.set_reload(change.ShouldReload);
  for (const auto& move : change.Renamed) {
    v1::Move* m = out.add_renamed();
    m->set_from(move.From);
    m->set_to(move.To);
  }
  for (const auto& path : change.VersionPaths) out.add_version_paths(path);
  return out;
}

base::Result<connect::Response<v1::GetVaultStateResponse>> Handler::GetVaultState(
    const base::Context&, const connect::Request<v1::GetVaultStateRequest>&) {
  const port::window::VaultState state = p_.window.GetVaultState();
  connect::Response<v1::GetVaultStateResponse> response;
  v1::GetVaultStateResponse& out = *response.mutable_msg();
  out.set_id(state.vault.ID.str());
  out.set_name(state.vault.Name);
  out.set_path(state.vault.Path);
  v1::Scan& scan = *out.mutable_scan();  // present even when all is zero
  scan.set_is_ready(state.IsReady);
  scan.set_error(state.Error);
  scan.set_watch_error(state.WatchError);
  return response;
}

base::Result<void> Handler::WatchVaultChanges(const base::Context& ctx,
                                              const connect::Request<v1::WatchVaultChangesRequest>&,
                                              connect::ServerStream<v1::WatchVaultChangesResponse>& stream) {
  // Held for exactly this call: the subscription leaves the broadcaster with
  // this frame on every way out.
  base::Subscription<Change> changes = p_.changes->SubscribeChanges();
  QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchVaultChangesResponse()));

  auto bell = std::make_shared<Bell>();
  changes.SetOnChange([bell] { bell->Ring(); });
  base::Time beat = p_.clock->Now().Add(p_.heartbeat);
  for (;;) {
    bell->Reset();
    while (std::optional<Change> change = changes.TryNext()) {
      if (ctx.Done()) return base::Ok();
      QUORL_RETURN_IF_ERROR(stream.Send(ConvertChangeToWire(*change)));
    }
    if (ctx.Done()) return base::Ok();
    if (changes.IsEnded() && changes.Waiting() == 0) return base::Ok();

    auto [wait, wake] = base::WithCancel(ctx);
    bell->Arm(wake);
    const bool ticked = p_.clock->At(beat).Wait(wait).has_value();
    bell->Disarm();
    wake();
    if (ctx.Done()) return base::Ok();
    if (!ticked) continue;  // a change came, or the stream ended
    QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchVaultChangesResponse()));
    // A ticker: beats stay on the whole seconds since the start, and beats
    // missed while a send was slow are dropped, not sent in a burst.
    beat = beat.Add(p_.heartbeat);
    const base::Time now = p_.clock->Now();
    while (beat <= now) beat = beat.Add(p_.heartbeat);
  }
}

}  // namespace quorl::core::kernel::adapter::window::vaultsvc
