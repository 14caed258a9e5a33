/*
 * Hands out one turn at a time and records, per plugin, the waits, leases and tasks that belong to
 * it. EnqueueWork registers a wait, queues at the lock and wraps the granted turn in a lease;
 * releasing that lease drops its record and passes the turn on. ClearPlugin removes the whole
 * record first, which is how a waking waiter learns that it was cleared. Changes to the records
 * fire a signal, on which WaitIdle checks again.
 */
#include "core/kernel/usecase/run/run.h"

#include <algorithm>
#include <vector>

#include "base/scope_exit.h"

namespace quorl::core::kernel::usecase::run {

QUORL_DEFINE_ERROR(ErrWorkCleared, kAborted, "the plugin's work was cleared")

std::string PluginTaskID(const std::string& plugin_id, const std::string& task_id) {
  return "plugin:" + plugin_id + ":" + task_id;
}

Turn& Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void Turn::Release() {
  // The pointer is emptied before the lock is called, so a second Release finds null and cannot
  // give away a turn that someone else holds by then.
  if (Lock* lock = std::exchange(lock_, nullptr)) lock->Release();
}

base::Result<Turn> Lock::Acquire(const base::Context& ctx, bool user_started, const std::function<void()>& on_wait) {
  base::Signal grant;
  const int queue = user_started ? 0 : 1;
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    // A free turn means that both queues are empty: callers queue only while it is held, and
    // Release frees it only when nobody waits. Taking it at once therefore overtakes no one.
    if (!held_) {
      held_ = true;
      return Turn(*this);
    }
    id = ++next_waiter_;
    waiting_[queue].push_back(Waiter{id, grant});
    if (contended_) {
      contended_->Fire();
      contended_.reset();
    }
  }
  if (on_wait) on_wait();
  if (grant.Wait(ctx)) return Turn(*this);
  {
    std::lock_guard lock(mu_);
    auto& q = waiting_[queue];
    auto it = std::ranges::find(q, id, &Waiter::id);
    // Still being queued proves that no turn was granted, because Release removes a waiter and
    // fires its grant under this same mutex.
    if (it != q.end()) {
      q.erase(it);
      return std::unexpected(ctx.Err());
    }
  }
  // Granted at the very moment the context ended: pass the turn on so that
  // it is not lost.
  if (grant.Wait(base::Context::Background())) Release();
  return std::unexpected(ctx.Err());
}

void Lock::Release() {
  std::lock_guard lock(mu_);
  // User-started waiters go first even if they came later: with a background waiter queued before
  // a user-started one, the latter gets the next turn.
  for (auto& q : waiting_) {
    if (!q.empty()) {
      // The turn goes straight to the next waiter; it is never free between.
      base::Signal next = q.front().grant;
      q.pop_front();
      next.Fire();
      return;
    }
  }
  held_ = false;
}

base::Signal Lock::WatchWaiting() {
  std::lock_guard lock(mu_);
  if (!waiting_[0].empty() || !waiting_[1].empty()) {
    base::Signal fired;
    fired.Fire();
    return fired;
  }
  // Watchers share this signal until the next waiter fires and clears it; a later watch then gets
  // a new one.
  if (!contended_) contended_.emplace();
  return *contended_;
}

bool Lock::HasWaiting() const {
  std::lock_guard lock(mu_);
  return !waiting_[0].empty() || !waiting_[1].empty();
}

void Lease::Release() {
  std::call_once(once_, [this] {
    if (work_) work_->Forget(plugin_id_, this);
    turn_.Release();
    end_.Fire();
  });
}

void PluginWork::Forget(const std::string& plugin_id, const Lease* lease) {
  std::lock_guard lock(mu_);
  auto p = plugins_.find(plugin_id);
  if (p != plugins_.end()) p->second.leases.erase(lease);
  ChangedLocked();
}

void PluginWork::ChangedLocked() {
  // Needs mu_ held. Those who copied the old signal wake up, and whoever looks next gets one that
  // has not fired.
  changed_.Fire();
  changed_ = base::Signal();
}

base::Result<std::shared_ptr<Lease>> PluginWork::EnqueueWork(const base::Context& ctx, const std::string& plugin_id,
                                                             bool user_started,
                                                             const std::function<void()>& on_wait) {
  auto [wait_ctx, cancel] = base::WithCancel(ctx);
  base::ScopeExit cancel_on_return([&cancel] { cancel(); });

  uint64_t number = 0;
  {
    std::lock_guard lock(mu_);
    number = ++next_;
    plugins_[plugin_id].waits.emplace(number, cancel);
    ChangedLocked();
  }
  auto release = lock_.Acquire(wait_ctx, user_started, on_wait);

  std::lock_guard lock(mu_);
  // Declared after the guard, so it runs before the mutex is released, as ChangedLocked requires.
  base::ScopeExit changed_on_return([this] { ChangedLocked(); });
  auto it = plugins_.find(plugin_id);
  // Numbers are not reused, so if the plugin was cleared and has queued new work since, its new
  // record does not contain this wait and the old caller still fails as cleared.
  const bool registered = it != plugins_.end() && it->second.waits.erase(number) > 0;
  if (!release) {
    if (registered) return std::unexpected(release.error());
    return std::unexpected(ErrWorkCleared());
  }
  if (!registered) {
    release->Release();
    return std::unexpected(ErrWorkCleared());
  }
  auto lease = std::make_shared<Lease>(lock_, std::move(*release));
  lease->work_ = this;
  lease->plugin_id_ = plugin_id;
  it->second.leases.emplace(lease.get(), lease);
  return lease;
}

void PluginWork::ReportTask(const std::string& plugin_id, const domain::plugin::Task& task) {
  if (task.ID.empty()) return;
  {
    std::lock_guard lock(mu_);
    // A task whose report carries an error stays on record as false, and WaitIdle does not wait
    // for it.
    plugins_[plugin_id].tasks[task.ID] = task.Error.empty();
    ChangedLocked();
  }
  tasks::Task t;
  t.ID = PluginTaskID(plugin_id, task.ID);
  t.Title = task.Title;
  t.About = task.About;
  t.Count = task.Done;
  t.Total = task.Total;
  t.Error = task.Error;
  t.IsUserStarted = task.IsUserStarted;
  // A unit outside 0 to 2, such as 7, is shown as things instead of being cast to an undefined
  // value.
  t.Unit = (task.Unit >= 0 && task.Unit <= 2) ? static_cast<domain::task::TaskUnit>(task.Unit)
                                                : domain::task::TaskUnit::kThings;
  t.PluginID = plugin_id;
  if (names_ != nullptr) t.PluginName = names_->NameOf(plugin_id);
  tasks_.Set(std::move(t));
}

void PluginWork::FinishTask(const std::string& plugin_id, const std::string& task_id) {
  {
    std::lock_guard lock(mu_);
    auto it = plugins_.find(plugin_id);
    if (it != plugins_.end()) it->second.tasks.erase(task_id);
    ChangedLocked();
  }
  tasks_.Remove(PluginTaskID(plugin_id, task_id));
}

void PluginWork::ClearPlugin(const std::string& plugin_id) {
  std::optional<PluginState> state;
  {
    std::lock_guard lock(mu_);
    auto it = plugins_.find(plugin_id);
    if (it != plugins_.end()) {
      // Moved out so that the steps below run without mu_: releasing a lease calls Forget, which
      // locks it again and would deadlock. The moved state also keeps the leases alive meanwhile.
      state = std::move(it->second);
      plugins_.erase(it);
    }
    ChangedLocked();
  }
  if (!state) return;
  for (auto& [number, cancel] : state->waits) cancel();
  for (auto& [key, lease] : state->leases) lease->Release();
  for (auto& [task_id, ok] : state->tasks) tasks_.Remove(PluginTaskID(plugin_id, task_id));
}

base::Result<void> PluginWork::WaitIdle(const base::Context& ctx) {
  for (;;) {
    base::Signal changed;
    bool idle = true;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, p] : plugins_) {
        if (!p.leases.empty() || !p.waits.empty() ||
            std::ranges::any_of(p.tasks, [](const auto& kv) { return kv.second; })) {
          idle = false;
          break;
        }
      }
      // Copied under the same lock as the check, so a change made right after unlocking fires this
      // very signal and is not missed.
      changed = changed_;
    }
    if (idle) return {};
    if (auto r = changed.Wait(ctx); !r) return r;
  }
}

}  // namespace quorl::core::kernel::usecase::run
