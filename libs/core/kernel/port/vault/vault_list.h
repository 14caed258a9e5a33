// The vault list as the welcome page asks for it: the registered vaults with
// their missing folders flagged, adding, renaming, opening and removing one,
// and a folder chosen through the platform's dialog. The vault-list use cases
// implement these; the vaults service passes their records on as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/vault/folder_dialog.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

// A listed vault and whether its folder cannot be opened.
struct ListedVault {
  shared::note::domain::Vault Vault;
  bool IsMissing = false;

  friend bool operator==(const ListedVault&, const ListedVault&) = default;
};

class VaultLister {
 public:
  virtual ~VaultLister() = default;
  virtual base::Result<std::vector<ListedVault>> Execute() const = 0;
};

class VaultAdder {
 public:
  virtual ~VaultAdder() = default;
  virtual base::Result<ListedVault> Execute(const std::string& path, const std::string& name) const = 0;
};

class VaultRenamer {
 public:
  virtual ~VaultRenamer() = default;
  // text names the vault by id, or else by name.
  virtual base::Result<ListedVault> Execute(const base::Context& ctx, std::string_view text,
                                            const std::string& name) const = 0;
};

class VaultOpener {
 public:
  virtual ~VaultOpener() = default;
  virtual base::Result<void> Execute(const base::Context& ctx, std::string_view text) const = 0;
};

class ListedVaultRemover {
 public:
  virtual ~ListedVaultRemover() = default;
  // Unregisters (or, with erase, erases) the vault text names; never the
  // vault the window shows.
  virtual base::Result<void> Execute(const base::Context& ctx, std::string_view text,
                                     const shared::note::domain::VaultID& shown, bool erase) const = 0;
};

// Any folder, with the caller's title and starting folder. It returns once
// ctx ends, so that a closing window never waits on an open dialog.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  virtual base::Result<ChosenFolder> Execute(const base::Context& ctx, std::string_view title,
                                             std::string_view start) const = 0;
};

}  // namespace quorl::core::kernel::port::vault
