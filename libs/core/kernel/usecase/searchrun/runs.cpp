/*
 * Starts, reads and gives up search runs whose state lives as records in a shared registry. A
 * start writes the record, lists a task for a foreground search, and then hands the registry a Run
 * that works on without the caller and writes progress and outcome back into the record by its id.
 * A read may wait for the run to stop, then cuts one page out of its own copy of the record.
 * Starting and removing both take the holders lock, so a join and a last removal cannot cross.
 */
#include "core/kernel/usecase/searchrun/runs.h"

#include <algorithm>
#include <vector>

#include "base/unicode.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchrun/rules.h"
#include "core/kernel/domain/task/task.h"

namespace quorl::core::kernel::usecase::searchrun {
namespace {

using domain::searchquery::SearchResults;
using domain::searchrun::Problem;
using domain::searchrun::Step;

// What a run needs once started, copied so that the run does not depend on
// the use case that started it; the registry that owns the run, the slots
// and the query road outlive it.
struct Run {
  Searches* registry;
  searchslot::Slots* slots;
  const port::search::QuerySearch* execute;
  int max_results;
  std::string id;
  Start start;
  std::string generation;

  // Waits for a slot, evaluates the query and then writes the outcome. A failed step fills failure
  // and does not return early, so the record, the slot and the task are settled in one place at
  // the end.
  void operator()(const base::Context& ctx) const {
    Store& store = registry->store();
    // Set only once Acquire has succeeded. A run cancelled while queued has no slot, and releasing
    // one for it would let more runs evaluate at a time than there are slots.
    bool holds_slot = false;
    base::Error failure;
    SearchResults results;
    if (base::Result<void> got = slots->Acquire(ctx, start.Priority); !got) {
      failure = got.error();
    } else {
      holds_slot = true;
      store.ChangeSearch(id, [](Record& r) { r.Step = Step::kCandidates; });
      domain::searchquery::Request request{
          .Text = start.Query,
          .Limit = max_results,
          .Priority = start.Priority,
          .ReportPartial =
              [&store, id = id](const SearchResults& partial) {
                store.ChangeSearch(id, [&partial](Record& r) {
                  // Keeps a report that comes after the end from putting partial results over the
                  // final ones.
                  if (!r.IsRunning) return;
                  r.Step = Step::kReranking;
                  r.Results = partial;
                  r.IsPartial = true;
                });
              },
          .IndexGeneration = generation,
      };
      base::Result<SearchResults> evaluated = execute->Execute(ctx, start.Vault, request);
      if (evaluated) {
        results = std::move(*evaluated);
      } else {
        failure = evaluated.error();
      }
    }
    // A failure once the run was cancelled is the cancellation, whatever
    // the port that noticed it made of it.
    const bool canceled = failure && (base::Is(failure, base::ErrCanceled()) || ctx.Done());
    // The stop and the outcome are one change, so there is no state between them in which the
    // record has stopped but lacks its results or problems.
    store.ChangeSearch(id, [&](Record& r) {
      r.IsRunning = false;
      r.IsPartial = false;
      r.Step = Step::kDone;
      if (canceled) {
        r.Results = {};
        r.Errors = {Problem{.Message = std::string(domain::searchrun::kCanceled)}};
      } else if (failure) {
        r.Results = {};
        r.Errors = domain::searchrun::ReadProblems(failure);
      } else {
        r.Results = std::move(results);
        r.Errors.clear();
      }
    });
    // Slot and task go after the record is final, so whoever sees the run finished may still find
    // both for a moment.
    if (holds_slot) slots->Release();
    registry->tasks().Remove(TaskID(id));
  }
};

}  // namespace

// Looks for a search to join before it checks for room, so a start equal to a running one succeeds
// even when the registry is full.
base::Result<std::string> StartSearch::Execute(const base::Context& ctx, const Start& start) const {
  Searches& registry = *deps_.Registry;
  std::lock_guard lock(registry.holders_lock());
  const std::vector<Record> remaining = registry.DropExpired(1);
  for (const Record& r : remaining) {
    if (!r.IsRunning || !domain::searchrun::IsSameSearch(r.Start, start)) continue;
    const base::Time now = registry.timer().Now();
    const bool joined = registry.store().ChangeSearch(r.ID, [now](Record& kept) {
      kept.AccessedAt = now;
      ++kept.Holders;
    });
    if (joined) return r.ID;
  }
  // With a MaxKept of 20, nineteen remaining records let the start in and twenty refuse it.
  if (std::cmp_greater_equal(remaining.size(), registry.policy().MaxKept)) {
    return base::Fail(domain::searchrun::ErrTooManySearches());
  }

  const base::Time now = registry.timer().Now();
  base::Result<std::string> id = deps_.IDs.NewID(now);
  if (!id) return base::Fail(base::Wrap(id.error(), "make a search id"));
  // The generation is read before the run begins, so an index change during the evaluation makes
  // the results stale and does not go unnoticed.
  Record record{
      .ID = *id,
      .Start = start,
      .IndexGeneration = deps_.Generations->GetGeneration(start.Vault.ID),
      .StartedAt = now,
      .AccessedAt = now,
  };

  if (base::TrimSpace(start.Query).empty()) {
    record.IsRunning = false;
    record.Step = Step::kDone;
    record.Errors = {Problem{.Message = std::string(domain::searchrun::kEmptyQuery)}};
    registry.store().AddSearch(std::move(record));
    return *id;
  }

  // Copied out because the next line moves the record away and the Run still needs it.
  const std::string generation = record.IndexGeneration;
  registry.store().AddSearch(std::move(record));
  // Record and task must both exist before Go. The run may end at once on another thread, and a
  // task set after its Remove would stay listed.
  if (!start.IsBackground) {
    registry.tasks().Set(domain::task::Task{
        .ID = TaskID(*id),
        .Title = "Search",
        .About = domain::searchrun::TaskAbout(start.Query),
        .IsUserStarted = true,
        .PluginID = start.Owner,
        .PluginName = deps_.Names != nullptr ? deps_.Names->NameOf(start.Owner) : start.Owner,
        .Cancel = [cancels = registry.cancels(), id = *id] { cancels->Cancel(id); },
    });
  }
  base::Result<void> started = registry.Go(
      ctx, *id, Run{&registry, deps_.Slots, deps_.Execute, deps_.MaxResults, *id, start, generation});
  if (!started) {
    // Nothing runs: the record ends at once with the reason.
    registry.store().ChangeSearch(*id, [&](Record& r) {
      r.IsRunning = false;
      r.Step = Step::kDone;
      r.Errors = domain::searchrun::ReadProblems(started.error());
    });
    registry.tasks().Remove(TaskID(*id));
  }
  // The id is returned even when the run could not start; the caller reads the reason from the
  // record.
  return *id;
}

base::Result<Page> GetSearch::Execute(const base::Context& ctx, const Read& read) const {
  Searches& registry = *registry_;
  QUORL_ASSIGN_OR_RETURN(Found found, registry.Find(read.Owner, read.ID));
  found.Record.AccessedAt = registry.Touch(read.ID);
  if (read.Wait > std::chrono::nanoseconds::zero() && found.Record.IsRunning) {
    // The first of: ctx ending, the wait passing, the run stopping.
    auto [either, end_wait] = base::WithCancel(ctx);
    base::DoneRegistration on_stop = found.Stopped.OnDone(end_wait);
    const base::Timer timer = registry.timer().After(std::min(read.Wait, registry.policy().MaxWait));
    (void)timer.Wait(either);
    on_stop.Stop();
    end_wait();
    // Asks ctx and not either, which has ended by now whichever of the three came first.
    if (ctx.Done()) return base::Fail(ctx.Err());
    // The copy from before the wait is out of date: the run may have finished, or been dropped,
    // which fails here.
    QUORL_ASSIGN_OR_RETURN(found, registry.Find(read.Owner, read.ID));
    found.Record.AccessedAt = registry.Touch(read.ID);
  }

  Page page;
  Record& record = page.Record;
  record = std::move(found.Record);
  page.IsStale = generations_->GetGeneration(record.Start.Vault.ID) != record.IndexGeneration;
  std::vector<domain::searchquery::SearchResult>& results = record.Results.Results;
  page.TotalResults = static_cast<int64_t>(results.size());
  const int64_t size = registry.policy().GetPageSize(read.PageSize);
  int64_t offset = 0;
  // A running search can still replace its results, so an offset into them means nothing yet; the
  // token is not even parsed and the page starts at 0.
  if (!read.PageToken.empty() && !record.IsRunning) {
    QUORL_ASSIGN_OR_RETURN(offset, domain::searchrun::ParsePageToken(read.PageToken, record.ID, page.TotalResults));
  }
  const int64_t end = std::min(page.TotalResults, offset + size);
  if (end < page.TotalResults && !record.IsRunning) page.NextPageToken = domain::searchrun::EncodePageToken(record.ID, end);
  // The tail goes first, since erasing the front would shift what end points at. With 45 results,
  // offset 20 and size 20, entries 40 to 44 go and then 0 to 19.
  results.erase(results.begin() + end, results.end());
  results.erase(results.begin(), results.begin() + offset);
  return page;
}

base::Result<void> RemoveSearch::Execute(const base::Context& /*ctx*/, const std::string& owner,
                                         const std::string& id) const {
  Searches& registry = *registry_;
  // Without the lock a start could join after the count reached zero and be given an id about to
  // be dropped.
  std::lock_guard lock(registry.holders_lock());
  QUORL_RETURN_IF_ERROR(registry.Find(owner, id));
  int left = 0;
  registry.store().ChangeSearch(id, [&left](Record& r) { left = --r.Holders; });
  if (left <= 0) {
    const std::string ids[] = {id};
    registry.Drop(ids);
  }
  return base::Ok();
}

std::pair<domain::searchquery::Catalog, std::string> ListSearchFunctions::Execute() const {
  domain::searchquery::Catalog catalog =
      catalog_ ? catalog_() : domain::searchquery::Catalog{domain::searchquery::GetBuiltinCatalog()};
  std::string revision = domain::searchquery::GetCatalogRevision(catalog.Functions);
  return {std::move(catalog), std::move(revision)};
}

}  // namespace quorl::core::kernel::usecase::searchrun
