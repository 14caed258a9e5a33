/*
 * Passes the vault tools' requests to vaults::UseCase and fills the result records from the vaults
 * it returns. Each function makes a single call and returns its error unchanged if it fails. Ids
 * are turned into strings with str(), while names and paths are moved out of the answer. The
 * records are filled by position, so the order of the values in the braces has to follow the order
 * of the record's fields.
 */
#include "agents-tools-vault/backend/wire/vaultswire/vaultswire.h"

namespace quorl::plugins::agents_tools_vault::backend::vaultswire {

base::Result<api::VaultInfoOutput> GetVault(const base::Context& ctx, const vaults::UseCase& uc,
                                            const api::VaultInfoInput& in) {
  QUORL_ASSIGN_OR_RETURN(vaults::Info info, uc.Get(ctx, in.vault));
  // The note count stands outside the vault's own data in Info, so it is added as the last value.
  return api::VaultInfoOutput{info.Vault.ID.str(), std::move(info.Vault.Name), std::move(info.Vault.Path),
                              info.NoteCount};
}

base::Result<api::VaultListOutput> ListVaults(const base::Context& ctx, const vaults::UseCase& uc,
                                              const api::VaultListInput&) {
  QUORL_ASSIGN_OR_RETURN(std::vector<vaults::Entry> entries, uc.List(ctx));
  api::VaultListOutput out;
  for (auto& e : entries) {
    // The entries are nested: the outer one knows whether the vault is current, the next whether
    // it is missing, and the innermost holds id, name and path. A missing vault stays in the list
    // with its flag set.
    out.vaults.push_back({e.Vault.Vault.ID.str(), std::move(e.Vault.Vault.Name), std::move(e.Vault.Vault.Path),
                          e.IsCurrent, e.Vault.IsMissing});
  }
  return out;
}

base::Result<api::VaultAddOutput> AddVault(const base::Context& ctx, const vaults::UseCase& uc,
                                           const api::VaultAddInput& in) {
  QUORL_ASSIGN_OR_RETURN(auto vault, uc.Add(ctx, in.path, in.name));
  return api::VaultAddOutput{vault.ID.str(), std::move(vault.Name), std::move(vault.Path)};
}

base::Result<api::VaultRenameOutput> RenameVault(const base::Context& ctx, const vaults::UseCase& uc,
                                                 const api::VaultRenameInput& in) {
  QUORL_ASSIGN_OR_RETURN(auto vault, uc.Rename(ctx, in.vault, in.name));
  return api::VaultRenameOutput{vault.ID.str(), std::move(vault.Name), std::move(vault.Path)};
}

base::Result<api::VaultRemoveOutput> RemoveVault(const base::Context& ctx, const vaults::UseCase& uc,
                                                 const api::VaultNameInput& in) {
  // The use case answers with just a path, so the result names neither the id nor the name of the
  // removed vault.
  QUORL_ASSIGN_OR_RETURN(std::string path, uc.Remove(ctx, in.vault));
  return api::VaultRemoveOutput{std::move(path)};
}

base::Result<api::VaultOpenOutput> OpenVault(const base::Context& ctx, const vaults::UseCase& uc,
                                             const api::VaultNameInput& in) {
  QUORL_ASSIGN_OR_RETURN(auto vault, uc.Open(ctx, in.vault));
  return api::VaultOpenOutput{vault.ID.str(), std::move(vault.Name), std::move(vault.Path)};
}

}  // namespace quorl::plugins::agents_tools_vault::backend::vaultswire
