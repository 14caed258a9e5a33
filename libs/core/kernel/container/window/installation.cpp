#include "core/kernel/container/window/installation.h"

#include <utility>

#include "platform/user_dirs.h"

namespace quorl::core::kernel::container::window {

namespace installation = adapter::window::installation;
using windowsession::Vault;

// ---- Session ----

std::optional<Vault> Session::GetShownVault() const {
  Vault shown = runtime_->GetCurrentVault();
  if (shown.Path.empty()) return std::nullopt;
  return shown;
}

void Session::ReportOpenTabs(std::vector<domain::window::Tab> tabs, std::string active_id, std::string layout) {
  tabs_->ReportOpenTabs(tabs, active_id, layout);
  ShowOpenTabs(tabs, active_id, layout);
}

void Session::ShowOpenTabs(const std::vector<domain::window::Tab>& tabs, const std::string& active_id,
                           const std::string& layout) {
  if (frame_) frame_->ShowOpenTabs(tabs, active_id, layout);
}

base::Result<void> Session::OpenTabWindow(const base::Context& ctx, const domain::window::DetachedTab& tab) {
  if (!frame_) return base::Fail(base::NewError("the application has no window to open"));
  return frame_->DetachTab(ctx, tab);
}

// ---- Lifecycle ----

installation::Lifecycle NewLifecycle(const WindowSession& session) {
  return {.show = session.user.get(), .flush = session.flush_pending.get(), .close = session.close.get()};
}

std::shared_ptr<windowsession::ImportFiles> NewImportFiles(std::shared_ptr<const usecase::vaultimport::Import> import,
                                                           std::shared_ptr<adapter::window::gate::Writes> writes,
                                                           std::shared_ptr<windowsession::TaskList> tasks,
                                                           const port::window::PageNotices* notices) {
  windowsession::FileImport run = [import = std::move(import)](const base::Context& ctx, const Vault& vault,
                                                               const std::string& folder,
                                                               const std::vector<std::string>& sources) {
    return import->Execute(ctx, vault, folder, sources);
  };
  port::vaultport::WriteAdmission admit;
  if (writes) {
    admit = [writes = std::move(writes)]() -> base::Result<port::vaultport::Release> {
      QUORL_ASSIGN_OR_RETURN(auto finish, writes->AdmitWrite());
      return port::vaultport::Release(std::move(finish));
    };
  }
  return std::make_shared<windowsession::ImportFiles>(std::move(run), std::move(admit), std::move(tasks), notices);
}

// ---- Private folders ----

usecase::vaultmanage::PrivateFolders NewPrivateFolders(std::vector<std::string> extra) {
  usecase::vaultmanage::PrivateFolders folders;
  if (auto home = platform::UserHomeDir()) folders.Home = *home;
  for (auto dir : {platform::UserConfigDir(), platform::UserDataDir(), platform::UserCacheDir()}) {
    if (dir) folders.Program.push_back(*dir + "/quorl");
  }
  for (std::string& folder : extra) folders.Program.push_back(std::move(folder));
  return folders;
}

// ---- Focus ----

std::shared_ptr<windowsession::View> NewView(const adapter::window::notices::Notices& notices) {
  return std::make_shared<windowsession::View>(&notices);
}

port::window::PlaceFocus NewPlaceFocus(std::shared_ptr<const windowsession::View> view) {
  return [view = std::move(view)](const base::Context& ctx,
                                  const shared::note::domain::Place& place) -> base::Result<void> {
    view->FocusPlace(ctx, place);
    return base::Ok();
  };
}

windowsession::NoteFocus NewNoteFocus(std::shared_ptr<const usecase::notequery::FocusNote> focus) {
  return [focus = std::move(focus)](const base::Context& ctx, const Vault& vault, const std::string& path) {
    return focus->Execute(ctx, vault, path);
  };
}

windowsession::FileFocus NewFileFocus(std::shared_ptr<const usecase::vaultfiles::FocusFile> focus) {
  return [focus = std::move(focus)](const base::Context& ctx, const Vault& vault, const std::string& path,
                                    const std::vector<windowsession::ByteRange>& ranges) {
    return focus->Execute(ctx, vault, shared::note::domain::Place{.Path = path, .Ranges = ranges});
  };
}

// ---- Plugins ----

PluginWindowing NewPluginWindowing(PluginWindowParts parts) {
  const WindowSession& session = *parts.session;
  const adapter::window::notices::Notices& notices = *parts.notices;
  PluginWindowing out;
  out.show_tab = std::make_shared<windowsession::ShowTab>(parts.reports, &notices, parts.clock);
  out.view = parts.view ? std::move(parts.view) : NewView(notices);
  out.open = std::make_shared<windowsession::OpenPluginVault>(session.guard, parts.identity, parts.pages,
                                                              session.switch_vault);
  out.window = std::make_shared<windowsession::PluginWindow>(session.runtime, parts.reports, std::move(parts.note),
                                                             std::move(parts.files), out.show_tab);

  const PluginVaultUseCases& uses = parts.vaults;
  windowsession::VaultOps ops;
  ops.Add = [add = uses.add](const std::string& root, const std::string& name) { return add->Execute(root, name); };
  ops.CheckPluginFolder = [check = uses.check](const std::string& root) { return check->Execute(root); };
  ops.Rename = [rename = uses.rename](const base::Context& ctx, const Vault& vault, const std::string& name) {
    return rename->Execute(ctx, vault, name);
  };
  ops.Remove = [remove = uses.remove](const base::Context& ctx, const std::string& id, const std::string& shown,
                                      bool erase) {
    return remove->Execute(ctx, id, shared::note::domain::VaultID(shown), erase);
  };
  ops.Find = [find = uses.find](const std::string& id) { return find->Execute(id); };
  ops.Missing = [missing = uses.missing](const Vault& vault) { return missing->Execute(vault); };
  ops.Open = out.open;
  out.vaults = std::make_shared<windowsession::PluginVaults>(session.runtime, std::move(ops));
  return out;
}

}  // namespace quorl::core::kernel::container::window
