/*
 * Collects what plugins answer to the function calls of one query and turns it into flags on
 * documents. Find goes first and keeps the whole answers that fit the limit; Match then asks about
 * given paths for the remaining calls and can be repeated, since its answers add up in known_.
 * MarkCalls reads both stores. The batches of Match run at once and share known_ and warnings_
 * under mu_, while Find writes found_ and sets_ without the lock, so Find must be over before
 * other methods run.
 */
#include "core/kernel/usecase/searchquery/function_calls.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "base/task_group.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::usecase::searchquery {

FunctionCalls::FunctionCalls(port::search::SearchFunctions* functions, const sq::Query& query, std::string vault_id,
                             std::string generation, sq::Limits limits)
    : functions_(functions),
      query_(query),
      vault_id_(std::move(vault_id)),
      generation_(std::move(generation)),
      limits_(limits),
      known_(query.Calls.size()) {}

sq::FunctionCall FunctionCalls::NewCall(size_t index) const {
  const sq::Call& call = query_.Calls[index];
  return sq::FunctionCall{call.PluginID, call.Function, call.Arguments, vault_id_, generation_};
}

base::Result<void> FunctionCalls::Find(const base::Context& ctx) {
  if (query_.Calls.empty()) return base::Ok();
  if (functions_ == nullptr) return base::Fail(base::NewError("plugin functions are not answered here"));
  for (size_t i = 0; i < query_.Calls.size(); ++i) {
    const sq::Call& call = query_.Calls[i];
    if (!call.IsPositive) continue;  // a negated call is only ever asked about paths
    // Asks for one more than the limit to tell a full answer from a cut one: with a limit of 2 it
    // asks for 3, and 3 paths back mean too many.
    auto answer = functions_->FindDocuments(ctx, NewCall(i), static_cast<int64_t>(limits_.MaxDocuments) + 1);
    if (!answer) return base::Fail(GetError(ctx, i, answer.error()));
    AddWarning(call.Function, answer->Warning);
    // Nothing is stored for an answer that is too large, which is what makes Match ask for this
    // call later. The max keeps a negative limit from turning into a huge unsigned one.
    if (answer->Paths.size() > static_cast<size_t>(std::max(limits_.MaxDocuments, 0))) continue;
    // Copied into the set before the next line moves the paths away.
    sets_[static_cast<int>(i)] = std::set<std::string>(answer->Paths.begin(), answer->Paths.end());
    found_[static_cast<int>(i)] = std::move(answer->Paths);
  }
  return base::Ok();
}

base::Result<void> FunctionCalls::Match(const base::Context& ctx, const std::vector<std::string>& paths) {
  for (size_t i = 0; i < query_.Calls.size(); ++i) {
    if (found_.contains(static_cast<int>(i))) continue;
    if (functions_ == nullptr) return base::Fail(base::NewError("plugin functions are not answered here"));
    QUORL_RETURN_IF_ERROR(MatchCall(ctx, i, paths));
  }
  return base::Ok();
}

base::Result<void> FunctionCalls::MatchCall(const base::Context& ctx, size_t index,
                                            const std::vector<std::string>& paths) {
  std::vector<std::string> asked;
  {
    std::lock_guard lock(mu_);
    std::unordered_set<std::string> taken;
    for (const std::string& path : paths) {
      // Skips paths answered earlier, also those answered with no, and repeats within this list.
      if (known_[index].contains(path) || !taken.insert(path).second) continue;
      asked.push_back(path);
    }
  }
  if (asked.empty()) return base::Ok();

  const sq::FunctionCall call = NewCall(index);
  const std::string& function = query_.Calls[index].Function;
  base::TaskGroup group(ctx, kFunctionBatchesInFlight);
  for (size_t start = 0; start < asked.size(); start += kFunctionBatchPaths) {
    // Shared with the task, as the loop moves on before the task runs; call and function are
    // borrowed and stay valid until Wait returns.
    auto batch = std::make_shared<std::vector<std::string>>(
        asked.begin() + static_cast<std::ptrdiff_t>(start),
        asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), start + kFunctionBatchPaths)));
    group.Go([this, &call, &function, index, batch](const base::Context& task_ctx) -> base::Result<void> {
      auto answer = functions_->MatchDocuments(task_ctx, call, *batch);
      if (!answer) return base::Fail(answer.error());
      {
        std::lock_guard lock(mu_);
        auto& known = known_[index];
        std::unordered_set<std::string_view> in_batch;
        for (const std::string& path : *batch) {
          // Every path asked about is first set to no, so one the plugin leaves out counts as
          // answered and is not asked again.
          known[path] = false;
          in_batch.insert(path);
        }
        // A path the plugin names that it was not asked about stays unknown.
        for (const std::string& path : answer->Paths) {
          if (in_batch.contains(path)) known[path] = true;
        }
      }
      AddWarning(function, answer->Warning);
      return base::Ok();
    });
  }
  auto done = group.Wait();
  // Uses the caller's context and not that of the group, which also ends when one batch fails.
  if (!done) return base::Fail(GetError(ctx, index, done.error()));
  return base::Ok();
}

sq::Document FunctionCalls::WithCalls(sq::Document document) const {
  MarkCalls(document);
  return document;
}

void FunctionCalls::MarkCalls(sq::Document& document) const {
  // Runs before the early return, so flags left from another query are cleared even when there are
  // no calls.
  document.MatchedCalls.assign(query_.Calls.size(), false);
  if (query_.Calls.empty()) return;
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < query_.Calls.size(); ++i) {
    if (auto set = sets_.find(static_cast<int>(i)); set != sets_.end()) {
      // A whole answer is final: a path missing from it does not match. Without one, a path never
      // asked about counts as not matching.
      document.MatchedCalls[i] = set->second.contains(document.Path);
      continue;
    }
    auto known = known_[i].find(document.Path);
    document.MatchedCalls[i] = known != known_[i].end() && known->second;
  }
}

std::vector<std::string> FunctionCalls::Warnings() const {
  std::lock_guard lock(mu_);
  return warnings_;
}

void FunctionCalls::AddWarning(const std::string& function, const std::string& warning) {
  if (warning.empty()) return;
  std::string text = function + ": " + warning;
  std::lock_guard lock(mu_);
  if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end()) warnings_.push_back(std::move(text));
}

base::Error FunctionCalls::GetError(const base::Context& ctx, size_t index, const base::Error& err) const {
  // The end of the context wins over whatever the plugin reported because of it.
  if (ctx.Done()) return ctx.Err();
  const sq::Call& call = query_.Calls[index];
  // Refused arguments are a fault in the query text, so they are reported at the position of the
  // call.
  if (base::Is(err, port::search::ErrFunctionRejectsArguments())) {
    return sq::NewParseError({sq::Problem{call.Position, {}, err.Message(), {}}});
  }
  return base::Errorf("the function %s failed: %w", call.Function, err);
}

}  // namespace quorl::core::kernel::usecase::searchquery
