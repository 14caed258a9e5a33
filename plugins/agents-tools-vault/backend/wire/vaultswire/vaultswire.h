// The vault tools' records to and from the vaults use case.
#pragma once

#include "agents-tools-vault/backend/api/records.h"
#include "agents-tools-vault/backend/usecase/vaults/vaults.h"

namespace quorl::plugins::agents_tools_vault::backend::vaultswire {

// The result adds the number of notes to the vault's id, name and path.
base::Result<api::VaultInfoOutput> GetVault(const base::Context& ctx, const vaults::UseCase& uc,
                                            const api::VaultInfoInput& in);
// The input record has no effect on the result; it gives this function the same shape as its
// neighbours.
base::Result<api::VaultListOutput> ListVaults(const base::Context& ctx, const vaults::UseCase& uc,
                                              const api::VaultListInput& in);
// Returns the vault as the use case reports it, so take the id, name and path from the result and
// not from the input.
base::Result<api::VaultAddOutput> AddVault(const base::Context& ctx, const vaults::UseCase& uc,
                                           const api::VaultAddInput& in);
base::Result<api::VaultRenameOutput> RenameVault(const base::Context& ctx, const vaults::UseCase& uc,
                                                 const api::VaultRenameInput& in);
base::Result<api::VaultRemoveOutput> RemoveVault(const base::Context& ctx, const vaults::UseCase& uc,
                                                 const api::VaultNameInput& in);
// Answers with the id, name and path of the vault opened, or with the use case's error.
base::Result<api::VaultOpenOutput> OpenVault(const base::Context& ctx, const vaults::UseCase& uc,
                                             const api::VaultNameInput& in);

}  // namespace quorl::plugins::agents_tools_vault::backend::vaultswire
