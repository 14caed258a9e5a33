// The use cases that change the list of vaults: adding a folder (refusing a
// copy of a listed vault), checking that a listed folder still holds its
// vault, renaming, taking a vault off the list and out of the index, erasing
// it to the recycle bin, and removing it by name, never the one shown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/vault/identity_check.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/vault/vault_edits.h"
#include "core/kernel/port/vault/vault_list.h"
#include "core/kernel/port/vault/vault_repository.h"
#include "core/kernel/port/vaultport/errors.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vaultmanage {

using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// The refusals, declared with the port so that the services answering for
// these use cases tell them apart without a table of their own.
using port::vaultport::ErrCopy;
using port::vaultport::ErrLastVault;
using port::vaultport::ErrNameTaken;
using port::vaultport::ErrPluginFolder;
using port::vaultport::ErrShown;
using port::vaultport::ErrUnreadable;

// The use cases borrow the identity reader, the vault list and its roles,
// the index and the clock: their owners outlive them.
class Add final : public port::vault::FolderAdder {
 public:
  Add(const port::vaultport::VaultIdentity& identity, const port::vault::VaultList& vaults,
      const port::vault::VaultLookup& lookup, port::vault::VaultSaver& saver, base::Clock& now)
      : identity_(identity), vaults_(vaults), lookup_(lookup), saver_(saver), now_(now) {}

  // Lists the folder (absolute; links resolved) under name, or under its
  // last element when name is empty, made free among the other names. A
  // folder without an identity gets one.
  base::Result<Vault> Execute(const std::string& path, const std::string& name) const override;

 private:
  base::Result<void> CheckNotCopy(const Vault& listed, const std::string& path) const;

  const port::vaultport::VaultIdentity& identity_;
  const port::vault::VaultList& vaults_;
  const port::vault::VaultLookup& lookup_;
  port::vault::VaultSaver& saver_;
  base::Clock& now_;
};

// Folders that a plugin may not list as a vault: every file below a vault
// that a plugin adds is open to the plugins holding vault access.
struct PrivateFolders {
  std::string Home;  // the user's home folder; may be empty
  // The program's own configuration and data: refused with everything
  // above and below them.
  std::vector<std::string> Program;
};

// Refuses, for a plugin's add, "/", the home folder, any folder above
// either, and a folder of the program's own or one above or below it.
// Links are resolved on both sides. A relative path passes: the add itself
// refuses it.
class CheckPluginFolder final : public port::vault::PluginFolderCheck {
 public:
  CheckPluginFolder(const port::vaultport::VaultIdentity& identity, PrivateFolders folders)
      : identity_(identity), folders_(std::move(folders)) {}
  base::Result<void> Execute(const std::string& path) const override;

 private:
  const port::vaultport::VaultIdentity& identity_;
  PrivateFolders folders_;
};

class CheckIdentity final : public port::vault::IdentityCheck {
 public:
  // The use case is identity's only owner.
  explicit CheckIdentity(std::unique_ptr<const port::vaultport::VaultIdentity> identity)
      : identity_(std::move(identity)) {}
  // Fails unless the vault's folder is readable and holds its identity.
  base::Result<void> Execute(const Vault& vault) const override;

 private:
  std::unique_ptr<const port::vaultport::VaultIdentity> identity_;
};

class Rename final : public port::vault::VaultRenaming {
 public:
  Rename(const port::vault::VaultList& vaults, port::vault::VaultSaver& saver, port::vault::VaultRepository& index)
      : vaults_(vaults), saver_(saver), index_(index) {}

  base::Result<Vault> Execute(const base::Context& ctx, const Vault& vault, const std::string& name) const override;

 private:
  const port::vault::VaultList& vaults_;
  port::vault::VaultSaver& saver_;
  port::vault::VaultRepository& index_;
};

class Unregister {
 public:
  Unregister(const port::vault::VaultList& vaults, port::vault::VaultRemover& remover,
             port::vault::VaultRepository& index)
      : vaults_(vaults), remover_(remover), index_(index) {}

  // Takes the vault out of the index, then off the list; never the only one.
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault) const;
  // Fails when the vault is the only one listed.
  base::Result<void> KeepTheLastVault(const Vault& vault) const;

 private:
  const port::vault::VaultList& vaults_;
  port::vault::VaultRemover& remover_;
  port::vault::VaultRepository& index_;
};

// Whether the folder went to the recycle bin, kept also when taking the
// vault off the list failed after it.
using Erased = base::Partial<bool>;

class Erase {
 public:
  // identity and unregister outlive the use case; the use case is trash's
  // only owner.
  Erase(const port::vaultport::VaultIdentity& identity, std::unique_ptr<port::vaultport::RecycleBin> trash,
        const Unregister& unregister)
      : identity_(identity), trash_(std::move(trash)), unregister_(unregister) {}

  // Moves the vault's folder to the recycle bin and unregisters it. Nothing
  // changes unless the folder still holds the vault, or is gone already.
  Erased Execute(const base::Context& ctx, const Vault& vault) const;

 private:
  const port::vaultport::VaultIdentity& identity_;
  std::unique_ptr<port::vaultport::RecycleBin> trash_;
  const Unregister& unregister_;
};

// find: the listed vault a name, path or identity names. The use case owns
// unregister and erase; erase may borrow that unregister.
class Remove final : public port::vault::ListedVaultRemover {
 public:
  Remove(vaultregistry::Find find, std::unique_ptr<const Unregister> unregister, std::unique_ptr<const Erase> erase)
      : find_(std::move(find)), unregister_(std::move(unregister)), erase_(std::move(erase)) {}

  // Unregisters (or, with erase, erases) the vault text names; never the
  // vault the window shows.
  base::Result<void> Execute(const base::Context& ctx, std::string_view text, const VaultID& shown,
                             bool erase) const override;

 private:
  vaultregistry::Find find_;
  // Declared first, so that it outlives the erase that borrows it.
  std::unique_ptr<const Unregister> unregister_;
  std::unique_ptr<const Erase> erase_;
};

}  // namespace quorl::core::kernel::usecase::vaultmanage
