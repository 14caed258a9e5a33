// Whole queries from text to cut results over 10,000 notes (100,000 with
// QUORL_BENCH_FIND_NOTES=100000), each beside the bare SQL it reduces to in
// the same run: words by FTS5 MATCH and bm25 with the passages read, a kind
// by listing extensions, a path prefix with words, a property pair by
// json_each over the stored frontmatter, descendants by a recursive CTE over
// links with the first page's files read, and meaning within a kind by vec0
// k-nearest search and rescoring.
// "ratio_p50" and "ratio_p99" say how far each query is above its floor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/adapter/index/chunk/coarse.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/container/testing/searchquery/recording.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/search/floor.h"
#include "core/kernel/usecase/searchquery/evaluate_query.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/searchquery/meaning.h"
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

int NoteCount() {
  const char* n = std::getenv("QUORL_BENCH_FIND_NOTES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 10000;
}

// Notes of two paragraphs of three lines of words drawn from 3,000, one in
// ten under "a/", one in fifty mentioning a river, tags of one in a hundred
// holding "x" and "y", one in a hundred a child of "Physics"; one document
// in twenty a PDF text.
struct Vault {
  std::unique_ptr<FixtureIndex> index;
  std::shared_ptr<FindSearchResults> find;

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

    auto search = index->search();
    auto reads = std::make_shared<adapter::index::note::QueryReads>(index->db().NoteQueryReads());
    auto policy = std::make_shared<search::FloorPolicy>(
        std::make_shared<adapter::index::searchpolicy::Repository>(index->db().SearchFloors()), nullptr, nullptr);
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
        .texts = index->texts(),
        .source = index->source(),
        .floors = [policy](const base::Context& ctx, const nd::Vault& vault,
                           std::string_view recipe) { return policy->GetFloor(ctx, vault, recipe); },
        .content_types = std::make_shared<container::testing::searchquery::ExtensionTypes>(),
    });
    find = std::make_shared<FindSearchResults>(
        std::make_shared<adapter::celquery::Parser>(32, 16384),
        [catalog = std::make_shared<const sq::Catalog>(sq::Catalog{sq::GetBuiltinCatalog()})] { return catalog; },
        nullptr,
        [evaluator](const base::Context& ctx, const nd::Vault& vault, const sq::Query& query, const sq::Zone& zone,
                    const sq::Limits& limits, const std::string& generation) {
          return evaluator->Execute(ctx, vault, query, zone, limits, generation);
        },
        [evaluator](const base::Context& ctx, const nd::Vault& vault, std::vector<sq::SearchResult>& results) {
          return evaluator->FillDocuments(ctx, vault, results);
        },
        nullptr, sq::Limits{});
  }
};

Vault& Shared() {
  static const auto vault = std::make_unique<Vault>();  // kept for the run, its folder removed at exit
  return *vault;
}

// Rows of a statement on the index's reader, counted.
base::Result<int64_t> CountRows(platform::sqlite::DB& db, const std::string& sql,
                                platform::sqlite::Args args = {}) {
  QUORL_ASSIGN_OR_RETURN(auto rows, db.QueryContext(kCtx, sql, std::move(args)));
  int64_t n = 0;
  while (rows.Next()) ++n;
  if (base::Error err = rows.Err()) return base::Fail(err);
  return n;
}

// The query beside its floor; the floor answers how many rows it read.
void RunQuery(benchmark::State& state, const std::string& text,
              const std::function<base::Result<int64_t>(Vault&)>& floor) {
  Vault& v = Shared();
  size_t results = 0;
  int64_t rows = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto got, v.find->Execute(kCtx, v.index->vault(), sq::Request{.Text = text}));
        results = got.Results.size();
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(rows, floor(v));
        return base::Ok();
      });
  state.counters["results"] = static_cast<double>(results);
  state.counters["base_rows"] = static_cast<double>(rows);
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

// The best passages of an FTS5 expression with their files read, as a
// words condition ends.
base::Result<int64_t> WordsFloor(Vault& v, const std::string& expression, const std::string& prefix) {
  platform::sqlite::DB& db = v.index->db().read();
  QUORL_ASSIGN_OR_RETURN(
      auto rows,
      db.QueryContext(kCtx,
                      "SELECT s.path, bm25(chunks_fts) AS rank FROM chunks_fts JOIN chunks c ON c.id = chunks_fts.rowid "
                      "JOIN sources s ON s.id = c.source_id WHERE chunks_fts MATCH ? AND substr(s.path, 1, length(?)) = ? "
                      "ORDER BY rank LIMIT 300",
                      {expression, prefix, prefix}));
  std::vector<std::string> paths;
  std::set<std::string> seen;
  int64_t n = 0;
  while (rows.Next()) {
    std::string path;
    double rank = 0;
    QUORL_RETURN_IF_ERROR(rows.Scan(path, rank));
    ++n;
    if (paths.size() < 20 && seen.insert(path).second) paths.push_back(path);
  }
  if (base::Error err = rows.Err()) return base::Fail(err);
  ReadShownFiles(v, paths);
  return n;
}

void BM_FindWordsRiver(benchmark::State& state) {
  RunQuery(state, "words(\"river\")", [](Vault& v) { return WordsFloor(v, "river", ""); });
}
BENCHMARK(BM_FindWordsRiver)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FindKindPdf(benchmark::State& state) {
  RunQuery(state, "kind == \"pdf\"", [](Vault& v) {
    platform::sqlite::DB& db = v.index->db().read();
    return CountRows(db,
                     "SELECT path, size, modified_at FROM sources WHERE vault_id = 1 AND lower(substr(path, -4)) = "
                     "'.pdf' ORDER BY path");
  });
}
BENCHMARK(BM_FindKindPdf)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FindPathPrefixAndWords(benchmark::State& state) {
  RunQuery(state, "path.startsWith(\"a/\") && words(\"x\")", [](Vault& v) { return WordsFloor(v, "x", "a/"); });
}
BENCHMARK(BM_FindPathPrefixAndWords)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FindPropertyPair(benchmark::State& state) {
  RunQuery(state, "\"x\" in property(\"tags\") && \"y\" in property(\"tags\")", [](Vault& v) {
    platform::sqlite::DB& db = v.index->db().read();
    return CountRows(db,
                     "SELECT s.path FROM notes n JOIN sources s ON s.id = n.source_id WHERE n.vault_id = 1 AND "
                     "EXISTS (SELECT 1 FROM json_each(n.frontmatter, '$.tags') WHERE value = 'x') AND "
                     "EXISTS (SELECT 1 FROM json_each(n.frontmatter, '$.tags') WHERE value = 'y') ORDER BY s.path");
  });
}
BENCHMARK(BM_FindPropertyPair)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FindDescendants(benchmark::State& state) {
  RunQuery(state, "isDescendantOf(\"Physics\")", [](Vault& v) -> base::Result<int64_t> {
    platform::sqlite::DB& db = v.index->db().read();
    QUORL_ASSIGN_OR_RETURN(
        auto rows, db.QueryContext(kCtx,
                                   "WITH RECURSIVE d (id, depth) AS ("
                                   " SELECT source_id, 0 FROM notes WHERE vault_id = 1 AND folded_name = 'physics'"
                                   " UNION SELECT l.note_id, d.depth + 1 FROM d JOIN notes p ON p.source_id = d.id"
                                   " JOIN links l ON l.folded_name = p.folded_name AND l.role = 'parent'"
                                   " WHERE d.depth < 16)"
                                   " SELECT s.path FROM d JOIN sources s ON s.id = d.id WHERE d.depth > 0"
                                   " ORDER BY s.path"));
    // The first page of the results shows an excerpt of each, as words
    // results show theirs.
    std::vector<std::string> shown;
    int64_t n = 0;
    while (rows.Next()) {
      std::string path;
      QUORL_RETURN_IF_ERROR(rows.Scan(path));
      ++n;
      if (shown.size() < 20) shown.push_back(std::move(path));
    }
    if (base::Error err = rows.Err()) return base::Fail(err);
    ReadShownFiles(v, shown);
    return n;
  });
}
BENCHMARK(BM_FindDescendants)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_FindMeaningInKind(benchmark::State& state) {
  RunQuery(state, "meaning(\"river\") && kind == \"pdf\"", [](Vault& v) -> base::Result<int64_t> {
    const auto query = search::testing::HashedVector("river");
    platform::sqlite::DB& db = v.index->db().read();
    QUORL_ASSIGN_OR_RETURN(auto rows, db.QueryContext(kCtx,
                                                      "SELECT chunk_id FROM chunks_vec WHERE coarse MATCH "
                                                      "vec_bit(?) AND k = 2400 AND vault_id = 1",
                                                      {Blob{adapter::index::chunk::QueryBits(query)}}));
    std::vector<ChunkID> ids;
    while (rows.Next()) {
      int64_t id = 0;
      QUORL_RETURN_IF_ERROR(rows.Scan(id));
      ids.emplace_back(std::to_string(id));
    }
    if (base::Error err = rows.Err()) return base::Fail(err);
    auto search = v.index->search();
    QUORL_ASSIGN_OR_RETURN(auto stored, search->ListStoredVectors(
                                            kCtx, {.Recipe = v.index->recipe(),
                                                   .Kinds = {nd::SourceKind("file")},
                                                   .Chunks = ids}));
    std::vector<SimilarChunk> similar;
    for (const auto& s : stored) similar.push_back({s.Chunk, domain::vector::SimilarityBytes(query, s.Vector)});
    auto best = GetBest(std::move(similar), 300);
    return static_cast<int64_t>(best.size());
  });
}
BENCHMARK(BM_FindMeaningInKind)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
