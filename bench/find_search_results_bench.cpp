// Whole queries from text to cut results over 10,000 notes (100,000 with
// QUORL_BENCH_FIND_NOTES=100000), each beside a floor that does the work
// the same answer needs, in the same run: words by the index's own ranking
// statement, which tests each hit against rows held in memory before
// scoring it (every row passes; under a path prefix, the rows under it,
// read once beforehand), its best 300 then joined to their sources, the
// first page's titles, times and sizes read by source row (the results
// show them) and the shown passages' files read; a kind by the listing
// statement the program runs for it, cut at the answer's page; a property
// pair by json_each over the stored frontmatter; descendants by a
// recursive CTE over links with the first page's files read; meaning
// within a kind by scoring the stored vectors of that kind's chunks and
// keeping the best 300, as an exact scan of known documents does.
// The memory of the chunks and sources is loaded first, and both sides run
// a few rounds untimed. "ratio_p50" and "ratio_p95" say how far each query
// is above its floor; "same_page" is 1 when the floor's first page (its
// best documents, ties by path) holds just the answer's documents, with the
// titles, times and sizes the answer shows where the floor reads them.
// BM_FindFirstCall times the first call after start instead: each round
// opens the index afresh for each side (the file itself stays in the
// system's cache; the floor's held rows are read once for the run) and
// times that side's first query on its opening.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unordered_map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/adapter/index/chunk/coarse.h"
#include "core/kernel/adapter/index/chunk/sql_files.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/container/testing/searchquery/recording.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/match.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/search/floor.h"
#include "core/kernel/usecase/searchquery/evaluate_query.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/searchquery/testing/steps.h"
#include "latency.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
using platform::sqlite::Blob;
using container::testing::search::FixtureIndex;
using container::testing::search::FixtureNote;
using container::testing::search::FixtureText;

const base::Context kCtx = base::Context::Background();

// The answer's page, and the passages a condition asks for.
const int64_t kPage = sq::Limits{}.DefaultLimit;
const int64_t kCandidates = sq::Limits{}.CandidatesPerCondition;
// Untimed rounds of each side before the timed ones.
constexpr int kWarmUp = 5;

int NoteCount() {
  const char* n = std::getenv("QUORL_BENCH_FIND_NOTES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 10000;
}

// The query road over one opening of the index, as the program builds it.
std::shared_ptr<FindSearchResults> MakeFind(FixtureIndex& fixture, adapter::index::DB& db) {
  auto search = std::make_shared<adapter::index::chunk::Search>(db.ChunkSearch());
  auto reads = std::make_shared<adapter::index::note::QueryReads>(db.NoteQueryReads());
  auto store = std::make_shared<adapter::index::searchpolicy::Repository>(db.SearchFloors());
  auto policy = std::make_shared<search::FloorPolicy>(store.get(), nullptr, nullptr);
  auto evaluator = std::make_shared<EvaluateQuery>(EvaluationPorts{
      .documents = search,
      .vectors = search,
      .places = search,
      .contents = reads,
      .links = reads,
      .matcher = std::make_shared<adapter::index::wordmatch::Matcher>(),
      // The program's own readers: the fixture's count each read under a
      // lock, which the query's reading threads would wait on.
      .readers = std::make_shared<core::kernel::internal::adapter::filesystem::vaultreader::Readers>(),
      .texts = fixture.texts(),
      .source = std::make_shared<search::testing::HashedSource>(search),
      .floors = [store, policy](const base::Context& ctx, const nd::Vault& vault,
                                std::string_view recipe) { return policy->GetFloor(ctx, vault, recipe); },
      .content_types = std::make_shared<container::testing::searchquery::ExtensionTypes>(),
  });
  // The road with what it borrows, held ahead of it in one record.
  struct Road {
    explicit Road(std::shared_ptr<EvaluateQuery> e) : evaluator(std::move(e)) {}
    adapter::celquery::Parser parser{32, 16384};
    core::kernel::usecase::searchquery::testing::HeldCatalog catalog;
    std::shared_ptr<EvaluateQuery> evaluator;
    FindSearchResults find{parser, &catalog, nullptr, *evaluator, nullptr, sq::Limits{}};
  };
  auto road = std::make_shared<Road>(std::move(evaluator));
  return std::shared_ptr<FindSearchResults>(road, &road->find);
}

// Notes of two paragraphs of three lines of words drawn from 3,000, one in
// ten under "a/", one in fifty mentioning a river, tags of one in a hundred
// holding "x" and "y", one in a hundred a child of "Physics"; one document
// in twenty a PDF text.
struct Vault {
  std::unique_ptr<FixtureIndex> index;
  std::shared_ptr<FindSearchResults> find;
  // By chunk row, 1 for the chunks under "a/": what the index holds in
  // memory to cut a search by words to a prefix, read once.
  std::vector<uint8_t> under_a;

  Vault() {
    const int count = NoteCount();
    std::mt19937 random(7);
    std::vector<FixtureNote> notes = {{"Physics.md", "# Physics\nmatter and energy\n"}};
    std::vector<FixtureText> texts;
    for (int i = 0; i < count; ++i) {
      auto line = [&] {
        return base::Sprintf("w%d w%d w%d w%d%s", random() % 3000, random() % 3000, random() % 3000, random() % 3000,
                             random() % 50 == 0 ? " river" : "");
      };
      const std::string folder = i % 10 == 0 ? "a/" : base::Sprintf("n%02d/", i % 50);
      if (i % 20 == 1) {
        texts.push_back({base::Sprintf("%sd%06d.pdf", folder, i), "reader/pdf",
                         {{line() + " " + line(), "Page 1", nd::Selector("{\"page\":1}")}}, "file"});
        continue;
      }
      std::string front = base::Sprintf("---\ntags: [t%d%s]\n", i % 37, i % 100 == 7 ? ", x, y" : i % 10 == 3 ? ", x" : "");
      if (i % 100 == 11) front += "links:\n  - to: Physics\n    role: parent\n";
      front += "---\n";
      notes.push_back({base::Sprintf("%sn%06d.md", folder, i),
                       front + line() + "\n" + line() + "\n" + line() + "\n\n" + line() + "\n" + line() + "\n" + line() +
                           (i % 13 == 0 ? " x" : "") + "\n"});
    }
    index = std::make_unique<FixtureIndex>(notes, texts);
    find = MakeFind(*index, index->db());
    auto rows = index->db().read().QueryContext(
        kCtx, "SELECT c.id FROM chunks c JOIN sources s ON s.id = c.source_id WHERE substr(s.path, 1, 2) = 'a/'");
    while (rows && rows->Next()) {
      int64_t id = 0;
      if (!rows->Scan(id)) break;
      if (under_a.size() <= static_cast<size_t>(id)) under_a.resize(static_cast<size_t>(id) + 1);
      under_a[static_cast<size_t>(id)] = 1;
    }
  }
};

// The rows held (null: every row) as a filter the ranking statement asks.
class HeldRows final : public platform::sqlite::RowFilter {
 public:
  explicit HeldRows(const std::vector<uint8_t>* rows) : rows_(rows) {}
  bool Passes(int64_t row) const override {
    if (rows_ == nullptr) return true;
    return row >= 0 && static_cast<size_t>(row) < rows_->size() && (*rows_)[static_cast<size_t>(row)] != 0;
  }

 private:
  const std::vector<uint8_t>* rows_;
};

Vault& Shared() {
  static const auto vault = std::make_unique<Vault>();  // kept for the run, its folder removed at exit
  return *vault;
}

// What a result shows of its document beside its path, as the index holds
// it: the title as stored (empty for none), the time in its stored unit.
struct Shown {
  std::string title;
  int64_t modified = 0;
  int64_t size = 0;
};

// What a floor read: its rows, and the documents of its first page, the
// best first and ties by path, as the answer orders them.
struct FloorAnswer {
  int64_t rows = 0;
  std::unordered_map<std::string, double> best;  // each document's best score, by path
  std::vector<std::string> page;
  std::unordered_map<std::string, Shown> shown;  // by path, where the floor reads them

  void Add(const std::string& path, double score = 0) {
    ++rows;
    auto [at, fresh] = best.try_emplace(path, score);
    if (!fresh && score > at->second) at->second = score;
  }
  // The page, once every row is in.
  void Cut() {
    std::vector<std::pair<double, const std::string*>> ranked;
    ranked.reserve(best.size());
    for (const auto& [path, score] : best) ranked.emplace_back(-score, &path);
    const auto n = std::min<size_t>(ranked.size(), static_cast<size_t>(kPage));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n), ranked.end(),
                      [](const auto& a, const auto& b) {
                        return a.first != b.first ? a.first < b.first : *a.second < *b.second;
                      });
    page.clear();
    for (size_t i = 0; i < n; ++i) page.push_back(*ranked[i].second);
  }
};

// A floor over a reader of the index.
using Floor = std::function<base::Result<FloorAnswer>(Vault&, platform::sqlite::DB&)>;

// 1 when the floor's first page holds just the documents the answer shows,
// with the titles, times and sizes it shows where the floor read them.
double SamePage(const sq::SearchResults& answer, const FloorAnswer& floor) {
  std::set<std::string> shown;
  for (const sq::SearchResult& r : answer.Results) {
    shown.insert(r.Document.Path);
    auto read = floor.shown.find(r.Document.Path);
    if (read == floor.shown.end()) continue;
    const sq::Document& d = r.Document;
    if (d.Title != sq::GetTitle(d.Path, read->second.title) || d.ModifiedAt.UnixNanos() != read->second.modified ||
        d.Size != read->second.size) {
      return 0;
    }
  }
  return shown == std::set<std::string>(floor.page.begin(), floor.page.end()) ? 1 : 0;
}

// The query beside its floor, both warmed up first; p50 and p95.
void RunQuery(benchmark::State& state, const std::string& text, const Floor& floor) {
  Vault& v = Shared();
  platform::sqlite::DB& db = v.index->db().read();
  sq::SearchResults answer;
  FloorAnswer floored;
  auto ours = [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(answer, v.find->Execute(kCtx, v.index->vault(), sq::Request{.Text = text}));
    return base::Ok();
  };
  auto theirs = [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(floored, floor(v, db));
    return base::Ok();
  };
  // The rows held in memory are loaded, as they are a while after the
  // index opens (the floors read theirs beforehand too); the first call
  // has its own row.
  if (const auto& memory = v.index->db().CoarseBits()) {
    if (auto loaded = memory->Refresh(kCtx); !loaded) {
      state.SkipWithError(loaded.error().Message().c_str());
      return;
    }
  }
  for (int i = 0; i < kWarmUp; ++i) {
    base::Result<void> done = ours();
    if (done) done = theirs();
    if (!done) {
      state.SkipWithError(done.error().Message().c_str());
      return;
    }
  }
  bench::RunPaired(state, ours, theirs, 95);
  state.counters["results"] = static_cast<double>(answer.Results.size());
  state.counters["base_rows"] = static_cast<double>(floored.rows);
  state.counters["same_page"] = SamePage(answer, floored);
  state.counters["notes"] = NoteCount();
}

// The first call of each side on an opening of its own, made just before
// it (untimed); p50 and p95 over the rounds, the sides taking turns to go
// first.
void RunFirstCall(benchmark::State& state, const std::string& text, const Floor& floor) {
  Vault& v = Shared();
  const std::string path = v.index->index().path();
  std::vector<double> ours;
  std::vector<double> theirs;
  sq::SearchResults answer;
  FloorAnswer floored;
  auto ms_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  auto program = [&]() -> base::Result<double> {
    QUORL_ASSIGN_OR_RETURN(auto db, adapter::index::Open(kCtx, path));
    double ms = 0;
    {
      auto find = MakeFind(*v.index, *db);
      const auto start = std::chrono::steady_clock::now();
      auto got = find->Execute(kCtx, v.index->vault(), sq::Request{.Text = text});
      ms = ms_since(start);
      if (!got) return base::Fail(got.error());
      answer = std::move(*got);
    }
    QUORL_RETURN_IF_ERROR(db->Close());
    return ms;
  };
  auto bare = [&]() -> base::Result<double> {
    QUORL_ASSIGN_OR_RETURN(auto db, adapter::index::Open(kCtx, path));
    const auto start = std::chrono::steady_clock::now();
    auto got = floor(v, db->read());
    const double ms = ms_since(start);
    if (!got) return base::Fail(got.error());
    floored = std::move(*got);
    QUORL_RETURN_IF_ERROR(db->Close());
    return ms;
  };
  for (auto _ : state) {
    const bool ours_first = ours.size() % 2 == 0;
    base::Result<double> first = ours_first ? program() : bare();
    base::Result<double> second = first ? (ours_first ? bare() : program()) : first;
    if (!second) {
      state.SkipWithError(second.error().Message().c_str());
      return;
    }
    ours.push_back(ours_first ? *first : *second);
    theirs.push_back(ours_first ? *second : *first);
    state.SetIterationTime(ours.back() / 1000);
  }
  bench::SetPairedCounters(state, ours, theirs, 95);
  state.counters["results"] = static_cast<double>(answer.Results.size());
  state.counters["base_rows"] = static_cast<double>(floored.rows);
  state.counters["same_page"] = SamePage(answer, floored);
  state.counters["notes"] = NoteCount();
}

// The texts of the results shown, read whole, as a query reads them for
// their excerpts.
void ReadShownFiles(Vault& v, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::ifstream file(v.index->tree().Path(path));
    std::stringstream text;
    text << file.rdbuf();
    benchmark::DoNotOptimize(text.str().size());
  }
}

// The best passages of an FTS5 expression among the rows a filter passes,
// as a words condition asks for them: the program's own ranking statement
// tests each hit against the rows held in memory before scoring it, its
// best 300 come out in order, and only those are joined to their sources;
// then the first page's documents are read by their rows for what the
// results show of them (one statement for the page beats joining notes to
// every hit), and the shown passages' files are read.
base::Result<FloorAnswer> WordsFloor(Vault& v, platform::sqlite::DB& db, const std::string& expression,
                                     const platform::sqlite::RowFilter& passes) {
  QUORL_ASSIGN_OR_RETURN(auto rank, adapter::index::chunk::EmbeddedFiles().ReadFile("sql/rank_chunks.sql"));
  QUORL_ASSIGN_OR_RETURN(auto rows,
                         db.QueryContext(kCtx, rank, {expression, kCandidates, platform::sqlite::Value(&passes)}));
  std::vector<std::pair<int64_t, double>> hits;
  hits.reserve(static_cast<size_t>(kCandidates));
  while (rows.Next()) {
    auto& [id, rank] = hits.emplace_back();
    QUORL_RETURN_IF_ERROR(rows.Scan(id, rank));
  }
  if (base::Error err = rows.Err()) return base::Fail(err);
  std::string ids = "[";
  for (const auto& [id, rank] : hits) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
  ids += "]";
  QUORL_ASSIGN_OR_RETURN(auto places,
                         db.QueryContext(kCtx,
                                         "SELECT s.id, s.path FROM json_each(?) j CROSS JOIN chunks c ON c.id = j.value "
                                         "CROSS JOIN sources s ON s.id = c.source_id",
                                         {ids}));
  FloorAnswer out;
  std::unordered_map<std::string, int64_t> source_of;
  for (size_t i = 0; places.Next(); ++i) {
    std::string path;
    int64_t source = 0;
    QUORL_RETURN_IF_ERROR(places.Scan(source, path));
    out.Add(path, -hits.at(i).second);
    source_of.try_emplace(std::move(path), source);
  }
  if (base::Error err = places.Err()) return base::Fail(err);
  out.Cut();
  // The page's documents with their titles, times and sizes, which the
  // results show.
  std::string page = "[";
  for (const std::string& path : out.page) page += (page.size() > 1 ? "," : "") + std::to_string(source_of.at(path));
  page += "]";
  QUORL_ASSIGN_OR_RETURN(auto shown_rows,
                         db.QueryContext(kCtx,
                                         "SELECT s.path, coalesce(n.title, ''), s.modified_at, s.size "
                                         "FROM json_each(?) j CROSS JOIN sources s ON s.id = j.value "
                                         "LEFT JOIN notes n ON n.source_id = s.id",
                                         {page}));
  while (shown_rows.Next()) {
    std::string path;
    Shown shown;
    QUORL_RETURN_IF_ERROR(shown_rows.Scan(path, shown.title, shown.modified, shown.size));
    out.shown.try_emplace(std::move(path), std::move(shown));
  }
  if (base::Error err = shown_rows.Err()) return base::Fail(err);
  ReadShownFiles(v, out.page);
  return out;
}

// Words alone: every hit passes.
base::Result<FloorAnswer> WordsRiverFloor(Vault& v, platform::sqlite::DB& db) {
  return WordsFloor(v, db, "river", HeldRows(nullptr));
}

void BM_FindWordsRiver(benchmark::State& state) { RunQuery(state, "words(\"river\")", WordsRiverFloor); }
BENCHMARK(BM_FindWordsRiver)->Iterations(40)->Unit(benchmark::kMillisecond);

// The listing the program runs for a kind (the files, of which the PDFs
// are kept), cut at the answer's page and one more, which tells that the
// list goes on.
base::Result<FloorAnswer> KindFloor(Vault& v, platform::sqlite::DB& db) {
  // The statement as the index runs it for one kind, its shared filter
  // written in, given the vault's row where the program finds it by the
  // vault's identity.
  using Statements = adapter::index::sqlfile::Statements<adapter::index::chunk::kEmbeddedFilesNames,
                                                         adapter::index::chunk::EmbeddedFiles>;
  static const std::string listing = [] {
    std::string text(Statements::Text("documents_of_kind"));
    const std::string_view by_identity = "(SELECT id FROM vaults WHERE identifier = ?1)";
    if (const size_t at = text.find(by_identity); at != std::string::npos) text.replace(at, by_identity.size(), "?1");
    return text;
  }();
  QUORL_ASSIGN_OR_RETURN(auto rows, db.QueryContext(kCtx, listing,
                                                    {int64_t{1}, "[]", "[]", "[\"file\"]", v.index->recipe(),
                                                     kPage + 1, false, "[]", std::string(),
                                                     Blob{std::string(1, '\xFF')}, false}));
  FloorAnswer out;
  while (rows.Next()) {
    std::string path;
    std::string kind;
    std::string title;
    std::string type;
    int64_t modified = 0;
    int64_t size = 0;
    int64_t chunks = 0;
    QUORL_RETURN_IF_ERROR(rows.Take(path, kind, title, type, modified, size, chunks));
    if (path.ends_with(".pdf")) out.Add(path);
  }
  if (base::Error err = rows.Err()) return base::Fail(err);
  out.Cut();
  return out;
}

void BM_FindKindPdf(benchmark::State& state) { RunQuery(state, "kind == \"pdf\"", KindFloor); }
BENCHMARK(BM_FindKindPdf)->Iterations(40)->Unit(benchmark::kMillisecond);

// Words under a prefix: only the hits under it are scored.
base::Result<FloorAnswer> PrefixWordsFloor(Vault& v, platform::sqlite::DB& db) {
  return WordsFloor(v, db, "x", HeldRows(&v.under_a));
}

void BM_FindPathPrefixAndWords(benchmark::State& state) {
  RunQuery(state, "path.startsWith(\"a/\") && words(\"x\")", PrefixWordsFloor);
}
BENCHMARK(BM_FindPathPrefixAndWords)->Iterations(40)->Unit(benchmark::kMillisecond);

// The paths a query's rows name, each once, cut to the answer's page.
template <typename Rows>
base::Result<FloorAnswer> PathsOf(Rows& rows) {
  FloorAnswer out;
  while (rows.Next()) {
    std::string path;
    QUORL_RETURN_IF_ERROR(rows.Scan(path));
    out.Add(path);
  }
  if (base::Error err = rows.Err()) return base::Fail(err);
  out.Cut();
  return out;
}

// The first page alone: the sources walked in path order until it is full.
base::Result<FloorAnswer> PropertyPairFloor(Vault&, platform::sqlite::DB& db) {
  QUORL_ASSIGN_OR_RETURN(
      auto rows, db.QueryContext(kCtx,
                                 "SELECT s.path FROM notes n JOIN sources s ON s.id = n.source_id WHERE n.vault_id = 1 "
                                 "AND EXISTS (SELECT 1 FROM json_each(n.frontmatter, '$.tags') WHERE value = 'x') AND "
                                 "EXISTS (SELECT 1 FROM json_each(n.frontmatter, '$.tags') WHERE value = 'y') "
                                 "ORDER BY s.path LIMIT ?",
                                 {kPage}));
  return PathsOf(rows);
}

void BM_FindPropertyPair(benchmark::State& state) {
  RunQuery(state, "\"x\" in property(\"tags\") && \"y\" in property(\"tags\")", PropertyPairFloor);
}
BENCHMARK(BM_FindPropertyPair)->Iterations(40)->Unit(benchmark::kMillisecond);

base::Result<FloorAnswer> DescendantsFloor(Vault& v, platform::sqlite::DB& db) {
  QUORL_ASSIGN_OR_RETURN(
      auto rows, db.QueryContext(kCtx,
                                 "WITH RECURSIVE d (id, depth) AS ("
                                 " SELECT source_id, 0 FROM notes WHERE vault_id = 1 AND folded_name = 'physics'"
                                 " UNION SELECT l.note_id, d.depth + 1 FROM d JOIN notes p ON p.source_id = d.id"
                                 " JOIN links l ON l.folded_name = p.folded_name AND l.role = 'parent'"
                                 " WHERE d.depth < 16)"
                                 " SELECT s.path FROM d JOIN sources s ON s.id = d.id WHERE d.depth > 0"
                                 " ORDER BY s.path"));
  QUORL_ASSIGN_OR_RETURN(FloorAnswer out, PathsOf(rows));
  // The first page of the results shows an excerpt of each, as words
  // results show theirs.
  ReadShownFiles(v, out.page);
  return out;
}

void BM_FindDescendants(benchmark::State& state) { RunQuery(state, "isDescendantOf(\"Physics\")", DescendantsFloor); }
BENCHMARK(BM_FindDescendants)->Iterations(40)->Unit(benchmark::kMillisecond);

// The PDFs' passages nearest the query: every stored vector of their small
// chunks scored against it, the best 300 kept (ties by chunk row, as the
// answer breaks them), as an exact scan of the documents of a kind keeps
// them; each row keeps its number and its source's place in a list of the
// paths read, which come a source at a time.
base::Result<FloorAnswer> MeaningInKindFloor(Vault& v, platform::sqlite::DB& db) {
  const auto query = search::testing::HashedVector("river");
  QUORL_ASSIGN_OR_RETURN(
      auto rows, db.QueryContext(kCtx,
                                 "SELECT c.id, s.path, v.embedding FROM sources s "
                                 "JOIN chunks c ON c.source_id = s.id "
                                 "JOIN vectors v ON v.hash = unhex(c.hash) AND v.recipe = ?1 "
                                 "WHERE s.vault_id = 1 AND s.kind = 'file' AND lower(substr(s.path, -4)) = '.pdf' "
                                 "AND c.parent_id IS NOT NULL",
                                 {v.index->recipe()}));
  struct Scored {
    double similarity = 0;
    int64_t id = 0;
    size_t path = 0;
  };
  std::vector<Scored> scored;
  std::vector<std::string> paths;
  std::string path;
  Blob bytes;
  while (rows.Next()) {
    int64_t id = 0;
    QUORL_RETURN_IF_ERROR(rows.Scan(id, path, bytes));
    if (paths.empty() || paths.back() != path) paths.push_back(path);
    const std::span<const int8_t> stored(reinterpret_cast<const int8_t*>(bytes.bytes.data()), bytes.bytes.size());
    scored.push_back({domain::vector::SimilarityBytes(query, stored), id, paths.size() - 1});
  }
  if (base::Error err = rows.Err()) return base::Fail(err);
  const auto n = std::min<size_t>(scored.size(), static_cast<size_t>(kCandidates));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(n), scored.end(),
                    [](const Scored& a, const Scored& b) {
                      return a.similarity != b.similarity ? a.similarity > b.similarity : a.id < b.id;
                    });
  FloorAnswer out;
  for (size_t i = 0; i < n; ++i) out.Add(paths[scored[i].path], scored[i].similarity);
  out.Cut();
  return out;
}

void BM_FindMeaningInKind(benchmark::State& state) {
  RunQuery(state, "meaning(\"river\") && kind == \"pdf\"", MeaningInKindFloor);
}
BENCHMARK(BM_FindMeaningInKind)->Iterations(40)->Unit(benchmark::kMillisecond);

// The first call after start of each query above, beside its floor's.
void BM_FindFirstCall(benchmark::State& state, const char* text, const Floor& floor) {
  RunFirstCall(state, text, floor);
}
BENCHMARK_CAPTURE(BM_FindFirstCall, words_river, "words(\"river\")", WordsRiverFloor)
    ->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindFirstCall, kind_pdf, "kind == \"pdf\"", KindFloor)
    ->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindFirstCall, path_prefix_and_words, "path.startsWith(\"a/\") && words(\"x\")",
                  PrefixWordsFloor)
    ->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindFirstCall, property_pair, "\"x\" in property(\"tags\") && \"y\" in property(\"tags\")",
                  PropertyPairFloor)
    ->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindFirstCall, descendants, "isDescendantOf(\"Physics\")", DescendantsFloor)
    ->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindFirstCall, meaning_in_kind, "meaning(\"river\") && kind == \"pdf\"", MeaningInKindFloor)
    ->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
