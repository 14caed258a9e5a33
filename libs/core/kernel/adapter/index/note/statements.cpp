#include "core/kernel/adapter/index/note/statements.h"

#include <map>
#include <mutex>

#include "base/format.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"

namespace quorl::core::kernel::adapter::index::note::internal {

const std::string& Statement(std::string_view name) {
  static std::mutex mu;
  static std::map<std::string, std::string, std::less<>> texts;
  std::lock_guard lock(mu);
  auto it = texts.find(name);
  if (it == texts.end()) it = texts.emplace(std::string(name), sqlfile::Read(EmbeddedFiles(), "sql", name)).first;
  // Entries are never erased, so the reference outlives the lock.
  return it->second;
}

base::Result<platform::sqlite::ExecResult> Exec(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                std::string_view name, const platform::sqlite::Args& args) {
  auto done = tx.ExecContext(ctx, Statement(name), args);
  if (!done) return base::Fail(base::Errorf("%s: %w", name, done.error()));
  return done;
}

base::Error CloseAfter(platform::sqlite::Rows& rows, base::Error err) {
  auto closed = rows.Close();
  if (!closed) return base::Join({std::move(err), closed.error()});
  return err;
}

}  // namespace quorl::core::kernel::adapter::index::note::internal
