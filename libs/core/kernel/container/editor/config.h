// The records every step of the editor's composition receives, and the
// builders of the vault wiring, the index plan and the record log: plain
// values made once per window from the configuration and the process's
// resources. Whatever must change after a record is built (the chunk-token
// count) sits behind one shared reference that is read at each use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/result.h"
#include "base/topic.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/adapter/window/healthsvc/healthsvc.h"
#include "core/kernel/adapter/window/pluginsvc/pluginsvc.h"
#include "core/kernel/container/host/config.h"
#include "core/kernel/container/hostservices/connections.h"
#include "core/kernel/domain/chunking/notes.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/internal/adapter/filesystem/vaultwatch/vaultwatch.h"
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"
#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/command/trigger.h"
#include "core/kernel/port/keystore/key_store.h"
#include "core/kernel/port/logs/level.h"
#include "core/kernel/port/note/title_sync.h"
#include "core/kernel/port/plugin/editor_hooks.h"
#include "core/kernel/port/plugin/file_takers.h"
#include "core/kernel/port/plugin/installed.h"
#include "core/kernel/port/plugin/names.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/port/search/function_list.h"
#include "core/kernel/port/search/search_functions.h"
#include "core/kernel/port/settings/plugin_readers.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vault/folder_dialog.h"
#include "core/kernel/port/window/diagnostics.h"
#include "core/kernel/port/window/frame.h"
#include "core/kernel/usecase/logs/logs.h"
#include "platform/embed/embed.h"
#include "plugin/catalog/catalog/catalog.h"
#include "core/kernel/usecase/run/run.h"
#include "core/kernel/usecase/settings/settings.h"
#include "core/kernel/usecase/tablinks/links.h"
#include "core/kernel/usecase/tabkind/tabkind.h"
#include "core/kernel/usecase/vault/scan/scan.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::adapter::window::page {
struct WindowServices;  // page.h
}

namespace quorl::core::kernel::container::editor {

namespace vaultconfig = internal::adapter::filesystem::vaultconfig;

struct WindowParts;  // services/services.h

using shared::note::domain::FileType;
using shared::note::domain::Vault;

// The file locations, the rebuild and safe mode: the configuration the
// host resolved (host/config.h). The editor reads the paths and the two
// switches; the index path is always set.
using Paths = host::Paths;
using Config = host::Config;

// The chunk size the search source describes, shared by the process and
// every window; 0 while no source has described itself.
class ChunkTokens {
 public:
  int64_t Get() const { return tokens_.load(); }
  void Set(int64_t tokens) { tokens_.store(tokens); }

 private:
  std::atomic<int64_t> tokens_{0};
};

// The plugin host as the editor uses it. Every hook may be absent: then no
// plugin hears of it (the host runs no plugins, or runs in safe mode). What
// is lent outlives the editor.
struct PluginHooks {
  // The events plugins listen for, such as "onIndexChanged:<vault>".
  port::plugin::PluginEvents* events = nullptr;
  // The file types changed in a vault, for the plugins' change feed.
  port::plugin::PluginFileChanges* file_changes = nullptr;
  // The shown vault's folder, which plugin processes started later get.
  port::plugin::PluginVaultFolder* vault_folder = nullptr;
  // A note type's cut profile.
  domain::chunking::ProfilesFunc profiles;
  // The window's plugin pages: the running processes, and the health
  // notices with the plugin ids a notice may name.
  port::plugin::ProcessWatching* processes = nullptr;
  adapter::window::healthsvc::HealthUses health;
  // The installed plugins, which the pages may name; outlives the editor.
  const port::plugin::InstalledPlugins* installed = nullptr;
  // The plugins' commands and the bridge that runs them; the window's
  // command service needs both. These four come shared from the host's
  // command ports; the triggers made anew at each vault start keep the
  // commands and the triggers.
  std::shared_ptr<const port::command::PluginCommands> commands;
  std::shared_ptr<const port::command::PluginCommandRuns> command_runs;
  // The triggers the plugins' manifests declare; absent: the window runs
  // none.
  std::shared_ptr<const port::command::PluginTriggers> triggers;
  // The tab kinds the plugins' manifests contribute, which open the notes
  // their conditions hold for; absent: every note opens in the editor's own
  // tab.
  std::shared_ptr<const usecase::tabkind::PluginTabKinds> tab_kinds;
  // Whenever the plugins that may run can have changed, the shown vault's
  // triggers run over it again and its change feed reaches the plugins
  // anew. Absent: neither follows a plugin switched on later until a file
  // changes.
  port::plugin::PluginChangeWatch* plugin_changes = nullptr;
  // The plugin host endpoint's lent set: the window lends its share once it
  // shows a vault and takes it back as it closes. Outlives the editor.
  adapter::plugin::hostendpoint::Lender* lender = nullptr;
  // The plugins that may record text versions: those enabled now. Null:
  // none may.
  port::textversion::TextPlugins* text_plugins = nullptr;
  // The program's one run lock, whose turns the window's work queue hands to
  // plugins; outlives the editor. Null: a lock of this editor's own.
  usecase::run::Lock* run_lock = nullptr;
  // The plugins' display names, as the window's task list shows them;
  // outlives the editor. Null: tasks show none, search runs their ids.
  const port::plugin::PluginNames* plugin_names = nullptr;
  // Which changed files each plugin follows; outlives the editor. Null:
  // every plugin takes every file.
  const port::plugin::FileTakers* file_takers = nullptr;
  // The query functions plugins declare now, and the way to call them
  // (shared: the query evaluator keeps it).
  const port::search::SearchFunctionList* search_functions = nullptr;
  std::shared_ptr<port::search::SearchFunctions> function_calls;
  // Opens the window's search source, which follows its plugin's
  // configuration; null when no plugin serves one. Absent: no source.
  // Shared: the worker's thread, the searches and the plugins' search all
  // read it.
  std::function<base::Result<std::shared_ptr<internal::adapter::plugin::sourcebridge::Source>>(const base::Context&)>
      open_source;
  // The program's plugin catalog, which outlives the editor; null: the
  // window's catalog service is not mounted (no catalog could be made).
  const plugin::catalog::catalog::Service* catalog = nullptr;
  // The provider plugins behind model calls, row options and detected
  // connections; unset: the window serves no model call, plugins' calls
  // answer that no connection serves the operation. Its registry also
  // gives the settings page the plugins' settings and what their values are
  // checked against; without it the page shows and writes only the
  // application's.
  hostservices::ConnectionPlugins connections;
  // Starts a plugin again after a failed start; absent: the settings page
  // cannot retry one.
  usecase::settings::RetryPlugin::Retry retry;
  // The readers a plugin's manifest offers, as the settings page lists
  // them; absent: none listed.
  port::settings::PluginReaderList* plugin_readers = nullptr;
};

// What one process shares with every window. Absent fields take the
// defaults named beside them. Shared: the process keeps them past every
// window, and inside one the vault wiring is copied into the openers and
// readings made on the worker's and the vault loops' threads, which keep
// what they were given; a default is made for the editor and held the same
// way.
struct Resources {
  // Where background failures end up; absent: nobody is told.
  std::function<void(const base::Error&)> error_handler;
  std::shared_ptr<base::Clock> now;                     // null: the machine's clock
  // null: always 0. Also set from the search source's description
  // callback, which may come on a plugin host thread.
  std::shared_ptr<ChunkTokens> chunks;
  std::shared_ptr<const port::text::Readers> text_readers;  // null: the program has none
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::Locks> vault_locks;  // null: a set for this editor
  std::shared_ptr<internal::adapterlib::watchhub::Hub> watches;  // null: a hub over inotify for this editor
  // The settings files; also the source of the current log level (null: info).
  std::shared_ptr<adapter::settings::Files> settings_files;
  std::shared_ptr<usecase::logs::Entries> log_entries;  // null: a fresh log for each user
  // The program's one tab-link state, shared by every window's workspace
  // service; absent (no links): a state of this editor's own.
  usecase::tablinks::Tabs tab_links;
  // The program's one follower of the settings file; null: one of this
  // editor's own.
  std::shared_ptr<internal::adapter::settingevents::Events> setting_events;
  // The machine's credential store, where connection secrets live; null:
  // no secret can be stored or read.
  std::shared_ptr<port::keystore::KeyStore> key_store;
  PluginHooks plugins;
  // The embedded interface, whose main page the window serves with the
  // user's look written into its head; empty: the page comes from the
  // handler's fallback as it is.
  platform::embed::Files interface;
};

// The editor window's start options.
struct EditorOptions {
  std::string vault;  // a vault's name, folder or identity; empty: the vault opened last
  // Diagnostics lines, written for as long as the window says something;
  // null: dropped. Shared: the loopback file server's thread writes its
  // stop to it.
  std::shared_ptr<port::window::DiagnosticLines> output;
  // May be null: no tab window opens. Shared with the page session, which
  // the routes keep for the server.
  std::shared_ptr<port::window::Frame> frame;
  // Run after the window's own mounts over the same parts, so that a test
  // puts a service of its own in place of one of the window's (see
  // editorplugins::WindowOverrides); no program sets it. Unset: the
  // window's services alone.
  std::function<void(adapter::window::page::WindowServices& services, const WindowParts& parts)> remount;
  // A test's watch on the window's writes (editorplugins::WindowOverrides);
  // no program sets them. Given the window's index update, the one every
  // note and file write runs (unset: the window's).
  std::function<shared::note::edit::IndexUpdater(shared::note::edit::IndexUpdater)> index_update;
  // Told each wake of the indexing worker that a note write sends, the
  // page's or a plugin's, beside the wake (unset: none).
  std::function<void(const shared::note::domain::VaultID&)> written_wake;
};

// The log level the settings file gives, read anew at each call so that a
// level set holds at once; info without a file. It keeps the files shared,
// as the log service keeps it for as long as the server keeps the routes.
class SettingsLogLevel final : public port::logs::LogLevelSource {
 public:
  explicit SettingsLogLevel(std::shared_ptr<const adapter::settings::Files> files) : files_(std::move(files)) {}
  domain::logs::Level CurrentLogLevel() const override {
    return files_ ? files_->GetLogLevel() : domain::logs::Level::kInfo;
  }

 private:
  std::shared_ptr<const adapter::settings::Files> files_;
};

// The program log of one index: the in-memory entries of the resources (a
// fresh log when they hold none) over the day files beside indexPath (none
// when it is empty), at the settings files' level, on the resources' clock.
// Shared: the log service keeps both for as long as the server keeps the
// routes, and the host keeps the record for the plugins' download reports.
struct ProgramLog {
  std::shared_ptr<const usecase::logs::Record> record;
  std::shared_ptr<const usecase::logs::Watch> watch;
};
ProgramLog NewProgramLog(const std::string& index_path, const Resources& resources);
// The log's record as the window's parts write to it: it never fails its
// caller, a failed write goes to the resources' error handler. Shared, as
// every vault builder of the window holds a copy of the wiring.
std::shared_ptr<const port::plugincalls::LogWriter> NewRecordLog(std::shared_ptr<const usecase::logs::Record> record,
                                                                 const Resources& resources);

// The never-failing record of NewProgramLog's record.
std::shared_ptr<const port::plugincalls::LogWriter> NewRecordLog(const std::string& index_path,
                                                                 const Resources& resources);

// The background-failure handler: "Background operation failed" at error,
// source "core", with the error, through record (none: not logged), then
// the resources' own handler.
std::function<void(const base::Error&)> NewErrorHandler(std::shared_ptr<const port::plugincalls::LogWriter> record,
                                                        const Resources& resources);

// The note cut for a chunk-token count: a limit of twice the count, or 1000
// when it is not above 0; every other size is the cutter's default.
domain::chunking::CutNotes NoteCutFor(int64_t tokens, domain::chunking::ProfilesFunc profiles);

struct NoteCut {
  domain::chunking::CutNotes cut;
  bool should_recut = false;
};
// The cut of the count the shared reference holds now.
NoteCut CurrentNoteCut(const ChunkTokens* chunks, const domain::chunking::ProfilesFunc& profiles);

// The cut from the count the shared reference holds at the moment of the
// call, and whether a scan re-cuts notes of another recipe (only once a
// source described itself). Without a reference: always the cut of 0.
// Copied with the wiring into every vault opener, so it shares the count.
class CurrentCuts {
 public:
  CurrentCuts() = default;
  CurrentCuts(std::shared_ptr<const ChunkTokens> chunks, domain::chunking::ProfilesFunc profiles)
      : chunks_(std::move(chunks)), profiles_(std::move(profiles)) {}
  NoteCut Now() const { return CurrentNoteCut(chunks_.get(), profiles_); }

 private:
  std::shared_ptr<const ChunkTokens> chunks_;
  domain::chunking::ProfilesFunc profiles_;
};

// What every vault builder of one window takes by value; never changed once
// built. Its parts are shared: the openers and readings made from copies of
// the wiring on the worker's and the vault loops' threads, and the use cases
// built over it, keep them by shared_ptr.
struct VaultWiring {
  std::string index_path;
  std::string registry_path;
  vaultconfig::Options options;  // ServiceDir alone: the vault defaults hold
  std::shared_ptr<internal::adapter::filesystem::vaultreader::Readers> readers;
  std::shared_ptr<internal::adapter::filesystem::vaultwriter::VaultWriters> writers;
  std::shared_ptr<internal::adapter::filesystem::vaultwatch::Watcher> watcher;
  // The watch hub the vault watch and the settings feed share.
  std::shared_ptr<internal::adapterlib::watchhub::Hub> hub;
  std::shared_ptr<base::Clock> clock;
  // The cut as it was when the wiring was built.
  domain::chunking::CutNotes cut_notes;
  CurrentCuts current_cut;
  // Whether a note's title and file name follow each other, read from the
  // settings at each call.
  std::shared_ptr<const port::note::TitleSync> sync_setting;
  ProgramLog log;
  std::shared_ptr<const port::plugincalls::LogWriter> record;  // log's record, never failing
};

// What an indexing pass is built from; shared as the wiring's parts are.
struct VaultIndexPlan {
  std::shared_ptr<ChunkTokens> chunks;  // may be null
  domain::chunking::ProfilesFunc profiles;
  std::string service_dir;
  bool should_rebuild_index = false;
  std::shared_ptr<const port::vaultport::VaultReaders> vault_readers;
  std::shared_ptr<const port::text::Readers> text_readers;  // may be null
  std::function<void(const base::Error&)> error_handler;
};

// The application's declared settings.
adapter::settings::AppSettings AppDeclaration();

// Whether a note's title and file name follow each other: the settings
// file's "naming.syncTitleAndFilename", read at each call; true when the file
// does not set it, and true after a failed read, which goes to failed.
std::shared_ptr<const port::note::TitleSync> NewSyncSetting(const Paths& paths,
                                                            std::shared_ptr<adapter::settings::Files> files,
                                                            std::function<void(const base::Error&)> failed);

// The search limits of the settings file, each within its declared bounds;
// the defaults (20 and 100 results, a rerank window of 60 documents, 300
// passages of at most 4096 bytes) for keys the file does not set. A file
// that cannot be read gives the defaults and its error to failed, once.
// The file is read through a settings reader of its own, so that the read
// leaves the process's log level where the settings last set it.
adapter::settings::SearchLimits ReadSearchLimits(const Paths& paths,
                                                 const std::function<void(const base::Error&)>& failed);

struct VaultSearch {
  VaultWiring wiring;
  VaultIndexPlan plan;
};
// The vault wiring and the index plan of one window.
VaultSearch BuildVaultSearch(const Config& config, const Resources& resources);

}  // namespace quorl::core::kernel::container::editor
