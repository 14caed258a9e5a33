/*
 * Gives each vault a run lock with two waiting queues and a separate batch slot. The run lock
 * passes straight from its holder to the next waiter: isHeld stays true during the handover, so a
 * newcomer cannot slip in between. A release made by NewRelease calls Unlock, which serves
 * interactive waiters first. While a background run holds the lock, the entry keeps its cancel
 * function, through which an interactive request asks it to yield.
 */
#include "tools-saved-search/backend/usecase/refresh/locks.h"

#include <algorithm>
#include <atomic>

namespace quorl::plugins::tools_saved_search::backend::refresh {

QUORL_DEFINE_ERROR(ErrInteractiveWaiting, kAborted, "an interactive run of the vault is waiting")

namespace {


// False means the waiter is no longer queued, which tells Wait that Unlock has already granted it
// the lock.
template <typename W>
bool RemoveFrom(std::vector<std::shared_ptr<W>>& list, const std::shared_ptr<W>& waiter) {
  auto it = std::find(list.begin(), list.end(), waiter);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

std::vector<std::string> VaultLocks::List() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, entry] : locks_) out.push_back(id);
  return out;  // a std::map iterates in byte order already
}

size_t VaultLocks::Waiting(const std::string& vault) const {
  std::lock_guard lock(mu_);
  auto it = locks_.find(vault);
  return it == locks_.end() ? 0 : it->second->interactive.size() + it->second->background.size();
}

VaultLocks::Entry& VaultLocks::GetEntry(const std::string& vault) {
  auto& slot = locks_[vault];
  if (!slot) slot = std::make_unique<Entry>();
  return *slot;
}

base::Result<Release> VaultLocks::LockBatch(const base::Context& ctx, const std::string& vault) {
  Entry* entry = nullptr;
  {
    std::lock_guard lock(mu_);
    entry = &GetEntry(vault);
  }
  // Waits outside mu_; otherwise one busy batch would block the locks of every vault.
  QUORL_RETURN_IF_ERROR(entry->batch.Acquire(ctx));
  auto once = std::make_shared<std::once_flag>();
  return Release([entry, once] { std::call_once(*once, [entry] { entry->batch.Release(); }); });
}

// Copies of the release share one flag, so the lock is passed on once however many of them are
// called. A second Unlock could let another waiter in beside the current holder.
Release VaultLocks::NewRelease(Entry& entry) {
  auto once = std::make_shared<std::once_flag>();
  Entry* e = &entry;
  return [this, e, once] {
    std::call_once(*once, [this, e] {
      std::lock_guard lock(mu_);
      Unlock(*e);
    });
  };
}

void VaultLocks::Unlock(Entry& entry) {
  // Cleared first, as the next holder may be interactive and must not be asked to yield.
  entry.cancelBackground = nullptr;
  if (!entry.interactive.empty()) {
    auto w = entry.interactive.front();
    entry.interactive.erase(entry.interactive.begin());
    w->ready.Fire();
  } else if (!entry.background.empty()) {
    auto w = entry.background.front();
    entry.background.erase(entry.background.begin());
    // Set under mu_ before the waiter wakes, so an interactive request arriving right after the
    // grant can already reach the new holder.
    entry.cancelBackground = w->cancel;
    w->ready.Fire();
  } else {
    entry.isHeld = false;
  }
}

base::Result<Release> VaultLocks::Wait(const base::Context& ctx, Entry& entry,
                                       const std::shared_ptr<Waiter>& waiter) {
  if (waiter->ready.Wait(ctx)) return NewRelease(entry);
  std::lock_guard lock(mu_);
  if (!RemoveFrom(entry.interactive, waiter) && !RemoveFrom(entry.background, waiter)) {
    // Handed to us as the context ended: pass it on.
    Unlock(entry);
  }
  return base::Fail(ctx.Err());
}

base::Result<Release> VaultLocks::LockInteractive(const base::Context& ctx, const std::string& vault) {
  std::unique_lock lock(mu_);
  Entry& entry = GetEntry(vault);
  if (!entry.isHeld && entry.interactive.empty()) {
    entry.isHeld = true;
    lock.unlock();
    return NewRelease(entry);
  }
  auto waiter = std::make_shared<Waiter>();
  entry.interactive.push_back(waiter);
  if (entry.cancelBackground) entry.cancelBackground(ErrInteractiveWaiting());
  lock.unlock();
  return Wait(ctx, entry, waiter);
}

base::Result<BackgroundHold> VaultLocks::LockBackground(const base::Context& ctx, const std::string& vault) {
  // Made before any waiting, because Unlock needs the cancel function at the moment of the grant.
  auto [run, cancel] = base::WithCancelCause(ctx);
  auto background_release = [cancel](Release release) -> Release {
    return [release = std::move(release), cancel] {
      // The lock goes first and the run context ends after it, so work on that context must be
      // finished before the release.
      release();
      cancel(base::ErrCanceled());
    };
  };
  std::unique_lock lock(mu_);
  Entry& entry = GetEntry(vault);
  if (!entry.isHeld && entry.interactive.empty() && entry.background.empty()) {
    entry.isHeld = true;
    entry.cancelBackground = cancel;
    lock.unlock();
    return BackgroundHold{run, background_release(NewRelease(entry))};
  }
  auto waiter = std::make_shared<Waiter>();
  waiter->cancel = cancel;
  entry.background.push_back(waiter);
  lock.unlock();
  auto got = Wait(ctx, entry, waiter);
  if (!got) {
    cancel(got.error());
    return base::Fail(got.error());
  }
  return BackgroundHold{run, background_release(std::move(*got))};
}

}  // namespace quorl::plugins::tools_saved_search::backend::refresh
