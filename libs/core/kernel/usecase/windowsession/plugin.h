// The window as plugins reach it through the host: focusing a note or a
// passage of a file, reading and activating tabs, changing the vault list
// and opening a vault (which always gives way to the user), and the import
// of files dropped on the page into the shown vault.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/port/window/focus.h"
#include "core/kernel/port/vault/file_import.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/vault/vault_edits.h"
#include "core/kernel/port/vault/vault_list.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "core/kernel/usecase/windowsession/session.h"
#include "core/kernel/usecase/windowsession/tabs.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::usecase::windowsession {

using shared::note::domain::ByteRange;
using shared::note::domain::NoteRef;

// ---- Opening a vault for a plugin ----

// Opens a vault a plugin asked for, inside an admission of the guard that
// any user action pre-empts.
class OpenPluginVault {
 public:
  // guard, pages and switcher outlive the use case. identity may be null:
  // no folder is checked.
  OpenPluginVault(Guard& guard, std::shared_ptr<const port::vault::IdentityCheck> identity,
                  port::window::Pages& pages, const VaultSwitch& switcher)
      : guard_(guard), identity_(std::move(identity)), pages_(pages), switcher_(switcher) {}

  // Fails with identity problems unchanged; with "<name> cannot be opened
  // now: ..." wrapping both domain::plugin::ErrUnavailable and the cause
  // when the window is busy or closing, or the user took over, or the
  // caller gave up; with ErrUnsavedPrompt when a page asks the user about
  // unsaved edits; with any other failure of the switch unchanged.
  base::Result<void> Execute(const base::Context& ctx, const Vault& vault) const;

 private:
  Guard& guard_;
  std::shared_ptr<const port::vault::IdentityCheck> identity_;
  port::window::Pages& pages_;
  const VaultSwitch& switcher_;
};

// ---- The window control plugins use ----

class PluginWindow final : public port::plugincalls::WindowControl {
 public:
  // note and files may be null: those calls then fail as unavailable.
  PluginWindow(std::shared_ptr<const Runtime> current, std::shared_ptr<TabReports> reports,
               std::shared_ptr<const port::window::NoteFocus> note, std::shared_ptr<const port::window::FileFocus> files,
               std::shared_ptr<const ShowTab> tabs)
      : current_(std::move(current)),
        reports_(std::move(reports)),
        note_(std::move(note)),
        files_(std::move(files)),
        tabs_(std::move(tabs)) {}

  // Each call fails with ErrNoHostWindow while no vault folder is shown.
  base::Result<NoteRef> FocusNote(const base::Context& ctx, const std::string& path) const override;
  base::Result<void> FocusFile(const base::Context& ctx, const std::string& path,
                               const std::vector<ByteRange>& ranges) const override;
  base::Result<OpenTabs> ReadOpenTabs(const base::Context& ctx) const override;
  base::Result<OpenTabs> ActivateTab(const base::Context& ctx, const std::string& id) const override;

 private:
  base::Result<Vault> Shown() const;

  // Shared: the plugins' calls come on the host endpoint's threads, and the
  // host keeps the window's record while the window is lent to it.
  std::shared_ptr<const Runtime> current_;
  std::shared_ptr<TabReports> reports_;
  std::shared_ptr<const port::window::NoteFocus> note_;
  std::shared_ptr<const port::window::FileFocus> files_;
  std::shared_ptr<const ShowTab> tabs_;
};

// ---- The vault list plugins use ----

// The vault use cases plugins reach, shared with the page's own vault list.
struct VaultUses {
  std::shared_ptr<const port::vault::FolderAdder> add;  // required
  // Null: plugins cannot add any folder.
  std::shared_ptr<const port::vault::PluginFolderCheck> check;
  std::shared_ptr<const port::vault::VaultRenaming> rename;       // required
  std::shared_ptr<const port::vault::ListedVaultRemover> remove;  // required
  std::shared_ptr<const port::vault::VaultByID> find;             // required
  std::shared_ptr<const port::vault::MissingFolders> missing;     // required
  const OpenPluginVault* open = nullptr;  // required; outlives the vault list
};

class PluginVaults final : public port::plugincalls::VaultList {
 public:
  PluginVaults(std::shared_ptr<const Runtime> current, VaultUses uses)
      : current_(std::move(current)), uses_(std::move(uses)) {}

  // Only a folder that holds no folder of the user's or of the program's
  // own: every file below a plugin's vault is open to plugins.
  base::Result<Vault> AddVault(const base::Context& ctx, const std::string& root,
                               const std::string& name) const override;
  base::Result<Vault> RenameVault(const base::Context& ctx, const std::string& id,
                                  const std::string& name) const override;
  // Only takes the vault off the list: a plugin never erases a folder.
  base::Result<void> RemoveVault(const base::Context& ctx, const std::string& id) const override;
  base::Result<void> OpenVault(const base::Context& ctx, const std::string& id) const override;
  bool IsMissing(const Vault& vault) const override { return uses_.missing->Execute(vault); }

 private:
  std::shared_ptr<const Runtime> current_;
  VaultUses uses_;
};

// ---- Importing dropped files ----

// The task an import into folder shows while it runs and, with its error,
// after it failed.
std::string ImportTaskID(const std::string& folder);

class ImportFiles final : public port::window::FileImporting {
 public:
  // imports copies the files in; required. admit is the window's write
  // admission, lent (null admits every write); tasks and notices may be
  // null. admit and notices outlive the use case.
  ImportFiles(std::unique_ptr<const port::vault::FileImport> imports, port::vaultport::WriteAdmission* admit,
              std::shared_ptr<port::window::TaskNotices> tasks, const port::window::PageNotices* notices)
      : imports_(std::move(imports)), admit_(admit), tasks_(std::move(tasks)), notices_(notices) {}

  // Never fails to its caller: while the window refuses writes the import is
  // dropped; failures stay in the import's task.
  void Execute(const base::Context& ctx, const Vault& vault, const std::string& folder,
               const std::vector<std::string>& sources) const override;

 private:
  std::unique_ptr<const port::vault::FileImport> imports_;
  port::vaultport::WriteAdmission* admit_;
  std::shared_ptr<port::window::TaskNotices> tasks_;
  const port::window::PageNotices* notices_;
};

}  // namespace quorl::core::kernel::usecase::windowsession
