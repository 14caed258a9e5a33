// What a plugin may do through the host: the permissions its manifest grants,
// and the confinement of a path a plugin names to the active vault, symbolic
// links included.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::core::kernel::internal::adapter::plugin::security {

// "plugin permission denied".
const base::Error& ErrPermissionDenied();
// "path traversal outside active vault is prohibited".
const base::Error& ErrPathTraversal();

// Confines a path to a vault folder: the answer is the absolute, cleaned
// path with its links not resolved; a path that is, or leads through a link
// to, something outside the vault's real folder is refused.
base::Result<std::string> ValidateVaultPath(const std::string& vaultRoot, const std::string& path);

class Permissions {
 public:
  // Replaces the granted names; "network" is kept as "link:open".
  void Set(const std::vector<std::string>& names);
  bool Has(std::string_view name) const;
  base::Result<void> Check(std::string_view name) const;
  // Needs "vault:read", then confines the path.
  base::Result<std::string> ValidatePath(const std::string& vaultRoot, const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> granted_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::security
