#include "core/kernel/adapter/index/note/statements.h"

#include "base/format.h"
#include "core/kernel/adapter/index/chunk/statements.h"
#include "core/kernel/adapter/index/note/note.h"

namespace quorl::core::kernel::adapter::index::note::internal {

const std::string& Statement(std::string_view name) { return chunk::internal::CachedStatement(EmbeddedFiles(), name); }

base::Result<platform::sqlite::ExecResult> Exec(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                std::string_view name, const platform::sqlite::Args& args) {
  auto done = tx.ExecContext(ctx, Statement(name), args);
  if (!done) return base::Fail(base::Errorf("%s: %w", name, done.error()));
  return done;
}

base::Error CloseAfter(platform::sqlite::Rows& rows, base::Error err) {
  return chunk::internal::CloseAfter(rows, std::move(err));
}

}  // namespace quorl::core::kernel::adapter::index::note::internal
