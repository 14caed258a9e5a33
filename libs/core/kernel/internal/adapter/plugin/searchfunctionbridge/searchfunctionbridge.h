// The query language's way to the search functions that plugins add: each
// use of one is a call of the declaring plugin's SearchFunctionService under
// an ordinary lease, and the plugin's refusal of the arguments becomes a
// problem of the query rather than its end.
#pragma once

#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/port/search/search_functions.h"

namespace quorl::core::kernel::internal::adapter::plugin::searchfunctionbridge {

// The most a limit sent to a plugin may be.
inline constexpr int64_t kMaxLimit = 1 << 30;

class Functions final : public port::search::SearchFunctions {
 public:
  explicit Functions(bridge::Activator* host) : host_(host) {}

  base::Result<domain::searchquery::FunctionAnswer> FindDocuments(const base::Context& ctx,
                                                                  const domain::searchquery::FunctionCall& call,
                                                                  int64_t limit) override;
  base::Result<domain::searchquery::FunctionAnswer> MatchDocuments(const base::Context& ctx,
                                                                   const domain::searchquery::FunctionCall& call,
                                                                   const std::vector<std::string>& paths) override;

 private:
  bridge::Activator* host_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::searchfunctionbridge
