// The content-type table the program answers file names with: the glob
// lists of the system's shared MIME-info database, read from the user's and
// the system's data folders as desktop programs read them, above the
// program's own small list, which answers alone where the system has none.
#pragma once

#include <memory>

#include "core/kernel/domain/contenttype/table.h"

namespace quorl::core::kernel::container::contenttypes {

// Reads the database now.
std::shared_ptr<const domain::contenttype::Table> LoadContentTypes();

// The table of this process: LoadContentTypes() once, the same table after.
std::shared_ptr<const domain::contenttype::Table> ProgramContentTypes();

}  // namespace quorl::core::kernel::container::contenttypes
