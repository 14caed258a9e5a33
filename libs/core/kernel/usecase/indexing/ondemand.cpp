/*
 * Answers a vault's index state at once and starts a background run when no outcome is known.
 * Claim decides under one lock which question starts the run; RunTask then shows a task, reads the
 * vault, records the outcome and, on success, signals the subscribers. The outcome stands until
 * Clear. Without an indexer from SetIndexer no run starts, and the answer is what the index holds.
 */
#include "core/kernel/usecase/indexing/ondemand.h"

#include <thread>
#include <utility>

#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::usecase::indexing {

using domain::plugin::IndexState;
using domain::plugin::IndexStatus;

Changes::Subscription Changes::Subscribe() {
  auto queue = std::make_shared<Queue>(1);
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_++;
    subscribers_.emplace(id, queue);
  }
  // The end function keeps a plain this, so it must be called while the Changes object lives.
  return Subscription{
      .signals = queue,
      .end =
          [this, id] {
            // Keeps the queue alive after its entry is erased, so that it can be closed without
            // holding mu_.
            std::shared_ptr<Queue> filed;
            {
              std::lock_guard lock(mu_);
              auto it = subscribers_.find(id);
              if (it == subscribers_.end()) return;
              filed = std::move(it->second);
              subscribers_.erase(it);
            }
            filed->Close();
          },
  };
}

void Changes::ReportChange() {
  std::lock_guard lock(mu_);
  // A full queue already says that something changed.
  for (auto& [id, queue] : subscribers_) (void)queue->TryPush(true);
}

void Runs::SetIndexer(std::optional<base::Context> ctx, VaultIndexer* index) {
  std::lock_guard lock(mu_);
  closing_ = std::move(ctx);
  index_ = index;
}

Claimed Runs::Claim(const Vault& vault) {
  const std::string& id = vault.ID.str();
  std::lock_guard lock(mu_);
  // Known outcomes come before starting. The checks and the insert share one lock, so of two
  // questions at once only one gets the index.
  if (indexed_.contains(id)) return {};
  if (auto it = failures_.find(id); it != failures_.end()) return {.failure = it->second};
  if (running_.contains(id)) return {.in_progress = true};
  if (!index_) return {};
  running_.insert(id);
  return {.index = index_, .closing = closing_, .in_progress = true};
}

void Runs::Clear(const std::string& vault_id) {
  std::lock_guard lock(mu_);
  // running_ is left alone, so a vault still being read gets no second run.
  failures_.erase(vault_id);
  indexed_.erase(vault_id);
}

void Runs::Record(const Vault& vault, const base::Result<void>& outcome) {
  const std::string& id = vault.ID.str();
  std::lock_guard lock(mu_);
  running_.erase(id);
  if (outcome) {
    indexed_.insert(id);
  } else {
    failures_[id] = outcome.error().Message();
  }
}

std::string IndexingTaskID(const std::string& vault_id) { return "indexing\t" + vault_id; }

EnsureIndexed::~EnsureIndexed() { Wait(); }

void EnsureIndexed::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return active_ == 0; });
}

IndexState EnsureIndexed::Execute(const base::Context& ctx, const Vault& vault) {
  Claimed claim = runs_.Claim(vault);
  if (claim.index) {
    const bool held = indexed_.Execute(ctx, vault);
    // The run outlasts the question, so it drops the caller's cancellation and gets its own, which
    // the program's end can use.
    auto [runCtx, cancel] =
        base::WithCancel(domain::plugin::WithCaller(base::WithoutCancel(ctx), {.Who = "Indexing"}));
    {
      // Counted before the thread exists, or Wait could see 0 and return with a run about to
      // start.
      std::lock_guard lock(mu_);
      ++active_;
    }
    std::thread([this, runCtx, cancel, claim = std::move(claim), vault, held]() mutable {
      RunTask(std::move(runCtx), std::move(cancel), std::move(claim), std::move(vault), !held);
    }).detach();
    return {.Status = IndexStatus::kIndexing};
  }
  if (claim.in_progress) return {.Status = IndexStatus::kIndexing};
  if (!claim.failure.empty()) return {.Status = IndexStatus::kFailed, .Reason = claim.failure};
  if (indexed_.Execute(ctx, vault)) return {.Status = IndexStatus::kIndexed};
  return {.Status = IndexStatus::kFailed, .Reason = kNotInIndex};
}

void EnsureIndexed::RunTask(base::Context ctx, base::CancelFunc cancel, Claimed claim, Vault vault,
                            bool user_started) {
  {
    // The program's end cancels the run; the run's own end drops the hook.
    base::DoneRegistration onClosing;
    if (claim.closing) onClosing = claim.closing->OnDone(cancel);

    tasks::Task task{
        .ID = IndexingTaskID(vault.ID.str()),
        .Title = kIndexingTitle,
        .About = vault.Name,
        .IsUserStarted = user_started,
    };
    tasks_.Set(task);
    auto outcome = claim.index->IndexVault(ctx, vault);
    // Recorded before the signal, so that a subscriber who asks at once finds the new outcome.
    runs_.Record(vault, outcome);
    if (outcome) {
      tasks_.Remove(task.ID);
      changes_.ReportChange();
    } else {
      task.Error = outcome.error().Message();
      tasks_.Set(std::move(task));
    }
    onClosing.Stop();
    cancel();
  }
  std::lock_guard lock(mu_);
  // Notified under the lock, so that a waiter cannot leave Wait and destroy idle_ while it is
  // still being notified.
  if (--active_ == 0) idle_.notify_all();
}

}  // namespace quorl::core::kernel::usecase::indexing
