// The window's vault list: the registered vaults with their missing folders
// flagged, adding, renaming and opening one, and asking the user for a
// folder through the platform's dialog.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/vault/folder_dialog.h"
#include "core/kernel/port/vault/vault_list.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vaultlist {

using Listed = port::vault::ListedVault;
// The folder a user picked; IsChosen is false when the dialog was closed
// without a choice.
using PickedFolder = port::vault::ChosenFolder;

class ListVaults final : public port::vault::VaultLister {
 public:
  ListVaults(vaultregistry::List lister, vaultregistry::FolderCheck checker)
      : lister_(std::move(lister)), checker_(std::move(checker)) {}
  base::Result<std::vector<Listed>> Execute() const override;

 private:
  vaultregistry::List lister_;
  vaultregistry::FolderCheck checker_;
};

class AddVault final : public port::vault::VaultAdder {
 public:
  AddVault(std::shared_ptr<const vaultmanage::Add> adder, vaultregistry::FolderCheck checker)
      : adder_(std::move(adder)), checker_(std::move(checker)) {}
  base::Result<Listed> Execute(const std::string& path, const std::string& name) const override;

 private:
  std::shared_ptr<const vaultmanage::Add> adder_;
  vaultregistry::FolderCheck checker_;
};

class RenameVault final : public port::vault::VaultRenamer {
 public:
  RenameVault(vaultregistry::Find finder, std::shared_ptr<const vaultmanage::Rename> renamer,
              vaultregistry::FolderCheck checker)
      : finder_(std::move(finder)), renamer_(std::move(renamer)), checker_(std::move(checker)) {}
  base::Result<Listed> Execute(const base::Context& ctx, std::string_view text, const std::string& name) const override;

 private:
  vaultregistry::Find finder_;
  std::shared_ptr<const vaultmanage::Rename> renamer_;
  vaultregistry::FolderCheck checker_;
};

class OpenVault final : public port::vault::VaultOpener {
 public:
  // The shower is the window's, which outlives the vaults' services.
  OpenVault(vaultregistry::Find finder, const port::vault::VaultShower& shower)
      : finder_(std::move(finder)), shower_(shower) {}
  base::Result<void> Execute(const base::Context& ctx, std::string_view text) const override;

 private:
  vaultregistry::Find finder_;
  const port::vault::VaultShower& shower_;
};

inline constexpr char kPickTitle[] = "Choose a folder for a vault";

// Asks for a vault's folder.
class PickFolder {
 public:
  explicit PickFolder(std::shared_ptr<port::vault::FolderDialog> dialog) : dialog_(std::move(dialog)) {}
  base::Result<PickedFolder> Execute(const base::Context& ctx) const;

 private:
  std::shared_ptr<port::vault::FolderDialog> dialog_;
};

// Asks for any folder, with the caller's title and starting folder.
class ChooseFolder final : public port::vault::FolderChooser {
 public:
  explicit ChooseFolder(std::shared_ptr<port::vault::FolderDialog> dialog) : dialog_(std::move(dialog)) {}
  base::Result<PickedFolder> Execute(const base::Context& ctx, std::string_view title,
                                     std::string_view start) const override;
  PickFolder GetPickFolder() const { return PickFolder(dialog_); }

 private:
  std::shared_ptr<port::vault::FolderDialog> dialog_;
};

// True when err means that no dialog can be shown now: one is open already,
// or the machine has none.
bool IsFolderDialogUnavailable(const base::Error& err);

}  // namespace quorl::core::kernel::usecase::vaultlist
