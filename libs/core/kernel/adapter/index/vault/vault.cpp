/*
 * Files vaults in the index database and takes them out again, one write transaction a call, with
 * SQL looked up by name among embedded statement files. Both calls find the vault's row number
 * inside their transaction and use it for the steps that follow. The change hook runs only after
 * the transaction has succeeded, even if it changed nothing; on a failure the error is returned
 * and the hook is skipped.
 */
#include "core/kernel/adapter/index/vault/vault.h"

#include <cstdint>

#include "base/format.h"
#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/adapter/index/vault/sql_files.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::vault {

namespace {

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

std::string_view Statement(StatementName name) { return Statements::Text(name); }

// Puts the statement's name before the error, so a failure in the last step of a removal reads
// "delete: ...".
base::Result<void> Exec(const base::Context& ctx, sqlwrite::Transaction& tx, StatementName name, int64_t row) {
  if (auto done = tx.ExecContext(ctx, Statement(name), {row}); !done) {
    return base::Fail(base::Errorf("%s: %w", name.view(), done.error()));
  }
  return base::Ok();
}

}  // namespace

base::Result<std::optional<int64_t>> FindRow(const base::Context& ctx, platform::sqlite::Querier& q,
                                             const VaultID& vault) {
  return q.QueryRowContext(ctx, Statement("vault_row"), {vault.view()}).Get<int64_t>();
}

base::Result<void> Repository::Register(const base::Context& ctx, const VaultID& vault) {
  QUORL_RETURN_IF_ERROR(sqlwrite::InTransaction(ctx, db_, [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    if (auto done = tx.ExecContext(ctx, Statement("register"), {vault.view()}); !done) {
      return base::Fail(base::Errorf("register: %w", done.error()));
    }
    // Read through tx, so it sees the row the statement above may have just added.
    auto row = FindRow(ctx, tx, vault);
    if (!row) return base::Fail(base::Errorf("which row this vault is filed under: %w", row.error()));
    // The vault was filed a moment ago, so a missing row is an error here, while Unregister takes
    // it as nothing to do.
    if (!*row) {
      return base::Fail(base::Errorf("which row this vault is filed under: %w", platform::sqlite::ErrNoRows()));
    }
    // Part of the same transaction, so a vault is not left filed without its feed.
    return changefeed::OpenFeed(ctx, tx, **row);
  }));
  if (on_change_) on_change_();
  return base::Ok();
}

base::Result<void> Repository::Unregister(const base::Context& ctx, const VaultID& vault) {
  QUORL_RETURN_IF_ERROR(sqlwrite::InTransaction(ctx, db_, [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    auto found = FindRow(ctx, tx, vault);
    if (!found) return base::Fail(base::Errorf("which row this vault is filed under: %w", found.error()));
    // Leaves only the lambda: the transaction ends as a success and the hook below still runs.
    if (!*found) return base::Ok();
    const int64_t row = **found;
    // Nothing cascades into the virtual tables, and their rows are found
    // through the chunks, notes and headings that the last statement removes.
    static constexpr StatementName kClears[] = {"clear_vec",         "clear_fts",           "clear_sections",
                                                "clear_title_names", "clear_heading_names", "delete"};
    for (StatementName name : kClears) {
      // The first failure ends the loop and is returned to InTransaction, so the clears already
      // made do not stay.
      QUORL_RETURN_IF_ERROR(Exec(ctx, tx, name, row));
    }
    return base::Ok();
  }));
  if (on_change_) on_change_();
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::index::vault
