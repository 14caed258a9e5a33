// The user's model profiles: the "*.json" files of the folder "profiles" in
// the plugin's data folder, read anew at every load so that a changed file
// counts at the next one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "plugin/engines/profiles/profiles.h"

namespace quorl::plugin::engines::profilefiles {

// A profile file is a few entries; anything bigger is not one.
inline constexpr size_t kMaxProfileFileBytes = 1 << 20;

// The data folder the host granted, joined with "profiles"; empty when none.
std::string GetDefaultDirectory();

// The folder's "*.json" files (any case; folders left out) in name order.
// A missing folder holds none; a folder that cannot be listed, or a file
// that cannot be read, is reported and left out. An empty dir reads none.
std::vector<profiles::UserFile> ReadFiles(const std::string& dir, const profiles::Report& report);

}  // namespace quorl::plugin::engines::profilefiles
