// The editor window's services, each mounted from a file of its own in this
// folder: one function per service that builds the service's handler from
// the window's parts and sets its field of the window's service set. The
// window's composition (editor.cpp) builds the parts, lends them here in one
// WindowParts, opens the window over EditorServices (window_open.h) and
// mounts the set behind the gate. A service whose mount leaves its field
// empty answers unimplemented, or is not routed at all (the catalog).
#pragma once

#include <map>
#include <span>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/adapter/window/installation/installation.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/container/editor/builders.h"
#include "core/kernel/container/editor/config.h"
#include "core/kernel/container/editor/texts.h"
#include "core/kernel/container/editor/window_open.h"
#include "core/kernel/container/pageservices/pageservices.h"
#include "core/kernel/container/window/installation.h"
#include "core/kernel/container/window/window.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/search/content_types.h"
#include "core/kernel/usecase/command/list.h"
#include "core/kernel/usecase/command/notes.h"
#include "core/kernel/usecase/command/run.h"
#include "core/kernel/usecase/command/versionitems.h"
#include "core/kernel/usecase/indexgeneration/generations.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/note/create.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/search/text.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/tabkind/tabkind.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "core/kernel/usecase/windowsession/tabs.h"
#include "plugin/catalog/when/when.h"

namespace quorl::core::kernel::container::hostservices {
class Connections;
}

namespace quorl::core::kernel::container::editor {

// The tab kinds of listed files, as the note, search and text-search use
// cases show them.
// It keeps the list shared, as the search services that hold it are.
class ListedTabKinds final : public port::notequery::TabKinds {
 public:
  explicit ListedTabKinds(std::shared_ptr<const usecase::vaultfiles::ListTabKinds> list) : list_(std::move(list)) {}
  base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(
      const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) override {
    QUORL_ASSIGN_OR_RETURN(auto kinds, list_->Execute(ctx, vault, paths));
    return std::unordered_map<std::string, std::string>(kinds.begin(), kinds.end());
  }

 private:
  std::shared_ptr<const usecase::vaultfiles::ListTabKinds> list_;
};

// The note use cases of the window: under its write admission, their index
// updates through the current refresh. The page's note and file services
// keep them by shared_ptr.
struct NoteUses {
  port::vaultport::WriteAdmission* admission = nullptr;  // the window's writes, lent
  std::shared_ptr<port::vault::IndexFollow> follow;  // the write admission
  shared::note::edit::IndexUpdater updater;
  usecase::note::Ports ports;
  // The window's showing of moves, which move_ports lends.
  std::shared_ptr<const port::note::MoveDrawing> move_drawing;
  usecase::note::MovePorts move_ports;
  std::shared_ptr<usecase::note::Move> mover;
  std::shared_ptr<usecase::note::Create> create;
  // The plugin tab kind of each listed note, from its stored head.
  std::shared_ptr<usecase::vaultfiles::ListTabKinds> tab_kinds;
};

// The vault-list use cases the welcome page and the plugins share: one
// identity reader, one unregistering, one trash. Shared: the vaults service
// and the plugins' vault use cases both keep them.
struct VaultManage {
  // The adds, the erase and the plugins' folder check borrow it; first, so
  // it outlives them.
  std::unique_ptr<const port::vaultport::VaultIdentity> identity;
  std::shared_ptr<const usecase::vaultmanage::CheckIdentity> check_identity;
  std::shared_ptr<const usecase::vaultmanage::Add> add;
  std::shared_ptr<const usecase::vaultmanage::Rename> rename;
  std::shared_ptr<const usecase::vaultmanage::Remove> remove;
  std::shared_ptr<const usecase::vaultmanage::CheckPluginFolder> check_plugin_folder;
};

// The files of the shown vault and of the plugins' stores beside it, with
// their media types, as the media service and the loopback file server
// open them. Shared: the media service, the page set and the file server's
// thread keep them.
struct MediaFiles {
  std::shared_ptr<usecase::vaultfiles::GetMediaType> media_types;
  std::shared_ptr<const port::windowfiles::PluginFileOpener> plugin_files;
  std::shared_ptr<usecase::vaultfiles::OpenVaultFile> open_file;
};

// The plugins' commands as the window lists and runs them; the use cases
// take these by pointer, so the record stays put once filled.
struct PluginCommands {
  // Held through the port, so that no member has a type of one file alone.
  std::unique_ptr<port::command::ContentTypeTable> types;
  // The triggers made at each vault start keep it.
  std::shared_ptr<usecase::command::ReadingNotes> notes;
  ::quorl::plugin::catalog::when::Conditions conditions;
  std::unique_ptr<usecase::command::List> list;
  std::unique_ptr<usecase::command::Run> run;
  // A file's text versions as palette items; their conditions compile in
  // a cache of their own.
  ::quorl::plugin::catalog::when::Conditions version_conditions;
  std::unique_ptr<usecase::command::TextVersionItems> versions;
  // The window's listing, runs and items over the above, as the command
  // service calls them.
  std::unique_ptr<usecase::command::ListCommands> list_commands;
  std::unique_ptr<usecase::command::RunCommand> run_command;
  std::unique_ptr<usecase::command::ListItems> list_items;
};

// The choice of the plugin tab kind that opens a note, as the file, note
// and search services list notes. It reads the conditions by pointer, so
// the record stays put once filled.
struct TabKindChoice {
  ::quorl::plugin::catalog::when::Conditions conditions;
  // Null without the plugins' tab kinds; the listed notes' tab kinds and
  // the file service keep it.
  std::shared_ptr<usecase::tabkind::Choose> chooser;
};

// What the mounts read of one window, lent by reference: every part here
// outlives the window's routes. The shared ones are those the services
// built here keep by shared_ptr (their constructors take one), for as long
// as the server keeps their routes.
struct WindowParts {
  const Config& config;
  const Resources& resources;
  const EditorOptions& options;
  const VaultWiring& wiring;
  adapter::index::DB& index;
  const IndexParts& ix;
  std::shared_ptr<internal::adapter::appstate::VaultRegistry> registry;
  // The window session as the page and the services see it.
  const usecase::windowsession::Runtime& runtime;
  std::shared_ptr<window::Session> page_session;
  std::shared_ptr<usecase::windowsession::TabReports> reports;
  std::shared_ptr<adapter::window::notices::Notices> notices;
  const window::WindowCore& core;
  std::shared_ptr<usecase::indexing::Worker> worker;
  // The loopback file server's addresses of vault and plugin files.
  std::shared_ptr<adapter::window::fileserver::Media> media;
  const MediaFiles& media_files;
  const NoteUses& notes;
  const VaultManage& manage;
  const WindowTexts& texts;
  const TabKindChoice& tab_kinds;
  const usecase::search::FindText& find_text;
  // The query language and the index generations its functions are told;
  // null without a query language.
  const usecase::searchquery::FindSearchResults* find_results;
  const usecase::indexgeneration::Generations* generations;
  SettingsFile& settings;
  PluginCommands& commands;
  // Null without the plugins' connections.
  hostservices::Connections* connections;
  // The installation the routes go on, whose folder-dialog hooks the
  // vaults and settings services register.
  adapter::window::installation::Installation& installation;
};

// One function per window service, in the window's mount order.
void MountVault(Services& services, const WindowParts& parts);
void MountVaults(Services& services, const WindowParts& parts);
void MountWorkspace(Services& services, const WindowParts& parts);
void MountSettings(Services& services, const WindowParts& parts);
void MountSearch(Services& services, const WindowParts& parts);
void MountText(Services& services, const WindowParts& parts);
void MountNote(Services& services, const WindowParts& parts);
void MountFile(Services& services, const WindowParts& parts);
void MountMedia(Services& services, const WindowParts& parts);
void MountCommand(Services& services, const WindowParts& parts);
void MountProviderConnection(Services& services, const WindowParts& parts);
void MountConnectionCall(Services& services, const WindowParts& parts);
void MountCatalog(Services& services, const WindowParts& parts);
void MountPlugin(Services& services, const WindowParts& parts);
void MountHealth(Services& services, const WindowParts& parts);
// The editor window's services: all of the above, in that order.
std::span<const ServiceMount<WindowParts>> EditorServices();
// The log service's parts; the routes build it last and switch the gate's
// call trace on with it.
window::LogParts LogsOf(const WindowParts& parts);

}  // namespace quorl::core::kernel::container::editor
