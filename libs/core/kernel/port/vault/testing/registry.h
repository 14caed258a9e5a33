// A vault list in memory, for the tests of the vault use cases.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/kernel/port/vault/registry.h"

namespace quorl::core::kernel::port::vault::testing {

// Finds as the settings' list does: identity, folded name, then the folder
// made absolute against the working folder. Fail() makes every call fail.
class MemoryRegistry final : public VaultRegistry {
 public:
  explicit MemoryRegistry(Vaults vaults = {}) : vaults_(std::move(vaults)) {}

  base::Result<Vaults> List() const override;
  base::Result<std::optional<Vault>> FindVault(std::string_view text) const override;
  base::Result<std::optional<Vault>> GetLastVault() const override;
  base::Result<void> Save(const Vault& vault) override;
  base::Result<void> Remove(const VaultID& id) override;
  base::Result<void> RecordOpened(const VaultID& id) override;

  // What the list holds now, and which vault was recorded last.
  Vaults vaults() const;
  VaultID last() const;
  // Every later call fails with err (null: none fails).
  void Fail(base::Error err);

 private:
  mutable std::mutex mu_;
  Vaults vaults_;
  VaultID last_;
  base::Error fail_;
};

}  // namespace quorl::core::kernel::port::vault::testing
