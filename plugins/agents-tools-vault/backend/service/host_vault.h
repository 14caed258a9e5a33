// The vault ports over the SDK's host vault client: one bound copy per call
// for the vault the call names, and the unbound client for the vault list.
#pragma once

#include <memory>

#include "agents-tools-vault/backend/ports/ports.h"
#include "plugin/sdk/host/client.h"

namespace quorl::plugins::agents_tools_vault::backend::service {

std::unique_ptr<ports::VaultPorts> NewHostVault(plugin::sdk::host::Client client);
std::unique_ptr<ports::VaultList> NewHostVaultList(plugin::sdk::host::Client client);

}  // namespace quorl::plugins::agents_tools_vault::backend::service
