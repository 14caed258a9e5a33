// Outputs of connection operations kept by operation, recipe and input, so
// that asking a service the same again reuses its answer.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"

namespace quorl::core::kernel::port::search {

// Output bytes by input hash.
using OperationOutputs = std::map<std::string, std::string>;

class OperationResults {
 public:
  virtual ~OperationResults() = default;
  // The stored outputs of the inputs that have one, each marked as used at
  // now.
  virtual base::Result<OperationOutputs> FindResults(const base::Context& ctx, std::string_view operation,
                                                     std::string_view recipe_hash,
                                                     const std::vector<std::string>& input_hashes, base::Time now) = 0;
  // Stores the outputs as used at now, replacing earlier outputs of the same
  // inputs.
  virtual base::Result<void> SaveResults(const base::Context& ctx, std::string_view operation,
                                         std::string_view recipe_hash, const OperationOutputs& outputs,
                                         base::Time now) = 0;
};

}  // namespace quorl::core::kernel::port::search
