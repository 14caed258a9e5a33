// Problems of query texts, the one error of a query that cannot run, the
// other typed errors of the query rules, and near-name suggestions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::domain::searchquery {

// "line:column: message", then ": did you mean suggestion?" when there is one.
// The end is not written.
std::string FormatProblem(const Position& position, const Position& end, std::string_view message,
                          std::string_view suggestion);
std::string FormatProblem(const Problem& problem);

// "the query exceeds a limit": the sentinel that every limit a query passes
// wraps.
const base::Error& ErrExceedsLimit();

// Every problem of a query text that cannot run.
struct ParseError : base::ErrorNode {
  explicit ParseError(std::vector<Problem> problems, bool exceeds_limit = false)
      : Problems(std::move(problems)), ExceedsLimit(exceeds_limit) {}
  // "the query is not valid: " and the formatted problems joined by "; ".
  std::string Message() const override;
  // ErrExceedsLimit when a problem is a limit the query passes.
  std::vector<base::Error> Unwrap() const override;

  std::vector<Problem> Problems;
  bool ExceedsLimit = false;
};
// exceeds_limit: some problem is a limit the query passes, so the error
// wraps ErrExceedsLimit.
base::Error NewParseError(std::vector<Problem> problems, bool exceeds_limit = false);

// Every reranking service of a stage failed.
struct RerankError : base::ErrorNode {
  explicit RerankError(std::vector<RerankFailure> failures) : Failures(std::move(failures)) {}
  // "no reranking service answered: " and "name: reason" joined by "; ".
  std::string Message() const override;

  std::vector<RerankFailure> Failures;
};
base::Error NewRerankError(std::vector<RerankFailure> failures);

// A link target that several files answer to.
struct AmbiguousTargetError : base::ErrorNode {
  AmbiguousTargetError(std::string target, std::vector<std::string> paths)
      : Target(std::move(target)), Paths(std::move(paths)) {}
  // "%q matches %d notes: %s; write the path", the paths joined by ", ".
  std::string Message() const override;

  std::string Target;
  std::vector<std::string> Paths;  // sorted
};

// A near name among the catalog's functions that are not stages, in catalog order.
std::optional<std::string> SuggestName(std::string_view text, std::span<const Function> functions);
// A near name among the catalog's stages.
std::optional<std::string> SuggestStage(std::string_view text, std::span<const Function> functions);
// The first nearest candidate when it is within 2 edits and twice its
// distance is below the text's length in code points.
std::optional<std::string> SuggestFrom(std::string_view text, std::span<const std::string> candidates);

// Optimal string alignment distance over code points: insertions, deletions,
// substitutions and swaps of neighbours, no part edited twice.
int AlignmentDistance(std::string_view a, std::string_view b);

}  // namespace quorl::core::kernel::domain::searchquery
