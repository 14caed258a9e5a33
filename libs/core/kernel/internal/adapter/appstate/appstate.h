// What the program keeps between runs beside the settings: the vault list
// "vaults.json" (the registered vaults in the user's order and the vault
// opened last) and the plugins' per-vault cache files.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/port/vault/registry.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::internal::adapter::appstate {

using shared::note::domain::Vault;
using shared::note::domain::VaultID;
using shared::note::domain::Vaults;

// The text of a vault list, as it is written.
struct VaultListFile {
  int64_t Version = 1;
  std::string Last;
  Vaults Entries;
};

struct RegistryOptions {
  base::Clock* clock = nullptr;  // the lock file's retries; null: the machine's clock
  // How long a change waits for another process's hold on the lock file.
  std::chrono::nanoseconds lock_wait = std::chrono::seconds(30);
};

// The vault list in one file. Nothing is kept in memory: each operation
// reads the file, and a change writes it back (atomically, mode 0600)
// before it returns. Changes run under an exclusive lock on the file's name
// plus ".lock", so launches of the program that change the list at once
// take turns instead of losing each other's change. A file that cannot be
// read or decoded fails every operation and is never overwritten.
class VaultRegistry final : public port::vault::VaultRegistry {
 public:
  explicit VaultRegistry(std::string path, RegistryOptions options = {});

  // The registry of "vaults.json" in "quorl" in the user's configuration
  // folder; fails only when that folder is unknown.
  static base::Result<std::string> DefaultPath();

  const std::string& Path() const { return path_; }

  base::Result<Vaults> List() const override;
  base::Result<std::optional<Vault>> FindVault(std::string_view text) const override;
  base::Result<std::optional<Vault>> GetLastVault() const override;
  base::Result<void> Save(const Vault& vault) override;
  base::Result<void> Remove(const VaultID& id) override;
  base::Result<void> RecordOpened(const VaultID& id) override;

 private:
  base::Result<VaultListFile> Load() const;
  // Load, change and store under both locks; change says whether to store.
  base::Result<void> Change(const std::function<base::Result<bool>(VaultListFile&)>& change);

  std::string path_;
  RegistryOptions options_;
  std::unique_ptr<base::Clock> own_clock_;
  mutable std::mutex mu_;
};

base::Result<VaultListFile> DecodeVaultList(std::string_view text);
// Fails for a name or path that is not valid UTF-8, which JSON text cannot
// carry unchanged.
base::Result<std::string> EncodeVaultList(const VaultListFile& file);

// Files that plugins keep per vault: root / plugin id / cache name /
// vault identity + ".json", each opened beneath the root.
class PluginCaches final : public port::plugincalls::CacheStore {
 public:
  explicit PluginCaches(std::string root) : root_(std::move(root)) {}
  // "plugins" in "quorl" in the user's cache folder.
  static base::Result<PluginCaches> Open();
  // "plugins" in folder; Open when folder is empty.
  static base::Result<PluginCaches> OpenIn(const std::string& folder);

  const std::string& Root() const { return root_; }

  // None when the cache was never written.
  base::Result<std::optional<std::string>> Read(const base::Context& ctx, std::string_view plugin_id,
                                               std::string_view vault_id, std::string_view cache_name) const override;
  base::Result<void> Write(const base::Context& ctx, std::string_view plugin_id, std::string_view vault_id,
                           std::string_view cache_name, std::string_view content) const override;

 private:
  std::string root_;
};

// The checks of the names a cache path is made of.
base::Result<void> CheckCacheName(std::string_view name);
base::Result<void> CheckVaultIdentity(std::string_view id);

}  // namespace quorl::core::kernel::internal::adapter::appstate
