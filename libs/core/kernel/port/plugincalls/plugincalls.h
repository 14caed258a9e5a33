// What plugin calls ask of the program's use cases: the use cases implement
// these themselves, and the host endpoint takes them by reference, so no
// layer in between only passes a call on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/domain/window/tabs.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::port::plugincalls {

using shared::note::domain::Vault;

// Timed vault locks, one keeper for the host; a lease is its holder's alone.
class VaultLeases {
 public:
  virtual ~VaultLeases() = default;
  // Waits for the vault's lock; "lock-1", "lock-2", …
  virtual base::Result<std::string> Execute(const base::Context& ctx, const std::string& holder,
                                            const Vault& vault) = 0;
  virtual void Release(const std::string& holder, const std::string& token) = 0;
  virtual void ReleaseHolder(const std::string& holder) = 0;
};

// The host log: drops entries below the host's level, refuses a blank
// message with "the log entry has no message", stamps the time.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual base::Result<void> Execute(domain::logs::Entry entry) const = 0;
};

// Model files fetched by address into the shared models folder, under the
// provisioning rules: HTTPS always, an unpinned file from public addresses
// only, bounded in size. The host never loads or runs what it fetched.
class ModelFiles {
 public:
  virtual ~ModelFiles() = default;
  // The local path; digest may be empty.
  virtual base::Result<std::string> Execute(const base::Context& ctx, std::string_view address,
                                            std::string_view digest) const = 0;
};

// Small per-plugin, per-vault blobs kept outside the vaults.
class CacheStore {
 public:
  virtual ~CacheStore() = default;
  // None when never written.
  virtual base::Result<std::optional<std::string>> Read(const base::Context& ctx, std::string_view plugin_id,
                                                        std::string_view vault_id,
                                                        std::string_view cache_name) const = 0;
  virtual base::Result<void> Write(const base::Context& ctx, std::string_view plugin_id, std::string_view vault_id,
                                   std::string_view cache_name, std::string_view content) const = 0;
};

// The program's window as plugins act on it; every call fails wrapping
// "the host has no window" while no vault is shown.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual base::Result<shared::note::domain::NoteRef> FocusNote(const base::Context& ctx,
                                                                const std::string& path) const = 0;
  virtual base::Result<void> FocusFile(const base::Context& ctx, const std::string& path,
                                       const std::vector<shared::note::domain::ByteRange>& ranges) const = 0;
  virtual base::Result<domain::window::OpenTabs> ReadOpenTabs(const base::Context& ctx) const = 0;
  // The open tabs once the window shows that tab.
  virtual base::Result<domain::window::OpenTabs> ActivateTab(const base::Context& ctx, const std::string& id) const = 0;
};

// The registered vaults as the window lists them, and the changes plugins
// holding "vault:manage" make to the list.
class VaultList {
 public:
  virtual ~VaultList() = default;
  // True when the vault's folder cannot be opened.
  virtual bool IsMissing(const Vault& vault) const = 0;
  virtual base::Result<Vault> AddVault(const base::Context& ctx, const std::string& root,
                                       const std::string& name) const = 0;
  virtual base::Result<Vault> RenameVault(const base::Context& ctx, const std::string& id,
                                          const std::string& name) const = 0;
  // Takes the vault off the list; its folder stays.
  virtual base::Result<void> RemoveVault(const base::Context& ctx, const std::string& id) const = 0;
  // Shows the vault in the window.
  virtual base::Result<void> OpenVault(const base::Context& ctx, const std::string& id) const = 0;
};

}  // namespace quorl::core::kernel::port::plugincalls
