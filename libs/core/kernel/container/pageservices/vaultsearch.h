// The window's change broadcaster as the page's vault service watches it.
#pragma once

#include <memory>

#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/vaultsvc/vaultsvc.h"

namespace quorl::core::kernel::container::pageservices {

// The window's vault-changes broadcaster, as the vault service takes it.
// Both share the notices with the change streams a page may hold open past
// the window.
std::shared_ptr<const adapter::window::vaultsvc::Changes> NewVaultChanges(
    std::shared_ptr<const adapter::window::notices::Notices> notices);

}  // namespace quorl::core::kernel::container::pageservices
