/*
 * Answers whether the index holds a vault and resolves links for a vault named only by id. The id
 * must match an entry of the registered list before the wrapped ResolveLinks is asked.
 */
#include "core/kernel/usecase/notequery/vaultlinks.h"

#include "base/format.h"
#include "core/kernel/port/notequery/errors.h"

namespace quorl::core::kernel::usecase::notequery {

bool IsVaultIndexed::Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) const {
  if (!queries_) return false;
  auto held = queries_->Has(ctx, vault.ID);
  return held && *held;
}

base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> ResolveVaultLinks::Execute(
    const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& from,
    const std::vector<std::string>& targets) const {
  // A failed listing leaves here as it is, so ErrNoVault means the list was read and lacks the id.
  QUORL_ASSIGN_OR_RETURN(auto listed, vaults_->List());
  for (const auto& v : listed) {
    if (v.ID == vault) return resolve_.Execute(ctx, v.ID, from, targets);
  }
  return base::Fail(
      base::WrapWithMessage("no vault " + base::Quote(vault.str()), {port::notequery::ErrNoVault()}));
}

}  // namespace quorl::core::kernel::usecase::notequery
