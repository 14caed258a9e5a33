// The vaults the index files things under: filing a vault in, and taking it
// out again with everything filed under it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/vault/vault_repository.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::vault {

using shared::note::domain::VaultID;

// The statement files of this package.
const platform::embed::Files& EmbeddedFiles();

// The vault's row number through q (a pool, a write transaction or a
// statement cache); none when the index does not hold the vault.
base::Result<std::optional<int64_t>> FindRow(const base::Context& ctx, platform::sqlite::Querier& q,
                                             const VaultID& vault);

// Writes through the write pool, one transaction a call. A cheap value:
// copies share the pool.
class Repository final : public port::vault::VaultRepository {
 public:
  explicit Repository(platform::sqlite::DB write, std::function<void()> on_change = nullptr)
      : db_(std::move(write)), on_change_(std::move(on_change)) {}

  // The same pool, calling on_change after each committed registration or
  // removal (none: nothing is called).
  Repository OnChange(std::function<void()> on_change) const { return Repository(db_, std::move(on_change)); }

  // Gives the vault a row and a change feed. A vault that has them keeps
  // both, with the feed's identity.
  base::Result<void> Register(const base::Context& ctx, const VaultID& vault) override;

  // Removes the vault's row and everything filed under it, the rows of the
  // full-text and coarse vector tables included; all or nothing. A vault
  // without a row is no failure.
  base::Result<void> Unregister(const base::Context& ctx, const VaultID& vault) override;

 private:
  platform::sqlite::DB db_;
  std::function<void()> on_change_;
};

}  // namespace quorl::core::kernel::adapter::index::vault
