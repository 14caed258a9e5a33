// The desktop's recycle bin (the freedesktop.org trash): a file or a whole
// folder moved there can be restored by the user.
#pragma once

#include <string>

#include "core/kernel/port/vaultport/vaultport.h"

namespace quorl::core::kernel::internal::adapter::trash {

class RecycleBin final : public port::vaultport::RecycleBin {
 public:
  // Moves the file or folder at path (absolute) to the trash, without asking.
  base::Result<void> Trash(const std::string& path) override;
};

}  // namespace quorl::core::kernel::internal::adapter::trash
