/*
 * Runs a named SQL statement inside the caller's transaction, handing back a success as it came
 * and passing a failure through one function that labels it with the statement's name.
 */
#include "core/kernel/adapter/index/chunk/statements.h"

#include "base/format.h"

namespace quorl::core::kernel::adapter::index::chunk::internal {

base::Error StatementError(const base::Context& ctx, std::string_view name, const base::Error& err) {
  // The context is asked only once a statement has failed; if it has ended, its error replaces
  // err, which is then left out of the result.
  return base::Errorf("%s: %w", name, ctx.Done() ? ctx.Err() : err);
}

base::Result<platform::sqlite::ExecResult> Exec(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                StatementName name, const platform::sqlite::Args& args) {
  auto done = tx.ExecContext(ctx, Statement(name), args);
  if (!done) return base::Fail(StatementError(ctx, name.view(), done.error()));
  return done;
}

base::Result<platform::sqlite::Rows> Query(const base::Context& ctx, sqlwrite::Transaction& tx, StatementName name,
                                           const platform::sqlite::Args& args) {
  auto rows = tx.QueryContext(ctx, Statement(name), args);
  // This labels only a failure of the call itself; one met while stepping through the rows comes
  // from rows.Err(), which ReadAll checks, without the name.
  if (!rows) return base::Fail(StatementError(ctx, name.view(), rows.error()));
  return rows;
}

}  // namespace quorl::core::kernel::adapter::index::chunk::internal
