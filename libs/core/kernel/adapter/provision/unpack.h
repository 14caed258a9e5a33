// Taking one member out of a downloaded ZIP or gzip-compressed tar archive.
// Only the member's last name element is used, cleaned, so nothing is
// written outside the folder; its SHA-256 is checked while it is written and
// a member that fails the check never stands under its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace quorl::core::kernel::adapter::provision {

// Whether an archive entry is the member the pattern names: a pattern
// without "/" is matched against the entry's last element; a leading "./"
// of the entry is ignored.
bool IsMember(std::string_view entry, std::string_view pattern);

// Unpacks the first regular-file entry that matches into folder and gives
// its path. A path ending ".zip" in any case is read as ZIP, any other as
// tar.gz. Members larger than max_bytes are refused.
base::Result<std::string> UnpackMember(const base::Context& ctx, const std::string& archive, std::string_view pattern,
                                       std::string_view member_sum, const std::string& folder,
                                       int64_t max_bytes = int64_t{32} << 30);

}  // namespace quorl::core::kernel::adapter::provision
