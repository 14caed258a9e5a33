// Running this package's statement files, and the helpers the index's
// other statement-file packages share with it.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include <vector>

#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::chunk::internal {

// The text of the statement file sql/<name>.sql of files, read once.
const std::string& CachedStatement(const platform::embed::Files& files, std::string_view name);

// The text of this package's statement file sql/<name>.sql.
const std::string& Statement(std::string_view name);

// "<name>: <err>", where err is ctx's own error once ctx has ended.
base::Error StatementError(const base::Context& ctx, std::string_view name, const base::Error& err);

// The named statement in the transaction; a failure reads as StatementError.
base::Result<platform::sqlite::ExecResult> Exec(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                std::string_view name, const platform::sqlite::Args& args);
base::Result<platform::sqlite::Rows> Query(const base::Context& ctx, sqlwrite::Transaction& tx, std::string_view name,
                                           const platform::sqlite::Args& args);

// err, joined with the failure to close rows if closing fails.
base::Error CloseAfter(platform::sqlite::Rows& rows, base::Error err);

// Reads every row through read (which scans the current one); the rows are
// closed on every way out, a failure to close joined to the first failure.
template <typename Read>
base::Result<void> ReadAll(platform::sqlite::Rows& rows, Read&& read) {
  while (rows.Next()) {
    if (auto done = read(); !done) return base::Fail(CloseAfter(rows, done.error()));
  }
  if (base::Error err = rows.Err()) return base::Fail(CloseAfter(rows, err));
  return rows.Close();
}

// The texts as one JSON array of strings.
std::string JsonStrings(const std::vector<std::string>& items);

}  // namespace quorl::core::kernel::adapter::index::chunk::internal
