#include "core/kernel/adapter/index/note/note.h"

#include "core/kernel/adapter/index/note/statements.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::note {

const base::Error& ErrVaultNotInIndex() {
  static const base::Error err = base::NewError("vault not in the index");
  return err;
}

base::Result<int64_t> VaultRow(const base::Context& ctx, platform::sqlite::Querier& q,
                               const shared::note::domain::VaultID& vault) {
  int64_t row = 0;
  auto got = q.QueryRowContext(ctx, internal::Statement("vault_row"), {vault.view()}).Scan(row);
  if (!got) {
    if (base::Is(got.error(), platform::sqlite::ErrNoRows())) return base::Fail(ErrVaultNotInIndex());
    return base::Fail(got.error());
  }
  return row;
}

}  // namespace quorl::core::kernel::adapter::index::note
