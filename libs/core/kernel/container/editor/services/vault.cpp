// The vault service: the shown vault's state and its changes on the
// window's clock.
#include "core/kernel/adapter/window/vaultsvc/vaultsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/pageservices/vaultsearch.h"

namespace quorl::core::kernel::container::editor {

void MountVault(Services& services, const WindowParts& parts) {
  adapter::window::vaultsvc::VaultParts vault;
  vault.window = pageservices::NewVaultWindow(parts.runtime);
  vault.changes = pageservices::NewVaultChanges(parts.notices);
  vault.clock = parts.wiring.Clock;
  services.vault = std::make_shared<adapter::window::vaultsvc::Handler>(std::move(vault));
}

}  // namespace quorl::core::kernel::container::editor
