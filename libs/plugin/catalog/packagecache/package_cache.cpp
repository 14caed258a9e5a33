/*
 * Derives the package folder's path from the user's cache folder, and judges package names by
 * their length and characters alone.
 */
#include "plugin/catalog/packagecache/package_cache.h"

#include "base/format.h"
#include "platform/user_dirs.h"

namespace quorl::plugin::catalog::packagecache {

base::Result<std::string> DefaultDir() {
  auto cache = platform::UserCacheDir();
  if (!cache) return base::Fail(base::Errorf("find the user cache folder: %w", cache.error()));
  return *cache + "/quorl/packages";
}

bool IsPackageName(std::string_view name) {
  // Checking the length first also refuses the empty name, which the loop would let through.
  if (name.size() != 64) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace quorl::plugin::catalog::packagecache
