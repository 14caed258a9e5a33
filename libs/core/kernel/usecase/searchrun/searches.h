// The registry of kept search runs: their records, their cancellation by run
// id, their entries in the task list, the timer and the policy. It owns the
// threads of the runs: destroying it cancels every run and waits for it, so
// no run outlives what the registry holds. Build it after what its runs use
// (search slots, the evaluator) so that it goes first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchrun/records.h"
#include "core/kernel/usecase/searchcancel/searches.h"
#include "core/kernel/usecase/searchrun/store.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel::usecase::searchrun {

using domain::searchrun::Policy;

// The id of a run's entry in the task list: "search " and the run's id.
std::string TaskID(const std::string& run_id);

class Searches {
 public:
  // Borrows the task list and the timer from the owner, which keeps them
  // past this and its runs.
  Searches(std::shared_ptr<searchcancel::Searches> cancels, tasks::TaskSink& tasks, base::Clock& timer,
           Policy policy);
  Searches(const Searches&) = delete;
  Searches& operator=(const Searches&) = delete;
  // Cancels every run and waits until each has ended.
  ~Searches();

  Store& store() { return store_; }
  const Policy& policy() const { return policy_; }
  base::Clock& timer() { return timer_; }
  const std::shared_ptr<searchcancel::Searches>& cancels() const { return cancels_; }
  tasks::TaskSink& tasks() { return tasks_; }
  // Held by a start and a removal for their whole work, so that a start
  // never joins a run that a removal is dropping.
  std::mutex& holders_lock() { return holders_mu_; }

  // Forgets each record, cancels its run and takes its task off the list.
  void Drop(std::span<const std::string> ids);
  // Drops what SelectExpired chooses to make `room` and answers the records
  // that remain, without their results.
  std::vector<Record> DropExpired(int room);
  // The record of id when it belongs to owner, after dropping what expired;
  // else ErrNoSuchSearch.
  base::Result<Found> Find(const std::string& owner, const std::string& id);
  // Marks the record read now, and answers that time.
  base::Time Touch(const std::string& id);

  // Runs body on a thread of this registry, under a context that keeps the
  // caller's values but not its cancellation, registered in the cancel
  // registry under id until body returns. Fails, running nothing, when no
  // thread can be had.
  base::Result<void> Go(const base::Context& caller, const std::string& id,
                        std::function<void(const base::Context&)> body);
  // Threads of runs not yet ended.
  size_t Running() const;

 private:
  struct Run {
    std::thread thread;
    base::CancelFunc cancel;
  };
  void Ended(uint64_t serial);
  void JoinEnded();

  Store store_;
  // Shared: the cancel of each run's task holds it, and the task list may
  // keep a task past this.
  std::shared_ptr<searchcancel::Searches> cancels_;
  tasks::TaskSink& tasks_;
  base::Clock& timer_;
  const Policy policy_;
  std::mutex holders_mu_;

  mutable std::mutex runs_mu_;
  std::map<uint64_t, Run> runs_;
  std::vector<uint64_t> ended_;  // runs whose body returned, to be joined
  uint64_t next_serial_ = 0;
};

}  // namespace quorl::core::kernel::usecase::searchrun
