// Adds a folder to the vault list in one file, as the program does, and
// records it as the vault opened last.
#pragma once

#include <string>

#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::container::vaultlist {

// Lists folder (absolute) under name (its last element when empty) in the
// vault list at registry_path, which is made when missing, and makes it the
// vault opened last. A folder already listed is kept as listed.
base::Result<shared::note::domain::Vault> AddAndRecord(const std::string& registry_path, const std::string& folder,
                                                       const std::string& name);

}  // namespace quorl::core::kernel::container::vaultlist
