/*
 * Finds one shared lock per vault folder and lets callers hold it while a context can end their
 * wait. The hold is a flag guarded by a mutex, so it isn't tied to the thread that took it.
 */
#include "core/kernel/internal/adapter/filesystem/vaultwriter/locks.h"

#include "base/wait.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/paths.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter {

base::Result<base::Hold> VaultLock::Hold(const base::Context& ctx) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  std::unique_lock lock(mu_);
  if (!base::WaitUntil(ctx, lock, cv_, shared_from_this(), [&] { return !held_; })) return base::Fail(ctx.Err());
  held_ = true;
  // The captured pointer keeps the lock object alive until the release has run.
  return base::Hold([self = shared_from_this()] {
    {
      std::lock_guard guard(self->mu_);
      self->held_ = false;
    }
    self->cv_.notify_all();  // a waiter whose context ended must not swallow the wake-up
  });
}

std::shared_ptr<VaultLock> Locks::Find(const std::string& folder) {
  const std::string key = LockKey(folder);
  std::lock_guard guard(mu_);
  auto& slot = by_root_[key];
  // A new key starts with a null pointer, filled under the same guard, so simultaneous first
  // callers share one lock.
  if (!slot) slot = std::make_shared<VaultLock>();
  return slot;
}

std::string LockKey(const std::string& folder) {
  auto absolute = vaultconfig::MakeAbsolute(folder);
  if (!absolute) return folder;
  return vaultconfig::ResolveLinks(*absolute).value_or(*absolute);
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter
