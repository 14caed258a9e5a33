// Statements kept as embedded files, one statement per file.
#pragma once

#include <string>
#include <string_view>

#include "platform/embed/embed.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

// The statement in folder/name.sql of files, trimmed of surrounding white
// space. It never fails: when the file cannot be read, the text returned is a
// statement that fails when run, with SQLite's report of a missing table
// whose name carries "sqlfile: read <name>: <why>", so a missing statement
// file shows up, by name, wherever its statement is used.
std::string Read(const platform::embed::Files& files, std::string_view folder, std::string_view name);

}  // namespace quorl::core::kernel::adapter::index::sqlfile
