// The plugins' search functions, asked through the host's bridge.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::port::search {

class SearchFunctions {
 public:
  virtual ~SearchFunctions() = default;
  // The paths of the documents that satisfy the call, at most limit of them,
  // with the plugin's estimate of their number and its warning. A refusal of
  // the arguments wraps ErrFunctionRejectsArguments.
  virtual base::Result<domain::searchquery::FunctionAnswer> FindDocuments(
      const base::Context& ctx, const domain::searchquery::FunctionCall& call, int64_t limit) = 0;
  // Those of paths that satisfy the call, and the plugin's warning.
  virtual base::Result<domain::searchquery::FunctionAnswer> MatchDocuments(
      const base::Context& ctx, const domain::searchquery::FunctionCall& call,
      const std::vector<std::string>& paths) = 0;
};

}  // namespace quorl::core::kernel::port::search
