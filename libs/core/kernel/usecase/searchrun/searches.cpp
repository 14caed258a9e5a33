/*
 * Runs searches on threads of their own, finds their records for an owner and drops expired ones.
 * Go keeps a new thread in runs_ under a serial; once its body returns, Ended queues that serial,
 * and the next Go joins the thread through JoinEnded. A finished thread thus stays unjoined until
 * another start or the destructor. runs_mu_ guards runs_, ended_ and next_serial_, while the
 * records sit behind the store's own lock.
 */
#include "core/kernel/usecase/searchrun/searches.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "core/kernel/domain/searchrun/rules.h"

namespace quorl::core::kernel::usecase::searchrun {

std::string TaskID(const std::string& run_id) { return "search " + run_id; }

Searches::Searches(std::shared_ptr<searchcancel::Searches> cancels, tasks::TaskSink& tasks, base::Clock& timer,
                   Policy policy)
    : cancels_(std::move(cancels)), tasks_(tasks), timer_(timer), policy_(policy) {}

Searches::~Searches() {
  std::map<uint64_t, Run> runs;
  {
    // The map is swapped out so that no join happens under runs_mu_: an ending run calls Ended,
    // which takes that lock, and a join made under it would deadlock.
    std::lock_guard lock(runs_mu_);
    runs.swap(runs_);
  }
  // Cancelling the whole set before the first join lets the runs wind down side by side.
  for (auto& [serial, run] : runs) run.cancel();
  for (auto& [serial, run] : runs) run.thread.join();
}

void Searches::Drop(std::span<const std::string> ids) {
  // The records go first: a cancelled run then finds nothing to finish, and
  // a reader waiting on one wakes to find it gone rather than cancelled.
  store_.RemoveSearches(ids);
  for (const std::string& id : ids) {
    cancels_->Cancel(id);
    tasks_.Remove(TaskID(id));
  }
}

std::vector<Record> Searches::DropExpired(int room) {
  std::vector<Record> records = store_.ListSearchesWithoutResults();
  const std::vector<std::string> chosen = domain::searchrun::SelectExpired(records, timer_.Now(), room, policy_);
  if (chosen.empty()) return records;
  Drop(chosen);
  // records was copied before the drop, so the dropped ones must leave the copy too.
  std::erase_if(records, [&](const Record& r) { return std::find(chosen.begin(), chosen.end(), r.ID) != chosen.end(); });
  return records;
}

base::Result<Found> Searches::Find(const std::string& owner, const std::string& id) {
  (void)DropExpired(0);
  std::optional<Found> found = store_.FindSearch(id);
  // Another owner's record fails with the same error as an unknown id.
  if (!found || found->Record.Start.Owner != owner) return base::Fail(domain::searchrun::ErrNoSuchSearch());
  return std::move(*found);
}

base::Time Searches::Touch(const std::string& id) {
  const base::Time now = timer_.Now();
  store_.ChangeSearch(id, [now](Record& r) { r.AccessedAt = now; });
  return now;
}

base::Result<void> Searches::Go(const base::Context& caller, const std::string& id,
                                std::function<void(const base::Context&)> body) {
  JoinEnded();
  auto [detached, cancel] = base::WithCancel(base::WithoutCancel(caller));
  auto [ctx, stop] = cancels_->Start(detached, id);
  std::lock_guard lock(runs_mu_);
  const uint64_t serial = next_serial_++;
  try {
    // Made under the lock, so the thread is in runs_ before it can end.
    std::thread thread([this, serial, ctx = ctx, stop = stop, body = std::move(body)] {
      body(ctx);
      stop();
      Ended(serial);
    });
    runs_.emplace(serial, Run{std::move(thread), cancel});
  } catch (const std::system_error& e) {
    stop();
    cancel();
    return base::Fail(base::Errorf("start a search run: %s", std::string(e.what())));
  }
  return base::Ok();
}

size_t Searches::Running() const {
  std::lock_guard lock(runs_mu_);
  // Ended queues serials found in runs_, and JoinEnded takes them out of both, so three kept
  // threads with one awaiting its join give 2.
  return runs_.size() - ended_.size();
}

void Searches::Ended(uint64_t serial) {
  std::lock_guard lock(runs_mu_);
  // The serial is gone once the destructor has taken the map; the destructor then joins that
  // thread itself.
  if (runs_.contains(serial)) ended_.push_back(serial);
}

void Searches::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(runs_mu_);
    for (uint64_t serial : ended_) {
      auto it = runs_.find(serial);
      ended.push_back(std::move(it->second.thread));
      runs_.erase(it);
    }
    ended_.clear();
  }
  // Their bodies have returned; joining only lets the threads end.
  for (std::thread& t : ended) t.join();
}

}  // namespace quorl::core::kernel::usecase::searchrun
