// Query evaluation on a real index, each beside the bare work under it: an
// exact scan of 20,000 stored vectors of width 1024 page by page beside the
// similarity loop over the same bytes in memory; the coarse search of a
// meaning condition over 200,000 chunks beside the vector extension's
// k-nearest statement and an in-memory rescoring; the word scores of 1,000
// places beside the same passages matched in a raw in-memory FTS5 table;
// the descendants of a note over 10,000 notes 16 levels deep beside a
// recursive CTE over the links table; and the candidate documents of a kind
// condition over 100,000 sources, with the memory it holds at its peak.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/chunk/coarse.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/container/testing/searchquery/recording.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/usecase/searchquery/documents.h"
#include "core/kernel/usecase/searchquery/meaning.h"
#include "core/kernel/usecase/searchquery/scorer.h"
#include "core/kernel/usecase/searchquery/testing/documents.h"
#include "latency.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::usecase::searchquery {
namespace {

namespace nd = shared::note::domain;
using platform::sqlite::Blob;
using container::testing::search::FixtureIndex;
using container::testing::search::FixtureNote;

const base::Context kCtx = base::Context::Background();

// Notes of ten paragraphs of ten lines; every line a small chunk.
std::vector<FixtureNote> LineNotes(int count, const std::string& folder) {
  std::vector<FixtureNote> notes;
  // A fixed seed, so a run's figures do not shift with the text.
  std::mt19937 random(11);
  for (int n = 0; n < count; ++n) {
    std::string text;
    for (int p = 0; p < 10; ++p) {
      for (int l = 0; l < 10; ++l) {
        // The first two words come from 3,000 and the third from 300, so a word below w300x falls
        // on about 2/3000 + 1/300 = 1 line in 250, or 800 of 200,000 lines. The closing x keeps
        // w7x and w70x apart as whole words, and "line" stands in each line.
        text += base::Sprintf("w%dx w%dx w%dx line %d\n", random() % 3000, random() % 3000, random() % 300, l);
      }
      // The blank line ends the paragraph; without it the ten paragraphs would run together.
      text += "\n";
    }
    notes.push_back({base::Sprintf("%s/n%05d.md", folder, n), std::move(text)});
  }
  return notes;
}

// ---- An exact scan of 20,000 chunks at width 1024.

// 200 notes of 100 lines, each line with a random unit vector of 1024
// dimensions stored under the recipe.
struct WideVault {
  // Owns the temporary database that Build fills and the benchmark then searches.
  adapter::index::testing::TempIndex index;
  nd::Vault vault{.ID = nd::VaultID("01BENCHWIDEVAULT000000000A"), .Name = "wide", .Path = "/unused"};
  // The same string marks the stored vectors, the fitted vector index, the document list and the
  // later evaluation; they have to agree for the scan to find the vectors.
  std::string recipe = "random-1024|int8@0.4";
  std::vector<sq::Document> documents;
  // Filled in the same loop as the stored vectors, so both sides of the benchmark score identical
  // bytes.
  std::vector<std::vector<int8_t>> bytes;  // the same vectors, in memory
  std::vector<float> query;
  // A constructor cannot return a Result, so a failed Build leaves its message here. Empty means
  // the vault is complete, and the benchmark checks it before using the other members.
  std::string error;

  WideVault() {
    if (auto built = Build(); !built) error = built.error().Message();
  }

  base::Result<void> Build() {
    // The vault is registered before its notes are saved under its ID.
    QUORL_RETURN_IF_ERROR(index.db().Vaults().Register(kCtx, vault.ID));
    std::vector<nd::NoteChunks> saved;
    for (const auto& n : LineNotes(200, "wide")) {
      nd::FileStat stat;
      stat.Path = n.path;
      stat.Kind = nd::SourceKind("note");
      stat.Size = static_cast<int64_t>(n.content.size());
      nd::NoteChunks nc;
      nc.Note = shared::note::markdown::Parse(n.content, stat);
      nc.Chunks = container::testing::search::CutNote(n.content);
      // Names how the text was cut; it is separate from the vector recipe above.
      nc.Recipe = "bench-cut";
      saved.push_back(std::move(nc));
    }
    QUORL_RETURN_IF_ERROR(index.db().Notes().Save(kCtx, vault.ID, saved));
    auto sources = index.db().Sources();
    // The chunk IDs and hashes are read back from the index, because the vectors must be stored
    // under the IDs it assigned. The number asked for is far above the 20,000 chunks, so one page
    // is enough.
    QUORL_ASSIGN_OR_RETURN(auto page, sources.GetUnembeddedChunks(kCtx, vault.ID, recipe, 1'000'000, {}));
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<domain::vector::Stored> vectors;
    for (const auto& c : page.Chunks) {
      std::vector<float> v(1024);
      // The sum of squares is kept in double, so that adding 1,024 small terms loses little
      // precision.
      double norm = 0;
      for (float& x : v) {
        x = normal(random);
        norm += static_cast<double>(x) * x;
      }
      // Dividing by the root of the sum gives length 1: for (3, 4) the sum is 25, the root 5 and
      // the result (0.6, 0.8). Normal components scaled this way point evenly in all directions.
      for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
      // The page gives the hash as hex text, while the stored vector takes raw bytes.
      auto hash = base::HexDecode(c.ChunkHash);
      if (!hash) return base::Fail(base::NewError("bad chunk hash"));
      domain::vector::Stored s;
      s.ChunkID = c.ChunkID;
      s.Hash.assign(hash->begin(), hash->end());
      s.Recipe = recipe;
      s.Value = domain::vector::Bytes(v);
      // Derived from the stored bytes and not from the floats, so the coarse bits always belong to
      // the value saved beside them.
      s.Coarse = domain::vector::CoarseBits(s.Value);
      // Copied before s is moved on the next line; in the other order an emptied value would be
      // kept.
      bytes.push_back(s.Value);
      vectors.push_back(std::move(s));
    }
    // The vector index is fitted to width 1024 and this recipe before any vector is saved into it.
    QUORL_RETURN_IF_ERROR(index.db().VectorIndex().FitVectors(kCtx, 1024, recipe));
    QUORL_RETURN_IF_ERROR(sources.SaveVectors(kCtx, vectors));
    // Listed last, once the vectors exist, because the query names their recipe.
    QUORL_ASSIGN_OR_RETURN(documents,
                           index.db().ChunkSearch().ListDocuments(kCtx, vault.ID, sq::DocumentQuery{.Recipe = recipe}));
    // Drawn from the same generator but not scaled to length 1, unlike the stored vectors. Both
    // sides of the benchmark use this one query.
    query.resize(1024);
    for (float& x : query) x = normal(random);
    return base::Ok();
  }
};

// Built at the first call, so a run whose filter leaves this benchmark out does not pay for it.
// The caller fetches it before its timed loop.
WideVault& Wide() {
  static const auto vault = std::make_unique<WideVault>();  // kept for the run, its folder removed at exit
  return *vault;
}

void BM_ExactScan20kWidth1024(benchmark::State& state) {
  WideVault& v = Wide();
  if (!v.error.empty()) return state.SkipWithError(v.error.c_str());
  auto search = std::make_shared<adapter::index::chunk::Search>(v.index.db().ChunkSearch());
  sq::Evaluation req;
  req.Vault = v.vault;
  // One positive meaning condition that is the whole query: the root is a leaf, and the 0 passed
  // to FindMeaning below is this condition's index.
  req.Query.Conditions = {{.IsMeaning = true, .Text = "q", .IsPositive = true}};
  req.Query.Root.Operator = sq::Operator::kLeaf;
  req.Scopes = sq::GetScopes(req.Query);
  req.Recipe = v.recipe;
  // The lowest cosine is -1, so as a cosine floor -2 holds nothing back and the full set of chunks
  // stays in the comparison.
  req.Floor = -2;
  std::vector<std::string> warnings;
  testing::PathDocuments documents(false);  // no scope reads a document here
  PlaceCache places(*search, v.vault.ID, documents);
  // No embedding source is given, as the query vector is handed in ready made.
  MeaningSearch meaning(*search, nullptr, places, req, warnings);
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        // This call passes true and the full document list, where the unrestricted benchmark below
        // passes false and an empty list.
        QUORL_ASSIGN_OR_RETURN(auto got, meaning.FindMeaning(kCtx, 0, v.query, true, v.documents));
        benchmark::DoNotOptimize(got.data());
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        // The bare loop also builds one result per chunk, with an empty ID, so that both sides pay
        // for filling a list. The space is reserved first to keep regrowth out of the time.
        std::vector<SimilarChunk> all;
        all.reserve(v.bytes.size());
        for (size_t i = 0; i < v.bytes.size(); ++i) {
          all.push_back({ChunkID(), domain::vector::SimilarityBytes(v.query, v.bytes[i])});
        }
        benchmark::DoNotOptimize(all.data());
        return base::Ok();
      });
  // Counted from the data: 200 notes of 100 lines give 20,000 if each line became one chunk.
  state.counters["chunks"] = static_cast<double>(v.bytes.size());
}
BENCHMARK(BM_ExactScan20kWidth1024)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- 200,000 chunks of hashed vectors.

int LargeNotes() {
  // Sets the size of the large vault at 100 lines a note: unset gives 2,000 notes and 200,000
  // lines, "500" gives 50,000 lines. Text that is no number reads as 0 and, like zero or a
  // negative number, falls back to 2,000.
  const char* n = std::getenv("QUORL_BENCH_QUERY_NOTES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 2000;
}

// Shared by the meaning and the word score benchmarks. The first to ask for it builds it, before
// its own timed loop starts.
FixtureIndex& Large() {
  static const auto index = std::make_unique<FixtureIndex>(LineNotes(LargeNotes(), "large"));  // kept for the run, its folder removed at exit
  return *index;
}

// Texts built from the words of LineNotes: i = 0 gives "w10x w100x line" and i = 31 gives "w1157x
// w441x line". Changing texts keep one repeated query from deciding the result.
std::vector<std::string> QueryTexts() {
  std::vector<std::string> out;
  for (int i = 0; i < 32; ++i) out.push_back(base::Sprintf("w%dx w%dx line", 10 + i * 37, 100 + i * 11));
  return out;
}

void BM_FindMeaningUnrestricted200k(benchmark::State& state) {
  FixtureIndex& index = Large();
  auto search = index.search();
  const auto texts = QueryTexts();
  sq::Evaluation req;
  req.Vault = index.vault();
  req.Query.Conditions = {{.IsMeaning = true, .Text = "q", .IsPositive = true}};
  req.Query.Root.Operator = sq::Operator::kLeaf;
  req.Scopes = sq::GetScopes(req.Query);
  req.Recipe = index.recipe();
  std::vector<std::string> warnings;
  testing::PathDocuments documents(false);  // no scope reads a document here
  PlaceCache places(*search, index.vault().ID, documents);
  MeaningSearch meaning(*search, index.source().get(), places, req, warnings);
  // Each side counts for itself, so both walk the same series of texts however the calls are
  // interleaved: the third call of either one uses texts[2]. A shared counter would hand them
  // different queries.
  size_t ours = 0;
  size_t theirs = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        // Hashing the text is timed on both sides, so it does not favor either.
        const auto query = search::testing::HashedVector(texts[ours++ % texts.size()]);
        QUORL_ASSIGN_OR_RETURN(auto got, meaning.FindMeaning(kCtx, 0, query, false, {}));
        benchmark::DoNotOptimize(got.data());
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        const auto query = search::testing::HashedVector(texts[theirs++ % texts.size()]);
        // The bare counterpart of the coarse step: the nearest 2,400 chunks by coarse bits, eight
        // candidates for each of the 300 results kept below.
        QUORL_ASSIGN_OR_RETURN(auto rows, index.db().read().QueryContext(
                                              kCtx,
                                              "SELECT chunk_id FROM chunks_vec WHERE coarse MATCH vec_bit(?) AND "
                                              "k = 2400 AND vault_id = 1",
                                              {Blob{adapter::index::chunk::QueryBits(query)}}));
        std::vector<ChunkID> ids;
        while (rows.Next()) {
          int64_t id = 0;
          QUORL_RETURN_IF_ERROR(rows.Scan(id));
          // The table yields integer row IDs, while ChunkID is built from their decimal text.
          ids.emplace_back(std::to_string(id));
        }
        // Coarse bits give a rough order only, so the stored vectors of the candidates are fetched
        // and scored again.
        QUORL_ASSIGN_OR_RETURN(auto stored,
                               search->ListStoredVectors(kCtx, {.Recipe = index.recipe(), .Chunks = ids}));
        std::vector<SimilarChunk> similar;
        for (const auto& s : stored) similar.push_back({s.Chunk, domain::vector::SimilarityBytes(query, s.Vector)});
        // Cuts the 2,400 rescored candidates down to the best 300.
        auto best = GetBest(std::move(similar), 300);
        benchmark::DoNotOptimize(best.data());
        return base::Ok();
      });
}
BENCHMARK(BM_FindMeaningUnrestricted200k)->Iterations(32)->Unit(benchmark::kMillisecond);

// The word scores of 1,000 places of the large vault, for an expression of
// rare words (arg 0) and for one with a word of every line (arg 1).
void BM_WordScores1000Places(benchmark::State& state) {
  // The same expression goes to the scorer and to the raw table. By the odds in LineNotes the rare
  // one fits roughly 1,600 of 200,000 lines, while "line" fits them all.
  const std::string condition = state.range(0) == 0 ? "w7x OR w8x" : "w7x OR line";
  FixtureIndex& index = Large();
  auto search = index.search();
  // Finds the places to score, which is not timed. Three words at about 800 lines each give some
  // 2,400 matches, below the limit of 4,000 and enough for 1,000 places. As w9x is not in the rare
  // condition, some places may match nothing there.
  auto found = search->FindWords(kCtx, index.vault().ID, sq::WordQuery{.Expression = "w7x OR w8x OR w9x", .Limit = 4000});
  if (!found) return state.SkipWithError(found.error().Message().c_str());
  std::vector<ChunkID> ids;
  for (const auto& m : *found) ids.push_back(m.Chunk);
  testing::PathDocuments documents(false);  // no scope reads a document here
  PlaceCache cache(*search, index.vault().ID, documents);
  auto united = cache.Unite(kCtx, {ids}, 1000);
  if (!united) return state.SkipWithError(united.error().Message().c_str());
  // The texts are read once ahead of the loop, so the scorer is timed without reading notes.
  auto texts = ReadTexts(kCtx, united->Places, {}, *index.readers(), nullptr, index.vault());
  if (!texts) return state.SkipWithError(texts.error().Message().c_str());
  std::vector<std::string> passages;
  for (const auto& p : united->Places) {
    // Start and Length are used as byte offsets into the prose, so the raw table gets the same
    // passages the scorer works on.
    passages.push_back(texts->at(p.Path).Prose.substr(static_cast<size_t>(p.Start), static_cast<size_t>(p.Length)));
  }
  sq::Evaluation req;
  req.Vault = index.vault();
  req.Query.Conditions = {{.IsMeaning = false, .Text = condition, .IsPositive = true}};
  adapter::index::wordmatch::Matcher matcher;
  Scorer scorer(*search, matcher, *search, req);
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto rows, scorer.Score(kCtx, united->Places, *texts, {}));
        benchmark::DoNotOptimize(rows.data());
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        // A new in-memory database for each call: creating the table and inserting the passages
        // belong to the measured work, and no rows carry over.
        auto connector = platform::sqlite::NewConnector({":memory:"});
        QUORL_ASSIGN_OR_RETURN(auto conn, connector->Connect(kCtx));
        QUORL_RETURN_IF_ERROR(conn->Exec(kCtx, "CREATE VIRTUAL TABLE temp.t USING fts5 (text)", {}));
        QUORL_ASSIGN_OR_RETURN(auto insert, conn->Prepare(kCtx, "INSERT INTO temp.t (rowid, text) VALUES (?, ?)"));
        for (size_t i = 0; i < passages.size(); ++i) {
          // Row IDs start at 1, so passage 0 is row 1. The string_view borrows from passages,
          // which outlives the call.
          const platform::sqlite::Value args[] = {static_cast<int64_t>(i + 1), std::string_view(passages[i])};
          QUORL_RETURN_IF_ERROR(insert->Exec(kCtx, args));
        }
        // The insert statement is finished before the query begins and well before the connection
        // closes; SQLite does not fully close a connection while statements on it are open.
        QUORL_RETURN_IF_ERROR(insert->Close());
        const platform::sqlite::Value args[] = {std::string_view(condition)};
        QUORL_ASSIGN_OR_RETURN(auto rows, conn->Query(kCtx, "SELECT rowid, bm25(t) FROM temp.t WHERE t MATCH ?", args));
        std::vector<platform::sqlite::Value> row;
        int n = 0;
        // SQLite computes rows as they are stepped through, so the loop has to drain the result
        // for the scores to be worked out at all.
        for (;;) {
          QUORL_ASSIGN_OR_RETURN(bool more, rows->Next(row));
          if (!more) break;
          ++n;
        }
        QUORL_RETURN_IF_ERROR(rows->Close());
        QUORL_RETURN_IF_ERROR(conn->Close());
        benchmark::DoNotOptimize(n);
        return base::Ok();
      });
  // The real number of places, which falls below 1,000 when a smaller vault offers too few
  // matches.
  state.counters["places"] = static_cast<double>(united->Places.size());
}
BENCHMARK(BM_WordScores1000Places)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Descendants over 10,000 notes 16 levels deep.

// A root and 625 chains of 16 notes, each note's parent the one before it
// in its chain (the root for the first).
FixtureIndex& Tree() {
  static const std::unique_ptr<FixtureIndex> index = [] {
    std::vector<FixtureNote> notes = {{"tree/root.md", "the root\n"}};
    // 625 chains of 16 make 10,000 notes, and the root brings the total to 10,001.
    for (int chain = 0; chain < 625; ++chain) {
      for (int level = 0; level < 16; ++level) {
        // The link names the parent by bare note name, without folder or extension: c000-00 points
        // to root and c000-15 to c000-14, so the last note of a chain lies 16 steps below the
        // root.
        const std::string parent = level == 0 ? "root" : base::Sprintf("c%03d-%02d", chain, level - 1);
        notes.push_back({base::Sprintf("tree/c%03d-%02d.md", chain, level),
                         "---\nlinks:\n  - to: " + parent + "\n    role: parent\n---\nnode\n"});
      }
    }
    return std::make_unique<FixtureIndex>(notes);  // kept for the run, its folder removed at exit
  }();
  return *index;
}

void BM_IsDescendantOf10kNotes16Levels(benchmark::State& state) {
  FixtureIndex& index = Tree();
  auto reads = index.db().NoteQueryReads();
  sq::Evaluation req;
  req.Vault = index.vault();
  // Twice the 10,000 descendants, so the limit does not cut the set short.
  req.Limits.MaxDocuments = 20000;
  sq::SetCondition condition;
  condition.Function = "isDescendantOf";
  condition.Target = "root";
  size_t found = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        LinkFinder finder(reads, req);  // one per evaluation
        QUORL_ASSIGN_OR_RETURN(auto set, finder.FindLinkSet(kCtx, condition));
        // Kept from the latest call and shown as a counter, where the full tree should give
        // 10,000.
        found = set.size();
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        int64_t count = 0;
        // Starts at the root with depth 0 and steps to the notes whose parent link names the
        // current one. The bound lets depth 15 step once more, reaching the 16th level, and would
        // also end a cycle, which UNION alone would not, since each turn has a new depth. The
        // final - 1 takes out the root: 10,001 - 1 = 10,000.
        QUORL_RETURN_IF_ERROR(index.db()
                                  .read()
                                  .QueryRowContext(kCtx,
                                                   "WITH RECURSIVE d (id, depth) AS ("
                                                   " SELECT source_id, 0 FROM notes WHERE vault_id = 1 AND "
                                                   "folded_name = 'root'"
                                                   " UNION SELECT l.note_id, d.depth + 1 FROM d"
                                                   " JOIN notes p ON p.source_id = d.id"
                                                   " JOIN links l ON l.folded_name = p.folded_name AND l.role = "
                                                   "'parent' WHERE d.depth < 16)"
                                                   " SELECT count(DISTINCT id) - 1 FROM d",
                                                   {})
                                  .Scan(count));
        benchmark::DoNotOptimize(count);
        return base::Ok();
      });
  state.counters["descendants"] = static_cast<double>(found);
}
BENCHMARK(BM_IsDescendantOf10kNotes16Levels)->Iterations(10)->Unit(benchmark::kMillisecond);

// ---- Candidate documents of kind == "pdf" over 100,000 sources.

// Kibibytes of a line of /proc/self/status ("VmRSS", "VmHWM").
int64_t StatusKiB(const std::string& key) {
  // Where the file cannot be opened, or has no such line, the loop finds nothing and the result is
  // 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon makes the whole key match. For "VmRSS:   80000 kB" the number is read from offset
    // 6; atoll skips the blanks and stops at the unit, giving 80000.
    if (line.starts_with(key + ":")) return std::atoll(line.c_str() + key.size() + 1);
  }
  return 0;
}

struct SourcesVault {
  adapter::index::testing::TempIndex index;
  nd::Vault vault{.ID = nd::VaultID("01BENCHSOURCESVAULT0000000"), .Name = "sources", .Path = "/unused"};
  // Filled when the transaction fails, and checked by the benchmark before it uses the index.
  std::string error;

  // One source in 20 a PDF, the others pictures and sheets.
  SourcesVault() {
    // One transaction for the whole vault spares a commit for each of the 100,000 rows.
    auto built = adapter::index::sqlwrite::InTransaction(
        kCtx, index.db().write(), [&](adapter::index::sqlwrite::Transaction& tx) -> base::Result<void> {
          // Written directly with id 1, the vault_id that the source rows below carry.
          QUORL_RETURN_IF_ERROR(
              tx.ExecContext(kCtx, "INSERT INTO vaults (id, identifier) VALUES (1, ?)", {vault.ID.view()}));
          for (int s = 0; s < 100000; ++s) {
            // Of 100,000 sources, 5,000 are pdf (0, 20, 40 and so on), the 50,000 odd ones png and
            // the remaining 45,000 even ones csv.
            const char* ext = s % 20 == 0 ? "pdf" : s % 2 ? "png" : "csv";
            // The kind column says 'file' in each row, so a PDF can be told only by the ending of
            // its path. The paths spread over 50 folders, f00 to f49.
            QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx,
                                                 "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
                                                 "VALUES (1, ?, 'file', 1, 1)",
                                                 {base::Sprintf("f%02d/s%06d.%s", s % 50, s, ext)}));
          }
          return base::Ok();
        });
    if (!built) error = built.error().Message();
  }
};

void BM_CandidateDocumentsKindPdf100k(benchmark::State& state) {
  static const auto v = std::make_unique<SourcesVault>();  // kept for the run, its folder removed at exit
  if (!v->error.empty()) return state.SkipWithError(v->error.c_str());
  auto search = v->index.db().ChunkSearch();
  auto reads = v->index.db().NoteQueryReads();
  container::testing::searchquery::ExtensionTypes types;
  auto req = container::testing::searchquery::NewEvaluation("kind == \"pdf\"", v->vault, "");
  if (!req) return state.SkipWithError(req.error().Message().c_str());
  size_t kept = 0;
  int64_t peak_kib = 0;
  // Timed alone, without a bare counterpart beside it.
  bench::RunTimed(state, [&]() -> base::Result<void> {
    std::vector<std::string> warnings;
    // The calls and the reader are built anew in each iteration, so none of their state carries
    // over to the next.
    FunctionCalls calls(nullptr, req->Query, v->vault.ID.str(), "", req->Limits);
    DocumentReader reader(search, reads, types, *req, warnings, calls, nullptr);
    // The high-water mark restarts here, so that it measures this call.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Read after the restart and before the call, so the later mark minus this value is the
    // growth: 80,000 KiB before and a mark of 92,288 give 12,288 KiB.
    const int64_t before = StatusKiB("VmRSS");
    QUORL_ASSIGN_OR_RETURN(auto documents, reader.ListCandidateDocuments(kCtx));
    // The largest growth of all iterations is kept. Memory the allocator holds on to from an
    // earlier iteration is already in the starting value, so later ones may show less.
    peak_kib = std::max(peak_kib, StatusKiB("VmHWM") - before);
    kept = documents.size();
    return base::Ok();
  });
  // To be read against the 5,000 PDFs in the vault.
  state.counters["kept"] = static_cast<double>(kept);
  // KiB divided by 1,024, so 12,288 is shown as 12.
  state.counters["peak_mb"] = static_cast<double>(peak_kib) / 1024;
}
BENCHMARK(BM_CandidateDocumentsKindPdf100k)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchquery
