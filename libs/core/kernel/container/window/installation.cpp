/*
 * Joins the window session's runtime, tab records and optional desktop frame for the page, and
 * assembles the use cases that plugins reach. Session asks the runtime for the vault at each call
 * and passes a tab report first to the records, then to the frame. NewPluginWindowing builds in
 * order of need: the tab activation goes into the plugin window, and the vault opener is lent to
 * the vault list.
 */
#include "core/kernel/container/window/installation.h"

#include <utility>

#include "platform/user_dirs.h"

namespace quorl::core::kernel::container::window {

namespace installation = adapter::window::installation;
using windowsession::Vault;

// ---- Session ----

std::optional<Vault> Session::GetShownVault() const {
  // The local copy makes the path tested and the vault returned come from the same reading, even
  // if the runtime's vault changes meanwhile.
  Vault shown = runtime_->GetCurrentVault();
  if (shown.Path.empty()) return std::nullopt;
  return shown;
}

void Session::ReportOpenTabs(std::vector<domain::window::Tab> tabs, std::string active_id, std::string layout) {
  // The arguments are passed on without a move because the frame call below still needs them.
  tabs_->ReportOpenTabs(tabs, active_id, layout);
  ShowOpenTabs(tabs, active_id, layout);
}

void Session::ShowOpenTabs(const std::vector<domain::window::Tab>& tabs, const std::string& active_id,
                           const std::string& layout) {
  // A direct call changes only what the frame shows; the recorded tabs stay as last reported.
  if (frame_) frame_->ShowOpenTabs(tabs, active_id, layout);
}

base::Result<void> Session::OpenTabWindow(const base::Context& ctx, const domain::window::DetachedTab& tab) {
  // Unlike in ShowOpenTabs, a missing frame is an error, since the caller would otherwise take the
  // tab for opened.
  if (!frame_) return base::Fail(base::NewError("the application has no window to open"));
  return frame_->DetachTab(ctx, tab);
}

// ---- Lifecycle ----

installation::Lifecycle NewLifecycle(const WindowSession& session) {
  return {.show = session.user.get(), .flush = session.flush_pending.get(), .close = session.close.get()};
}

std::unique_ptr<windowsession::ImportFiles> NewImportFiles(std::unique_ptr<const usecase::vaultimport::Import> import,
                                                           port::vaultport::WriteAdmission* admission,
                                                           std::shared_ptr<port::window::TaskNotices> tasks,
                                                           const port::window::PageNotices* notices) {
  return std::make_unique<windowsession::ImportFiles>(std::move(import), admission, std::move(tasks), notices);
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

// ---- Plugins ----

PluginWindowing NewPluginWindowing(PluginWindowParts parts) {
  // These references point at objects outside parts, so moving members out of parts below does not
  // affect them.
  const WindowSession& session = *parts.session;
  const adapter::window::notices::Notices& notices = *parts.notices;
  PluginWindowing out;
  // reports is copied, not moved, because the plugin window below takes it too.
  out.show_tab = std::make_shared<windowsession::ShowTab>(parts.reports, &notices, parts.clock);
  out.view = parts.view ? std::move(parts.view) : NewView(notices);
  out.open = std::make_shared<windowsession::OpenPluginVault>(*session.guard, parts.identity, *parts.pages,
                                                              *session.switch_vault);
  out.window = std::make_shared<windowsession::PluginWindow>(session.runtime, parts.reports, std::move(parts.note),
                                                             std::move(parts.files), out.show_tab);

  const PluginVaultUseCases& uses = parts.vaults;
  // The list gets a plain pointer to the opener. Returning out hands over the shared pointers but
  // leaves the object at its address, so the pointer holds for as long as a copy of open is kept.
  out.vaults = std::make_shared<windowsession::PluginVaults>(
      session.runtime, windowsession::VaultUses{.add = uses.add,
                                                .check = uses.check,
                                                .rename = uses.rename,
                                                .remove = uses.remove,
                                                .find = uses.find,
                                                .missing = uses.missing,
                                                .open = out.open.get()});
  return out;
}

}  // namespace quorl::core::kernel::container::window
