// The window's installation as the program builds it: the session adapter
// the page and the window's services read the shown vault and the tabs
// through, the window session's use cases in the forms the installation and
// the plugin host take them, and the folders plugins may not add as vaults.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/installation/installation.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/container/window/session.h"
#include "core/kernel/domain/window/tabs.h"
#include "core/kernel/port/window/frame.h"
#include "core/kernel/port/window/focus.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/vaultimport/import.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "core/kernel/usecase/windowsession/plugin.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "core/kernel/usecase/windowsession/tabs.h"

namespace quorl::core::kernel::container::window {

// The window session as the page and the window's services see it: the
// shown vault, its state, and the open tabs the page reports, shown in the
// desktop frame when there is one. The services keep it for as long as the
// server keeps their routes, so it shares what it reads.
class Session final : public adapter::window::page::PageSession, public port::window::OpenTabsShowing {
 public:
  // frame may be null: no tab opens a window of its own.
  Session(std::shared_ptr<const windowsession::Runtime> runtime, std::shared_ptr<windowsession::TabReports> tabs,
          std::shared_ptr<port::window::Frame> frame)
      : runtime_(std::move(runtime)), tabs_(std::move(tabs)), frame_(std::move(frame)) {}

  // The empty Vault when none is shown.
  windowsession::Vault GetCurrentVault() override { return runtime_->GetCurrentVault(); }
  // Only a vault with a folder.
  std::optional<windowsession::Vault> GetShownVault() const;
  windowsession::VaultState GetVaultState() const { return windowsession::GetVaultState(*runtime_); }

  // Records the page's report, then shows it in the frame.
  void ReportOpenTabs(std::vector<domain::window::Tab> tabs, std::string active_id, std::string layout);
  void ShowOpenTabs(const std::vector<domain::window::Tab>& tabs, const std::string& active_id,
                    const std::string& layout);
  void ShowOpenTabs(const domain::window::OpenTabs& tabs) override {
    ShowOpenTabs(tabs.Tabs, tabs.ActiveID, tabs.Layout);
  }
  bool CanOpenTabWindow() const { return frame_ != nullptr; }
  // "the application has no window to open" without a frame.
  base::Result<void> OpenTabWindow(const base::Context& ctx, const domain::window::DetachedTab& tab);
  domain::window::OpenTabs GetOpenTabs() const { return tabs_->GetOpenTabs(); }

 private:
  std::shared_ptr<const windowsession::Runtime> runtime_;
  std::shared_ptr<windowsession::TabReports> tabs_;
  std::shared_ptr<port::window::Frame> frame_;
};

// The window session's show, flush and close as the installation runs them;
// session must outlive the installation.
adapter::window::installation::Lifecycle NewLifecycle(const WindowSession& session);

// The import of dropped files under the window's write admission (lent;
// null admits every import); the import keeps tasks shared, as it takes it.
std::unique_ptr<windowsession::ImportFiles> NewImportFiles(std::unique_ptr<const usecase::vaultimport::Import> import,
                                                           port::vaultport::WriteAdmission* admission,
                                                           std::shared_ptr<port::window::TaskNotices> tasks,
                                                           const port::window::PageNotices* notices);

// The folders plugins may not add as vaults: the home folder and the
// program's configuration, data and cache folders, with extra (such as the
// index's folder). A folder the machine does not name is left out.
usecase::vaultmanage::PrivateFolders NewPrivateFolders(std::vector<std::string> extra = {});

// The view that publishes focus, moves and edits on the window's
// broadcasters, which must outlive it.
std::shared_ptr<windowsession::View> NewView(const adapter::window::notices::Notices& notices);

// The vault use cases plugins reach; the plugins' vault list keeps them, as
// the host keeps the window's share (PluginWindowing).
struct PluginVaultUseCases {
  std::shared_ptr<const usecase::vaultmanage::Add> add;                      // required
  std::shared_ptr<const usecase::vaultmanage::CheckPluginFolder> check;      // required
  std::shared_ptr<const usecase::vaultmanage::Rename> rename;                // required
  std::shared_ptr<const usecase::vaultmanage::Remove> remove;                // required
  // Any text that names a listed vault finds it, as the vault list finds it.
  std::shared_ptr<const usecase::vaultregistry::Find> find;  // required
  std::shared_ptr<const usecase::vaultregistry::FolderCheck> missing;        // required
};

// The shared parts go into the plugins' window use cases, which keep them
// as the host keeps the window's share (PluginWindowing).
struct PluginWindowParts {
  const WindowSession* session = nullptr;                  // required; outlives what is built
  const adapter::window::notices::Notices* notices = nullptr;  // required; outlives what is built
  std::shared_ptr<windowsession::TabReports> reports;      // required
  port::window::Pages* pages = nullptr;                    // required; outlives what is built
  std::shared_ptr<const port::vault::IdentityCheck> identity;  // may be null
  // The note and file focus use cases; either may be null.
  std::shared_ptr<const port::window::NoteFocus> note;
  std::shared_ptr<const port::window::FileFocus> files;
  std::shared_ptr<windowsession::View> view;               // null: a new one over the notices
  PluginVaultUseCases vaults;
  std::shared_ptr<base::Clock> clock;  // times tab activations; null: the machine's
};

// What the host's window and vault services for plugins call. Shared: the
// host keeps a copy of the record while the window is lent to it, and takes
// it back before the window closes.
struct PluginWindowing {
  std::shared_ptr<windowsession::ShowTab> show_tab;
  std::shared_ptr<windowsession::View> view;
  std::shared_ptr<windowsession::OpenPluginVault> open;  // the vault list below borrows it
  std::shared_ptr<windowsession::PluginWindow> window;
  std::shared_ptr<windowsession::PluginVaults> vaults;
};
PluginWindowing NewPluginWindowing(PluginWindowParts parts);

}  // namespace quorl::core::kernel::container::window
