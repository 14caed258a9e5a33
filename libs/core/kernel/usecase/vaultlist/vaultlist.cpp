/*
 * Joins the registry's operations to a folder check, so that a vault is returned together with
 * whether its folder is missing, and passes folder questions to the dialog. Vaults to rename or
 * open are first looked up by the user's text. Errors from each step are returned as they come,
 * and later steps are then skipped.
 */
#include "core/kernel/usecase/vaultlist/vaultlist.h"

namespace quorl::core::kernel::usecase::vaultlist {

base::Result<std::vector<Listed>> ListVaults::Execute() const {
  QUORL_ASSIGN_OR_RETURN(shared::note::domain::Vaults vaults, lister_.Execute());
  std::vector<Listed> out;
  // A missing folder only sets the flag; the vault stays in the list and the call succeeds.
  for (const auto& vault : vaults) out.push_back(Listed{vault, checker_.Execute(vault)});
  return out;
}

base::Result<Listed> AddVault::Execute(const std::string& path, const std::string& name) const {
  QUORL_ASSIGN_OR_RETURN(shared::note::domain::Vault vault, adder_->Execute(path, name));
  return Listed{vault, checker_.Execute(vault)};
}

base::Result<Listed> RenameVault::Execute(const base::Context& ctx, std::string_view text,
                                          const std::string& name) const {
  QUORL_ASSIGN_OR_RETURN(shared::note::domain::Vault found, finder_.Execute(text));
  QUORL_ASSIGN_OR_RETURN(shared::note::domain::Vault renamed, renamer_->Execute(ctx, found, name));
  // Built from the record the renamer returned, since found still has the old name.
  return Listed{renamed, checker_.Execute(renamed)};
}

base::Result<void> OpenVault::Execute(const base::Context& ctx, std::string_view text) const {
  QUORL_ASSIGN_OR_RETURN(shared::note::domain::Vault found, finder_.Execute(text));
  return shower_.ShowVault(ctx, found);
}

base::Result<PickedFolder> PickFolder::Execute(const base::Context& ctx) const {
  QUORL_ASSIGN_OR_RETURN(port::vault::ChosenFolder chosen, dialog_->ChooseFolder(ctx, kPickTitle, ""));
  // Closing the dialog is not an error: it comes back as a success with IsChosen false.
  return PickedFolder{chosen.Path, chosen.IsChosen};
}

base::Result<PickedFolder> ChooseFolder::Execute(const base::Context& ctx, std::string_view title,
                                                 std::string_view start) const {
  QUORL_ASSIGN_OR_RETURN(port::vault::ChosenFolder chosen, dialog_->ChooseFolder(ctx, title, start));
  return PickedFolder{chosen.Path, chosen.IsChosen};
}

bool IsFolderDialogUnavailable(const base::Error& err) {
  // base::Is also finds these errors when they are wrapped, so callers may add context to them.
  return base::Is(err, port::vault::ErrPickerOpen()) || base::Is(err, port::vault::ErrNoPicker());
}

}  // namespace quorl::core::kernel::usecase::vaultlist
