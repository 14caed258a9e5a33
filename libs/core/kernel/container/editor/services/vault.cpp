// The vault service: the shown vault's state and its changes on the
// window's clock.
#include "core/kernel/adapter/window/vaultsvc/vaultsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/pageservices/vaultsearch.h"

namespace quorl::core::kernel::container::editor {

void MountVault(Services& services, const WindowParts& parts) {
  services.vault = std::make_shared<adapter::window::vaultsvc::Handler>(adapter::window::vaultsvc::VaultParts{
      .window = parts.runtime, .changes = pageservices::NewVaultChanges(parts.notices), .clock = parts.wiring.clock});
}

}  // namespace quorl::core::kernel::container::editor
