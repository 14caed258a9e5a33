// The plugin package cache: the folder named for packages the catalog might
// fetch. Nothing stores or looks up packages in it; the catalog's
// configuration only carries the folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::plugin::catalog::packagecache {

// "packages" in "quorl" in the user's cache folder; fails with
// "find the user cache folder: ..." when the system names none.
base::Result<std::string> DefaultDir();

// Whether the name is that of a cached package: 64 lower-case hex digits.
bool IsPackageName(std::string_view name);

}  // namespace quorl::plugin::catalog::packagecache
