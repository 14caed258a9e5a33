// The platform's folder dialog, who takes it once the window has one, and
// the window's switch to another vault.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

// "a folder picker is already open"
const base::Error& ErrPickerOpen();
// "this machine cannot show a folder picker"
const base::Error& ErrNoPicker();

// What the dialog answered: an empty path when the user chose nothing.
struct ChosenFolder {
  std::string Path;
  bool IsChosen = false;

  friend bool operator==(const ChosenFolder&, const ChosenFolder&) = default;
};

class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Shows one dialog at a time: while one is open, another call fails at
  // once with ErrPickerOpen. An empty title shows "Choose a folder"; a
  // starting folder opens the dialog there.
  virtual base::Result<ChosenFolder> ChooseFolder(const base::Context& ctx, std::string_view title,
                                                  std::string_view start) = 0;
};

class VaultShower {
 public:
  virtual ~VaultShower() = default;
  // Switches the window to the vault.
  virtual base::Result<void> ShowVault(const base::Context& ctx, const shared::note::domain::Vault& vault) const = 0;
};

// Takes the window's folder dialog once the window has one.
class FolderDialogUser {
 public:
  virtual ~FolderDialogUser() = default;
  virtual void UseFolderDialog(std::shared_ptr<FolderDialog> dialog) = 0;
};

}  // namespace quorl::core::kernel::port::vault
