// Notes in the index: what this package's repositories share.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/result.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::note {

// The statement files of this package.
const platform::embed::Files& EmbeddedFiles();

// "vault not in the index": the vault has no row. Reads answer it as an
// empty vault; writes fail with it.
const base::Error& ErrVaultNotInIndex();

// The vault's row number through q (the read pool, a write transaction or a
// statement cache); no row fails with ErrVaultNotInIndex, any other failure
// is returned as it is.
base::Result<int64_t> VaultRow(const base::Context& ctx, platform::sqlite::Querier& q,
                               const shared::note::domain::VaultID& vault);

}  // namespace quorl::core::kernel::adapter::index::note
