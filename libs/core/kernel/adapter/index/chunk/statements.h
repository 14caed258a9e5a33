// Running this package's statement files.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::chunk::internal {

// The text of the statement file sql/<name>.sql, read once.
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

}  // namespace quorl::core::kernel::adapter::index::chunk::internal
