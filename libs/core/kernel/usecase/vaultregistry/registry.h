// Finding a registered vault by whatever a caller names it with (a name, a
// folder path or an identity), the vault to show at start, and whether a
// registered vault's folder is missing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/vault/vault_edits.h"
#include "core/kernel/port/vaultport/errors.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/vaults.h"

namespace quorl::core::kernel::usecase::vaultregistry {

using shared::note::domain::Vault;
using shared::note::domain::Vaults;

// The refusals, declared with the port.
using port::vaultport::ErrNotListed;
using port::vaultport::ErrNoVaultNamed;

// A text no listed vault answers to; testable as ErrNotListed.
class UnknownError final : public base::ErrorNode {
 public:
  explicit UnknownError(std::string name) : Name(std::move(name)) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override { return {ErrNotListed()}; }

  std::string Name;
};

// The failure of looking a text up: its message is Err's.
class LookupError final : public base::ErrorNode {
 public:
  LookupError(std::string name, base::Error err) : Name(std::move(name)), Err(std::move(err)) {}
  std::string Message() const override { return Err.Message(); }
  std::vector<base::Error> Unwrap() const override { return {Err}; }

  std::string Name;
  base::Error Err;
};

// A vault by any text that names it: its name, its folder or its identity.
class Find final : public port::vault::VaultByID {
 public:
  explicit Find(std::shared_ptr<const port::vault::VaultLookup> lookup) : lookup_(std::move(lookup)) {}
  base::Result<Vault> Execute(std::string_view text) const override;

 private:
  std::shared_ptr<const port::vault::VaultLookup> lookup_;
};

// Like Find, for callers that name vaults by identity: nothing found is
// "vault %q: " and the system's not-found condition.
class FindByID final : public port::vault::VaultByID {
 public:
  explicit FindByID(std::shared_ptr<const port::vault::VaultLookup> lookup) : lookup_(std::move(lookup)) {}
  base::Result<Vault> Execute(std::string_view text) const override;

 private:
  std::shared_ptr<const port::vault::VaultLookup> lookup_;
};

class FolderCheck final : public port::vault::MissingFolders {
 public:
  explicit FolderCheck(std::shared_ptr<const port::vaultport::VaultReaders> readers) : readers_(std::move(readers)) {}
  // True when the vault's folder cannot be opened.
  bool Execute(const Vault& vault) const override;

 private:
  std::shared_ptr<const port::vaultport::VaultReaders> readers_;
};

class List {
 public:
  explicit List(std::shared_ptr<const port::vault::VaultList> vaults) : vaults_(std::move(vaults)) {}
  base::Result<Vaults> Execute() const { return vaults_->List(); }

 private:
  std::shared_ptr<const port::vault::VaultList> vaults_;
};

// The vault to show at start: the one the flag names, else the one opened
// last, else the first of the list; the empty vault when the list is empty.
base::Result<Vault> GetVaultToShow(const port::vault::LastVault& last, const port::vault::VaultLookup& lookup,
                                   const port::vault::VaultList& vaults, std::string_view flag);

// What the window's vault handling needs together.
struct Listing {
  List list;
  Find find;
  FolderCheck check;
};

}  // namespace quorl::core::kernel::usecase::vaultregistry
