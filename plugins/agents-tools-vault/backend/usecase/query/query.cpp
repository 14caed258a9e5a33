/*
 * Hands a query to the runner, waits a bounded time for a page of results and turns the runner's
 * state into the tools' answer. Start and Results both go through GetSearch and WriteOutput; Start
 * makes the id and asks for the first page, while Results takes an id and a page token from the
 * caller. A query that outlasts the wait is no error: its id comes back with IsRunning set, for
 * Results to read on.
 */
#include "agents-tools-vault/backend/usecase/query/query.h"

#include <cmath>

#include "agents-tools-vault/backend/textplace/textplace.h"
#include "base/format.h"
#include "shared/note/domain/url.h"

namespace quorl::plugins::agents_tools_vault::backend::query {

namespace {

constexpr double kMostWaitSeconds = 20;

base::Error NoIndex() { return base::NewError("the plugin was given no search index"); }

// Only a missing search is reworded; any other error keeps its cause in the message.
base::Error ReadError(const std::string& id, const base::Error& err) {
  if (base::Is(err, ports::ErrNoSuchSearch())) {
    return base::Errorf("no query %s: it was removed, or it was not read for 10 minutes", id);
  }
  return base::Errorf("read the query %s: %w", id, err);
}

Output WriteOutput(ports::SearchState state) {
  Output out;
  out.ID = std::move(state.ID);
  out.IsRunning = state.IsRunning;
  out.IsPartial = state.IsPartial;
  out.IsStale = state.IsStale;
  out.Step = std::move(state.Step);
  out.NextPageToken = std::move(state.NextPageToken);
  out.TotalResults = state.TotalResults;
  for (auto& r : state.Results) {
    query::Result result;
    // The address must be built before r.Path is moved out below, or it would be formed from an
    // emptied path.
    result.URI = r.IsWholeFile ? ::quorl::shared::note::domain::FormatNoteAddress(r.Path)
                               : textplace::FormatAddress(r.Path, r.Start, r.Length);
    result.Path = std::move(r.Path);
    result.Kind = std::move(r.Kind);
    result.Title = std::move(r.Title);
    result.Place = std::move(r.Place);
    result.Text = std::move(r.Text);
    result.Score = r.Score;
    result.IsWholeFile = r.IsWholeFile;
    out.Results.push_back(std::move(result));
  }
  for (auto& p : state.Errors) out.Errors.push_back({p.Line, p.Column, std::move(p.Message), std::move(p.Suggestion)});
  out.Warnings = std::move(state.Warnings);
  if (out.IsRunning) out.Message = "the query is still running: call library_query_results with the id";
  return out;
}

}  // namespace

std::chrono::milliseconds GetWait(std::optional<double> seconds) {
  double s = seconds.value_or(kMostWaitSeconds);
  // Every comparison with NaN is false, so the negated test catches it where s < 0 would let it
  // through to llround.
  if (!(s >= 0)) s = 0;  // also NaN
  if (s > kMostWaitSeconds) s = kMostWaitSeconds;
  // Rounds to whole milliseconds: 0.25 gives 250. The clamps come first, so the product is at most
  // 20000, even for infinity.
  return std::chrono::milliseconds(std::llround(s * 1000));
}

// Needs a runner that is not null; Start has checked it by the time it calls this.
base::Result<void> UseCase::Remove(const base::Context& ctx, const std::string& id) const {
  // The caller gave up: the query is dropped on a context of its own, so
  // the removal still reaches the host.
  auto [detached, cancel] = base::WithTimeout(base::WithoutCancel(ctx), std::chrono::seconds(5));
  auto removed = runner_->RemoveSearch(detached, id);
  cancel();
  return removed;
}

base::Result<Output> UseCase::Start(const base::Context& ctx, std::string_view text,
                                    std::optional<double> wait) const {
  if (!runner_) return base::Fail(NoIndex());
  auto id = runner_->StartSearch(ctx, text, ports::Priority::kInteractive, false);
  if (!id) return base::Fail(base::Errorf("start the query: %w", id.error()));
  auto state = runner_->GetSearch(ctx, *id, GetWait(wait), kPageSize, "");
  if (!state) {
    // When the caller's context has ended, nobody will receive the id, so the query is dropped.
    // After any other failure it is left in place, and the error names the id.
    if (ctx.Done()) {
      auto removed = Remove(ctx, *id);
      return base::Fail(base::Join({ctx.Err(), removed ? base::Error() : removed.error()}));
    }
    return base::Fail(ReadError(*id, state.error()));
  }
  return WriteOutput(std::move(*state));
}

base::Result<Output> UseCase::Results(const base::Context& ctx, std::string_view id, std::optional<double> wait,
                                      std::string_view page_token) const {
  if (!runner_) return base::Fail(NoIndex());
  // A failed read removes nothing here, even if the context has ended: the caller holds the id and
  // can ask again.
  auto state = runner_->GetSearch(ctx, id, GetWait(wait), kPageSize, page_token);
  if (!state) return base::Fail(ReadError(std::string(id), state.error()));
  return WriteOutput(std::move(*state));
}

}  // namespace quorl::plugins::agents_tools_vault::backend::query
