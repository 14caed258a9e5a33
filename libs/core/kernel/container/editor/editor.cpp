#include "core/kernel/container/editor/editor.h"

#include "core/kernel/container/editor/builders.h"
#include "core/kernel/container/editor/catalog.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/editor/texts.h"
#include "core/kernel/container/contenttypes/contenttypes.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/adapter/clock/clock.h"
#include "core/kernel/adapter/index/operationresult/operationresult.h"
#include "core/kernel/adapter/index/opentabs/opentabs.h"
#include "core/kernel/adapter/index/searchpolicy/searchpolicy.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/adapter/window/filesvc/filesvc.h"
#include "core/kernel/adapter/window/mediasvc/mediasvc.h"
#include "core/kernel/adapter/window/notesvc/notesvc.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/outlinesvc/outlinesvc.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/searchsvc/searchsvc.h"
#include "core/kernel/adapter/window/textsvc/textsvc.h"
#include "core/kernel/adapter/window/vaultsvc/vaultsvc.h"
#include "core/kernel/container/indexing/indexing.h"
#include "core/kernel/adapter/window/commandsvc/commandsvc.h"
#include "core/kernel/adapter/window/catalogsvc/catalogsvc.h"
#include "core/kernel/container/pageservices/pageservices.h"
#include "core/kernel/usecase/command/list.h"
#include "core/kernel/usecase/command/notes.h"
#include "core/kernel/usecase/command/run.h"
#include "core/kernel/usecase/command/versionitems.h"
#include "core/kernel/usecase/tabkind/tabkind.h"
#include "core/kernel/usecase/trigger/triggers.h"
#include "core/kernel/usecase/trigger/versions.h"
#include "core/kernel/container/pageservices/vaultsearch.h"
#include "core/kernel/container/pageservices/workspace.h"
#include "core/kernel/container/window/installation.h"
#include "core/kernel/container/window/session.h"
#include "core/kernel/container/window/window.h"
#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/domain/contenttype/table.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/internal/adapter/filesystem/importedfiles/importedfiles.h"
#include "core/kernel/internal/adapter/filesystem/indexfolder/indexfolder.h"
#include "core/kernel/internal/adapter/settingevents/port_subscriber.h"
#include "core/kernel/internal/adapter/settingevents/settingevents.h"
#include "core/kernel/internal/adapter/trash/trash.h"
#include "core/kernel/adapter/settings/settings_port.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/usecase/settings/settings.h"
#include "core/kernel/usecase/theme/theme.h"
#include "core/kernel/internal/adapter/appearance/appearance.h"
#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/port/search/rerank_rows.h"
#include "core/kernel/port/settings/settings.h"
#include "core/kernel/usecase/indexgeneration/generations.h"
#include "core/kernel/usecase/search/floor.h"
#include "core/kernel/usecase/searchquery/evaluate_query.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/searchquery/stages.h"
#include "core/kernel/usecase/searchrun/runs.h"
#include "core/kernel/usecase/searchrun/searches.h"
#include "core/kernel/usecase/searchslot/slots.h"
#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/container/hostservices/connections.h"
#include "core/kernel/container/hostservices/notes.h"
#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/window/callsvc/callsvc.h"
#include "core/kernel/adapter/window/connectionsvc/connectionsvc.h"
#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/usecase/hostsearch/search.h"
#include "core/kernel/usecase/search/nearest.h"
#include "core/kernel/usecase/search/stats.h"
#include "core/kernel/usecase/vectors/queries.h"
#include "core/kernel/usecase/vectors/warm.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/note/connections.h"
#include "core/kernel/usecase/note/create.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/notequery/related.h"
#include "core/kernel/usecase/plugindata/plugindata.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vault/refresh/refresh.h"
#include "core/kernel/usecase/vault/scan/scan.h"
#include "core/kernel/usecase/textversion/versions.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/vaultimport/import.h"
#include "core/kernel/usecase/vaultlist/vaultlist.h"
#include "core/kernel/usecase/vaultproblems/problems.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultmove/move.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "core/kernel/usecase/windowsession/session.h"
#include "core/kernel/usecase/windowsession/tabs.h"

namespace quorl::core::kernel::container::editor {

namespace connect = shared::protocol::connect;
namespace fileserver = adapter::window::fileserver;
namespace filesvc = adapter::window::filesvc;
namespace installation = adapter::window::installation;
namespace mediasvc = adapter::window::mediasvc;
namespace notesvc = adapter::window::notesvc;
namespace notices = adapter::window::notices;
namespace page = adapter::window::page;
namespace appstate = internal::adapter::appstate;
namespace follow = usecase::vault::follow;
namespace refresh = usecase::vault::refresh;
namespace scan = usecase::vault::scan;
namespace vf = usecase::vaultfiles;
namespace windowsession = usecase::windowsession;
namespace wiring = container::pageservices;
namespace win = container::window;

namespace {

// The program's table of file-name patterns as the media and search ports
// read it.
class TableTypes final : public port::search::ContentTypes {
 public:
  TableTypes() : table_(container::contenttypes::ProgramContentTypes()) {}
  std::string GetContentType(std::string_view name) const override { return table_->GetContentType(name).str(); }

 private:
  std::shared_ptr<const domain::contenttype::Table> table_;
};

// The same table as the command runner reads a file's type and a pattern's
// extensions.
class CommandTypes final : public port::command::ContentTypeTable {
 public:
  CommandTypes() : table_(container::contenttypes::ProgramContentTypes()) {}
  std::string GetContentType(std::string_view name) const override { return table_->GetContentType(name).str(); }
  std::vector<std::string> ListExtensions(const std::string& pattern) const override {
    return table_->ListExtensions(shared::note::domain::ContentType(pattern));
  }

 private:
  std::shared_ptr<const domain::contenttype::Table> table_;
};

// The notes' stored heads, type and frontmatter, as the tab-kind lister
// reads them.
class IndexHeads final : public vf::NoteHeads {
 public:
  explicit IndexHeads(std::shared_ptr<adapter::index::note::Queries> queries) : queries_(std::move(queries)) {}
  base::Result<std::map<std::string, vf::NoteHead>> GetHeads(const base::Context& ctx, const Vault& vault,
                                                             const std::vector<std::string>& paths) override {
    QUORL_ASSIGN_OR_RETURN(auto heads, queries_->GetHeads(ctx, vault.ID, paths));
    std::map<std::string, vf::NoteHead> out;
    for (auto& [path, head] : heads) {
      out.emplace(path, vf::NoteHead{std::move(head.Type), std::move(head.Values).value_or(vf::Values{})});
    }
    return out;
  }

 private:
  std::shared_ptr<adapter::index::note::Queries> queries_;
};

// The files plugins keep in their stores beside a vault, in the vault's
// service folder, as the page's media and the loopback file server open
// them; a store is opened anew for each file.
class StoreFiles final : public port::windowfiles::PluginFileOpener {
 public:
  explicit StoreFiles(vaultconfig::Options options) : stores_(std::move(options)) {}
  base::Result<port::windowfiles::PluginFile> Execute(const base::Context& ctx, const Vault& vault,
                                                      const std::string& plugin_id,
                                                      std::string_view path) const override {
    QUORL_ASSIGN_OR_RETURN(auto folder, stores_.Open(vault, plugin_id));
    QUORL_ASSIGN_OR_RETURN(auto opened, folder->Open(ctx, path));
    return port::windowfiles::PluginFile{std::move(opened.Stream), opened.Size};
  }

 private:
  internal::adapter::filesystem::derivedfile::PluginStores stores_;
};

// How long Close lets the plugin calls inside the window's share finish
// before it closes what they reach.
constexpr std::chrono::seconds kShareGrace{5};

// The most rows the operation-result cache of reranking holds.
constexpr int64_t kMaxRerankResults = 200'000;

windowsession::RecordFunc RecordOf(RecordLog record) {
  if (!record) return {};
  return [record = std::move(record)](domain::logs::Entry entry) -> base::Result<void> {
    record(std::move(entry));
    return base::Ok();
  };
}

}  // namespace

// Everything the window holds, in the order it is built; the members are
// destroyed in reverse, after Close has stopped what runs.
struct Editor::Parts {
  Config config;
  Resources resources;
  EditorOptions options;
  std::shared_ptr<appstate::VaultRegistry> registry;
  std::shared_ptr<adapter::index::DB> index;
  VaultSearch vault_search;
  // The plugins' texts of the window's vaults, over the index.
  WindowTexts texts;
  std::shared_ptr<const port::search::ContentTypes> types = std::make_shared<TableTypes>();
  std::shared_ptr<usecase::tasks::Tasks> tasks = std::make_shared<usecase::tasks::Tasks>();
  std::shared_ptr<windowsession::Runtime> runtime = std::make_shared<windowsession::Runtime>();
  std::shared_ptr<windowsession::TabReports> reports = std::make_shared<windowsession::TabReports>();
  // Lent by reference to the session's closures, so it outlives them; shared
  // with the vault service's change streams, which a page may hold open.
  std::shared_ptr<notices::Notices> notices = std::make_shared<notices::Notices>();
  win::WindowCore core;
  std::shared_ptr<windowsession::Diagnostics> diag;
  // The plugin search source, if one serves; closed with the window, after
  // the media and before the index.
  std::shared_ptr<internal::adapter::plugin::sourcebridge::Source> search_source;
  std::shared_ptr<usecase::indexgeneration::Generations> generations;
  std::shared_ptr<usecase::indexing::Events> events;
  std::shared_ptr<usecase::indexing::Worker> worker;
  std::shared_ptr<follow::CurrentRefresh> current;
  // What every refresh of the window shares: the notes just indexed.
  std::shared_ptr<refresh::Ledger> ledger = std::make_shared<refresh::Ledger>();
  win::WindowSession session;
  std::shared_ptr<win::Session> page_session;
  std::shared_ptr<fileserver::Media> media = std::make_shared<fileserver::Media>();
  std::shared_ptr<usecase::search::FindText> find_text;
  // The word search under it, which plugins' text searches share.
  std::shared_ptr<const usecase::search::Finder> text_finder;
  std::shared_ptr<usecase::search::FindNames> find_names;
  // The query-language search and its kept runs. The rerank stage reads its
  // rows and cache by reference, so they are held here, before it.
  adapter::settings::SearchLimits search_limits;
  std::shared_ptr<installation::SearchTasks> search_tasks;
  std::shared_ptr<port::search::NoRerankRows> rerank_rows;
  std::shared_ptr<adapter::index::operationresult::Repository> rerank_results;
  std::shared_ptr<usecase::searchquery::ApplyStages> stages;
  // The query language's functions, for the queries and their listing.
  usecase::searchquery::CatalogFunc catalog;
  std::shared_ptr<usecase::searchquery::FindSearchResults> find_results;
  std::shared_ptr<usecase::searchslot::Slots> slots;
  // After what its runs use, so that it cancels and joins them first.
  std::shared_ptr<usecase::searchrun::Searches> kept;
  std::unique_ptr<usecase::searchrun::SearchRuns> runs;
  std::shared_ptr<quorl::v1::quorlv1connect::NoteServiceHandler> note_service;
  // The settings file as the settings service reads, checks, writes and
  // follows it; its use cases take these by pointer, so they stay put here,
  // before the installation whose routes hold those use cases.
  SettingsFile settings;
  // The theme service's appearance and launch scales, once themes are set.
  ThemeParts themes;
  // Model connections over the settings file and the provider plugins,
  // when the plugin host lends them; before the installation whose
  // connection services use them.
  std::unique_ptr<hostservices::Connections> connections;
  // The plugins' commands and the choice of their tab kinds; the use cases
  // take these by pointer, so they stay put here, before the installation.
  PluginCommands commands{.types = std::make_unique<CommandTypes>()};
  TabKindChoice tab_kinds;
  std::unique_ptr<installation::Installation> installation;
  win::PluginWindowing plugin_windowing;
  // The window's share of the host endpoint beyond the vault access, lent
  // by pointer; whether the share is lent.
  std::unique_ptr<hostservices::SessionWindow> lent_window;
  std::unique_ptr<hostservices::SessionVaults> lent_vaults;
  std::unique_ptr<hostservices::RecordLog> lent_log;
  std::unique_ptr<hostservices::UseCaseTexts> lent_texts;
  std::unique_ptr<usecase::run::Lock> own_run_lock;  // without the program's
  std::unique_ptr<hostservices::WindowWork> lent_work;
  std::unique_ptr<hostservices::UseCaseNotes> lent_notes;
  std::unique_ptr<hostservices::UseCaseLookups> lent_lookups;
  // The search plugins reach: text search and the kept searches of the
  // window; without a search source the index and floor methods answer
  // "no model".
  std::unique_ptr<usecase::search::SearchText> lent_text_search;
  // With a search source: query vectors, nearest chunks, the index's
  // statistics and the floors with the source's hint.
  std::shared_ptr<adapter::index::searchpolicy::Repository> lent_policy;
  std::unique_ptr<usecase::vectors::EmbedQueries> lent_queries;
  std::unique_ptr<usecase::search::GetBestSimilarity> lent_best;
  std::unique_ptr<usecase::search::FindNearest> lent_nearest;
  std::shared_ptr<adapter::index::chunk::Vectors> lent_progress;
  std::unique_ptr<usecase::search::Stats> lent_stats;
  std::unique_ptr<usecase::search::FloorPolicy> lent_floors;
  std::unique_ptr<usecase::hostsearch::Search> lent_search;
  std::unique_ptr<usecase::hostsearch::Runs> lent_runs;
  adapter::plugin::hostendpoint::SearchAccess lent_search_access;
  // The plugin calls in flight through the share: taking it back waits for them.
  std::shared_ptr<adapter::window::gate::Inflight> lent_calls;
  // The relays of the plugins' move watches; closed with the window.
  base::Threads move_relays;
  // The search source's warm-up after the start; closed with the window,
  // before the source and the index it reaches.
  base::Threads warm_up;
  bool lent = false;
  // Fires once no plugin call is inside the share taken back; the parts it
  // reaches stay until then.
  std::optional<base::Signal> share_idle;
};

namespace {

// The indexing worker: it reads whole vaults on the window's clock and tells
// plugins when a vault's index changed.
void BuildWorker(Editor::Parts& p, const IndexParts& ix) {
  const VaultWiring& w = p.vault_search.wiring;
  const VaultIndexPlan& plan = p.vault_search.plan;
  // The epoch is the window's clock at its making: each window has its own.
  p.generations = std::make_shared<usecase::indexgeneration::Generations>(w.Clock->Now());
  std::shared_ptr<port::window::IndexChangeEmitter> emitter;
  if (p.resources.plugins.emit_event) {
    emitter = std::make_shared<installation::Events>(
        [emit = p.resources.plugins.emit_event](const base::Context&, const std::string& event) { emit(event); });
  }
  p.events = win::NewIndexEvents(p.runtime, p.diag, RecordOf(w.Record));
  usecase::indexing::WorkerOptions worker;
  // Each reading cuts notes as the chunk count says at that moment.
  worker.Reading = [index = p.index, w, texts = plan.TextReaders, ix, ledger = p.ledger](
                       const base::Context& ctx, const std::shared_ptr<domain::searchsource::Source>& source,
                       const Vault& vault, bool rebuild) {
    indexing::ReadingParts reading;
    reading.index = index;
    reading.readers = w.Readers;
    reading.scan = NewScan(*index, w, ix);
    reading.texts = texts;
    // A note whose derived text went is read and saved again as a note.
    reading.reread = [forced = NewRefresh(*index, w, ix, ledger, true)](
                         const base::Context& c, const Vault& v,
                         const std::vector<std::string>& paths) -> base::Result<std::vector<std::string>> {
      auto done = forced->Execute(c, v, paths);
      if (done.Err) return base::Fail(done.Err);
      return std::move(done.Value.Unreadable);
    };
    return indexing::NewOpenReading(std::move(reading))(ctx, source, vault, rebuild);
  };
  worker.OnIndexChanged = indexing::NewIndexChanged(p.generations, emitter);
  worker.Events = p.events.get();
  worker.Clock = w.Clock.get();
  worker.Source = p.search_source;
  p.worker = std::make_shared<usecase::indexing::Worker>(std::move(worker));
  // The cut follows the chunk size the source describes, and a changed
  // description sends the vault's chunks to it again.
  if (p.search_source) {
    auto* source = p.search_source.get();
    auto chunks = p.resources.Chunks;
    if (chunks) chunks->Set(source->Describe().ChunkTokens);
    source->OnDescriptionChange([source, chunks, worker = std::weak_ptr(p.worker)] {
      if (chunks) chunks->Set(source->Describe().ChunkTokens);
      if (auto held = worker.lock()) held->WakeSources();
    });
  }
}

// The plugins' triggers of the shown vault: the commands their manifests
// bind to file and frontmatter changes, run through the window's command
// runner, read again for each vault the window starts. Empty without the
// plugins' commands and triggers.
windowsession::TriggerSource NewTriggers(Editor::Parts& p) {
  const PluginHooks& hooks = p.resources.plugins;
  const PluginCommands& c = p.commands;
  if (!c.run || !hooks.triggers) return {};
  usecase::trigger::TriggersPorts ports;
  ports.commands = hooks.commands;
  ports.triggers = hooks.triggers;
  // Held by the window's parts, which outlive its vault's loops.
  ports.run = std::shared_ptr<const port::command::CommandRun>(std::shared_ptr<void>(), c.run.get());
  ports.readers = p.vault_search.wiring.Readers;
  ports.notes = c.notes;
  ports.types = std::shared_ptr<const port::command::ContentTypeTable>(std::shared_ptr<void>(), c.types.get());
  ports.versions = std::make_shared<usecase::trigger::TextTargetVersions>(p.texts.texts);
  return win::NewTriggerSource(
      p.index, [ports] { return std::make_shared<usecase::trigger::Triggers>(ports); }, hooks.plugin_changes);
}

// The window session over the vault's opener, the pass runner and the
// worker.
void BuildSession(Editor::Parts& p, const IndexParts& ix) {
  const VaultWiring& w = p.vault_search.wiring;
  const notices::Notices& notes_out = *p.notices;
  // The refresh that note writes run through while no vault's own is
  // current.
  auto ledger = p.ledger;
  p.current = NewCurrentRefresh(p.index, w, ix, ledger);

  win::RunnerParts runner{
      .worker = p.worker,
      // A vault's opener is made at each start, so that its scan and refresh
      // cut notes as the chunk count says then.
      .passes =
          [index = p.index, w, ix, ledger, current = p.current](const base::Context& ctx, const Vault& vault,
                                                                 bool rebuild, windowsession::Reporters reporters) {
            follow::VaultOpener opener = NewVaultOpener(index, w, ix, ledger);
            return win::NewVaultPasses(std::move(opener), current)(ctx, vault, rebuild, std::move(reporters));
          },
      .runtime = p.runtime,
      .diag = p.diag,
      .changes = win::NewChanges(notes_out),
      // Changed files have their live texts checked again, and a recorded
      // version is cut at once.
      .texts = win::NewTextVersions(p.texts.changes),
      .record = RecordOf(w.Record),
  };
  if (p.resources.plugins.emit_files_changed) {
    runner.feed = win::NewFeedEvents(win::FeedParts{
        .index = p.index,
        .content_type = [types = p.types](std::string_view path) { return types->GetContentType(path); },
        .emit =
            [emit = p.resources.plugins.emit_files_changed](const Vault& vault,
                                                            const std::vector<FileType>& types) {
              emit(vault.ID.str(), types);
            },
        .plugins = p.resources.plugins.plugin_changes,
        .clock = w.Clock,
    });
  }
  runner.triggers = NewTriggers(p);
  auto identity = std::make_shared<usecase::vaultmanage::CheckIdentity>(
      std::make_shared<internal::adapter::filesystem::vaultreader::Identity>(w.Options));

  win::SessionParts sp;
  sp.runtime = p.runtime;
  sp.runner = win::NewVaultRunner(std::move(runner));
  sp.diag = p.diag;
  sp.pages = win::NewPages(p.core.window);
  sp.writes = win::NewWrites(p.core.writes);
  sp.door = win::NewDoor(p.core.gate);
  sp.identity = [identity](const Vault& v) { return identity->Execute(v); };
  sp.recorded = [registry = p.registry](const shared::note::domain::VaultID& id) {
    return registry->RecordOpened(id);
  };
  sp.changes = win::NewChanges(notes_out);
  sp.plugins = p.resources.plugins.set_vault_path;
  sp.tabs = [reports = p.reports] { return reports->GetOpenTabs(); };
  sp.show_tabs = [session = p.page_session](const windowsession::OpenTabs& tabs) {
    session->ShowOpenTabs(tabs.Tabs, tabs.ActiveID, tabs.Layout);
  };
  sp.model_wake = win::NewIndexWake(p.worker);
  // Closing stops the recordings first, the index last.
  sp.closers = {
      [media = p.media](const base::Context&) -> base::Result<void> {
        media->ClosePlaying();
        return base::Ok();
      },
      [source = p.search_source](const base::Context&) -> base::Result<void> {
        if (source) source->Close();
        return base::Ok();
      },
      [db_index = p.index](const base::Context&) { return db_index->Close(); },
  };
  sp.is_rebuilding = p.config.ShouldRebuildIndex;
  sp.clock = w.Clock;
  p.session = win::NewWindowSession(std::move(sp));
}

NoteUses NewNoteUses(Editor::Parts& p, const IndexParts& ix) {
  const VaultWiring& w = p.vault_search.wiring;
  NoteUses u;
  u.admission = wiring::NewWriteAdmission(p.core.writes);
  u.follow = std::make_shared<wiring::WritesFollow>(p.core.writes);
  follow::UpdateIndex update{[current = p.current] { return current->Get(); }};
  u.updater = [update](const base::Context& c, const Vault& vault, const std::vector<std::string>& paths) {
    return update.Execute(c, vault, paths);
  };
  u.ports.readers = w.Readers;
  u.ports.writers = w.Writers;
  u.ports.index = u.updater;
  u.ports.now = w.Clock;
  u.move_ports.readers = w.Readers;
  u.move_ports.writers = w.Writers;
  u.move_ports.links = ix.queries;
  u.move_ports.names = ix.queries;
  u.move_ports.sources = ix.sources;
  u.move_ports.index = u.updater;
  u.move_ports.now = w.Clock;
  u.move_ports.sync = w.SyncSetting;
  u.move_ports.drawing =
      NewMoveTeller([rt = p.runtime] { return rt->GetCurrentVault(); }, win::NewView(*p.notices));
  u.mover = std::make_shared<usecase::note::Move>(u.move_ports);
  u.create = std::make_shared<usecase::note::Create>(u.ports, ix.queries, u.admission);
  u.tab_kinds = std::make_shared<vf::ListTabKinds>(std::make_shared<IndexHeads>(ix.queries), p.tab_kinds.chooser);
  return u;
}

// The vault's files and the plugins' stores as the media service and the
// loopback file server open them.
MediaFiles NewMediaFiles(Editor::Parts& p) {
  const VaultWiring& w = p.vault_search.wiring;
  MediaFiles m;
  m.media_types = std::make_shared<vf::GetMediaType>(p.types);
  m.plugin_files = std::make_shared<StoreFiles>(w.Options);
  usecase::vaultregistry::FindByID find_vault(p.registry);
  m.open_file = std::make_shared<vf::OpenVaultFile>(
      [find_vault](const std::string& id) { return find_vault.Execute(id); },
      std::make_shared<vf::OpenFile>(w.Readers), m.plugin_files, m.media_types);
  return m;
}

// The window's text search by words and names over the index, and by
// meaning through the plugin search source when one serves.
std::shared_ptr<usecase::search::FindText> NewFindText(Editor::Parts& p, const IndexParts& ix, const NoteUses& u) {
  const VaultWiring& w = p.vault_search.wiring;
  const VaultIndexPlan& plan = p.vault_search.plan;
  const auto& queries = ix.queries;
  adapter::index::DB& db = *p.index;
  auto chunks = std::make_shared<adapter::index::chunk::Search>(db.ChunkSearch());
  std::vector<std::shared_ptr<usecase::search::Participant>> meaning;
  if (p.search_source) meaning.push_back(std::make_shared<usecase::search::Source>(p.search_source, chunks));
  // Its problems (a meaning source that fails answers by words and names
  // alone), and their clearing once a source answers, show in the window's
  // task list.
  p.search_tasks = std::make_shared<installation::SearchTasks>(p.core.window);
  auto search = usecase::search::Search::New(
      chunks, w.Readers, std::const_pointer_cast<port::text::Readers>(plan.TextReaders), std::move(meaning),
      [tasks = p.search_tasks](const base::Error& err) { tasks->ReportWordsAlone(err); },
      [tasks = p.search_tasks] { tasks->ClearWordsAlone(); });
  p.text_finder = std::make_shared<usecase::search::PlainFinder>(std::move(search));
  return std::make_shared<usecase::search::FindText>(p.text_finder, queries, queries,
                                                     std::make_shared<ListedTabKinds>(u.tab_kinds));

}

// The query-language search of the window: candidates from the index's
// chunks and notes, the floors of the index's search policy, and a rerank
// stage through the connections' rows when connections exist.
void BuildQuerySearch(Editor::Parts& p) {
  namespace sq = usecase::searchquery;
  const VaultWiring& w = p.vault_search.wiring;
  const VaultIndexPlan& plan = p.vault_search.plan;
  adapter::index::DB& db = *p.index;
  auto floor_report = [tasks = p.search_tasks](const base::Error& err) { tasks->ReportFloorError(err); };
  // Read through a settings reader of its own: building a window leaves the
  // process's log level where the settings last set it.
  p.search_limits = ReadSearchLimits(p.config.Paths, nullptr, floor_report);

  auto chunks = std::make_shared<adapter::index::chunk::Search>(db.ChunkSearch());
  auto reads = std::make_shared<adapter::index::note::QueryReads>(db.NoteQueryReads());
  // Without a stored floor the source's hint holds, then the default.
  usecase::search::FloorHint hint;
  if (p.search_source) {
    hint = [source = p.search_source.get()](const base::Context&) { return source->GetFloorHint(); };
  }
  auto floors = std::make_shared<usecase::search::FloorPolicy>(
      std::make_shared<adapter::index::searchpolicy::Repository>(db.SearchFloors()), std::move(hint), floor_report);
  auto readers = std::const_pointer_cast<port::vaultport::VaultReaders>(plan.VaultReaders);
  auto texts = std::const_pointer_cast<port::text::Readers>(plan.TextReaders);
  auto evaluator = std::make_shared<sq::EvaluateQuery>(sq::EvaluationPorts{
      .documents = chunks,
      .vectors = chunks,
      .places = chunks,
      .contents = reads,
      .links = reads,
      .functions = p.resources.plugins.function_calls,
      .matcher = std::make_shared<adapter::index::wordmatch::Matcher>(),
      .readers = readers,
      .texts = texts,
      .source = p.search_source,
      .floors = [floors](const base::Context& ctx, const Vault& vault,
                         std::string_view recipe) { return floors->GetFloor(ctx, vault, recipe); },
      .content_types = p.types,
  });

  p.rerank_results =
      std::make_shared<adapter::index::operationresult::Repository>(db.OperationResults(kMaxRerankResults));
  sq::RerankerDeps rerank;
  // With connections, the rows of the reranking setting rerank through the
  // model call; without (plugins off) there is no row to try.
  if (p.connections) {
    rerank.rows = &p.connections->RerankRows();
    rerank.calls = &p.connections->CallUseCase();
    rerank.resolve = [connections = p.connections.get()](const std::string& id) { return connections->Resolve(id); };
  } else {
    p.rerank_rows = std::make_shared<port::search::NoRerankRows>();
    rerank.rows = p.rerank_rows.get();
  }
  rerank.results = p.rerank_results.get();
  rerank.clock = w.Clock.get();
  rerank.limits = p.search_limits.Stage;
  p.stages = std::make_shared<sq::ApplyStages>(sq::Reranker(std::move(rerank)), *plan.VaultReaders, plan.TextReaders.get());

  const domain::searchquery::Limits& limits = p.search_limits.Query;
  p.catalog = WindowCatalog(p.resources.plugins.search_functions);
  p.find_results = std::make_shared<sq::FindSearchResults>(
      std::make_shared<adapter::celquery::Parser>(limits.MaxDepth, limits.MaxQueryBytes), p.catalog,
      std::make_shared<adapter::clock::LocalClock>(w.Clock),
      [evaluator](const base::Context& ctx, const Vault& vault, const domain::searchquery::Query& query,
                  const domain::searchquery::Zone& zone, const domain::searchquery::Limits& limits,
                  const std::string& generation) {
        return evaluator->Execute(ctx, vault, query, zone, limits, generation);
      },
      [evaluator](const base::Context& ctx, const Vault& vault, std::vector<domain::searchquery::SearchResult>& results) {
        return evaluator->FillDocuments(ctx, vault, results);
      },
      [stages = p.stages](const base::Context& ctx, const Vault& vault, const domain::searchquery::Query& query,
                          domain::searchquery::SearchResults& results, const domain::searchquery::Request& request) {
        return stages->Execute(ctx, vault, query, results, request);
      },
      limits);
}

// The window's kept search runs: at most four evaluate at once, the others
// wait for a slot; each shows in the window's task list.
void BuildSearchRuns(Editor::Parts& p) {
  namespace sr = usecase::searchrun;
  const VaultWiring& w = p.vault_search.wiring;
  const domain::searchrun::Policy policy;
  p.slots = std::make_shared<usecase::searchslot::Slots>(policy.MaxRunning);
  p.kept = std::make_shared<sr::Searches>(std::make_shared<usecase::searchcancel::Searches>(w.Clock), p.tasks, w.Clock,
                                          policy);
  sr::StartSearchDeps start;
  start.Registry = p.kept;
  start.Generations = p.generations;
  start.Execute = [find = p.find_results](const base::Context& ctx, const Vault& vault,
                                          const domain::searchquery::Request& request) {
    return find->Execute(ctx, vault, request);
  };
  // A run shows its starter's name, or its id without a name to give.
  start.Names = [name = p.resources.plugins.plugin_name](const std::string& plugin_id) {
    return name ? name(plugin_id) : plugin_id;
  };
  start.Slots = p.slots;
  start.MaxResults = p.search_limits.Query.MaxLimit;
  p.runs = std::make_unique<sr::SearchRuns>(sr::SearchRuns{
      .Start = sr::StartSearch(std::move(start)),
      .Get = sr::GetSearch(p.kept, p.generations),
      .Remove = sr::RemoveSearch(p.kept),
      .Functions = sr::ListSearchFunctions([catalog = p.catalog] { return *catalog(); }),
  });
}

VaultManage NewVaultManage(Editor::Parts& p, const IndexParts& ix) {
  const VaultWiring& w = p.vault_search.wiring;
  auto identity = std::make_shared<internal::adapter::filesystem::vaultreader::Identity>(w.Options);
  auto unregister = std::make_shared<usecase::vaultmanage::Unregister>(p.registry, p.registry, ix.vaults);
  auto erase = std::make_shared<usecase::vaultmanage::Erase>(
      identity, std::make_shared<internal::adapter::trash::RecycleBin>(), unregister);
  usecase::vaultregistry::Find find(p.registry);
  // Besides the program's own folders, those of the index, the vault list
  // and the settings file, wherever the start put them: a plugin that made
  // one a vault could rewrite the settings, which choose programs to run.
  std::vector<std::string> private_folders;
  const auto add_folder_of = [&private_folders](const std::string& file) {
    if (file.empty()) return;
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(file, ec);
    private_folders.push_back((ec ? std::filesystem::path(file) : whole).parent_path().string());
  };
  add_folder_of(w.IndexPath);
  add_folder_of(p.config.Paths.RegistryPath);
  if (auto settings = adapter::settings::LocateFile(p.config.Paths.SettingsPath, p.config.Paths.RegistryPath)) {
    add_folder_of(*settings);
  }
  VaultManage m;
  m.check_identity = std::make_shared<usecase::vaultmanage::CheckIdentity>(identity);
  m.add = std::make_shared<usecase::vaultmanage::Add>(identity, p.registry, p.registry, p.registry, w.Clock);
  m.rename = std::make_shared<usecase::vaultmanage::Rename>(p.registry, p.registry, ix.vaults);
  m.remove = std::make_shared<usecase::vaultmanage::Remove>(
      [find](std::string_view text) { return find.Execute(text); }, unregister, erase);
  m.check_plugin_folder = std::make_shared<usecase::vaultmanage::CheckPluginFolder>(
      identity, win::NewPrivateFolders(std::move(private_folders)));
  return m;
}

// What plugins reach of the window: its tabs and focus, and the vault list
// with the folders a plugin may not add (the program's own and the index's).
// A focused note is looked up in the index, a focused passage checked
// against its file, and both reach the pages through the view's places.
win::PluginWindowing NewPluginWindowing(Editor::Parts& p, const IndexParts& ix, const VaultManage& m) {
  const VaultWiring& w = p.vault_search.wiring;
  win::PluginWindowParts parts;
  parts.session = &p.session;
  parts.notices = p.notices.get();
  parts.view = win::NewView(*p.notices);
  parts.note = win::NewNoteFocus(
      std::make_shared<const usecase::notequery::FocusNote>(ix.queries, win::NewPlaceFocus(parts.view)));
  parts.files = win::NewFileFocus(
      std::make_shared<const usecase::vaultfiles::FocusFile>(w.Readers, win::NewPlaceFocus(parts.view)));
  parts.reports = p.reports;
  parts.pages = win::NewPages(p.core.window);
  parts.identity = [check_identity = m.check_identity](const Vault& v) { return check_identity->Execute(v); };
  parts.vaults = win::PluginVaultUseCases{
      .add = m.add,
      .check = m.check_plugin_folder,
      .rename = m.rename,
      .remove = m.remove,
      .find = std::make_shared<usecase::vaultregistry::FindByID>(p.registry),
      .missing = std::make_shared<usecase::vaultregistry::FolderCheck>(w.Readers),
  };
  parts.clock = w.Clock;
  return win::NewPluginWindowing(std::move(parts));
}

// Model connections over the settings file and the provider plugins the
// plugin host lends; none without them.
void BuildConnections(Editor::Parts& p) {
  const hostservices::ConnectionPlugins& plugins = p.resources.plugins.connections;
  if (!plugins.IsSet()) return;
  const VaultWiring& w = p.vault_search.wiring;
  SettingsFile& f = p.settings;
  hostservices::ConnectionParts parts;
  parts.plugins = plugins;
  parts.file = hostservices::ConnectionFile{
      .files = f.files.get(),
      .store = f.store.get(),
      .path = [paths = p.config.Paths] { return adapter::settings::LocateFile(paths.SettingsPath, paths.RegistryPath); },
      .app = [app = f.app] { return *app; },
  };
  parts.keys = p.resources.KeyStore.get();
  parts.clock = w.Clock.get();
  // The settings watch and the page's connection list read the change.
  parts.changed = [refresher = f.refresher.get()] { refresher->Refresh(); };
  parts.report = NewErrorHandler(w.Record, p.resources);
  // A connection set aside for another shows as a notice in the window's
  // task list.
  parts.set_aside = [tasks = p.tasks](const domain::connection::SetAside& aside) {
    usecase::tasks::ConnectionNoticeTasks(*tasks).Execute(
        {aside.ConnectionID, aside.ConnectionName, aside.Reason, aside.NextName});
  };
  p.connections = std::make_unique<hostservices::Connections>(std::move(parts));
}

// The plugins' commands as the window and the triggers run them: the
// checked runner over the plugins' manifests and the bridge into their
// processes, and a file's text versions as palette items. Nothing without
// the plugins' commands.
void BuildCommands(Editor::Parts& p) {
  namespace uc = usecase::command;
  const PluginHooks& hooks = p.resources.plugins;
  if (!hooks.commands || !hooks.command_runs) return;
  PluginCommands& c = p.commands;
  auto frontmatter = std::make_shared<usecase::note::ReadFrontmatter>(p.vault_search.wiring.Readers);
  c.notes = std::make_shared<uc::ReadingNotes>(
      [frontmatter](const base::Context& ctx, const Vault& vault, const std::string& path)
          -> base::Result<std::pair<shared::note::domain::NoteType, shared::note::domain::Frontmatter>> {
        QUORL_ASSIGN_OR_RETURN(auto read, frontmatter->Execute(ctx, vault, path));
        return std::pair{read.Type, read.Frontmatter};
      });
  c.list = std::make_unique<uc::List>(hooks.commands.get(), &c.conditions);
  c.run = std::make_unique<uc::Run>(uc::RunPorts{.commands = hooks.commands.get(),
                                                 .runs = hooks.command_runs.get(),
                                                 .types = c.types.get(),
                                                 .notes = c.notes.get(),
                                                 .conditions = &c.conditions});
  c.versions = std::make_unique<uc::TextVersionItems>(uc::VersionItemsPorts{
      .findLive = [texts = p.texts.texts](const base::Context& ctx, const Vault& vault,
                                          std::string_view path) { return texts->FindLive(ctx, vault, path); },
      .deleteVersion =
          [versions = p.texts.versions](const base::Context& ctx, const Vault& vault, std::string_view path,
                                        const usecase::textversion::TextVersionID& id) {
            return versions->DeleteVersion(ctx, vault, path, id);
          },
      .run = c.run.get(),
      .types = c.types.get(),
      .conditions = &c.version_conditions,
  });
}

// The choice of the plugins' tab kinds over their manifests, the program's
// content types and a condition cache of its own; none without them.
void BuildTabKinds(Editor::Parts& p) {
  const auto& kinds = p.resources.plugins.tab_kinds;
  if (!kinds) return;
  p.tab_kinds.chooser = std::make_shared<usecase::tabkind::Choose>(usecase::tabkind::Ports{
      .kinds = kinds.get(), .types = p.commands.types.get(), .conditions = &p.tab_kinds.conditions});
}

// Lends plugins the window's share of the host endpoint: the vault access
// over the vaults on the list, the shown one first, with the window's file
// use cases, locks, plugin stores and caches (its writes reach the index
// through the window's refresh); the window control and the vault list of
// the window session; the program log.
void LendPluginShare(Editor::Parts& p, const IndexParts& ix, const NoteUses& uses) {
  namespace he = adapter::plugin::hostendpoint;
  he::Lender* lender = p.resources.plugins.lender;
  if (lender == nullptr) return;
  const VaultWiring& w = p.vault_search.wiring;
  he::vault::SessionFunctions session;
  session.Current = [rt = p.runtime]() -> std::optional<Vault> {
    Vault shown = rt->GetCurrentVault();
    if (shown.ID.empty()) return std::nullopt;
    return shown;
  };
  RegistryLookups lookups = NewRegistryLookups(p.registry);
  session.Vaults = std::move(lookups.list);
  session.Find = std::move(lookups.find);
  session.IndexState = [state = usecase::notequery::GetIndexState(ix.queries)](
                           const base::Context& ctx, const Vault& vault) -> base::Result<he::vault::IndexState> {
    QUORL_ASSIGN_OR_RETURN(auto got, state.Execute(ctx, vault));
    return he::vault::IndexState{static_cast<he::vault::IndexStatus>(static_cast<int>(got.Status)), got.Reason};
  };
  // Plugin writes wake the vault's indexing once one of them reached the
  // vault, even with the index left behind.
  session.ReportWrites = [worker = p.worker](const shared::note::domain::VaultID& id,
                                             const std::vector<base::Error>& errors) {
    for (const base::Error& err : errors) {
      if (!err || base::Is(err, domain::vault::ErrIndexOutdated())) {
        worker->WakeWrittenVault(id);
        return;
      }
    }
  };
  if (w.Hub) session.Moved = hostservices::NewMoveWatch(*w.Hub, w.IndexPath, p.move_relays);
  auto made = hostservices::NewAccessPorts({w.Readers, w.Writers, uses.updater, w.Clock});
  // Without the cache folder the rest is still lent; the caches answer
  // unavailable.
  if (made.cacheError && p.resources.ErrorHandler) p.resources.ErrorHandler(made.cacheError);
  if (p.plugin_windowing.window) p.lent_window = std::make_unique<hostservices::SessionWindow>(p.plugin_windowing.window);
  if (p.plugin_windowing.vaults) p.lent_vaults = std::make_unique<hostservices::SessionVaults>(p.plugin_windowing.vaults);
  if (w.Log.record) p.lent_log = std::make_unique<hostservices::RecordLog>(w.Log.record);
  // The window's own text versions: what plugins record is indexed and
  // found by the window's searches.
  p.lent_texts = std::make_unique<hostservices::UseCaseTexts>(p.texts.versions, p.texts.texts);
  usecase::run::Lock* run_lock = p.resources.plugins.run_lock;
  if (run_lock == nullptr) {
    p.own_run_lock = std::make_unique<usecase::run::Lock>();
    run_lock = p.own_run_lock.get();
  }
  p.lent_work = std::make_unique<hostservices::WindowWork>(*run_lock, *p.tasks, p.resources.plugins.plugin_name);
  // The plugins' note changes and lookups go through the window's refresh
  // but under no write admission of the window's.
  const hostservices::NoteParts note_parts{w.Readers, w.Writers, ix.queries, ix.sources,
                                           uses.updater, p.index.get(), w.SyncSetting};
  p.lent_notes = std::make_unique<hostservices::UseCaseNotes>(note_parts);
  p.lent_lookups = std::make_unique<hostservices::UseCaseLookups>(note_parts, p.resources.plugins.takes_file);
  p.lent_text_search = std::make_unique<usecase::search::SearchText>(p.text_finder);
  usecase::hostsearch::Parts search_parts{.Text = p.lent_text_search.get()};
  if (p.search_source) {
    p.lent_policy = std::make_shared<adapter::index::searchpolicy::Repository>(p.index->SearchFloors());
    p.lent_queries = std::make_unique<usecase::vectors::EmbedQueries>(p.search_source);
    auto chunk_search = std::make_shared<adapter::index::chunk::Search>(p.index->ChunkSearch());
    p.lent_best = std::make_unique<usecase::search::GetBestSimilarity>(chunk_search);
    p.lent_nearest = std::make_unique<usecase::search::FindNearest>(chunk_search);
    p.lent_progress = std::make_shared<adapter::index::chunk::Vectors>(p.index->ChunkVectors());
    p.lent_stats = std::make_unique<usecase::search::Stats>(p.lent_progress, w.Clock);
    p.lent_floors = std::make_unique<usecase::search::FloorPolicy>(
        p.lent_policy, [source = p.search_source.get()](const base::Context&) { return source->GetFloorHint(); },
        nullptr);
    search_parts = usecase::hostsearch::Parts{.Source = p.search_source.get(),
                                              .Queries = p.lent_queries.get(),
                                              .Samples = p.lent_policy.get(),
                                              .Best = p.lent_best.get(),
                                              .Nearest = p.lent_nearest.get(),
                                              .Progress = p.lent_progress.get(),
                                              .Stats = p.lent_stats.get(),
                                              .Floors = p.lent_floors.get(),
                                              .Text = p.lent_text_search.get()};
  }
  p.lent_search = std::make_unique<usecase::hostsearch::Search>(search_parts);
  p.lent_runs = std::make_unique<usecase::hostsearch::Runs>(p.runs.get());
  p.lent_search_access = he::SearchAccess{p.lent_search.get(), p.lent_search.get(), p.lent_search.get(),
                                          p.lent_runs.get()};
  p.lent_calls = std::make_shared<adapter::window::gate::Inflight>();
  lender->Update([&](he::Lent& lent) {
    lent.Vault = he::vault::NewAccess(std::move(session), std::move(made.ports));
    lent.Window = p.lent_window.get();
    lent.VaultList = p.lent_vaults.get();
    lent.Logs = p.lent_log.get();
    lent.Texts = p.lent_texts.get();
    lent.Work = p.lent_work.get();
    lent.Notes = p.lent_notes.get();
    lent.Lookups = p.lent_lookups.get();
    lent.Search = &p.lent_search_access;
    lent.WindowCalls = p.lent_calls;
    lent.ModelCalls = p.connections.get();
    lent.RowLists = p.connections.get();
  });
  p.lent = true;
}

// Takes the window's share back: plugin calls from then on answer
// unavailable, and the calls already inside the share are waited for, before
// anything they would reach closes. The plugins' turns end first, so that no
// turn a plugin keeps holds the close up.
void TakeBackPluginShare(Editor::Parts& p) {
  if (!p.lent) return;
  p.lent_work->Close();
  p.share_idle = p.resources.plugins.lender->TakeBack([](adapter::plugin::hostendpoint::Lent& lent) {
    lent.Vault.reset();
    lent.Window = nullptr;
    lent.VaultList = nullptr;
    lent.Logs = nullptr;
    lent.Texts = nullptr;
    lent.Work = nullptr;
    lent.Notes = nullptr;
    lent.Lookups = nullptr;
    lent.Search = nullptr;
    lent.WindowCalls = nullptr;
    lent.ModelCalls = nullptr;
    lent.RowLists = nullptr;
  });
  p.lent = false;
}

// With the vault shown, the search source's plugin starts and loads its
// model in the background, so that the first search by meaning does not
// wait for both. Once per window: a failure here is the first search's to
// meet and report, as it would be without the warm-up.
void WarmSearchSource(Editor::Parts& p) {
  if (!p.search_source) return;
  const Vault shown = p.runtime->GetCurrentVault();
  if (shown.ID.empty()) return;
  auto warm = std::make_shared<const usecase::vectors::WarmSource>(
      p.search_source, std::make_shared<adapter::index::chunk::Vectors>(p.index->ChunkVectors()));
  p.warm_up.Go([warm, vault = shown.ID](const base::Context& ctx) { (void)warm->Execute(ctx, vault); });
}

// Builds the window over the open index; on failure the caller closes the
// index.
base::Result<void> BuildWindow(const base::Context& ctx, Editor::Parts& p) {
  adapter::index::DB& db = *p.index;
  const VaultWiring& w = p.vault_search.wiring;
  QUORL_ASSIGN_OR_RETURN(Vault shown, usecase::vaultregistry::GetVaultToShow(*p.registry, *p.registry, *p.registry,
                                                                              p.options.Vault));

  p.core = win::NewWindowCore(p.tasks, [rt = p.runtime] { return rt->GetCurrentVault().ID.str(); });
  p.diag = std::make_shared<windowsession::Diagnostics>(p.options.Output, win::NewSessionTasks(p.core.window));
  p.page_session = std::make_shared<win::Session>(p.runtime, p.reports, p.options.Frame);

  // A window without its search source still opens: it searches by words.
  if (p.resources.plugins.open_source) {
    auto opened = p.resources.plugins.open_source(ctx);
    if (opened) {
      p.search_source = std::move(*opened);
    } else if (p.resources.ErrorHandler) {
      p.resources.ErrorHandler(opened.error());
    }
  }

  IndexParts ix = NewIndexParts(db);
  p.texts = NewWindowTexts(db, w, p.resources.plugins.is_enabled);
  BuildCommands(p);
  BuildTabKinds(p);
  // The plugins' texts are indexed, cut and searched beside the notes,
  // unless the resources bring readers of their own.
  if (!p.vault_search.plan.TextReaders) p.vault_search.plan.TextReaders = p.texts.texts;
  BuildWorker(p, ix);
  BuildSession(p, ix);
  NoteUses uses = NewNoteUses(p, ix);
  MediaFiles media = NewMediaFiles(p);
  p.find_text = NewFindText(p, ix, uses);
  // The settings file before the connections and the search, whose
  // reranking rows live in it.
  OpenSettingsFile(p.settings, p.config.Paths, p.resources, w);
  BuildConnections(p);
  BuildQuerySearch(p);
  BuildSearchRuns(p);
  VaultManage manage = NewVaultManage(p, ix);
  p.plugin_windowing = NewPluginWindowing(p, ix, manage);

  // The installation and its routes, in the window's mount order; a service
  // that has not landed answers unimplemented.
  installation::Parts parts;
  parts.lifecycle = win::NewLifecycle(p.session);
  // Files dropped on the window come into the shown vault under its write
  // admission, each import a task while it runs and, failed, after.
  parts.imports = win::NewImporter(win::NewImportFiles(
      std::make_shared<usecase::vaultimport::Import>(
          w.Writers, std::make_shared<internal::adapter::filesystem::importedfiles::Files>()),
      p.core.writes, win::NewSessionTasks(p.core.window), win::NewChanges(*p.notices)));
  parts.window = p.core.window;
  parts.media = p.media;
  parts.open_tabs = [reports = p.reports] { return reports->GetOpenTabs(); };
  parts.pages.session = p.page_session;
  parts.pages.gate = p.core.gate;
  parts.pages.window = p.core.window.get();
  parts.pages.media_types = [types = media.media_types](std::string_view path) { return types->Execute(path); };
  parts.pages.restyle = win::NewRestyle();
  parts.pages.files = p.resources.Interface;
  p.installation = std::make_unique<installation::Installation>(std::move(parts));

  // Every service in the window's mount order; each mount is the one line
  // that sets its field, and a service left absent answers unimplemented.
  const WindowParts window{
      .config = p.config,
      .resources = p.resources,
      .options = p.options,
      .wiring = w,
      .index = db,
      .ix = ix,
      .registry = p.registry,
      .runtime = p.runtime,
      .page_session = p.page_session,
      .reports = p.reports,
      .notices = p.notices,
      .core = p.core,
      .worker = p.worker,
      .media = p.media,
      .media_files = media,
      .notes = uses,
      .manage = manage,
      .texts = p.texts,
      .tab_kinds = p.tab_kinds,
      .find_text = p.find_text,
      .find_results = p.find_results,
      .generations = p.generations,
      .settings = p.settings,
      .commands = p.commands,
      .connections = p.connections.get(),
      .installation = *p.installation,
  };
  Services services;
  MountVault(services, window);
  MountVaults(services, window);
  MountWorkspace(services, window);
  MountSettings(services, window);
  MountSearch(services, window);
  MountText(services, window);
  MountNote(services, window);
  MountFile(services, window);
  MountMedia(services, window);
  MountCommand(services, window);
  MountProviderConnection(services, window);
  MountConnectionCall(services, window);
  MountCatalog(services, window);
  MountPlugin(services, window);
  MountHealth(services, window);
  p.note_service = services.note;
  p.installation->Mount(win::NewRoutes(p.core, std::move(services), LogsOf(window), [clock = w.Clock] {
    return clock->Now();
  }));

  fileserver::FileServer files{[rt = p.runtime] { return rt->GetCurrentVault(); }, p.core.window.get(), media.open_file};
  QUORL_RETURN_IF_ERROR(
      p.installation->Start(ctx, shown, std::move(files), win::NewStarter(p.session.start), p.options.Output));
  // Plugin processes started from now on get the shown vault's folder.
  if (p.resources.plugins.set_vault_path) p.resources.plugins.set_vault_path(p.runtime->GetCurrentVault().Path);
  LendPluginShare(p, ix, uses);
  WarmSearchSource(p);
  return base::Ok();
}

}  // namespace

usecase::note::TellMove NewMoveTeller(std::function<Vault()> shown,
                                      std::shared_ptr<const windowsession::View> view) {
  return [shown = std::move(shown), view = std::move(view)](const base::Context& ctx, const Vault& vault,
                                                            const shared::note::domain::Move& move) -> base::Result<void> {
    if (vault.ID == shown().ID) view->ShowMove(ctx, move);
    return base::Ok();
  };
}

Editor::Editor(std::unique_ptr<Parts> parts) : p_(std::move(parts)) {}

Editor::~Editor() {
  (void)Close();
  // A plugin call still inside the share is over before its parts go.
  if (p_->share_idle) (void)p_->share_idle->Wait(base::Context::Background());
}

installation::Installation& Editor::Installation() { return *p_->installation; }

std::shared_ptr<connect::HttpHandler> Editor::NewHandler(std::shared_ptr<connect::HttpHandler> fallback) const {
  return p_->installation->NewHandler(std::move(fallback));
}

Vault Editor::ShownVault() const { return p_->runtime->GetCurrentVault(); }

const usecase::search::FindText& Editor::FindText() const { return *p_->find_text; }

const adapter::settings::SearchLimits& Editor::SearchLimits() const { return p_->search_limits; }

usecase::searchrun::SearchRuns& Editor::SearchRuns() { return *p_->runs; }

usecase::searchslot::Slots& Editor::SearchSlots() { return *p_->slots; }

const usecase::indexgeneration::Generations& Editor::Generations() const { return *p_->generations; }

const VaultWiring& Editor::Wiring() const { return p_->vault_search.wiring; }

adapter::index::DB& Editor::Index() { return *p_->index; }

std::shared_ptr<quorl::v1::quorlv1connect::NoteServiceHandler> Editor::NoteService() const {
  return p_->note_service;
}

const win::PluginWindowing& Editor::PluginWindowing() const { return p_->plugin_windowing; }

std::shared_ptr<usecase::tasks::Tasks> Editor::Tasks() const { return p_->tasks; }

usecase::indexing::Worker& Editor::Worker() { return *p_->worker; }

void Editor::ServeThemes(const usecase::theme::Catalog& catalog, double interface_scale, double text_scale) {
  Parts& p = *p_;
  // The service holds the first store and scales by pointer.
  if (p.themes.store) return;
  p.installation->SetThemes(NewThemeService(
      p.themes, p.settings, catalog, p.vault_search.wiring.Clock, ThemeScales{interface_scale, text_scale},
      [window = p.installation.get()](std::string_view text) { window->RecordThemeWarning(std::string(text)); }));
}

base::Result<void> Editor::Close() {
  std::call_once(closed_, [this] {
    TakeBackPluginShare(*p_);
    // Calls inside the share get a grace to finish before what they reach
    // closes; one still running then meets a closed window, never a part
    // that is gone.
    if (p_->share_idle) {
      auto [grace, stop] = base::WithTimeout(base::Context::Background(), kShareGrace);
      (void)p_->share_idle->Wait(grace);
      stop();
    }
    // A model call may stream for as long as its provider likes: past the
    // grace it ends canceled, so that its pass comes back.
    if (p_->connections) p_->connections->EndCalls();
    // The move watches plugins hold end here, before the index goes.
    p_->move_relays.Close();
    p_->warm_up.Close();
    close_result_ = p_->installation->Close();
  });
  return close_result_;
}

base::Result<std::unique_ptr<Editor>> OpenEditor(const base::Context& ctx, Config config, Resources resources,
                                                 EditorOptions options) {
  auto p = std::make_unique<Editor::Parts>();
  p->config = std::move(config);
  p->resources = std::move(resources);
  p->options = std::move(options);
  // In safe mode no plugin runs, so none hears of the window either.
  if (p->config.SafeMode) p->resources.plugins = PluginHooks{};
  QUORL_ASSIGN_OR_RETURN(p->registry, OpenRegistry(p->config.Paths.RegistryPath));
  p->vault_search = BuildVaultSearch(p->config, p->resources);
  const VaultWiring& w = p->vault_search.wiring;
  QUORL_ASSIGN_OR_RETURN(p->index, OpenIndexAt(ctx, w.IndexPath, w.Clock, NewRecordLog(w.IndexPath, p->resources)));
  // From here on the window owns the index: every failure closes it.
  if (auto built = BuildWindow(ctx, *p); !built) {
    (void)p->index->Close();
    return base::Fail(built.error());
  }
  return std::make_unique<Editor>(std::move(p));
}

}  // namespace quorl::core::kernel::container::editor
