// The editor window in stages, each of which owns what it builds: the vault
// list over the lent index; the window's records; the plugins' parts and the
// indexing; the searches; the session with every service; and what plugins
// are lent of the started window. Each stage stops its own work in Close.
// The editor builds them in this order, closes them in the reverse one and
// holds them in it, so that their destruction follows as well.
//
// A part that only its stage holds, or that those built after it borrow, is
// a unique_ptr or a value; the others say beside them why they are shared:
// the routes the server keeps past the window hold them, the host keeps
// them while the window is lent, work on another thread reads them, or the
// use cases built over them keep them by shared_ptr (their constructors take
// one).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/threads.h"
#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/adapter/index/operationresult/operationresult.h"
#include "core/kernel/adapter/index/searchpolicy/searchpolicy.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/installation/installation.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/container/editor/builders.h"
#include "core/kernel/container/editor/config.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/editor/stage.h"
#include "core/kernel/container/editor/texts.h"
#include "core/kernel/container/hostservices/connections.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/container/hostservices/notes.h"
#include "core/kernel/container/window/installation.h"
#include "core/kernel/container/window/session.h"
#include "core/kernel/container/window/window.h"
#include "core/kernel/internal/adapter/appstate/appstate.h"
#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"
#include "core/kernel/port/search/content_types.h"
#include "core/kernel/port/search/rerank_rows.h"
#include "core/kernel/port/window/closer.h"
#include "core/kernel/usecase/hostsearch/search.h"
#include "core/kernel/usecase/indexgeneration/generations.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/run/run.h"
#include "core/kernel/usecase/search/floor.h"
#include "core/kernel/usecase/search/nearest.h"
#include "core/kernel/usecase/search/stats.h"
#include "core/kernel/usecase/search/text.h"
#include "core/kernel/usecase/searchquery/evaluate_query.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/searchquery/stages.h"
#include "core/kernel/usecase/searchrun/runs.h"
#include "core/kernel/usecase/searchrun/searches.h"
#include "core/kernel/usecase/searchslot/slots.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "core/kernel/usecase/vault/follow/follow.h"
#include "core/kernel/usecase/vault/refresh/refresh.h"
#include "core/kernel/usecase/vectors/queries.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "core/kernel/usecase/windowsession/session.h"
#include "core/kernel/usecase/windowsession/tabs.h"
#include "quorl/v1/quorlv1connect/note.connect.h"

namespace quorl::core::kernel::container::editor {

// What the editor was opened with; the stages read it by reference.
struct Inputs {
  Config config;
  Resources resources;
  EditorOptions options;
};

// The vault list and the index, with the vault wiring, the index plan and
// the index's repositories. The index is lent: its owner (the host) closes
// it once the window has closed and gone, so nothing here closes it.
struct StoreStage final : Stage {
  // The vault-list, registry and vault-manage use cases keep it.
  std::shared_ptr<internal::adapter::appstate::VaultRegistry> registry;
  // The lent index, without a share of it: the builders' closures hold it
  // by shared_ptr, and the owner keeps it past the window.
  std::shared_ptr<adapter::index::DB> index;
  VaultSearch vault_search;
  IndexParts ix;
};

// The window's records that the later stages report into and read: the
// gate, the window record and the write admission, the task list, the shown
// vault's runtime, the page's tab reports, the notices, the diagnostics, the
// page session and the loopback file server's addresses. Nothing here runs.
struct CoreStage final : Stage {
  // The media types, the plugins' change feed and the query evaluator keep
  // them.
  std::shared_ptr<const port::search::ContentTypes> types;
  // The host keeps it for the plugins' downloads until the next window, and
  // the window service, which the routes keep, reads it.
  std::shared_ptr<usecase::tasks::Tasks> tasks = std::make_shared<usecase::tasks::Tasks>();
  // The window session's use cases and the page session keep it.
  std::shared_ptr<usecase::windowsession::Runtime> runtime = std::make_shared<usecase::windowsession::Runtime>();
  // The page session and the workspace service keep them, as the routes do.
  std::shared_ptr<usecase::windowsession::TabReports> reports =
      std::make_shared<usecase::windowsession::TabReports>();
  // Shared with the vault service's change streams, which a page may hold
  // open past the window.
  std::shared_ptr<adapter::window::notices::Notices> notices = std::make_shared<adapter::window::notices::Notices>();
  window::WindowCore core;
  // The window session's use cases and the index events keep it.
  std::shared_ptr<usecase::windowsession::Diagnostics> diag;
  // The page's services keep these two for as long as the server keeps
  // their routes.
  std::shared_ptr<window::Session> page_session;
  std::shared_ptr<adapter::window::fileserver::Media> media = std::make_shared<adapter::window::fileserver::Media>();
};

// The plugins' parts of the window (the search source, the text versions,
// the commands and the choice of tab kinds) and the indexing: the worker
// with its generations and events, and the refresh note writes run through
// while no vault's own is current. Closing closes the search source, unless
// the window's close did it first.
class IndexingStage final : public Stage, public port::window::WindowCloser {
 public:
  ~IndexingStage() override { (void)Close(); }
  base::Result<void> Close() override;
  // The window's close closes the stage's search source too.
  base::Result<void> Close(const base::Context&) override { return Close(); }

  // Null when no plugin serves one; the worker, the searches and the
  // plugins' search share it.
  std::shared_ptr<internal::adapter::plugin::sourcebridge::Source> search_source;
  WindowTexts texts;
  // The use cases take these by pointer, so they stay put here.
  PluginCommands commands;
  TabKindChoice tab_kinds;
  // The plugin tab kind of each listed note, from its stored head; the
  // note, file and search use cases keep it.
  std::shared_ptr<usecase::vaultfiles::ListTabKinds> note_tab_kinds;
  // The worker's change hook and the kept searches keep them.
  std::shared_ptr<usecase::indexgeneration::Generations> generations;
  // Made shared by the window session's builder; the worker reads it.
  std::shared_ptr<usecase::indexing::Events> events;
  // The pass runner and the wakes of note writes keep it; the search
  // source's description callback holds it weakly.
  std::shared_ptr<usecase::indexing::Worker> worker;
  // What every refresh of the window shares: the notes just indexed. The
  // openings made at each vault start keep it.
  std::shared_ptr<usecase::vault::refresh::Ledger> ledger = std::make_shared<usecase::vault::refresh::Ledger>();
  // The index update of note writes keeps it.
  std::shared_ptr<usecase::vault::follow::CurrentRefresh> current;

 private:
  std::once_flag closed_;
};

// The window's searches: by words, names and meaning; the query language
// with its rerank stage; and the kept runs. With them the settings file and
// the model connections whose rows they read. Destroying the kept searches
// cancels and joins their runs, before what the runs use goes.
struct SearchStage final : Stage {
  // The use cases take the settings file and the connections by pointer,
  // so they come first and stay put.
  SettingsFile settings;
  // Where the connections' model call tells a row set aside: the window's
  // task list.
  std::unique_ptr<usecase::tasks::ConnectionNoticeTasks> connection_notices;
  // Null without the plugins' connections.
  std::unique_ptr<hostservices::Connections> connections;
  // The word search under the text search, which plugins' text searches
  // borrow too, with the tab kinds the text search shows.
  std::unique_ptr<const usecase::search::Finder> text_finder;
  std::unique_ptr<ListedTabKinds> listed_tab_kinds;
  std::unique_ptr<usecase::search::FindText> find_text;
  adapter::settings::SearchLimits search_limits;
  // The word search and the floors keep it.
  std::shared_ptr<adapter::window::installation::SearchTasks> search_tasks;
  // The rerank stage reads its rows and cache by reference; the rows are
  // the connections' own when there are connections.
  std::unique_ptr<port::search::RerankRows> rerank_rows;
  std::unique_ptr<adapter::index::operationresult::Repository> rerank_results;
  // The query language borrows its evaluator, stages, catalog, parser and
  // clock, so they come before it; the listing of search functions reads
  // the catalog too.
  // The floors of the query language's meaning conditions, over the
  // index's stored floors; the evaluator reads them.
  std::unique_ptr<adapter::index::searchpolicy::Repository> floor_store;
  std::unique_ptr<const usecase::search::FloorPolicy> floors;
  std::unique_ptr<const usecase::searchquery::EvaluateQuery> evaluator;
  std::unique_ptr<usecase::searchquery::ApplyStages> stages;
  std::unique_ptr<const port::search::QueryCatalog> catalog;
  std::unique_ptr<const port::search::QueryParser> query_parser;
  std::unique_ptr<const port::search::QueryClock> query_clock;
  // The kept searches' runs read the query language and the slots, so
  // both come before the kept list, whose destruction joins the runs.
  std::unique_ptr<usecase::searchquery::FindSearchResults> find_results;
  std::unique_ptr<usecase::searchslot::Slots> slots;
  std::unique_ptr<usecase::searchrun::Searches> kept;
  std::unique_ptr<usecase::searchrun::SearchRuns> runs;
};

// The window session and its services: the session over the vault's
// passes and the worker; the note, media and vault-list use cases; what
// plugins may reach of the window; the theme service's parts; and the
// installation with every route. Closing closes the started window: the
// gate shuts, the vault's work and the file server stop, and the closers
// close the search source. The index stays open for its owner to close.
class WindowStage final : public Stage {
 public:
  ~WindowStage() override { (void)Close(); }
  base::Result<void> Close() override;

  window::WindowSession session;
  NoteUses notes;
  MediaFiles media_files;
  VaultManage manage;
  window::PluginWindowing plugin_windowing;
  // The theme service of the installation holds these by pointer.
  ThemeParts themes;
  // The import of dropped files, which the installation borrows.
  std::unique_ptr<usecase::windowsession::ImportFiles> imports;
  std::unique_ptr<adapter::window::installation::Installation> installation;
  // The note service, which a benchmark calls past the routes; the routes
  // share it with the server.
  std::shared_ptr<quorl::v1::quorlv1connect::NoteServiceHandler> note_service;
  bool started = false;

 private:
  std::once_flag closed_;
};

// What plugins reach of the started window through the host endpoint (the
// vault access, the window control, the vault list, the log, the texts, the
// work queue, note changes and lookups, the searches, the model calls), the
// relays of their move watches and the search source's warm-up. Closing
// takes the share back, lets the calls inside it finish for a grace, ends
// the model calls still streaming and stops the relays and the warm-up; the
// destructor then waits for any call still inside.
class ShareStage final : public Stage {
 public:
  ShareStage(adapter::plugin::hostendpoint::Lender* lender, hostservices::Connections* connections)
      : lender_(lender), connections_(connections) {}
  ~ShareStage() override;
  base::Result<void> Close() override;

  // The window control, the vault list and the log are the window stage's
  // and the store stage's, lent as they are: both outlive the share.
  std::unique_ptr<usecase::run::Lock> own_run_lock;  // without the program's
  std::unique_ptr<hostservices::WindowWork> work;
  std::unique_ptr<hostservices::UseCaseNotes> notes;
  std::unique_ptr<hostservices::UseCaseLookups> lookups;
  // Text search and the kept searches of the window; with a search source
  // also query vectors, nearest chunks, the index's statistics and the
  // floors with the source's hint; without one those answer "no model".
  std::unique_ptr<usecase::search::SearchText> text_search;
  std::unique_ptr<adapter::index::searchpolicy::Repository> policy;  // the floors read it too
  std::unique_ptr<usecase::vectors::EmbedQueries> queries;
  // The nearest chunks and the best similarity read the chunk search.
  std::unique_ptr<adapter::index::chunk::Search> chunk_search;
  std::unique_ptr<usecase::search::GetBestSimilarity> best;
  std::unique_ptr<usecase::search::FindNearest> nearest;
  std::unique_ptr<adapter::index::chunk::Vectors> progress;  // the statistics read it too
  std::unique_ptr<usecase::search::Stats> stats;
  std::unique_ptr<usecase::search::FloorPolicy> floors;
  std::unique_ptr<usecase::hostsearch::Search> search;
  std::unique_ptr<usecase::hostsearch::Runs> runs;
  adapter::plugin::hostendpoint::SearchAccess search_access;
  // The plugin calls in flight through the share; the lent record holds it
  // too.
  std::shared_ptr<adapter::window::gate::Inflight> calls;
  base::Threads move_relays;
  base::Threads warm_up;
  // Set once the share is lent.
  bool lent = false;

 private:
  adapter::plugin::hostendpoint::Lender* lender_;
  hostservices::Connections* connections_;
  std::once_flag closed_;
  // Fires once no plugin call is inside the share taken back.
  std::optional<base::Signal> idle_;
};

// The editor's stages, declared in start order so that they are destroyed
// in the reverse one.
struct Editor::Parts {
  Inputs in;
  std::unique_ptr<StoreStage> store;
  std::unique_ptr<CoreStage> core;
  std::unique_ptr<IndexingStage> indexing;
  std::unique_ptr<SearchStage> search;
  std::unique_ptr<WindowStage> window;
  std::unique_ptr<ShareStage> share;
  // The stages as they started.
  StartedStages started;

  template <class S, class... Args>
  S& Start(std::unique_ptr<S>& slot, Args&&... args) {
    return started.Start(slot, std::forward<Args>(args)...);
  }
  base::Result<void> Close() { return started.Close(); }
};

}  // namespace quorl::core::kernel::container::editor
