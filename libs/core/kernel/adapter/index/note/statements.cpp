/*
 * Executes a statement by name inside the caller's transaction, which it neither commits nor rolls
 * back, and puts the name before an error to tell which failed.
 */
#include "core/kernel/adapter/index/note/statements.h"

#include "base/format.h"

namespace quorl::core::kernel::adapter::index::note::internal {

base::Result<platform::sqlite::ExecResult> Exec(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                StatementName name, const platform::sqlite::Args& args) {
  auto done = tx.ExecContext(ctx, Statement(name), args);
  if (!done) return base::Fail(base::Errorf("%s: %w", name.view(), done.error()));
  return done;
}

}  // namespace quorl::core::kernel::adapter::index::note::internal
