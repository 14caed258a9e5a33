// The editor window's search stage: the text search by words, names and
// meaning, the settings file and the model connections, the query language
// with its floors and rerank stage, and the kept search runs.
#include <memory>
#include <utility>
#include <vector>

#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/adapter/clock/clock.h"
#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/adapter/index/searchpolicy/searchpolicy.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/container/editor/catalog.h"
#include "core/kernel/container/editor/stages.h"
#include "core/kernel/usecase/search/floor.h"
#include "core/kernel/usecase/searchcancel/searches.h"
#include "core/kernel/usecase/searchquery/evaluate_query.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/searchquery/stages.h"
#include "core/kernel/usecase/searchrun/runs.h"
#include "core/kernel/usecase/searchrun/searches.h"
#include "core/kernel/usecase/searchslot/slots.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel::container::editor {

namespace installation = adapter::window::installation;

namespace {

// The most rows the operation-result cache of reranking holds.
constexpr int64_t kMaxRerankResults = 200'000;

// The window's text search by words and names over the index, and by
// meaning through the plugin search source when one serves.
void BuildFindText(SearchStage& s, const StoreStage& store, const CoreStage& core, const IndexingStage& indexing) {
  const VaultWiring& w = store.vault_search.wiring;
  const VaultIndexPlan& plan = store.vault_search.plan;
  const auto& queries = store.ix.queries;
  auto chunks = std::make_shared<adapter::index::chunk::Search>(store.index->ChunkSearch());
  std::vector<std::shared_ptr<usecase::search::Participant>> meaning;
  if (indexing.search_source) {
    meaning.push_back(std::make_shared<usecase::search::Source>(indexing.search_source, chunks));
  }
  // Its problems (a meaning source that fails answers by words and names
  // alone), and their clearing once a source answers, show in the window's
  // task list.
  s.search_tasks = std::make_shared<installation::SearchTasks>(core.core.window.get());
  auto search = usecase::search::Search::New(
      chunks, w.readers, std::const_pointer_cast<port::text::Readers>(plan.text_readers), std::move(meaning),
      s.search_tasks);
  s.text_finder = std::make_unique<usecase::search::PlainFinder>(std::move(search));
  s.listed_tab_kinds = std::make_unique<ListedTabKinds>(indexing.note_tab_kinds);
  s.find_text = std::make_unique<usecase::search::FindText>(*s.text_finder, *queries, *queries, *s.listed_tab_kinds);
}

// Model connections over the settings file and the provider plugins the
// plugin host lends; none without them.
void BuildConnections(SearchStage& s, const Inputs& in, const StoreStage& store, const CoreStage& core) {
  const hostservices::ConnectionPlugins& plugins = in.resources.plugins.connections;
  if (!plugins.IsSet()) return;
  const VaultWiring& w = store.vault_search.wiring;
  SettingsFile& f = s.settings;
  hostservices::ConnectionParts parts;
  parts.plugins = plugins;
  parts.file = hostservices::ConnectionFile{.store = f.store.get()};
  parts.keys = in.resources.key_store.get();
  parts.clock = w.clock.get();
  // The settings watch and the page's connection list read the change.
  parts.changed = f.feed.get();
  parts.report = NewErrorHandler(w.record, in.resources);
  // A connection set aside for another shows as a notice in the window's
  // task list.
  s.connection_notices = std::make_unique<usecase::tasks::ConnectionNoticeTasks>(*core.tasks);
  parts.set_aside = s.connection_notices.get();
  s.connections = std::make_unique<hostservices::Connections>(std::move(parts));
}

// The query-language search of the window: candidates from the index's
// chunks and notes, the floors of the index's search policy, and a rerank
// stage through the connections' rows when connections exist.
void BuildQuerySearch(SearchStage& s, const Inputs& in, const StoreStage& store, const CoreStage& core,
                      const IndexingStage& indexing) {
  namespace sq = usecase::searchquery;
  const VaultWiring& w = store.vault_search.wiring;
  const VaultIndexPlan& plan = store.vault_search.plan;
  adapter::index::DB& db = *store.index;
  const auto& source = indexing.search_source;
  auto floor_report = [tasks = s.search_tasks](const base::Error& err) { tasks->ReportFloorError(err); };
  // Read through a settings reader of its own: building a window leaves the
  // process's log level where the settings last set it.
  s.search_limits = ReadSearchLimits(in.config.paths, floor_report);

  auto chunks = std::make_shared<adapter::index::chunk::Search>(db.ChunkSearch());
  auto reads = std::make_shared<adapter::index::note::QueryReads>(db.NoteQueryReads());
  // Without a stored floor the source's hint holds, then the default.
  s.floor_store = std::make_unique<adapter::index::searchpolicy::Repository>(db.SearchFloors());
  s.floors = std::make_unique<usecase::search::FloorPolicy>(s.floor_store.get(), source.get(), s.search_tasks.get());
  auto readers = std::const_pointer_cast<port::vaultport::VaultReaders>(plan.vault_readers);
  auto texts = std::const_pointer_cast<port::text::Readers>(plan.text_readers);
  s.evaluator = std::make_unique<sq::EvaluateQuery>(sq::EvaluationPorts{
      .documents = chunks,
      .vectors = chunks,
      .places = chunks,
      .contents = reads,
      .links = reads,
      .functions = in.resources.plugins.function_calls,
      .matcher = std::make_shared<adapter::index::wordmatch::Matcher>(),
      .readers = readers,
      .texts = texts,
      .source = source,
      .floors = [floors = s.floors.get()](const base::Context& ctx, const Vault& vault,
                                          std::string_view recipe) { return floors->GetFloor(ctx, vault, recipe); },
      .content_types = core.types,
  });

  s.rerank_results =
      std::make_unique<adapter::index::operationresult::Repository>(db.OperationResults(kMaxRerankResults));
  sq::RerankerDeps rerank;
  // With connections, the rows of the reranking setting rerank through the
  // model call; without (plugins off) there is no row to try.
  if (s.connections) {
    rerank.rows = &s.connections->RerankRows();
    rerank.calls = &s.connections->CallUseCase();
    rerank.resolve = [connections = s.connections.get()](const std::string& id) { return connections->Resolve(id); };
  } else {
    s.rerank_rows = std::make_unique<port::search::NoRerankRows>();
    rerank.rows = s.rerank_rows.get();
  }
  rerank.results = s.rerank_results.get();
  rerank.clock = w.clock.get();
  rerank.limits = s.search_limits.Stage;
  s.stages = std::make_unique<sq::ApplyStages>(sq::Reranker(std::move(rerank)), *plan.vault_readers,
                                               plan.text_readers.get());

  const domain::searchquery::Limits& limits = s.search_limits.Query;
  s.catalog = std::make_unique<const WindowCatalog>(in.resources.plugins.search_functions);
  s.query_parser = std::make_unique<adapter::celquery::Parser>(limits.MaxDepth, limits.MaxQueryBytes);
  s.query_clock = std::make_unique<adapter::clock::LocalClock>(w.clock);
  s.find_results = std::make_unique<sq::FindSearchResults>(*s.query_parser, s.catalog.get(), s.query_clock.get(),
                                                           *s.evaluator, s.stages.get(), limits);
}

// The window's kept search runs: at most four evaluate at once, the others
// wait for a slot; each shows in the window's task list.
void BuildSearchRuns(SearchStage& s, const Inputs& in, const StoreStage& store, const CoreStage& core,
                     const IndexingStage& indexing) {
  namespace sr = usecase::searchrun;
  const VaultWiring& w = store.vault_search.wiring;
  const domain::searchrun::Policy policy;
  s.slots = std::make_unique<usecase::searchslot::Slots>(policy.MaxRunning);
  s.kept = std::make_unique<sr::Searches>(std::make_shared<usecase::searchcancel::Searches>(w.clock), *core.tasks,
                                          *w.clock, policy);
  sr::StartSearchDeps start;
  start.Registry = s.kept.get();
  start.Generations = indexing.generations.get();
  start.Execute = s.find_results.get();
  // A run shows its starter's name, or its id without a name to give.
  start.Names = in.resources.plugins.plugin_names;
  start.Slots = s.slots.get();
  start.MaxResults = s.search_limits.Query.MaxLimit;
  s.runs = std::make_unique<sr::SearchRuns>(sr::SearchRuns{
      .Start = sr::StartSearch(std::move(start)),
      .Get = sr::GetSearch(*s.kept, *indexing.generations),
      .Remove = sr::RemoveSearch(*s.kept),
      .Functions = sr::ListSearchFunctions([catalog = s.catalog.get()] { return *catalog->CurrentCatalog(); }),
  });
}

}  // namespace

void BuildSearch(SearchStage& s, const Inputs& in, const StoreStage& store, const CoreStage& core,
                 const IndexingStage& indexing) {
  BuildFindText(s, store, core, indexing);
  // The settings file before the connections and the query search, whose
  // reranking rows live in it.
  OpenSettingsFile(s.settings, in.config.paths, in.resources, store.vault_search.wiring);
  BuildConnections(s, in, store, core);
  BuildQuerySearch(s, in, store, core, indexing);
  BuildSearchRuns(s, in, store, core, indexing);
}

}  // namespace quorl::core::kernel::container::editor
