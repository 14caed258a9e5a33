/*
 * Keeps a count of runs and a queued mark for each vault and path, and pushes a change to that
 * path's listeners when it becomes busy or idle or when a result arrives. Begin and End must be
 * paired, and Queue is undone by Unqueue or by an End that brings a result. One mutex covers the
 * state and the sending, so listeners get changes in the order they happened. VaultTimers
 * separately keeps one replaceable wake-up per vault.
 */
#include "tools-saved-search/backend/usecase/refresh/watchers.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {

std::pair<Changes, std::function<void()>> Watchers::Add(const std::string& vault, const std::string& path,
                                                        std::function<void()> on_last) {
  std::lock_guard lock(mu_);
  const int64_t number = next_++;
  WatchKey key{vault, path};
  auto queue = std::make_shared<base::BoundedQueue<Change>>(kQueued);
  listeners_[key][number] = queue;
  auto once = std::make_shared<std::once_flag>();
  // The number lets stop remove just its own listener among several on the same path. It captures
  // this, so the registry must outlive any call of stop.
  auto stop = [this, key, number, queue, once, on_last = std::move(on_last)] {
    std::call_once(*once, [&] {
      {
        std::lock_guard lock(mu_);
        auto it = listeners_.find(key);
        if (it != listeners_.end()) {
          it->second.erase(number);
          if (it->second.empty()) {
            listeners_.erase(it);
            // mu_ is not recursive, so on_last must not call back into this registry.
            if (on_last) on_last();
          }
        }
      }
      queue->Close();
    });
  };
  return {queue, std::move(stop)};
}

bool Watchers::IsRunningLocked(const WatchKey& key) const {
  return running_.contains(key) || queued_.contains(key);
}

void Watchers::SendLocked(const WatchKey& key, const Change& change) {
  auto it = listeners_.find(key);
  if (it == listeners_.end()) return;
  // A listener whose queue is full misses this change; nobody waits on a
  // reader.
  for (auto& [number, queue] : it->second) (void)queue->TryPush(change);
}

void Watchers::Begin(const std::string& vault, const std::string& path) {
  std::lock_guard lock(mu_);
  WatchKey key{vault, path};
  const bool was = IsRunningLocked(key);
  ++running_[key];
  if (!was) SendLocked(key, Change{base::Time{}, true});
}

void Watchers::End(const std::string& vault, const std::string& path, base::Time computed_at) {
  std::lock_guard lock(mu_);
  WatchKey key{vault, path};
  if (auto it = running_.find(key); it != running_.end()) {
    if (--it->second <= 0) running_.erase(it);
  }
  // A result also settles a queued turn; a run that ends without one leaves the mark, and the
  // search still counts as running.
  if (!computed_at.IsZero()) queued_.erase(key);
  const bool still = IsRunningLocked(key);
  // If one of two runs ends with a result, listeners get its time and true; if it ends without
  // one, they get nothing until the other ends.
  if (!still || !computed_at.IsZero()) SendLocked(key, Change{computed_at, still});
}

void Watchers::Queue(const std::string& vault, const std::string& path) {
  std::lock_guard lock(mu_);
  WatchKey key{vault, path};
  const bool was = IsRunningLocked(key);
  queued_[key] = true;
  if (!was) SendLocked(key, Change{base::Time{}, true});
}

void Watchers::Unqueue(const std::string& vault, const std::string& path) {
  std::lock_guard lock(mu_);
  WatchKey key{vault, path};
  if (queued_.erase(key) == 0) return;
  if (!IsRunningLocked(key)) SendLocked(key, Change{base::Time{}, false});
}

bool Watchers::IsRunning(const std::string& vault, const std::string& path) const {
  std::lock_guard lock(mu_);
  return IsRunningLocked(WatchKey{vault, path});
}

bool Watchers::IsWatched(const std::string& vault, const std::string& path) const {
  std::lock_guard lock(mu_);
  return listeners_.contains(WatchKey{vault, path});
}

void VaultTimers::Set(const std::string& vault, std::chrono::nanoseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (auto it = pending_.find(vault); it != pending_.end()) {
    if (it->second.cancel) it->second.cancel();
    pending_.erase(it);
  }
  if (delay <= std::chrono::nanoseconds::zero()) return;
  const uint64_t generation = ++generation_;
  // A callback taken from the queue just as it was cancelled still runs; it
  // checks that it is still the vault's current one.
  auto cancel = timers_.After(delay, [this, vault, generation, fn = std::move(fn)] {
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(vault);
      if (it == pending_.end() || it->second.generation != generation) return;
    }
    // Called without the lock, so fn may itself call Set.
    fn();
  });
  pending_[vault] = Pending{std::move(cancel), generation};
}

}  // namespace quorl::plugins::tools_saved_search::backend::refresh
