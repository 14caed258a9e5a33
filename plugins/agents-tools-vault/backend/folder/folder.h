// Folders and paths of a vault as agents write them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::plugins::agents_tools_vault::backend::folder {

// The prefix that the paths of a folder begin with: leading "/" and "./"
// and trailing "/" go, and "Notes" gives "Notes/". Empty for the whole
// vault ("", "/", ".", "./"). Only the front is cleaned.
std::string GetPrefix(std::string_view folder);

// Refuses, before anything reaches the host, a path that a tool must not
// write: one that cleans to the vault root or outside it (an absolute path,
// ".." past the root), and one inside the vault's service folder ".quorl"
// or its trash ".trash".
base::Result<void> CheckWritable(std::string_view path);

}  // namespace quorl::plugins::agents_tools_vault::backend::folder
