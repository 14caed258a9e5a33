// Helpers the writer's files share.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter::detail {

// Creates the folders above name (0755), refusing with "make <shown>: the
// file already exists" when a file stands where a folder must go.
base::Result<void> MakeParents(const platform::RootedFolder& root, std::string_view name, std::string_view shown);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter::detail
