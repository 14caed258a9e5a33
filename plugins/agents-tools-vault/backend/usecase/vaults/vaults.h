// The vault tools' use case. A vault is named by its identifier, name or
// folder (vaultaddress::Find), looked up afresh on every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents-tools-vault/backend/ports/ports.h"

namespace quorl::plugins::agents_tools_vault::backend::vaults {

namespace domain = shared::note::domain;

struct Entry {
  ports::VaultEntry Vault;
  bool IsCurrent = false;
};

struct Info {
  domain::Vault Vault;
  int64_t NoteCount = 0;
};

// The ports of another vault than the call's.
using OpenVault = std::function<std::unique_ptr<ports::VaultPorts>(const domain::VaultID&)>;

class UseCase {
 public:
  // list may be null: the vaults are then those the host shows the plugin.
  // home is the user's home folder, which Add refuses.
  UseCase(domain::VaultID current, const ports::VaultList* list, OpenVault open, std::string home)
      : current_(std::move(current)), list_(list), open_(std::move(open)), home_(std::move(home)) {}

  base::Result<Info> Get(const base::Context& ctx, std::string_view vault) const;
  base::Result<std::vector<Entry>> List(const base::Context& ctx) const;
  base::Result<domain::Vault> Add(const base::Context& ctx, std::string_view path, std::string_view name) const;
  base::Result<domain::Vault> Rename(const base::Context& ctx, std::string_view vault, std::string_view name) const;
  base::Result<std::string> Remove(const base::Context& ctx, std::string_view vault) const;
  base::Result<domain::Vault> Open(const base::Context& ctx, std::string_view vault) const;

 private:
  base::Result<std::vector<ports::VaultEntry>> GetEntries(const base::Context& ctx) const;
  base::Result<ports::VaultEntry> Find(const base::Context& ctx, std::string_view vault) const;
  base::Result<ports::VaultEntry> FindOtherVault(const base::Context& ctx, std::string_view vault) const;

  domain::VaultID current_;
  const ports::VaultList* list_;
  OpenVault open_;
  std::string home_;
};

}  // namespace quorl::plugins::agents_tools_vault::backend::vaults
