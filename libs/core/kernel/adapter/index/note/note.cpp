/*
 * Looks up a vault's row number and turns an absent row into one shared error, which callers tell
 * from other failures with base::Is.
 */
#include "core/kernel/adapter/index/note/note.h"

#include "core/kernel/adapter/index/vault/vault.h"

namespace quorl::core::kernel::adapter::index::note {

const base::Error& ErrVaultNotInIndex() {
  // Built on first use and kept for the life of the program, so the reference stays valid.
  static const base::Error err = base::NewError(base::ErrorCode::kFailedPrecondition, "vault not in the index");
  return err;
}

base::Result<int64_t> VaultRow(const base::Context& ctx, platform::sqlite::Querier& q,
                               const shared::note::domain::VaultID& vault) {
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, q, vault));
  if (!row) return base::Fail(ErrVaultNotInIndex());
  return *row;
}

}  // namespace quorl::core::kernel::adapter::index::note
