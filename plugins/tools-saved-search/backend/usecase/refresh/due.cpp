// Due saved searches, cooldowns and background batches.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/scope_exit.h"
#include "tools-saved-search/backend/usecase/refresh/runner.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {

namespace host = plugin::sdk::host;

namespace {

// A failure counts as the last run only when it is later than the stored result, so a failed
// attempt starts a cooldown too.
base::Time GetLastRun(const Record& r) {
  if (r.FailedAt && *r.FailedAt > r.ComputedAt) return *r.FailedAt;
  return r.ComputedAt;
}

base::Time GetCooldownEnd(const Record& r, int64_t minutes) {
  return GetLastRun(r).Add(std::chrono::minutes(minutes));
}

// Earliest time a stale search may run again. Unwatched, it waits out the cooldown; watched, it
// waits two seconds after its last run or its turning stale, whichever is later, but not past the
// cooldown's end. With a cooldown of 10 minutes, a last run at 12:00:00 and staleness at 12:03:00,
// that is 12:03:02 when watched and 12:10:00 when not. Staleness at 12:09:59 gives 12:10:00 either
// way.
base::Time GetRunTime(const Record& r, int64_t minutes, bool watched) {
  const base::Time end = GetCooldownEnd(r, minutes);
  if (!watched) return end;
  const base::Time later = std::max(GetLastRun(r), r.StaleSince.value_or(base::Time{}));
  const base::Time soon = later.Add(std::chrono::seconds(2));
  return soon < end ? soon : end;
}

}  // namespace

base::Result<std::vector<Runner::Listed>> Runner::ListSearches(const base::Context& ctx,
                                                               const refresh::Vault& services) const {
  QUORL_ASSIGN_OR_RETURN(auto paths, services.Notes->GetPathsOfType(ctx, "search"));
  std::sort(paths.begin(), paths.end());
  QUORL_ASSIGN_OR_RETURN(auto refs, services.Lookup->GetNotes(ctx, paths));
  std::vector<Listed> out;
  for (const auto& p : paths) {
    auto it = refs.find(p);
    // A note missing from the lookup still keeps its place; its file name is then derived from an
    // empty ID and the path.
    out.push_back(Listed{p, resultcache::GetFileName(it == refs.end() ? "" : it->second.ID, p)});
  }
  return out;
}

// Deletes the .json files that no listed search owns. The list must be complete, since a search
// left out of it loses its stored record.
base::Result<void> Runner::DeleteOtherFiles(const base::Context& ctx, const std::vector<Listed>& searches,
                                            const refresh::Vault& services) const {
  std::set<std::string> owned;
  for (const auto& s : searches) owned.insert(s.name);
  QUORL_ASSIGN_OR_RETURN(auto files, services.Store->List(ctx));
  for (const auto& f : files) {
    if (!f.Name.ends_with(".json") || owned.contains(f.Name)) continue;
    QUORL_RETURN_IF_ERROR(services.Store->Delete(ctx, f.Name));
  }
  return base::Ok();
}

// An unreadable note or record makes the search due instead of failing the check. Otherwise a
// missing record or a changed query makes it due at once, and the cooldown matters only for a
// stale record of an unchanged query. In that case alone can next be set, to the time the wait
// ends.
Runner::Due Runner::CheckDueSearch(const base::Context& ctx, const std::string& vault, const std::string& path,
                                   const std::string& name, const refresh::Vault& services,
                                   const Settings& settings, base::Time now) const {
  Due due;
  due.watched = watchers_.IsWatched(vault, path);
  auto file = services.Notes->Read(ctx, path);
  if (!file) {
    due.due = true;
    return due;
  }
  auto found = ReadRecord(ctx, *services.Store, name);
  if (!found) {
    due.due = true;
    return due;
  }
  if (!found->found) {
    due.due = true;
    due.isNew = true;
    return due;
  }
  const Record& r = found->record;
  // A record without a computation time holds no result yet, so its search counts as new like one
  // without a record.
  due.isNew = r.ComputedAt.IsZero();
  file->Stat.Path = path;
  if (ReadTarget(file->Content, file->Stat).QueryHash != r.QueryHash) {
    due.due = true;
    return due;
  }
  if (!r.StaleSince) return due;
  const base::Time at = GetRunTime(r, settings.RefreshMinutes, due.watched);
  if (now >= at) {
    due.due = true;
  } else {
    due.next = at;
  }
  return due;
}

// Sorts out the vault's searches under its background lock: the due ones are returned, watched
// before others and each group in path order, and the timer is set for the earliest of those still
// cooling down.
base::Result<std::vector<Runner::DueSearch>> Runner::ListDueSearches(const base::Context& ctx,
                                                                     const std::string& vault,
                                                                     const refresh::Vault& services) {
  // The hold's own context is not used: the listing runs to its end, and an
  // interactive run waits for it.
  QUORL_ASSIGN_OR_RETURN(BackgroundHold hold, vaults_.LockBackground(ctx, vault));
  // RunDue relies on the lock being free once this returns: RunBatch locks the same vault again
  // for each search and would wait forever behind a hold kept here.
  const base::ScopeExit unlock([release = hold.Release] { release(); });
  QUORL_ASSIGN_OR_RETURN(auto searches, ListSearches(ctx, services));
  QUORL_RETURN_IF_ERROR(DeleteOtherFiles(ctx, searches, services));
  const Settings settings = settings_();
  const base::Time now = Now();
  std::vector<DueSearch> watched, others;
  base::Time earliest;
  for (const auto& s : searches) {
    const Due d = CheckDueSearch(ctx, vault, s.path, s.name, services, settings, now);
    if (d.due) {
      (d.watched ? watched : others).push_back(DueSearch{s, d.isNew});
    } else if (!d.next.IsZero() && (earliest.IsZero() || d.next < earliest)) {
      earliest = d.next;
    }
  }
  Schedule(vault, earliest);
  for (auto& d : others) watched.push_back(std::move(d));
  return watched;
}

// Sets the vault's timer for the next due pass; a zero time, when no search is cooling down, sets
// it without a callback.
void Runner::Schedule(const std::string& vault, base::Time next) {
  if (next.IsZero()) {
    timers_.Set(vault, std::chrono::nanoseconds(0), nullptr);
    return;
  }
  // The clock may have reached next while the searches were being checked, so the delay is at
  // least a second: 0.3 seconds ahead becomes 1.
  auto delay = std::max<std::chrono::nanoseconds>(next.Sub(clock_->Now()), std::chrono::seconds(1));
  timers_.Set(vault, delay, [this, vault] {
    // The context of the pass that set the timer may be over when it fires, so the new pass starts
    // from the background context.
    Start(base::Context::Background(), [this, vault](const base::Context& ctx) {
      if (auto ran = RunDue(ctx, vault); !ran) {
        Debug("saved search: run the due searches at the end of the cooldown",
              {{"vault", vault}, {"error", ran.error().Message()}});
      }
    });
  });
}

// Holds the batch slot from the listing to the last run. As the list is made after the slot is
// taken, a pass that had to wait works from the state the earlier one left.
base::Result<void> Runner::RunDue(const base::Context& ctx, const std::string& vault) {
  QUORL_ASSIGN_OR_RETURN(Release release, vaults_.LockBatch(ctx, vault));
  const base::ScopeExit unlock([release] { release(); });
  refresh::Vault services = open_(vault);
  QUORL_ASSIGN_OR_RETURN(auto due, ListDueSearches(ctx, vault, services));
  if (due.empty()) return base::Ok();
  return RunBatch(ctx, vault, due, services);
}

void Runner::StartRunDue(const base::Context& ctx, const std::string& vault) {
  Start(ctx, [this, vault](const base::Context& run) {
    if (auto ran = RunDue(run, vault); !ran) {
      Debug("saved search: run the due searches", {{"vault", vault}, {"error", ran.error().Message()}});
    }
  });
}

// Runs the due searches one by one, taking the vault's lock anew for each so that interactive runs
// can get in between. A failing search does not stop the others; the end of ctx does.
base::Result<void> Runner::RunBatch(const base::Context& ctx, const std::string& vault,
                                    const std::vector<DueSearch>& due, refresh::Vault& services) {
  host::Task task{.ID = kTaskID,
                  .Title = kTaskTitle,
                  .Detail = "",
                  .CompletedCount = 0,
                  .TotalCount = static_cast<int64_t>(due.size()),
                  .Unit = host::Unit::kThings,
                  .FailureReason = "",
                  .IsUserStarted = false};
  // A failed progress report is kept for the final result and does not hold up the searches.
  base::Error reportErr = base::ErrorOf(tasks_->ReportTask(ctx, task));
  for (const auto& d : due) {
    // New searches are queued up front, before the first one runs. RunQueuedSearch takes each off
    // as it settles it, and finish takes off those never reached.
    if (d.isNew) watchers_.Queue(vault, d.search.path);
  }
  size_t position = 0;
  // Everything from position on is unsettled: stopped at position 2 of 5, this covers indexes 2 to
  // 4. The task is finished without ctx's cancellation, so that it is closed even when ctx has
  // ended.
  auto finish = [&]() -> base::Error {
    for (size_t i = position; i < due.size(); ++i) {
      if (due[i].isNew) watchers_.Unqueue(vault, due[i].search.path);
    }
    return base::ErrorOf(tasks_->FinishTask(base::WithoutCancel(ctx), kTaskID));
  };
  std::vector<base::Error> runErrs;
  std::vector<std::string> texts;
  while (position < due.size()) {
    if (ctx.Done()) {
      base::Error err = ctx.Err();
      return base::ToResult(base::Join({err, finish()}));
    }
    const DueSearch& d = due[position];
    auto [again, err] = RunQueuedSearch(ctx, vault, services, d.search.path, d.search.name);
    // The position stays, so a search that gave way is tried again before the next one.
    if (again) continue;
    ++position;
    if (err) {
      runErrs.push_back(base::Errorf("%s: %w", d.search.path, err));
      texts.push_back(base::Sprintf("%s: %v", d.search.path, err));
    }
    task.CompletedCount = static_cast<int64_t>(position);
    task.FailureReason.clear();
    for (size_t i = 0; i < texts.size(); ++i) task.FailureReason += (i ? "; " : "") + texts[i];
    if (auto reported = tasks_->ReportTask(ctx, task); !reported) {
      reportErr = base::Join({reportErr, reported.error()});
    }
  }
  runErrs.push_back(reportErr);
  runErrs.push_back(finish());
  return base::ToResult(base::Join(std::move(runErrs)));
}

std::pair<bool, base::Error> Runner::RunQueuedSearch(const base::Context& ctx, const std::string& vault,
                                                     refresh::Vault& services, const std::string& path,
                                                     const std::string& name) {
  auto hold = vaults_.LockBackground(ctx, vault);
  if (!hold) {
    watchers_.Unqueue(vault, path);
    return {false, hold.error()};
  }
  const Settings settings = settings_();
  // Checked again under the lock, because an interactive run may have refreshed the search since
  // the listing.
  const Due d = CheckDueSearch(hold->Run, vault, path, name, services, settings, Now());
  if (!d.due) {
    watchers_.Unqueue(vault, path);
    hold->Release();
    return {false, {}};
  }
  Job job{vault, &services, path, host::SearchPriority::kBackground, true};
  auto ran = Run(hold->Run, job);
  // Only an interactive request counts as yielding; if the batch's own context has ended, there is
  // no second try. The run's outcome is dropped and the search stays queued, and the next check
  // decides whether it is still due.
  const bool yielded = !ctx.Done() && hold->Run.Done() && hold->Run.Cause() == ErrInteractiveWaiting();
  if (yielded) {
    hold->Release();
    return {true, {}};
  }
  watchers_.Unqueue(vault, path);
  hold->Release();
  return {false, ran.Err};
}

// Stamps the records that are not stale yet. Keeping the first stamp matters to GetRunTime:
// stamping anew at each change would push a watched search's run back each time. A search without
// a record is skipped, as CheckDueSearch finds it due anyway. An error ends the pass, and the
// stamps already written stay.
base::Result<void> Runner::MarkStale(const base::Context& ctx, const std::string& vault) {
  refresh::Vault services = open_(vault);
  QUORL_ASSIGN_OR_RETURN(auto searches, ListSearches(ctx, services));
  const base::Time now = Now();
  // Held across each read and write, so that two marking passes cannot interleave.
  std::lock_guard lock(records_);
  for (const auto& s : searches) {
    QUORL_ASSIGN_OR_RETURN(Found found, ReadRecord(ctx, *services.Store, s.name));
    if (!found.found || found.record.StaleSince) continue;
    found.record.StaleSince = now;
    QUORL_RETURN_IF_ERROR(WriteRecord(ctx, *services.Store, s.name, found.record));
  }
  return base::Ok();
}

}  // namespace quorl::plugins::tools_saved_search::backend::refresh
