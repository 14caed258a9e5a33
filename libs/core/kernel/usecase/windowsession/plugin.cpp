/*
 * Checks what a plugin asks of the window and hands it on to the port or use case that does the
 * work. Opening a vault runs under the context of a guard admission, so the switch ends when the
 * plugin gives up or the user takes over. Focus and tab calls first need a shown vault from the
 * runtime, and renaming or opening a listed vault first resolves its id. An import holds one write
 * admission while it copies, publishes what arrived and then settles its task.
 */
#include "core/kernel/usecase/windowsession/plugin.h"

#include <utility>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/window/errors.h"

namespace quorl::core::kernel::usecase::windowsession {

namespace {

using domain::plugin::ErrUnavailable;
using domain::window::ErrNoHostWindow;
using domain::window::ErrUnsavedPrompt;

// Both %w stay matchable with base::Is. A closing window gives "vault b cannot be opened now:
// unavailable: this window is closing".
base::Error CannotOpenNow(const Vault& vault, const base::Error& why) {
  return base::Errorf("%s cannot be opened now: %w: %w", vault.Name, ErrUnavailable(), why);
}

// what is a verb phrase that completes the sentence, such as "focus notes".
base::Error NotOffered(std::string_view what) {
  return base::Errorf("the window cannot %s: %w", what, ErrUnavailable());
}

}  // namespace

// ---- OpenPluginVault ----

base::Result<void> OpenPluginVault::Execute(const base::Context& ctx, const Vault& vault) const {
  // Runs before the guard is asked, so a vault that fails its identity check never occupies the
  // window.
  if (identity_) QUORL_RETURN_IF_ERROR(identity_->Execute(vault));
  base::Result<PluginAdmission> admitted = guard_.TryBeginPluginOpen(ctx);
  if (!admitted) return base::Fail(CannotOpenNow(vault, admitted.error()));
  // The admission is given back however the open ends.
  PluginAdmission& admission = *admitted;
  if (pages_.IsQuestionOpen()) return base::Fail(ErrUnsavedPrompt());
  // The admission's context also ends when the user pre-empts the open, which the caller's ctx
  // would not show.
  base::Result<void> switched = switcher_.Execute(admission.ctx, vault, admission.open);
  // Tested before the context: a switch that finished counts as opened even if the context ended
  // just afterwards.
  if (switched) return base::Ok();
  if (admission.ctx.Done()) {
    // The plugin's request went away or the user took over: the flush that
    // this open asked for ends with it, unless a page is asking the user.
    if (!pages_.IsQuestionOpen()) pages_.CancelFlush();
    return base::Fail(CannotOpenNow(vault, admission.ctx.Cause()));
  }
  // Reached only while the context is live: a page raised its question during the switch, so the
  // plugin gets the same error as for a question open beforehand.
  if (base::Is(switched.error(), domain::window::ErrPendingReview())) return base::Fail(ErrUnsavedPrompt());
  return switched;
}

// ---- PluginWindow ----

base::Result<Vault> PluginWindow::Shown() const {
  Vault shown = current_->GetCurrentVault();
  // The path decides, not the ID: a vault with an ID but no folder still counts as no window.
  if (shown.Path.empty()) return base::Fail(ErrNoHostWindow());
  return shown;
}

base::Result<NoteRef> PluginWindow::FocusNote(const base::Context& ctx, const std::string& path) const {
  QUORL_ASSIGN_OR_RETURN(Vault shown, Shown());
  if (!note_) return base::Fail(NotOffered("focus notes"));
  return note_->Execute(ctx, shown, path);
}

base::Result<void> PluginWindow::FocusFile(const base::Context& ctx, const std::string& path,
                                           const std::vector<ByteRange>& ranges) const {
  QUORL_ASSIGN_OR_RETURN(Vault shown, Shown());
  if (!files_) return base::Fail(NotOffered("focus files"));
  return files_->Execute(ctx, shown, shared::note::domain::Place{.Path = path, .Ranges = ranges});
}

base::Result<OpenTabs> PluginWindow::ReadOpenTabs(const base::Context&) const {
  QUORL_RETURN_IF_ERROR(Shown());
  return reports_->GetOpenTabs();
}

base::Result<OpenTabs> PluginWindow::ActivateTab(const base::Context& ctx, const std::string& id) const {
  QUORL_RETURN_IF_ERROR(Shown());
  if (!tabs_) return base::Fail(NotOffered("activate tabs"));
  return tabs_->Execute(ctx, id);
}

// ---- PluginVaults ----

base::Result<Vault> PluginVaults::AddVault(const base::Context&, const std::string& root,
                                           const std::string& name) const {
  if (!uses_.check) return base::Fail(NotOffered("add vaults for plugins"));
  // Must precede the add: a refused root never reaches the list.
  QUORL_RETURN_IF_ERROR(uses_.check->Execute(root));
  return uses_.add->Execute(root, name);
}

base::Result<Vault> PluginVaults::RenameVault(const base::Context& ctx, const std::string& id,
                                              const std::string& name) const {
  QUORL_ASSIGN_OR_RETURN(Vault found, uses_.find->Execute(id));
  return uses_.rename->Execute(ctx, found, name);
}

base::Result<void> PluginVaults::RemoveVault(const base::Context& ctx, const std::string& id) const {
  // The shown vault's ID goes along so that the remover can refuse to take that vault off the
  // list.
  return uses_.remove->Execute(ctx, id, current_->GetCurrentVault().ID, /*erase=*/false);
}

base::Result<void> PluginVaults::OpenVault(const base::Context& ctx, const std::string& id) const {
  QUORL_ASSIGN_OR_RETURN(Vault found, uses_.find->Execute(id));
  return uses_.open->Execute(ctx, found);
}

// ---- ImportFiles ----

std::string ImportTaskID(const std::string& folder) { return "import files " + folder; }

void ImportFiles::Execute(const base::Context& ctx, const Vault& vault, const std::string& folder,
                          const std::vector<std::string>& sources) const {
  if (sources.empty() || vault.ID.empty()) return;
  base::Result<base::Hold> admitted = port::vaultport::Begin(admit_);
  if (!admitted) return;
  // One admitted write for the whole import: a flush before a switch or a
  // close waits until it ends.
  const base::Hold held = std::move(*admitted);
  Task task{.ID = ImportTaskID(folder), .Title = "Import files", .About = folder};
  if (tasks_) tasks_->AddTask(task);

  base::Partial<domain::vault::ImportResult> imported = imports_->Execute(ctx, vault, folder, sources);
  // Published before the error is looked at, because a partial result can hold copied files beside
  // an error. Importing a.md and a folder In to the top level publishes "a.md" and "In", not
  // "In/c.md".
  if (std::vector<std::string> direct = imported.Value.DirectChildren(folder); !direct.empty() && notices_) {
    notices_->PublishVaultChange(Change{.Paths = std::move(direct)});
  }
  if (!tasks_) return;
  // An error of the whole import takes precedence over the errors of single sources.
  if (imported.Err) {
    task.Error = imported.Err.Message();
    tasks_->AddTask(std::move(task));
  } else if (!imported.Value.Errors.empty()) {
    task.Error = imported.Value.DescribeFailures();
    tasks_->AddTask(std::move(task));
  } else {
    tasks_->RemoveTask(task.ID);
  }
}

}  // namespace quorl::core::kernel::usecase::windowsession
