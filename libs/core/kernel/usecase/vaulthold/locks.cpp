/*
 * Hands out vault locks as leases and ends them from one background thread when their time is up.
 * Execute takes the vault's lock, stores it in leases_ under a new token and wakes the thread,
 * which sleeps until the earliest expiry. Whoever ends a lease first moves it out of leases_ under
 * mu_ and releases the hold after unlocking, so a release that races with an expiry finds nothing
 * left to end.
 */
#include "core/kernel/usecase/vaulthold/locks.h"

#include <optional>
#include <vector>

#include "base/signal.h"

namespace quorl::core::kernel::usecase::vaulthold {

// The thread starts in this list and uses the other members at once, so expiry_ must stay the last
// one declared.
Locks::Locks(std::shared_ptr<const port::vaultport::VaultLocks> locks, std::shared_ptr<base::Clock> clock,
             std::chrono::milliseconds hold)
    : locks_(std::move(locks)),
      clock_(clock ? std::move(clock) : std::make_shared<base::RealClock>()),
      hold_(hold),
      expiry_([this] { Expire(); }) {}

Locks::~Locks() {
  std::map<std::string, Lease> left;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    left.swap(leases_);
    WakeExpiry();
  }
  // Joined without mu_, which the thread needs in order to see stopping_ and return.
  expiry_.join();
  for (auto& [token, lease] : left) lease.hold.Release();
}

void Locks::WakeExpiry() {
  // Empty while the thread is not waiting. No wake is lost then, because the thread reads leases_
  // again under mu_ before it next waits.
  if (wake_) wake_();
}

base::Result<std::string> Locks::Execute(const base::Context& ctx, const std::string& holder,
                                         const shared::note::domain::Vault& vault) {
  // The wait for the vault happens before mu_, so releases and expiries go
  // on while callers wait.
  QUORL_ASSIGN_OR_RETURN(base::Hold held, locks_->Lock(ctx, vault));
  std::lock_guard lock(mu_);
  std::string token = "lock-" + std::to_string(++count_);
  leases_.emplace(token, Lease{holder, std::move(held), clock_->Now().Add(hold_)});
  WakeExpiry();
  return token;
}

void Locks::Release(const std::string& holder, const std::string& token) {
  base::Hold held;
  {
    std::lock_guard lock(mu_);
    auto it = leases_.find(token);
    if (it == leases_.end() || it->second.holder != holder) return;
    held = std::move(it->second.hold);
    leases_.erase(it);
  }
  held.Release();
}

void Locks::ReleaseHolder(const std::string& holder) {
  std::vector<base::Hold> releases;
  {
    std::lock_guard lock(mu_);
    for (auto it = leases_.begin(); it != leases_.end();) {
      if (it->second.holder != holder) {
        ++it;
        continue;
      }
      releases.push_back(std::move(it->second.hold));
      it = leases_.erase(it);
    }
  }
  for (auto& held : releases) held.Release();
}

void Locks::Expire() {
  // With no leases there is no timer, so only a wake ends the wait.
  const base::Signal never;
  for (;;) {
    // Waits for the earliest lease's end on the clock, or until a new lease
    // or the keeper's end wakes it.
    std::optional<base::Timer> timer;
    auto [woken, wake] = base::WithCancel(base::Context::Background());
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      std::optional<base::Time> next;
      for (const auto& [token, lease] : leases_) {
        if (!next || lease.expiry < *next) next = lease.expiry;
      }
      if (next) timer = clock_->At(*next);
      wake_ = wake;
    }
    (void)(timer ? timer->Wait(woken) : never.Wait(woken));  // ends by firing or by waking
    std::vector<base::Hold> due;
    {
      std::lock_guard lock(mu_);
      wake_ = nullptr;
      if (stopping_) return;
      const base::Time now = clock_->Now();
      for (auto it = leases_.begin(); it != leases_.end();) {
        // A lease whose expiry equals now is due. After a wake for a new lease usually none is,
        // and the loop just picks the next expiry.
        if (it->second.expiry > now) {
          ++it;
          continue;
        }
        due.push_back(std::move(it->second.hold));
        it = leases_.erase(it);
      }
    }
    // Released outside mu_: a waiting Execute takes the vault at once.
    for (auto& held : due) held.Release();
  }
}

}  // namespace quorl::core::kernel::usecase::vaulthold
