// Turns for heavy plugin work: one piece at a time across the whole program,
// user-started requests before background ones. The work queue hands turns to
// plugins as leases and shows the tasks they report in a window's list.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/signal.h"
#include "core/kernel/domain/plugin/task.h"
#include "core/kernel/port/plugin/names.h"
#include "core/kernel/port/plugincalls/work.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel::usecase::run {

// "the plugin's work was cleared": a wait or turn of a plugin whose work was
// cleared.
const base::Error& ErrWorkCleared();

class Lock;

// A held turn of the run lock: given back once, by Release or when it goes.
// An empty one (default or moved from) holds nothing.
class Turn {
 public:
  Turn() = default;
  Turn(Turn&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  Turn& operator=(Turn&& other) noexcept;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { Release(); }

  // Later calls do nothing.
  void Release();

 private:
  friend class Lock;
  explicit Turn(Lock& lock) : lock_(&lock) {}
  Lock* lock_ = nullptr;
};

// The run lock, one for the whole program.
class Lock {
 public:
  // The turn once the caller holds it, or ctx's error when ctx ends first.
  // on_wait (may be empty), a hook of this one call, is called once,
  // outside the lock, when the caller has to wait.
  base::Result<Turn> Acquire(const base::Context& ctx, bool user_started, const std::function<void()>& on_wait = {});
  // Fires when someone waits for the turn; fired already when someone does.
  base::Signal WatchWaiting();
  bool HasWaiting() const;

 private:
  friend class Turn;
  void Release();

  mutable std::mutex mu_;
  bool held_ = false;
  struct Waiter {
    uint64_t id;
    base::Signal grant;
  };
  std::deque<Waiter> waiting_[2];  // 0: user-started, 1: background
  uint64_t next_waiter_ = 0;
  std::optional<base::Signal> contended_;
};

// One granted turn.
class PluginWork;
class Lease final : public port::plugincalls::Turn {
 public:
  Lease(Lock& lock, run::Turn turn) : lock_(lock), turn_(std::move(turn)) {}
  // Ends the lease; later calls do nothing.
  void Release() override;
  base::Signal WatchWaiting() override { return lock_.WatchWaiting(); }
  base::Signal WatchEnd() const override { return end_; }

 private:
  friend class PluginWork;
  Lock& lock_;
  run::Turn turn_;
  // The queue that keeps this lease's record, and under which plugin; the
  // release drops the record. A plain pointer: the record holds the lease.
  PluginWork* work_ = nullptr;
  std::string plugin_id_;
  std::once_flag once_;
  base::Signal end_;
};

// The plugin work queue of one window.
class PluginWork {
 public:
  // names is lent and outlives the queue; null: tasks carry no plugin name.
  PluginWork(Lock& lock, tasks::TaskSink& tasks, const port::plugin::PluginNames* names = nullptr)
      : lock_(lock), tasks_(tasks), names_(names) {}
  PluginWork(const PluginWork&) = delete;
  PluginWork& operator=(const PluginWork&) = delete;

  base::Result<std::shared_ptr<Lease>> EnqueueWork(const base::Context& ctx, const std::string& plugin_id,
                                                   bool user_started, const std::function<void()>& on_wait = {});
  void ReportTask(const std::string& plugin_id, const domain::plugin::Task& task);
  void FinishTask(const std::string& plugin_id, const std::string& task_id);
  // Fails the plugin's waits, passes its turn on and removes its tasks.
  void ClearPlugin(const std::string& plugin_id);
  // Returns once no plugin waits, holds a lease or has a task going well.
  base::Result<void> WaitIdle(const base::Context& ctx);

 private:
  struct PluginState {
    std::map<std::string, bool> tasks;  // true while the last report carried no error
    std::map<const Lease*, std::shared_ptr<Lease>> leases;
    std::map<uint64_t, base::CancelFunc> waits;
  };
  void ChangedLocked();
  friend class Lease;
  void Forget(const std::string& plugin_id, const Lease* lease);

  Lock& lock_;
  tasks::TaskSink& tasks_;
  const port::plugin::PluginNames* names_;
  std::mutex mu_;
  std::map<std::string, PluginState> plugins_;
  uint64_t next_ = 0;
  base::Signal changed_;
};

// The list entry of a plugin's task: "plugin:<plugin id>:<task id>".
std::string PluginTaskID(const std::string& plugin_id, const std::string& task_id);

}  // namespace quorl::core::kernel::usecase::run
