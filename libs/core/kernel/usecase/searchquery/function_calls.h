// The plugin search functions a query calls: whole answers of the positive
// calls when they fit under the document limit, otherwise answers about the
// paths the evaluation meets; the plugins' warnings, each once.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/search_functions.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace sq = domain::searchquery;

// Paths of one batch of a call asked about paths.
inline constexpr size_t kFunctionBatchPaths = 1000;
// Batches of one call in flight at once.
inline constexpr int kFunctionBatchesInFlight = 4;

// One per evaluation; the state lives and dies with it.
class FunctionCalls {
 public:
  // functions may be null when the installation answers no plugin
  // functions; the query must outlive this object.
  FunctionCalls(port::search::SearchFunctions* functions, const sq::Query& query, std::string vault_id,
                std::string generation, sq::Limits limits);

  // Asks each positive call for its whole answer.
  base::Result<void> Find(const base::Context& ctx);
  // Asks every call without a whole answer about those of paths it was not
  // asked about yet, one call after another.
  base::Result<void> Match(const base::Context& ctx, const std::vector<std::string>& paths);
  // The document with one MatchedCalls flag per call.
  sq::Document WithCalls(sq::Document document) const;
  // The same, in place.
  void MarkCalls(sq::Document& document) const;

  // Call index to its whole answer.
  const sq::FoundPaths& Found() const { return found_; }
  // "function: warning", each once, in the order first seen.
  std::vector<std::string> Warnings() const;

 private:
  sq::FunctionCall NewCall(size_t index) const;
  base::Result<void> MatchCall(const base::Context& ctx, size_t index, const std::vector<std::string>& paths);
  void AddWarning(const std::string& function, const std::string& warning);
  base::Error GetError(const base::Context& ctx, size_t index, const base::Error& err) const;

  port::search::SearchFunctions* functions_;
  const sq::Query& query_;
  std::string vault_id_;
  std::string generation_;
  sq::Limits limits_;
  sq::FoundPaths found_;
  std::map<int, std::set<std::string>> sets_;
  std::vector<std::unordered_map<std::string, bool>> known_;  // one per call
  mutable std::mutex mu_;  // guards known_ and warnings_ while batches run
  std::vector<std::string> warnings_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
