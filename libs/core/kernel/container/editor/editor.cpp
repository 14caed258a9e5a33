#include "core/kernel/container/editor/editor.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/contenttype/contenttype.h"
#include "core/kernel/container/editor/builders.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/editor/stages.h"
#include "core/kernel/container/editor/texts.h"
#include "core/kernel/container/indexing/indexing.h"
#include "core/kernel/container/pageservices/pageservices.h"
#include "core/kernel/container/window/installation.h"
#include "core/kernel/container/window/session.h"
#include "core/kernel/container/window/window.h"
#include "core/kernel/domain/contenttype/table.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/internal/adapter/filesystem/importedfiles/importedfiles.h"
#include "core/kernel/internal/adapter/trash/trash.h"
#include "core/kernel/usecase/command/list.h"
#include "core/kernel/usecase/command/notes.h"
#include "core/kernel/usecase/command/run.h"
#include "core/kernel/usecase/command/versionitems.h"
#include "core/kernel/usecase/note/create.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/tabkind/tabkind.h"
#include "core/kernel/usecase/trigger/triggers.h"
#include "core/kernel/usecase/trigger/versions.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/vaultimport/import.h"
#include "core/kernel/usecase/vaultmanage/manage.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "core/kernel/usecase/windowsession/session.h"
#include "core/kernel/usecase/windowsession/tabs.h"

namespace quorl::core::kernel::container::editor {

// The builders of the stages in the files beside this one.
void BuildSearch(SearchStage& s, const Inputs& in, const StoreStage& store, const CoreStage& core,
                 const IndexingStage& indexing);
void LendShare(ShareStage& s, const Inputs& in, const StoreStage& store, const CoreStage& core,
               const IndexingStage& indexing, const SearchStage& search, const WindowStage& window);
void WarmSearchSource(ShareStage& s, const StoreStage& store, const CoreStage& core, const IndexingStage& indexing);

namespace connect = shared::protocol::connect;
namespace fileserver = adapter::window::fileserver;
namespace installation = adapter::window::installation;
namespace notices = adapter::window::notices;
namespace follow = usecase::vault::follow;
namespace vf = usecase::vaultfiles;
namespace windowsession = usecase::windowsession;
namespace wiring = container::pageservices;
namespace win = container::window;

namespace {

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

}  // namespace

base::Result<void> IndexingStage::Close() {
  std::call_once(closed_, [this] {
    if (search_source) search_source->Close();
  });
  return base::Ok();
}

base::Result<void> WindowStage::Close() {
  base::Result<void> closed = base::Ok();
  std::call_once(closed_, [&] {
    if (started) closed = installation->Close();
  });
  return closed;
}

// The window's stages, held in the order they start; Close closes them in
// reverse, and the members go in reverse too.
namespace {

// ---- The window's records ----

void BuildCore(CoreStage& c, const Inputs& in) {
  c.types = std::make_shared<adapter::contenttype::TableTypes>();
  // Close names the calls it had to cancel on the program's output, which
  // the inputs keep for as long as the editor lives.
  c.core = win::NewWindowCore(c.tasks, c.runtime, {.diagnostics = in.options.output.get()});
  c.diag = std::make_shared<windowsession::Diagnostics>(in.options.output, c.core.window);
  c.page_session = std::make_shared<win::Session>(c.runtime, c.reports, in.options.frame);
}

// ---- The plugins' parts and the indexing ----

// The plugins' commands as the window and the triggers run them: the
// checked runner over the plugins' manifests and the bridge into their
// processes, and a file's text versions as palette items. Nothing without
// the plugins' commands.
void BuildCommands(IndexingStage& x, const Inputs& in, const StoreStage& store) {
  namespace uc = usecase::command;
  const PluginHooks& hooks = in.resources.plugins;
  PluginCommands& c = x.commands;
  c.types = std::make_unique<adapter::contenttype::TableTypes>();
  if (!hooks.commands || !hooks.command_runs) return;
  c.notes = std::make_shared<uc::ReadingNotes>(
      std::make_shared<const usecase::note::ReadFrontmatter>(*store.vault_search.wiring.readers));
  c.list = std::make_unique<uc::List>(hooks.commands.get(), &c.conditions);
  c.run = std::make_unique<uc::Run>(uc::RunPorts{.commands = hooks.commands.get(),
                                                 .runs = hooks.command_runs.get(),
                                                 .types = c.types.get(),
                                                 .notes = c.notes.get(),
                                                 .conditions = &c.conditions});
  c.versions = std::make_unique<uc::TextVersionItems>(uc::VersionItemsPorts{
      .findLive = x.texts.texts,
      .deleteVersion = x.texts.versions,
      .run = c.run.get(),
      .types = c.types.get(),
      .conditions = &c.version_conditions,
  });
}

// The choice of the plugins' tab kinds over their manifests, the program's
// content types and a condition cache of its own (none without them), and
// the tab kind of each listed note by its stored head.
void BuildTabKinds(IndexingStage& x, const Inputs& in, const StoreStage& store) {
  if (const auto& kinds = in.resources.plugins.tab_kinds) {
    x.tab_kinds.chooser = std::make_shared<usecase::tabkind::Choose>(usecase::tabkind::Ports{
        .kinds = kinds.get(), .types = x.commands.types.get(), .conditions = &x.tab_kinds.conditions});
  }
  x.note_tab_kinds =
      std::make_shared<vf::ListTabKinds>(std::make_unique<IndexHeads>(store.ix.queries), x.tab_kinds.chooser.get());
}

// The worker's readings: each one cuts notes as the chunk count says at
// that moment.
class CurrentReadings final : public usecase::indexing::ReadingOpener {
 public:
  CurrentReadings(std::shared_ptr<adapter::index::DB> index, VaultWiring wiring,
                  std::shared_ptr<const port::text::Readers> texts, IndexParts ix,
                  std::shared_ptr<usecase::vault::refresh::Ledger> ledger)
      : index_(std::move(index)),
        w_(std::move(wiring)),
        texts_(std::move(texts)),
        ix_(std::move(ix)),
        ledger_(std::move(ledger)) {}
  base::Result<usecase::indexing::ReadWholeVault> Open(const base::Context& ctx,
                                                       const std::shared_ptr<domain::searchsource::Source>& source,
                                                       const Vault& vault, bool rebuild) const override {
    indexing::ReadingParts reading;
    reading.index = index_;
    reading.readers = w_.readers;
    reading.scan = NewScan(*index_, w_, ix_);
    reading.texts = texts_;
    // A note whose derived text went is read and saved again as a note.
    reading.reread = NewRefresh(*index_, w_, ix_, ledger_, true);
    return indexing::OpenReading(reading, ctx, source, vault, rebuild);
  }

 private:
  std::shared_ptr<adapter::index::DB> index_;
  VaultWiring w_;
  std::shared_ptr<const port::text::Readers> texts_;
  IndexParts ix_;
  std::shared_ptr<usecase::vault::refresh::Ledger> ledger_;
};

// The indexing worker: it reads whole vaults on the window's clock and tells
// plugins when a vault's index changed.
void BuildWorker(IndexingStage& x, const Inputs& in, const StoreStage& store, const CoreStage& core) {
  const VaultWiring& w = store.vault_search.wiring;
  const VaultIndexPlan& plan = store.vault_search.plan;
  const IndexParts& ix = store.ix;
  // The epoch is the window's clock at its making: each window has its own.
  x.generations = std::make_shared<usecase::indexgeneration::Generations>(w.clock->Now());
  std::shared_ptr<port::window::IndexChangeEmitter> emitter;
  if (port::plugin::PluginEvents* events = in.resources.plugins.events) {
    emitter = std::make_shared<installation::Events>(
        [events](const base::Context&, const std::string& event) { events->EmitEvent(event); });
  }
  x.events = win::NewIndexEvents(core.runtime, core.diag, w.record);
  usecase::indexing::WorkerOptions worker;
  worker.Reading = std::make_unique<CurrentReadings>(store.index, w, plan.text_readers, ix, x.ledger);
  worker.OnIndexChanged = indexing::NewIndexChanged(x.generations, emitter);
  worker.Events = x.events.get();
  worker.Clock = w.clock.get();
  worker.Source = x.search_source;
  x.worker = std::make_shared<usecase::indexing::Worker>(std::move(worker));
  // The cut follows the chunk size the source describes, and a changed
  // description sends the vault's chunks to it again.
  if (x.search_source) {
    auto* source = x.search_source.get();
    auto chunks = in.resources.chunks;
    if (chunks) chunks->Set(source->Describe().ChunkTokens);
    source->OnDescriptionChange([source, chunks, worker = std::weak_ptr(x.worker)] {
      if (chunks) chunks->Set(source->Describe().ChunkTokens);
      if (auto held = worker.lock()) held->WakeSources();
    });
  }
  // The refresh that note writes run through while no vault's own is
  // current.
  x.current = NewCurrentRefresh(store.index, w, ix, x.ledger);
}

void BuildIndexing(const base::Context& ctx, IndexingStage& x, const Inputs& in, StoreStage& store,
                   const CoreStage& core) {
  // A window without its search source still opens: it searches by words.
  if (in.resources.plugins.open_source) {
    auto opened = in.resources.plugins.open_source(ctx);
    if (opened) {
      x.search_source = std::move(*opened);
    } else if (in.resources.error_handler) {
      in.resources.error_handler(opened.error());
    }
  }
  x.texts = NewWindowTexts(*store.index, store.vault_search.wiring, in.resources.plugins.text_plugins);
  BuildCommands(x, in, store);
  BuildTabKinds(x, in, store);
  // The plugins' texts are indexed, cut and searched beside the notes,
  // unless the resources bring readers of their own.
  if (!store.vault_search.plan.text_readers) store.vault_search.plan.text_readers = x.texts.texts;
  BuildWorker(x, in, store, core);
}

// ---- The session and the services ----

// The plugins' triggers, made anew for each start of a vault, each with
// the text versions it reads.
class TriggersOpening final : public port::window::TriggerOpening {
 public:
  TriggersOpening(usecase::trigger::TriggersPorts ports, const usecase::textversion::Texts& texts)
      : ports_(ports), texts_(texts) {}
  std::shared_ptr<port::command::TriggerRunner> Open() const override {
    auto opened = std::make_shared<Opened>(ports_, texts_);
    return std::shared_ptr<port::command::TriggerRunner>(opened, &opened->triggers);
  }

 private:
  struct Opened {
    Opened(usecase::trigger::TriggersPorts ports, const usecase::textversion::Texts& texts)
        : versions(texts), triggers(WithVersions(ports, &versions)) {}
    static usecase::trigger::TriggersPorts WithVersions(usecase::trigger::TriggersPorts ports,
                                                        const port::command::TargetVersions* versions) {
      ports.versions = versions;
      return ports;
    }
    usecase::trigger::TextTargetVersions versions;
    usecase::trigger::Triggers triggers;
  };

  usecase::trigger::TriggersPorts ports_;
  const usecase::textversion::Texts& texts_;
};

// The plugins' triggers of the shown vault: the commands their manifests
// bind to file and frontmatter changes, run through the window's command
// runner, read again for each vault the window starts. Empty without the
// plugins' commands and triggers.
windowsession::TriggerSource NewTriggers(const Inputs& in, const StoreStage& store, const IndexingStage& x) {
  const PluginHooks& hooks = in.resources.plugins;
  const PluginCommands& c = x.commands;
  if (!c.run || !hooks.triggers) return {};
  // Lent: the inputs, the store stage and the indexing stage outlive the
  // vault's loops.
  usecase::trigger::TriggersPorts ports;
  ports.commands = hooks.commands.get();
  ports.triggers = hooks.triggers.get();
  ports.run = c.run.get();
  ports.readers = store.vault_search.wiring.readers.get();
  ports.notes = c.notes.get();
  ports.types = c.types.get();
  return win::NewTriggerSource(store.index, std::make_shared<TriggersOpening>(ports, *x.texts.texts),
                               hooks.plugin_changes);
}

// The window session over the vault's opener, the pass runner and the
// worker. Its close stops the recordings first, then closes the search
// source through its owner; the index's owner closes the index after.
void BuildSession(WindowStage& s, const Inputs& in, const StoreStage& store, const CoreStage& core, IndexingStage& x) {
  const VaultWiring& w = store.vault_search.wiring;
  const IndexParts& ix = store.ix;
  const notices::Notices& notes_out = *core.notices;
  win::RunnerParts runner{
      .worker = x.worker,
      // A vault's opener is made at each start, so that its scan and refresh
      // cut notes as the chunk count says then.
      .passes = std::make_unique<follow::VaultOpenings>(
          [index = store.index, w, ix, ledger = x.ledger] { return NewVaultOpener(index, w, ix, ledger); },
          x.current),
      .runtime = core.runtime,
      .diag = core.diag,
      .notices = &notes_out,
      // Changed files have their live texts checked again, and a recorded
      // version is cut at once.
      .texts = x.texts.changes,
      .record = w.record,
  };
  if (port::plugin::PluginFileChanges* changes = in.resources.plugins.file_changes) {
    runner.feed = win::NewFeedEvents(win::FeedParts{
        .index = store.index,
        .types = core.types,
        .emit = changes,
        .plugins = in.resources.plugins.plugin_changes,
        .clock = w.clock,
    });
  }
  runner.triggers = NewTriggers(in, store, x);
  auto identity = std::make_unique<usecase::vaultmanage::CheckIdentity>(
      std::make_unique<internal::adapter::filesystem::vaultreader::Identity>(w.options));

  win::SessionParts sp;
  sp.runtime = core.runtime;
  sp.runner = win::NewVaultRunner(std::move(runner));
  sp.diag = core.diag;
  sp.pages = core.core.window.get();
  sp.writes = core.core.writes.get();
  sp.door = core.core.gate.get();
  sp.identity = std::move(identity);
  sp.recorded = store.registry;
  sp.notices = &notes_out;
  sp.plugins = in.resources.plugins.vault_folder;
  sp.tabs = core.reports.get();
  sp.show_tabs = core.page_session.get();
  sp.model_wake = x.worker;
  // The media server stops what it still plays, then the indexing stage
  // closes the search source; both stages outlive the window's close.
  sp.closers.push_back(core.media.get());
  sp.closers.push_back(&x);
  sp.is_rebuilding = in.config.should_rebuild_index;
  sp.clock = w.clock;
  s.session = win::NewWindowSession(std::move(sp));
}

NoteUses NewNoteUses(const StoreStage& store, const CoreStage& core, const IndexingStage& x,
                     const EditorOptions& options) {
  const VaultWiring& w = store.vault_search.wiring;
  const IndexParts& ix = store.ix;
  NoteUses u;
  u.admission = core.core.writes.get();
  u.follow = core.core.writes;
  follow::UpdateIndex update{[current = x.current] { return current->Get(); }};
  u.updater = [update](const base::Context& c, const Vault& vault, const std::vector<std::string>& paths) {
    return update.Execute(c, vault, paths);
  };
  if (options.index_update) u.updater = options.index_update(std::move(u.updater));
  u.ports.readers = w.readers.get();
  u.ports.writers = w.writers.get();
  u.ports.index = u.updater;
  u.ports.now = w.clock;
  u.move_drawing = NewMoveTeller([rt = core.runtime] { return rt->GetCurrentVault(); }, win::NewView(*core.notices));
  u.move_ports.readers = w.readers.get();
  u.move_ports.writers = w.writers.get();
  u.move_ports.links = ix.queries.get();
  u.move_ports.link_reads = ix.link_reads.get();
  u.move_ports.names = ix.queries.get();
  u.move_ports.sources = ix.sources.get();
  u.move_ports.index = u.updater;
  u.move_ports.now = w.clock;
  u.move_ports.sync = w.sync_setting.get();
  u.move_ports.journal = w.writers.get();
  u.move_ports.drawing = u.move_drawing.get();
  u.mover = std::make_shared<usecase::note::Move>(u.move_ports);
  u.create = std::make_shared<usecase::note::Create>(u.ports, ix.queries.get(), u.admission);
  u.tab_kinds = x.note_tab_kinds;
  return u;
}

// The vault's files and the plugins' stores as the media service and the
// loopback file server open them.
MediaFiles NewMediaFiles(const StoreStage& store, const CoreStage& core) {
  const VaultWiring& w = store.vault_search.wiring;
  MediaFiles m;
  m.media_types = std::make_shared<vf::GetMediaType>(core.types);
  m.plugin_files = std::make_shared<StoreFiles>(w.options);
  m.open_file = std::make_shared<vf::OpenVaultFile>(std::make_unique<usecase::vaultregistry::FindByID>(store.registry),
                                                    std::make_unique<vf::OpenFile>(w.readers), m.plugin_files,
                                                    m.media_types);
  return m;
}

VaultManage NewVaultManage(const Inputs& in, const StoreStage& store) {
  const VaultWiring& w = store.vault_search.wiring;
  auto& registry = *store.registry;
  VaultManage m;
  m.identity = std::make_unique<internal::adapter::filesystem::vaultreader::Identity>(w.options);
  const port::vaultport::VaultIdentity& identity = *m.identity;
  auto unregister = std::make_unique<usecase::vaultmanage::Unregister>(registry, registry, *store.ix.vaults);
  auto erase = std::make_unique<usecase::vaultmanage::Erase>(
      identity, std::make_unique<internal::adapter::trash::RecycleBin>(), *unregister);
  usecase::vaultregistry::Find find(store.registry);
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
  const Paths& paths = in.config.paths;
  add_folder_of(w.index_path);
  add_folder_of(paths.registry_path);
  if (auto settings = adapter::settings::LocateFile(paths.settings_path, paths.registry_path)) add_folder_of(*settings);
  m.check_identity = std::make_shared<usecase::vaultmanage::CheckIdentity>(
      std::make_unique<internal::adapter::filesystem::vaultreader::Identity>(w.options));
  m.add = std::make_shared<usecase::vaultmanage::Add>(identity, registry, registry, registry, *w.clock);
  m.rename = std::make_shared<usecase::vaultmanage::Rename>(registry, registry, *store.ix.vaults);
  m.remove = std::make_shared<usecase::vaultmanage::Remove>(find, std::move(unregister), std::move(erase));
  m.check_plugin_folder = std::make_shared<usecase::vaultmanage::CheckPluginFolder>(
      identity, win::NewPrivateFolders(std::move(private_folders)));
  return m;
}

// What plugins reach of the window: its tabs and focus, and the vault list
// with the folders a plugin may not add (the program's own and the index's).
// A focused note is looked up in the index, a focused passage checked
// against its file, and both reach the pages through the view's places.
win::PluginWindowing NewPluginWindowing(const WindowStage& s, const StoreStage& store, const CoreStage& core) {
  const VaultWiring& w = store.vault_search.wiring;
  const VaultManage& m = s.manage;
  win::PluginWindowParts parts;
  parts.session = &s.session;
  parts.notices = core.notices.get();
  parts.view = win::NewView(*core.notices);
  parts.note = std::make_shared<const usecase::notequery::FocusNote>(store.ix.queries, parts.view);
  parts.files = std::make_shared<const usecase::vaultfiles::FocusFile>(w.readers, parts.view);
  parts.reports = core.reports;
  parts.pages = core.core.window.get();
  parts.identity = m.check_identity;
  parts.vaults = win::PluginVaultUseCases{
      .add = m.add,
      .check = m.check_plugin_folder,
      .rename = m.rename,
      .remove = m.remove,
      .find = std::make_shared<usecase::vaultregistry::Find>(store.registry),
      .missing = std::make_shared<usecase::vaultregistry::FolderCheck>(w.readers),
  };
  parts.clock = w.clock;
  return win::NewPluginWindowing(std::move(parts));
}

// The installation with its page parts; files dropped on the window come
// into the shown vault under its write admission, each import a task while
// it runs and, failed, after.
std::unique_ptr<installation::Installation> NewInstallation(WindowStage& s, const Inputs& in,
                                                            const StoreStage& store, const CoreStage& core) {
  installation::Parts parts;
  parts.lifecycle = win::NewLifecycle(s.session);
  s.imports = win::NewImportFiles(
      std::make_unique<usecase::vaultimport::Import>(
          store.vault_search.wiring.writers, std::make_shared<internal::adapter::filesystem::importedfiles::Files>()),
      core.core.writes.get(), core.core.window, core.notices.get());
  parts.imports = s.imports.get();
  parts.window = core.core.window.get();
  parts.media = core.media;
  parts.open_tabs = core.reports.get();
  parts.pages.session = core.page_session;
  parts.pages.gate = core.core.gate;
  parts.pages.window = core.core.window.get();
  parts.pages.media_types = s.media_files.media_types;
  parts.pages.restyle = &win::AppearanceRestyler();
  parts.pages.files = in.resources.interface;
  return std::make_unique<installation::Installation>(std::move(parts));
}

// Builds the session, the installation and every service, mounted behind
// the gate, and starts the window on the shown vault.
base::Result<void> BuildWindowStage(const base::Context& ctx, WindowStage& s, const Vault& shown, const Inputs& in,
                                    StoreStage& store, CoreStage& core, IndexingStage& x, SearchStage& search) {
  const VaultWiring& w = store.vault_search.wiring;
  BuildSession(s, in, store, core, x);
  s.notes = NewNoteUses(store, core, x, in.options);
  s.media_files = NewMediaFiles(store, core);
  s.manage = NewVaultManage(in, store);
  s.plugin_windowing = NewPluginWindowing(s, store, core);
  s.installation = NewInstallation(s, in, store, core);

  // What the mounts read of the window.
  const WindowParts window{
      .config = in.config,
      .resources = in.resources,
      .options = in.options,
      .wiring = w,
      .index = *store.index,
      .ix = store.ix,
      .registry = store.registry,
      .runtime = *core.runtime,
      .page_session = core.page_session,
      .reports = core.reports,
      .notices = core.notices,
      .core = core.core,
      .worker = x.worker,
      .media = core.media,
      .media_files = s.media_files,
      .notes = s.notes,
      .manage = s.manage,
      .texts = x.texts,
      .tab_kinds = x.tab_kinds,
      .find_text = *search.find_text,
      .find_results = search.find_results.get(),
      .generations = x.generations.get(),
      .settings = search.settings,
      .commands = x.commands,
      .connections = search.connections.get(),
      .installation = *s.installation,
  };
  Services services = OpenWindow(window, EditorServices(), core.core.window);
  if (in.options.remount) in.options.remount(services, window);
  s.note_service = services.note;
  s.installation->Mount(win::NewRoutes(core.core, std::move(services), LogsOf(window), *w.clock));

  fileserver::FileServer files{[rt = core.runtime] { return rt->GetCurrentVault(); }, core.core.window.get(),
                               s.media_files.open_file};
  // The installation's own lines go to the same output.
  QUORL_RETURN_IF_ERROR(s.installation->Start(ctx, shown, std::move(files), s.session.start.get(), in.options.output));
  s.started = true;
  // Plugin processes started from now on get the shown vault's folder.
  if (port::plugin::PluginVaultFolder* folder = in.resources.plugins.vault_folder) {
    folder->SetVaultPath(core.runtime->GetCurrentVault().Path);
  }
  return base::Ok();
}

// Builds and starts the window's stages over the open index, in order.
base::Result<void> StartStages(const base::Context& ctx, Editor::Parts& p) {
  const Inputs& in = p.in;
  StoreStage& store = *p.store;
  QUORL_ASSIGN_OR_RETURN(Vault shown, usecase::vaultregistry::GetVaultToShow(*store.registry, *store.registry,
                                                                              *store.registry, in.options.vault));
  CoreStage& core = p.Start(p.core);
  BuildCore(core, in);
  IndexingStage& indexing = p.Start(p.indexing);
  BuildIndexing(ctx, indexing, in, store, core);
  SearchStage& search = p.Start(p.search);
  BuildSearch(search, in, store, core, indexing);
  WindowStage& window = p.Start(p.window);
  QUORL_RETURN_IF_ERROR(BuildWindowStage(ctx, window, shown, in, store, core, indexing, search));
  ShareStage& share = p.Start(p.share, in.resources.plugins.lender, search.connections.get());
  LendShare(share, in, store, core, indexing, search, window);
  WarmSearchSource(share, store, core, indexing);
  return base::Ok();
}

}  // namespace

std::span<const ServiceMount<WindowParts>> EditorServices() {
  // In the window's mount order.
  static constexpr ServiceMount<WindowParts> kServices[] = {
      MountVault,
      MountVaults,
      MountWorkspace,
      MountSettings,
      MountSearch,
      MountText,
      MountNote,
      MountFile,
      MountMedia,
      MountCommand,
      MountProviderConnection,
      MountConnectionCall,
      MountCatalog,
      MountPlugin,
      MountHealth,
  };
  return kServices;
}

namespace {

class MoveTeller final : public port::note::MoveDrawing {
 public:
  MoveTeller(std::function<Vault()> shown, std::shared_ptr<const windowsession::View> view)
      : shown_(std::move(shown)), view_(std::move(view)) {}
  base::Result<void> TellMove(const base::Context& ctx, const Vault& vault,
                              const shared::note::domain::Move& move) const override {
    if (vault.ID == shown_().ID) view_->ShowMove(ctx, move);
    return base::Ok();
  }

 private:
  std::function<Vault()> shown_;
  std::shared_ptr<const windowsession::View> view_;
};

}  // namespace

std::shared_ptr<const port::note::MoveDrawing> NewMoveTeller(std::function<Vault()> shown,
                                                             std::shared_ptr<const windowsession::View> view) {
  return std::make_shared<const MoveTeller>(std::move(shown), std::move(view));
}

Editor::Editor(std::unique_ptr<Parts> parts) : p_(std::move(parts)) {}

// The stages then go in reverse, each waiting for what it still runs.
Editor::~Editor() { (void)Close(); }

installation::Installation& Editor::Installation() { return *p_->window->installation; }

std::shared_ptr<const port::plugincalls::LogWriter> Editor::Record() const {
  return p_->store->vault_search.wiring.record;
}

const win::PluginWindowing& Editor::PluginWindowing() const { return p_->window->plugin_windowing; }

std::shared_ptr<usecase::tasks::Tasks> Editor::Tasks() const { return p_->core->tasks; }

void Editor::ServeThemes(const usecase::theme::Catalog& catalog, double interface_scale, double text_scale) {
  WindowStage& window = *p_->window;
  // The service holds the first store and scales by pointer.
  if (window.themes.store) return;
  window.installation->SetThemes(NewThemeService(
      window.themes, p_->search->settings, catalog, *p_->store->vault_search.wiring.clock,
      ThemeScales{interface_scale, text_scale},
      [installed = window.installation.get()](std::string_view text) {
        installed->RecordThemeWarning(std::string(text));
      }));
}

base::Result<void> Editor::Close() {
  std::call_once(closed_, [this] { close_result_ = p_->Close(); });
  return close_result_;
}

base::Result<std::shared_ptr<adapter::index::DB>> OpenIndex(const base::Context& ctx, const Config& config,
                                                            const Resources& resources,
                                                            adapter::index::Settings settings) {
  const std::string& path = config.paths.index_path;
  std::shared_ptr<base::Clock> clock = resources.now ? resources.now : std::make_shared<base::RealClock>();
  return OpenIndexAt(ctx, path, std::move(clock), NewRecordLog(path, resources), std::move(settings));
}

base::Result<std::unique_ptr<Editor>> OpenEditor(const base::Context& ctx, adapter::index::DB& index, Config config,
                                                 Resources resources, EditorOptions options) {
  auto p = std::make_unique<Editor::Parts>();
  p->in.config = std::move(config);
  p->in.resources = std::move(resources);
  p->in.options = std::move(options);
  // In safe mode no plugin runs, so none hears of the window either.
  if (p->in.config.safe_mode) p->in.resources.plugins = PluginHooks{};
  StoreStage& store = p->Start(p->store);
  QUORL_ASSIGN_OR_RETURN(store.registry, OpenRegistry(p->in.config.paths.registry_path));
  store.vault_search = BuildVaultSearch(p->in.config, p->in.resources);
  store.index = std::shared_ptr<adapter::index::DB>(std::shared_ptr<void>(), &index);
  store.ix = NewIndexParts(index);
  // A failure from here on leaves the stages built so far to close what
  // they hold, the last built first.
  QUORL_RETURN_IF_ERROR(StartStages(ctx, *p));
  return std::make_unique<Editor>(std::move(p));
}

}  // namespace quorl::core::kernel::container::editor
