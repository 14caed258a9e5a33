/*
 * Runs a vault's checks through one port and returns the problems with the names that ran, or
 * passes on the port's failure.
 */
#include "core/kernel/usecase/vaultproblems/problems.h"

namespace quorl::core::kernel::usecase::vaultproblems {

base::Result<Problems> GetProblems::Execute(const base::Context& ctx, const Vault& vault,
                                            const std::vector<Check>& names) const {
  QUORL_ASSIGN_OR_RETURN(std::vector<VaultProblem> found, checks_->Run(ctx, vault, names));
  return Problems{.Ran = names.empty() ? checks_->GetDefaultNames() : names, .Found = std::move(found)};
}

}  // namespace quorl::core::kernel::usecase::vaultproblems
