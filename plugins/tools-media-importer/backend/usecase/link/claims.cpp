/*
 * Implements claims as entries in a mutex-guarded map from a work name to a signal: an entry means
 * the work is held, and releasing it fires the signal and removes the entry. Waiters sleep on the
 * signal outside the lock and then compete for the name again. The task half passes progress and
 * results to the host's queue and sends host failures to the report hook.
 */
#include "tools-media-importer/backend/usecase/link/claims.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

QUORL_DEFINE_ERROR(ErrAlreadyFetching, kAlreadyExists, "what this link points at is already being fetched")

namespace {

std::string_view KindName(WorkKind kind) { return kind == WorkKind::kText ? "text" : "copy"; }

// Zero bytes between the parts: no vault id or key can forge another's name.
std::string WorkName(WorkKind kind, const WorkTarget& target) {
  // Vault "v1" with key "K1" and vault "v1K" with key "1" would both become "textv1K1" without the
  // zero bytes.
  std::string name(KindName(kind));
  name.push_back('\0');
  name += target.vault;
  name.push_back('\0');
  name += target.key;
  return name;
}

}  // namespace

std::string GetTaskID(WorkKind kind, std::string_view vault, std::string_view path) {
  return std::string(KindName(kind)) + ":" + std::string(vault) + ":" + std::string(path);
}

bool Claims::Claim(WorkKind kind, const WorkTarget& target) {
  std::lock_guard lock(mu_);
  return running_.try_emplace(WorkName(kind, target)).second;
}

base::Result<void> Claims::WaitClaim(const base::Context& ctx, WorkKind kind, const WorkTarget& target) {
  const std::string name = WorkName(kind, target);
  for (;;) {
    base::Signal held;
    {
      std::lock_guard lock(mu_);
      auto [it, inserted] = running_.try_emplace(name);
      if (inserted) return {};
      // The signal is copied out so that the wait below runs without mu_, which Release needs, and
      // does not depend on the map entry that Release erases.
      held = it->second;
    }
    // Waking up does not grant the claim: another waiter or a Claim call may insert the name
    // first, so the loop tries again.
    if (auto waited = held.Wait(ctx); !waited) return base::Fail(ctx.Err());
  }
}

void Claims::Release(WorkKind kind, const WorkTarget& target) {
  std::lock_guard lock(mu_);
  auto it = running_.find(WorkName(kind, target));
  if (it == running_.end()) return;
  // Firing before the erase is fine because mu_ is held: a woken waiter cannot look at the map
  // until the entry is gone.
  it->second.Fire();
  running_.erase(it);
}

void Tasks::ReportTask(const base::Context& ctx, const plugin::sdk::host::Task& task) const {
  // A progress report that the work's own cancellation cut short is no failure.
  if (auto shown = queue_.ReportTask(ctx, task); !shown && !ctx.Done()) Report("show the task " + task.ID, shown.error());
}

void Tasks::EndTask(const base::Context& ctx, const base::Error& work_err, plugin::sdk::host::Task task) const {
  // The task must leave the running state even when the work was stopped, so the host calls below
  // run on a context that ignores the cancellation.
  const base::Context still = base::WithoutCancel(ctx);
  if (work_err && !base::Is(work_err, base::ErrCanceled())) {
    task.FailureReason = work_err.Message();
    ReportTask(still, task);
    return;
  }
  if (auto finished = queue_.FinishTask(still, task.ID); !finished) {
    Report("finish the task " + task.ID, finished.error());
  }
}

void Tasks::ReportBackgroundError(const base::Context& ctx, std::string_view what, const base::Error& err,
                                  std::string_view path) const {
  if (!err || ctx.Done() || base::Is(err, ErrAlreadyFetching())) return;
  Report(std::string(what) + " " + std::string(path), err);
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
