// Running this package's statement files.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::note::internal {

// The text of the statement file sql/<name>.sql, read once.
const std::string& Statement(std::string_view name);

// Runs the named statement in the transaction; a failure is "<name>: <err>".
base::Result<platform::sqlite::ExecResult> Exec(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                std::string_view name, const platform::sqlite::Args& args);

// err, joined with the failure to close rows if closing fails.
base::Error CloseAfter(platform::sqlite::Rows& rows, base::Error err);

}  // namespace quorl::core::kernel::adapter::index::note::internal
