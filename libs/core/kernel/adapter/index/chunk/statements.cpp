#include "core/kernel/adapter/index/chunk/statements.h"

#include <map>
#include <mutex>

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"

namespace quorl::core::kernel::adapter::index::chunk::internal {

const std::string& CachedStatement(const platform::embed::Files& files, std::string_view name) {
  static std::mutex mu;
  static std::map<std::pair<const platform::embed::Files*, std::string>, std::string, std::less<>> texts;
  std::lock_guard lock(mu);
  auto key = std::make_pair(&files, std::string(name));
  auto it = texts.find(key);
  if (it == texts.end()) it = texts.emplace(std::move(key), sqlfile::Read(files, "sql", name)).first;
  // Entries are never erased, so the reference outlives the lock.
  return it->second;
}

const std::string& Statement(std::string_view name) { return CachedStatement(EmbeddedFiles(), name); }

base::Error StatementError(const base::Context& ctx, std::string_view name, const base::Error& err) {
  return base::Errorf("%s: %w", name, ctx.Done() ? ctx.Err() : err);
}

base::Result<platform::sqlite::ExecResult> Exec(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                std::string_view name, const platform::sqlite::Args& args) {
  auto done = tx.ExecContext(ctx, Statement(name), args);
  if (!done) return base::Fail(StatementError(ctx, name, done.error()));
  return done;
}

base::Result<platform::sqlite::Rows> Query(const base::Context& ctx, sqlwrite::Transaction& tx, std::string_view name,
                                           const platform::sqlite::Args& args) {
  auto rows = tx.QueryContext(ctx, Statement(name), args);
  if (!rows) return base::Fail(StatementError(ctx, name, rows.error()));
  return rows;
}

base::Error CloseAfter(platform::sqlite::Rows& rows, base::Error err) {
  auto closed = rows.Close();
  if (!closed) return base::Join({std::move(err), closed.error()});
  return err;
}

std::string JsonStrings(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    base::AppendJsonString(out, items[i]);
  }
  out += ']';
  return out;
}

}  // namespace quorl::core::kernel::adapter::index::chunk::internal
