#include "core/kernel/internal/adapter/plugin/supervision/processes.h"

#include <mutex>
#include <shared_mutex>

namespace quorl::core::kernel::internal::adapter::plugin::supervision {

std::vector<domain::plugin::Process> Supervisors::ListProcesses(std::chrono::nanoseconds defaultLimit) const {
  std::shared_lock lock(mu_);
  std::vector<domain::plugin::Process> list;
  // byPlugin_ is ordered by id, byte by byte.
  for (const auto& [id, sup] : byPlugin_) {
    auto usage = sup->GetUsage();
    if (!usage) continue;  // starting, stopping or gone
    domain::plugin::Process p;
    p.PluginID = id;
    if (auto run = runs_.find(id); run != runs_.end()) p.StartTime = run->second.startTime;
    p.LastUseTime = usage->LastActiveTime;
    p.LeaseCount = static_cast<int64_t>(usage->LeaseCount);
    p.IsInProcess = usage->IsInProcess;
    p.StartedBy = usage->StartedBy;
    p.Holders = usage->Holders;
    // The limits of the idle sweep: the earliest time it may stop the process.
    if (usage->IsIdle) {
      p.IdleStopTime = usage->IsUsed ? p.LastUseTime.Add(LimitLocked(id, defaultLimit)) : p.LastUseTime;
    }
    list.push_back(std::move(p));
  }
  return list;
}

RunningProcesses::RunningProcesses(std::shared_ptr<Supervisors> sups) : sups_(std::move(sups)) {}

RunningProcesses::~RunningProcesses() {
  std::map<uint64_t, base::DoneRegistration> ended;
  {
    std::lock_guard lock(watches_->mu);
    ended.swap(watches_->ended);
  }
  // Each registration is stopped as it goes; a callback already running
  // holds only weak references.
}

std::vector<domain::plugin::Process> RunningProcesses::ListProcesses() const {
  return sups_->ListProcesses(kDefaultIdleLimit);
}

std::shared_ptr<ChangeQueue> RunningProcesses::WatchProcesses(const base::Context& ctx) {
  auto queue = sups_->AddWatcher();
  uint64_t id = 0;
  {
    std::lock_guard lock(watches_->mu);
    id = ++watches_->next;
  }
  std::weak_ptr<Supervisors> sups = sups_;
  std::weak_ptr<Watches> watches = watches_;
  std::weak_ptr<ChangeQueue> weakQueue = queue;
  // A context that ended already runs this at once, on this thread.
  auto ended = ctx.OnDone([sups, watches, weakQueue, id] {
    if (auto registry = sups.lock()) {
      if (auto q = weakQueue.lock()) registry->RemoveWatcher(q);
    }
    if (auto w = watches.lock()) {
      std::lock_guard lock(w->mu);
      if (auto it = w->ended.find(id); it != w->ended.end()) {
        // This very callback is running: release it without waiting.
        (void)it->second.Stop();
        w->ended.erase(it);
      }
    }
  });
  std::lock_guard lock(watches_->mu);
  // Kept only while the callback is still to run.
  if (!ctx.Done()) watches_->ended.emplace(id, std::move(ended));
  return queue;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::supervision
