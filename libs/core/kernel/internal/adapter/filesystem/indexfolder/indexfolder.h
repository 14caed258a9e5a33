// The folder of the index database, made before the database is opened.
#pragma once

#include <string>

#include "base/result.h"

namespace quorl::core::kernel::internal::adapter::filesystem::indexfolder {

// Makes the folder that holds path (with every missing parent) and gives path
// back unchanged.
base::Result<std::string> Prepare(const std::string& path);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::indexfolder
