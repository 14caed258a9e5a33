// The page's services as the program builds them: the note, note query,
// vault file and model-call use cases adapted to the calls the services make,
// and the window's write admission in the forms those use cases take it.
#pragma once

#include <memory>

#include "core/kernel/adapter/window/callsvc/callsvc.h"
#include "core/kernel/adapter/window/catalogsvc/catalogsvc.h"
#include "core/kernel/adapter/window/commandsvc/commandsvc.h"
#include "core/kernel/adapter/window/connectionsvc/connectionsvc.h"
#include "core/kernel/adapter/window/filesvc/filesvc.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/mediasvc/mediasvc.h"
#include "core/kernel/adapter/window/notesvc/notesvc.h"
#include "core/kernel/adapter/window/healthsvc/healthsvc.h"
#include "core/kernel/adapter/window/outlinesvc/outlinesvc.h"
#include "core/kernel/adapter/window/pluginsvc/pluginsvc.h"
#include "core/kernel/adapter/window/settingssvc/settingssvc.h"
#include "core/kernel/adapter/window/themesvc/themesvc.h"
#include "core/kernel/adapter/window/vaultssvc/vaultssvc.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/notequery/note_lookups.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/port/vault/index_follow.h"
#include "core/kernel/port/vault/note_mover.h"
#include "core/kernel/port/vault/source_moves.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/command/list.h"
#include "core/kernel/usecase/connection/operation.h"
#include "core/kernel/usecase/modelcall/calls.h"
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/create.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/notequery/related.h"
#include "core/kernel/usecase/plugindata/plugindata.h"
#include "core/kernel/usecase/pluginhealth/pluginhealth.h"
#include "core/kernel/usecase/pluginprocess/pluginprocess.h"
#include "core/kernel/usecase/rowoptions/rowoptions.h"
#include "core/kernel/usecase/settings/settings.h"
#include "core/kernel/usecase/theme/theme.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/vaultlist/vaultlist.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultmove/move.h"

namespace quorl::core::kernel::container::pageservices {

// The write admission of the shown vault as the use cases take it.
port::vaultport::WriteAdmission NewWriteAdmission(std::shared_ptr<adapter::window::gate::Writes> writes);

// The write admission's reading of a failure ("update index" task included),
// as the move and removal use cases take it.
class WritesFollow final : public port::vault::IndexFollow {
 public:
  explicit WritesFollow(std::shared_ptr<adapter::window::gate::Writes> writes) : writes_(std::move(writes)) {}
  bool IsIndexOutdated(const base::Error& err) override { return writes_->IsIndexOutdated(err); }

 private:
  std::shared_ptr<adapter::window::gate::Writes> writes_;
};

struct NoteUseCases {
  std::shared_ptr<const usecase::note::Read> read;
  std::shared_ptr<const usecase::note::Write> save;
  std::shared_ptr<const usecase::note::Create> create;
  std::shared_ptr<const usecase::note::Rename> rename;
  // May be absent: the window then writes no properties.
  std::shared_ptr<const usecase::note::WriteFrontmatter> frontmatter;
  port::vaultport::WriteAdmission admission;  // the gate of the frontmatter writes
};
adapter::window::notesvc::ProseCalls NewProseCalls(NoteUseCases uses);
// The prose calls' use cases over the window's note ports: reads, saves and
// frontmatter writes, and renames through the window's mover, the writes
// under its admission. Every composition of the note service builds them
// here.
NoteUseCases NewNoteUseCases(const usecase::note::Ports& ports, const usecase::note::MovePorts& move_ports,
                             std::shared_ptr<const usecase::note::Move> mover,
                             std::shared_ptr<const usecase::note::Create> create,
                             port::vaultport::WriteAdmission admission);

struct FileUseCases {
  std::shared_ptr<const usecase::vaultfiles::ListFolder> list_folder;       // may be absent
  std::shared_ptr<const usecase::vaultfiles::ListFileKinds> list_kinds;     // may be absent
  std::shared_ptr<const usecase::vaultfiles::CreateFolder> create_folder;   // may be absent
  std::shared_ptr<const usecase::note::EmptyTrash> empty_trash;             // may be absent
  std::shared_ptr<const usecase::vaultmove::MoveFile> move;                 // required
  std::shared_ptr<const usecase::note::RemoveFile> remove;                  // required
};
adapter::window::filesvc::FileCalls NewFileCalls(FileUseCases uses);

// What the file service's use cases reach of the window: the vault's
// readers and writers by the part each use case takes, the index's note
// types, links and sources, the window's note mover, admission and follow.
struct FilePorts {
  std::shared_ptr<const port::vaultport::VaultReaders> readers;
  std::shared_ptr<const port::vaultport::FolderWriters> folders;
  std::shared_ptr<port::vaultport::FileMovers> movers;
  std::shared_ptr<port::vaultport::TrashEmptiers> trash;
  std::shared_ptr<port::notequery::NoteTypes> types;
  std::shared_ptr<port::notequery::LinkQueries> links;
  std::shared_ptr<port::vault::SourcesUnder> under;
  std::shared_ptr<port::vault::SourceMover> source_mover;
  std::shared_ptr<port::vault::VersionMover> version_mover;
  std::shared_ptr<port::vault::NoteMover> notes;
  // The tab kind of each listed note and the chooser of a file's kinds;
  // either may be null (no plugin tab kinds).
  std::shared_ptr<const usecase::vaultfiles::ListTabKinds> tab_kinds;
  std::shared_ptr<usecase::vaultfiles::TabKindChooser> chooser;
  // The plugins' text versions a removal drops; may be null.
  std::shared_ptr<port::textversion::TrashedVersions> versions;
  shared::note::edit::IndexUpdater index;  // empty: nothing to update
  port::vaultport::WriteAdmission admission;
  usecase::vaultfiles::AdmitWrite admit_folder;  // the admission of a new folder
  std::shared_ptr<port::vault::IndexFollow> follow;
};
// The file service's use cases over ports; every composition of the file
// service builds them here.
FileUseCases NewFileUseCases(const FilePorts& ports);

// Absent use case: an absent function.
adapter::window::mediasvc::ResolveFunc NewResolve(std::shared_ptr<const usecase::vaultfiles::ResolveAddress> resolve);
// The media service's resolution of an address: the vault's files stat-ed
// through readers, the plugins' stored files through stores, each given its
// media type.
adapter::window::mediasvc::ResolveFunc NewResolve(
    std::shared_ptr<const port::vaultport::VaultReaders> readers,
    std::shared_ptr<const usecase::vaultfiles::PluginFileOpener> stores,
    std::shared_ptr<const usecase::vaultfiles::GetMediaType> types);

// The outline, link and connection calls of the note service; an absent use
// case leaves its call absent.
struct OutlineUseCases {
  std::shared_ptr<const usecase::notequery::GetOpeningNote> opening;
  std::shared_ptr<const usecase::notequery::GetRelatedNotesView> related;
  std::shared_ptr<const usecase::notequery::ListHeadings> headings;
};
adapter::window::outlinesvc::OutlineCalls NewOutlineCalls(OutlineUseCases uses);

struct LinksUseCases {
  std::shared_ptr<const usecase::notequery::ResolveLinks> resolve;
  std::shared_ptr<const usecase::note::CreateInRelation> create;
  std::shared_ptr<const usecase::notequery::GetBacklinks> backlinks;
};
adapter::window::outlinesvc::LinksCalls NewLinksCalls(LinksUseCases uses);

struct ConnectionUseCases {
  std::shared_ptr<const usecase::notequery::GetConnection> get;
  std::shared_ptr<const usecase::note::SaveConnection> save;
  std::shared_ptr<const usecase::note::RemoveSide> remove_side;
  std::shared_ptr<const usecase::note::RemoveConnection> remove;
  std::shared_ptr<const usecase::note::Join> join;
};
adapter::window::outlinesvc::ConnectionCalls NewConnectionCalls(ConnectionUseCases uses);

// The model-call use case as the connection-call service runs it; absent
// gives an absent function.
adapter::window::callsvc::CallFunc NewCallFunc(std::shared_ptr<usecase::modelcall::ModelCalls> calls);

// --- Vaults ------------------------------------------------------------------

struct VaultsUseCases {
  std::shared_ptr<const usecase::vaultlist::ListVaults> list;
  std::shared_ptr<const usecase::vaultlist::AddVault> add;
  std::shared_ptr<const usecase::vaultlist::RenameVault> rename;
  std::shared_ptr<const usecase::vaultlist::OpenVault> open;
  std::shared_ptr<const usecase::vaultmanage::Remove> remove;
};
// An absent use case leaves its call absent.
adapter::window::vaultssvc::VaultsCalls NewVaultsCalls(VaultsUseCases uses);
// The refusals of the vault use cases with the codes the page words them by,
// in the order they are tried.
std::vector<adapter::window::vaultssvc::CodedError> VaultsErrorCodes();
// The vault folder dialog as the vaults service's chooser.
std::shared_ptr<adapter::window::vaultssvc::FolderChooser> NewFolderChooser(
    std::shared_ptr<const usecase::vaultlist::ChooseFolder> choose);

// --- Themes ------------------------------------------------------------------

struct ThemeUseCases {
  std::shared_ptr<const usecase::theme::GetThemes> get;
  std::shared_ptr<const usecase::theme::ReadTheme> read;
  std::shared_ptr<const usecase::theme::WriteAppearance> write;
  std::shared_ptr<const usecase::theme::WatchThemes> watch;
};
// An absent use case leaves its call absent.
adapter::window::themesvc::ThemeCalls NewThemeCalls(ThemeUseCases uses);

// --- Settings ----------------------------------------------------------------

struct SettingsUseCases {
  std::shared_ptr<const usecase::settings::Get> get;
  std::shared_ptr<const usecase::settings::WriteSettings> write;
  std::shared_ptr<const usecase::settings::WatchSettingChanges> watch;
  std::shared_ptr<const usecase::settings::RetryPlugin> retry;
  std::shared_ptr<const usecase::plugindata::PluginData> data;
  std::shared_ptr<adapter::window::page::PageSession> window;  // required with data
  // The plugin host's answer to whether an id names an installed plugin.
  std::function<bool(std::string_view plugin_id)> is_installed;
};
// The settings service's parts; an absent use case leaves its calls absent.
adapter::window::settingssvc::HandlerParts NewSettingsParts(SettingsUseCases uses);
// The file-setting chooser as the settings service takes it.
adapter::window::settingssvc::ChoosePathFunc NewChoosePath(
    std::shared_ptr<const usecase::settings::ChoosePluginPath> choose);

// --- Plugin health and processes ---------------------------------------------

struct HealthUseCases {
  std::shared_ptr<const usecase::pluginhealth::Report> report;
  std::shared_ptr<const usecase::pluginhealth::Clear> clear;
  port::plugin::HealthStore* store = nullptr;  // the watch's; must outlive the calls
};
// An absent use case leaves its call absent.
adapter::window::healthsvc::HealthCalls NewHealthCalls(HealthUseCases uses);
// The process stream as the plugin service watches it; absent gives absent.
adapter::window::pluginsvc::ProcessWatch NewProcessWatch(
    std::shared_ptr<usecase::pluginprocess::WatchProcesses> watch);

// --- Catalog -----------------------------------------------------------------

// The catalog's calls; an absent catalog gives absent calls.
adapter::window::catalogsvc::CatalogCalls NewCatalogCalls(
    std::shared_ptr<const ::quorl::plugin::catalog::catalog::Service> catalog);

// --- Commands ----------------------------------------------------------------

struct CommandUseCases {
  std::shared_ptr<const usecase::command::ListCommands> list;
  std::shared_ptr<const usecase::command::RunCommand> run;
  std::shared_ptr<const usecase::command::ListItems> items;
  std::shared_ptr<adapter::window::page::PageSession> window;  // required
};
// The command service's parts; an absent use case leaves its call absent.
adapter::window::commandsvc::HandlerParts NewCommandParts(CommandUseCases uses);

// --- Model connections -------------------------------------------------------

struct ProviderConnectionUseCases {
  std::shared_ptr<const usecase::connection::ListTypes> list_types;
  std::shared_ptr<const usecase::connection::List> list;
  std::shared_ptr<const usecase::connection::Create> create;
  std::shared_ptr<const usecase::connection::Update> update;
  std::shared_ptr<const usecase::connection::Delete> remove;
  std::shared_ptr<usecase::rowoptions::RowOptions> options;  // may be absent
};
// An absent use case leaves its call absent.
adapter::window::connectionsvc::ConnectionCalls NewProviderConnectionCalls(ProviderConnectionUseCases uses);

}  // namespace quorl::core::kernel::container::pageservices
