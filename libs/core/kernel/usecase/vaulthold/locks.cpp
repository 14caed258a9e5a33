#include "core/kernel/usecase/vaulthold/locks.h"

#include <vector>

namespace quorl::core::kernel::usecase::vaulthold {

Locks::Locks(std::shared_ptr<const port::vaultport::VaultLocks> locks, std::chrono::milliseconds hold)
    : locks_(std::move(locks)), hold_(hold), expiry_([this] { Expire(); }) {}

Locks::~Locks() {
  std::map<std::string, Lease> left;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    left.swap(leases_);
  }
  cv_.notify_all();
  expiry_.join();
  for (auto& [token, lease] : left) lease.release();
}

base::Result<std::string> Locks::Execute(const base::Context& ctx, const std::string& holder,
                                         const shared::note::domain::Vault& vault) {
  // The wait for the vault happens before mu_, so releases and expiries go
  // on while callers wait.
  QUORL_ASSIGN_OR_RETURN(port::vaultport::Release release, locks_->Lock(ctx, vault));
  std::string token;
  {
    std::lock_guard lock(mu_);
    token = "lock-" + std::to_string(++count_);
    leases_.emplace(token, Lease{holder, std::move(release), std::chrono::steady_clock::now() + hold_});
  }
  cv_.notify_all();
  return token;
}

void Locks::Release(const std::string& holder, const std::string& token) {
  port::vaultport::Release release;
  {
    std::lock_guard lock(mu_);
    auto it = leases_.find(token);
    if (it == leases_.end() || it->second.holder != holder) return;
    release = std::move(it->second.release);
    leases_.erase(it);
  }
  release();
}

void Locks::ReleaseHolder(const std::string& holder) {
  std::vector<port::vaultport::Release> releases;
  {
    std::lock_guard lock(mu_);
    for (auto it = leases_.begin(); it != leases_.end();) {
      if (it->second.holder != holder) {
        ++it;
        continue;
      }
      releases.push_back(std::move(it->second.release));
      it = leases_.erase(it);
    }
  }
  for (auto& release : releases) release();
}

void Locks::Expire() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    auto next = std::chrono::steady_clock::time_point::max();
    for (const auto& [token, lease] : leases_) next = std::min(next, lease.expiry);
    if (next == std::chrono::steady_clock::time_point::max()) {
      cv_.wait(lock);
      continue;
    }
    cv_.wait_until(lock, next);
    std::vector<port::vaultport::Release> due;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = leases_.begin(); it != leases_.end();) {
      if (it->second.expiry > now) {
        ++it;
        continue;
      }
      due.push_back(std::move(it->second.release));
      it = leases_.erase(it);
    }
    // Released outside mu_: a waiting Execute takes the vault at once.
    lock.unlock();
    for (auto& release : due) release();
    lock.lock();
  }
}

}  // namespace quorl::core::kernel::usecase::vaulthold
