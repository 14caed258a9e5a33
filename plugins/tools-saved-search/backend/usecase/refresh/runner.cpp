// The runner's data and the run of one saved search.
#include "tools-saved-search/backend/usecase/refresh/runner.h"

#include "base/format.h"
#include "base/scope_exit.h"
#include "plugin/sdk/host/domain/errors.h"
#include "tools-saved-search/backend/searchnote/searchnote.h"
#include "tools-saved-search/backend/textplace/textplace.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {

namespace host = plugin::sdk::host;

namespace {

// Gives no place when the selector yields nothing, so Place stays unset. PlaceLabel becomes the
// chapter only beside a CFI. One time sets the position alone: {"cfi":"/6/4","t":[3]} gives
// PositionSeconds 3 and leaves EndSeconds unset; a second time would fill it.
std::optional<resultcache::Place> NewPlace(const host::SearchResult& r) {
  const textplace::Selector s = textplace::GetSelector(r.Selector);
  if (s.IsEmpty()) return std::nullopt;
  resultcache::Place p;
  p.Page = s.Page;
  p.CFI = s.CFI;
  if (!s.CFI.empty()) p.Chapter = r.PlaceLabel;
  if (!s.Times.empty()) p.PositionSeconds = s.Times[0];
  if (s.Times.size() >= 2) p.EndSeconds = s.Times[1];
  return p;
}

resultcache::Result NewResult(const host::SearchResult& r) {
  resultcache::Result out;
  out.Path = r.Path;
  out.Title = r.Title;
  out.Kind = r.Kind;
  out.Text = r.Text;
  out.Start = r.Start;
  out.Length = r.Length;
  // MatchLine counts from zero and the record's line from one, so 0 is stored as 1.
  out.Line = r.MatchLine + 1;
  out.Score = r.Score;
  out.IsWholeFile = r.IsWholeFile;
  if (r.IsWholeFile) {
    // A whole-file result has no range to point at, so its address holds the path alone and it
    // gets no place.
    out.URI = resultcache::FormatNoteAddress(r.Path);
  } else {
    out.URI = resultcache::FormatAddress(r.Path, r.Start, r.Length);
    out.Place = NewPlace(r);
  }
  return out;
}

Record NewEmptyRecord(const std::string& path) {
  Record r;
  r.Path = path;
  return r;
}

}  // namespace

std::string GetProblemMessage(const host::SearchProblem& p) {
  // The message is tested for the question first, so a host that already asks is not made to ask
  // twice. "no word harbor" with "harbour" becomes "no word harbor: did you mean harbour?".
  if (p.Suggestion.empty() || p.Message.find("did you mean") != std::string::npos) return p.Message;
  return p.Message + ": did you mean " + p.Suggestion + "?";
}

std::vector<Problem> ConvertSearchProblems(const std::vector<host::SearchProblem>& problems) {
  std::vector<Problem> out;
  for (const auto& p : problems) {
    out.push_back(Problem{p.Line, p.Column, p.EndLine, p.EndColumn, GetProblemMessage(p)});
  }
  return out;
}

std::string GetFailure(const std::vector<Problem>& problems) {
  std::string joined;
  for (const auto& p : problems) {
    // One problem with a line decides for the whole list and drops whatever was joined before it.
    // Problems without a line have 0 here, and an empty list gives an empty text.
    if (p.Line > 0) return "the query has problems";
    if (!joined.empty()) joined += "; ";
    joined += p.Message;
  }
  return joined;
}

// clock_ is declared before timers_ in the class, so it already holds the moved clock when timers_
// copies it.
Runner::Runner(Options options)
    : open_(std::move(options.open)),
      tasks_(options.tasks),
      log_(options.log),
      settings_(std::move(options.settings)),
      clock_(std::move(options.clock)),
      timers_(clock_) {}

// Closing in the body keeps each member alive until the started tasks have ended, as members are
// destroyed only after it.
Runner::~Runner() { started_.Close(); }

// The task holds its own copy of ctx, so the caller's may go away. fn gets a child of ctx that the
// closing signal cancels too; whichever ends first ends the run.
void Runner::Start(const base::Context& ctx, std::function<void(const base::Context&)> fn) {
  started_.Go([ctx, fn = std::move(fn)](const base::Context& closing) {
    auto [run, cancel] = base::WithCancel(ctx);
    // Must stay in scope while fn runs, as it ties the runner's closing to this run's cancel.
    auto registration = closing.OnDone(cancel);
    fn(run);
    cancel();
  });
}

void Runner::Debug(std::string_view message, std::vector<std::pair<std::string, std::string>> values) const {
  if (log_) log_->Debug(message, std::move(values));
}

std::vector<std::string> Runner::ListVaults() const { return vaults_.List(); }

bool Runner::IsRunning(const std::string& vault, const std::string& path) const {
  return watchers_.IsRunning(vault, path);
}

// Drops the part below one second, so record times are whole seconds: 10:00:00.9 is kept as
// 10:00:00.
base::Time Runner::Now() const {
  return base::Time::FromUnixSeconds(clock_->Now().UnixSeconds());
}

Runner::Target Runner::ReadTarget(const std::string& content, const host::domain::FileStat& stat) {
  auto read = searchnote::Read(content, stat);
  Target t;
  t.ID = std::move(read.ID);
  t.Title = std::move(read.Title);
  t.Query = std::move(read.Query);
  for (const auto& p : read.Problems) t.Problems.push_back(Problem{p.Line, p.Column, 0, 0, p.Message});
  // Hashes t.Query and not read.Query, which was moved from above. The hash is also set when the
  // note has problems.
  t.QueryHash = resultcache::HashText(t.Query);
  return t;
}

// A missing file and bytes that do not decode both come back as "not found" without an error, so
// the next write replaces an unreadable record. Other store errors are passed on.
base::Result<Runner::Found> Runner::ReadRecord(const base::Context& ctx, const ports::Store& store,
                                               const std::string& name) const {
  auto bytes = store.Read(ctx, name);
  if (!bytes) {
    if (base::Is(bytes.error(), host::domain::ErrNotFound())) return Found{};
    return base::Fail(bytes.error());
  }
  auto [record, ok] = resultcache::Decode(*bytes);
  if (!ok) return Found{};
  return Found{std::move(record), true};
}

base::Result<void> Runner::WriteRecord(const base::Context& ctx, const ports::Store& store, const std::string& name,
                                       const Record& record) const {
  return store.Write(ctx, name, resultcache::Encode(record));
}

// Takes records_ itself. Code that already holds that lock, such as RecordProblems and
// RecordFailure, must call WriteRecord instead, since std::mutex cannot be locked twice by one
// thread.
base::Result<Record> Runner::Write(const base::Context& ctx, const std::string& name, const refresh::Vault& services,
                                   const Record& record) {
  std::lock_guard lock(records_);
  QUORL_RETURN_IF_ERROR(WriteRecord(ctx, *services.Store, name, record));
  return record;
}

// Serves the case where the note could not be read and its content gives no ID. The ID comes from
// the lookup instead; if that fails or does not know the path, the name is made from the path
// alone.
std::string Runner::FindFileName(const base::Context& ctx, const refresh::Vault& services,
                                 const std::string& path) const {
  auto notes = services.Lookup->GetNotes(ctx, {path});
  if (!notes) return resultcache::GetFileName("", path);
  auto it = notes->find(path);
  return resultcache::GetFileName(it == notes->end() ? "" : it->second.ID, path);
}

base::Partial<Record> Runner::Run(const base::Context& ctx, const Job& job) {
  watchers_.Begin(job.vault, job.path);
  return RunBegun(ctx, job);
}

// Expects watchers_.Begin to have been called, as Run does. End follows each return of RunSteps,
// after any record write; its time is zero when RunSteps gives back an empty record.
base::Partial<Record> Runner::RunBegun(const base::Context& ctx, const Job& job) {
  auto out = RunSteps(ctx, job);
  watchers_.End(job.vault, job.path, out.Value.ComputedAt);
  return out;
}

// Query problems are a normal outcome: the record comes back without an error. A failed read or
// search returns its error beside whatever record could be stored, and a failed record write
// returns an empty record with the error.
base::Partial<Record> Runner::RunSteps(const base::Context& ctx, const Job& job) {
  const refresh::Vault& services = *job.services;
  auto file = services.Notes->Read(ctx, job.path);
  if (!file) {
    const std::string name = FindFileName(ctx, services, job.path);
    return {RecordFailure(ctx, name, file.error(), job), file.error()};
  }
  file->Stat.Path = job.path;
  const Target target = ReadTarget(file->Content, file->Stat);
  const std::string name = resultcache::GetFileName(target.ID, job.path);
  // Problems in the note itself end the run here, before a search is started on the host.
  if (!target.Problems.empty()) {
    auto stored = RecordProblems(ctx, name, target.Problems, job, target);
    if (!stored) return {Record{}, stored.error()};
    return {std::move(*stored), {}};
  }
  auto ran = RunSearch(ctx, *services.Search, target.Query, job.priority, job.background);
  if (!ran) return {RecordFailure(ctx, name, ran.error(), job), ran.error()};
  if (!ran->state.Errors.empty()) {
    auto stored = RecordProblems(ctx, name, ConvertSearchProblems(ran->state.Errors), job, target);
    if (!stored) return {Record{}, stored.error()};
    return {std::move(*stored), {}};
  }
  // The record is built anew and replaces the old one whole, which clears an earlier Failure,
  // FailedAt and Errors.
  auto written = Write(ctx, name, services, NewRecord(job.path, Now(), target, ran->state, ran->results));
  if (!written) return {Record{}, written.error()};
  return {std::move(*written), {}};
}

base::Result<Runner::Ran> Runner::RunSearch(const base::Context& ctx, const ports::Search& search,
                                            const std::string& query, host::SearchPriority priority,
                                            bool background) const {
  QUORL_ASSIGN_OR_RETURN(std::string id,
                         search.StartSearch(ctx, host::SearchStart{query, priority, background}));
  // Set up only once the search has an id, so each later return removes it from the host. The
  // copied context ignores cancellation; with the caller's own, a cancelled run could not remove
  // its search. A failed removal is only logged.
  const base::ScopeExit remove([this, &search, ctx = base::WithoutCancel(ctx), id] {
    if (auto removed = search.RemoveSearch(ctx, id); !removed) {
      Debug("saved search: remove a search", {{"id", id}, {"error", removed.error().Message()}});
    }
  });

  Ran ran;
  // Each read waits up to 30 seconds on the host and asks for the first page. The read that finds
  // the search finished therefore already carries that page.
  do {
    QUORL_ASSIGN_OR_RETURN(ran.state, search.GetSearch(ctx, id, host::SearchRead{kPollWait, kPageSize, ""}));
  } while (ran.state.IsRunning);
  if (!ran.state.Errors.empty()) {
    ran.state.Results.clear();
    return ran;
  }
  ran.results = std::move(ran.state.Results);
  // A moved-from vector has no promised content, so it is cleared before the state is passed on.
  ran.state.Results.clear();
  std::string token = ran.state.NextPageToken;
  while (!token.empty()) {
    // The search has finished, so later pages are read without waiting. With three pages the
    // tokens sent might be "", "1" and "2", the first of them by the loop above.
    QUORL_ASSIGN_OR_RETURN(auto page, search.GetSearch(ctx, id, host::SearchRead{std::chrono::nanoseconds(0),
                                                                                 kPageSize, token}));
    for (auto& r : page.Results) ran.results.push_back(std::move(r));
    // One stale page makes the whole result stale, and a later current page does not undo it.
    if (page.IsStale) ran.state.IsStale = true;
    // A host that answers the same page again would keep this loop going.
    if (page.NextPageToken == token) {
      return base::Fail(base::NewError("host: the same page of the search was returned twice"));
    }
    token = page.NextPageToken;
  }
  return ran;
}

Record Runner::NewRecord(const std::string& path, base::Time computed, const Target& target,
                         const host::SearchState& state, const std::vector<host::SearchResult>& results) {
  Record r;
  r.Path = path;
  r.QueryHash = target.QueryHash;
  r.Floor = state.Floor;
  r.ComputedAt = computed;
  // Uses the same time as ComputedAt, so results that were stale on arrival have equal times in
  // both fields.
  if (state.IsStale) r.StaleSince = computed;
  r.Order = std::string(state.ScoreKind == "rerank" ? resultcache::kReranked : resultcache::kFused);
  if (!state.Reranks.empty()) r.Reranker = state.Reranks.front().ConnectionName;
  r.IndexGeneration = state.IndexGeneration;
  for (const auto& x : results) r.Results.push_back(NewResult(x));
  r.Warnings = state.Warnings;
  return r;
}

// Reads, changes and writes the record under one lock, so no other write under records_ falls in
// between and is lost. Results and ComputedAt of the last good run are kept beside the new
// problems.
base::Result<Record> Runner::RecordProblems(const base::Context& ctx, const std::string& name,
                                            const std::vector<Problem>& problems, const Job& job,
                                            const Target& target) {
  const refresh::Vault& services = *job.services;
  std::lock_guard lock(records_);
  QUORL_ASSIGN_OR_RETURN(Found found, ReadRecord(ctx, *services.Store, name));
  Record r = found.found ? std::move(found.record) : NewEmptyRecord(job.path);
  const base::Time now = Now();
  r.QueryHash = target.QueryHash;
  r.Errors = problems;
  r.FailedAt = now;
  r.Failure = GetFailure(problems);
  // The earliest stale time wins: a record stale since 10:01 that fails again at 10:02 keeps
  // 10:01.
  if (!r.StaleSince) r.StaleSince = now;
  QUORL_RETURN_IF_ERROR(WriteRecord(ctx, *services.Store, name, r));
  return r;
}

Record Runner::RecordFailure(const base::Context& ctx, const std::string& name, const base::Error& failure,
                             const Job& job) {
  // A cancelled run and a missing note leave no trace in the store. The empty record tells the
  // caller that nothing was stored.
  if (ctx.Done() || base::Is(failure, host::domain::ErrNotFound())) return Record{};
  const refresh::Vault& services = *job.services;
  std::lock_guard lock(records_);
  auto found = ReadRecord(ctx, *services.Store, name);
  if (!found) return Record{};
  // A record that never had a successful run holds no results worth keeping, so it is started
  // afresh with just its path.
  Record r = (!found->found || found->record.ComputedAt.IsZero()) ? NewEmptyRecord(job.path)
                                                                  : std::move(found->record);
  const base::Time now = Now();
  r.FailedAt = now;
  r.Failure = failure.Message();
  if (!r.StaleSince) r.StaleSince = now;
  // A write error is not reported from here; the caller returns the failure that led to this call.
  if (!WriteRecord(ctx, *services.Store, name, r)) return Record{};
  return r;
}

}  // namespace quorl::plugins::tools_saved_search::backend::refresh
