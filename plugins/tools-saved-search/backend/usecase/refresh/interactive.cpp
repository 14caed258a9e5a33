// Interactive runs, query checks, edits, state and watching.
#include "base/scope_exit.h"
#include "plugin/sdk/host/domain/errors.h"
#include "shared/note/markdown/parse.h"
#include "tools-saved-search/backend/searchnote/searchnote.h"
#include "tools-saved-search/backend/usecase/refresh/runner.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {

namespace host = plugin::sdk::host;

// Expects that the caller has already called watchers_.Begin for the path. When the lock is not
// granted, RunBegun is never reached, so the matching End has to happen here.
base::Partial<Record> Runner::RunNowBegun(const base::Context& ctx, const std::string& vault,
                                          const std::string& path) {
  auto release = vaults_.LockInteractive(ctx, vault);
  if (!release) {
    watchers_.End(vault, path, base::Time{});
    return {Record{}, release.error()};
  }
  refresh::Vault services = open_(vault);
  Job job{vault, &services, path, host::SearchPriority::kInteractive, false};
  auto out = RunBegun(ctx, job);
  (*release)();
  return out;
}

base::Partial<Record> Runner::RunNow(const base::Context& ctx, const std::string& vault, const std::string& path) {
  watchers_.Begin(vault, path);
  return RunNowBegun(ctx, vault, path);
}

void Runner::StartRunNow(const base::Context& ctx, const std::string& vault, const std::string& path) {
  // The edit is set up and Begin called before the task starts, so the run counts as begun when
  // this returns, even while the task still waits for the vault's lock.
  auto [run, done] = StartEdit(ctx, vault, path, true);
  watchers_.Begin(vault, path);
  Start(run, [this, vault, path, done = std::move(done)](const base::Context& task) {
    auto out = RunNowBegun(task, vault, path);
    if (out.Err) {
      Debug("saved search: run an edited search", {{"vault", vault}, {"path", path}, {"error", out.Err.Message()}});
    }
    done();
  });
}

// Checks whether the search is due only once it holds the lock, so a run that finished during the
// wait is not repeated.
base::Result<void> Runner::RunIfDue(const base::Context& ctx, const std::string& vault, const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(Release release, vaults_.LockInteractive(ctx, vault));
  const base::ScopeExit unlock([release] { release(); });
  refresh::Vault services = open_(vault);
  Job job{vault, &services, path, host::SearchPriority::kInteractive, false};
  const std::string name = FindFileName(ctx, services, path);
  const Settings settings = settings_();
  const Due d = CheckDueSearch(ctx, vault, path, name, services, settings, Now());
  if (!d.due) return base::Ok();
  return base::ToResult(Run(ctx, job).Err);
}

void Runner::StartRunIfDue(const base::Context& ctx, const std::string& vault, const std::string& path) {
  Start(ctx, [this, vault, path](const base::Context& run) {
    if (auto ran = RunIfDue(run, vault, path); !ran) {
      Debug("saved search: run an opened search", {{"vault", vault}, {"path", path}, {"error", ran.error().Message()}});
    }
  });
}

// Runs the query without taking the vault's lock, so a check does not wait for a run in progress.
// Problems the search finds in the query are the result here, not an error.
base::Result<std::vector<Problem>> Runner::CheckQuery(const base::Context& ctx, const std::string& vault,
                                                      const std::string& query) {
  refresh::Vault services = open_(vault);
  QUORL_ASSIGN_OR_RETURN(Ran ran,
                         RunSearch(ctx, *services.Search, query, host::SearchPriority::kInteractive, false));
  return ConvertSearchProblems(ran.state.Errors);
}

// Counts as an edit of the note: it cancels the run or check registered before it, and a later
// check cancels it in turn. The query comes from the caller, so it may differ from the one in the
// note.
base::Result<std::vector<Problem>> Runner::CheckNoteQuery(const base::Context& ctx, const std::string& vault,
                                                          const std::string& path, const std::string& query) {
  auto [check, done] = StartEdit(ctx, vault, path, false);
  watchers_.Begin(vault, path);
  auto out = CheckQuery(check, vault, query);
  watchers_.End(vault, path, base::Time{});
  done();
  return out;
}

// Keeps at most one registered edit per note. A new check replaces whatever is there, and a new
// run replaces an earlier run but leaves a check alone. The caller must call the returned function
// when done, to unregister the edit and end its context.
std::pair<base::Context, std::function<void()>> Runner::StartEdit(const base::Context& ctx, const std::string& vault,
                                                                  const std::string& path, bool is_run) {
  auto [edit, cancel] = base::WithCancel(ctx);
  std::lock_guard lock(editsMu_);
  const WatchKey key{vault, path};
  if (auto it = edits_.find(key); it != edits_.end()) {
    if (is_run && !it->second.isRun) {
      // A check is under way: this run goes on unregistered.
      return {edit, cancel};
    }
    it->second.cancel();
  }
  const uint64_t id = ++nextEdit_;
  edits_[key] = Edit{id, cancel, is_run};
  return {edit, [this, key, id, cancel] {
            {
              std::lock_guard lock(editsMu_);
              // The ID keeps a finished edit from removing its successor: if edit 5 was replaced
              // by edit 6, the end of 5 leaves the entry in place.
              if (auto it = edits_.find(key); it != edits_.end() && it->second.id == id) edits_.erase(it);
            }
            cancel();
          }};
}

// Gives 0 when nothing is registered and also when the edit is a check, so a caller cannot cancel
// a check through this ID.
uint64_t Runner::GetRunID(const std::string& vault, const std::string& path) {
  std::lock_guard lock(editsMu_);
  auto it = edits_.find(WatchKey{vault, path});
  return it != edits_.end() && it->second.isRun ? it->second.id : 0;
}

// Cancels the run only while it is still the registered one; a newer run of the same note has
// another ID and goes on.
void Runner::CancelRun(const std::string& vault, const std::string& path, uint64_t id) {
  if (id == 0) return;
  std::lock_guard lock(editsMu_);
  auto it = edits_.find(WatchKey{vault, path});
  if (it == edits_.end() || !it->second.isRun || it->second.id != id) return;
  it->second.cancel();
  edits_.erase(it);
}

std::pair<Changes, std::function<void()>> Runner::Watch(const std::string& vault, const std::string& path) {
  // Shared by the callback and the returned function, both of which outlive this call. It stays 0
  // until the callback stores an ID, and CancelRun ignores 0.
  auto cell = std::make_shared<std::atomic<uint64_t>>(0);
  auto [changes, stop] = watchers_.Add(vault, path, [this, vault, path, cell] { cell->store(GetRunID(vault, path)); });
  return {changes, [this, vault, path, cell, stop = std::move(stop)] {
            // The cell is read after the stop, so an ID stored while stopping is still seen.
            stop();
            CancelRun(vault, path, cell->load());
          }};
}

base::Result<State> Runner::ReadState(const base::Context& ctx, const std::string& vault, const std::string& path) {
  refresh::Vault services = open_(vault);
  QUORL_ASSIGN_OR_RETURN(auto file, services.Notes->Read(ctx, path));
  file.Stat.Path = path;
  const auto note = shared::note::markdown::Parse(file.Content, file.Stat);
  if (!searchnote::IsSearch(note)) return base::Fail(searchnote::ErrNotSearch());
  const Target target = ReadTarget(file.Content, file.Stat);
  const std::string name = resultcache::GetFileName(target.ID, path);
  QUORL_ASSIGN_OR_RETURN(Found found, ReadRecord(ctx, *services.Store, name));
  State s;
  s.ID = target.ID;
  s.Title = target.Title;
  s.Query = target.Query;
  // Problems in the note itself come first. Errors of the last run are shown only while the query
  // hash matches, so an edited query does not carry the errors of the one before it.
  if (!target.Problems.empty()) {
    s.Problems = target.Problems;
  } else if (found.found && found.record.QueryHash == target.QueryHash) {
    s.Problems = found.record.Errors;
  }
  s.IsStale = !found.found || found.record.StaleSince.has_value() || found.record.QueryHash != target.QueryHash;
  s.IsRunning = IsRunning(vault, path);
  s.HasRecord = found.found;
  // Moved last, since the lines above still read the record. It is passed on even when it belongs
  // to an earlier query; IsStale tells the reader so.
  s.Record = std::move(found.record);
  return s;
}

}  // namespace quorl::plugins::tools_saved_search::backend::refresh
