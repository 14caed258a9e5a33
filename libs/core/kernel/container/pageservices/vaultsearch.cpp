/*
 * Passes the window's notices on as the vault service's Changes; the pointer conversion keeps one
 * shared object and copies no state.
 */
#include "core/kernel/container/pageservices/vaultsearch.h"

#include <utility>

namespace quorl::core::kernel::container::pageservices {

namespace vaultsvc = adapter::window::vaultsvc;
using shared::note::domain::Vault;

std::shared_ptr<const vaultsvc::Changes> NewVaultChanges(
    std::shared_ptr<const adapter::window::notices::Notices> notices) {
  return notices;
}

}  // namespace quorl::core::kernel::container::pageservices
