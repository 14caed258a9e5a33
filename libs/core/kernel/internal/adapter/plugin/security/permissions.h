// What a plugin may do through the host: the permissions its manifest grants,
// and the confinement of a path a plugin names to the active vault, symbolic
// links included, checked and opened in one step.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::core::kernel::internal::adapter::plugin::security {

// "plugin permission denied".
const base::Error& ErrPermissionDenied();
// "path traversal outside active vault is prohibited".
const base::Error& ErrPathTraversal();

// A path of the vault, open.
struct VaultPath {
  platform::File file;
  // Absolute and cleaned, links not resolved: for messages, never to open
  // again by name.
  std::string path;
};

// Confines a path to a vault folder and opens it there (flags as for
// open(2)): the kernel resolves it beneath the vault's folder, so a path
// that is, or leads through a link to, something outside the vault's real
// folder is refused, also when a link is swapped in while it is opened. A
// check that answered a name would leave a window between check and open.
base::Result<VaultPath> ValidateVaultPath(const std::string& vaultRoot, const std::string& path, int flags,
                                          mode_t mode = 0);

class Permissions {
 public:
  // Replaces the granted names; "network" is kept as "link:open".
  void Set(const std::vector<std::string>& names);
  bool Has(std::string_view name) const;
  base::Result<void> Check(std::string_view name) const;
  // Needs "vault:read", then confines and opens the path.
  base::Result<VaultPath> ValidatePath(const std::string& vaultRoot, const std::string& path, int flags,
                                       mode_t mode = 0) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> granted_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::security
