// Running this package's statement files.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/note/sql_files.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::note::internal {

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

// The text of this package's statement file sql/<name>.sql.
inline std::string_view Statement(StatementName name) { return Statements::Text(name); }

// Runs the named statement in the transaction; a failure is "<name>: <err>".
base::Result<platform::sqlite::ExecResult> Exec(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                StatementName name, const platform::sqlite::Args& args);

}  // namespace quorl::core::kernel::adapter::index::note::internal
