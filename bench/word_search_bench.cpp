// Searches by words at 200,000 chunks, each timed beside the bare full-text
// query over the same database (the best hits by bm25, nothing joined or
// filtered) on the same word in the same round, for frequent, middling and
// rare words (a few dozen hits, and 70 to 400), with and without a path
// prefix and kinds. Each row reports
// both sides' 50th and 99th percentiles and their ratios, and the memory
// the index holds for its searches.
//
// The index is built once for the run: 2,000 sources of 100 chunks of 40
// words each, the words drawn from a Zipf distribution over 20,000; a
// tenth of the chunks open a section of two words. Half the sources lie
// under "a/", a third are PDFs. The rare words of 70 to 400 hits have an
// index of their own, alike but of 60 words a chunk, built when first
// asked. Each row reports the fewest and most hits of its words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "latency.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using shared::note::domain::SourceKind;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
const VaultID kVault("01BENCHWORDVAULT000000000");

constexpr int kSources = 2000;
constexpr int kChunksPerSource = 100;
constexpr int kVocabulary = 20000;
constexpr int64_t kLimit = 20;

// Eight words a set, by their rank in the distribution. In chunks of 40
// words: in about a third of the chunks, in about 1%, and in a few dozen
// (about 50). In chunks of 60 words: rare words of 70 to 400 hits each,
// spread over that span.
constexpr int kSetSize = 8;
struct WordSet {
  int words_per_chunk;
  std::array<int, kSetSize> ranks;
  int64_t fewest_hits = 0;  // when above 0, the hits every word must have at least
  int64_t most_hits = 0;    // and at most
};
const WordSet kSets[] = {
    {40, {10, 11, 12, 13, 14, 15, 16, 17}},
    {40, {300, 301, 302, 303, 304, 305, 306, 307}},
    {40, {15000, 15001, 15002, 15003, 15004, 15005, 15006, 15007}},
    {60, {3300, 4100, 5100, 6300, 7800, 9500, 11500, 13500}, 70, 400},
};

struct WordIndex {
  quorl::base::testing::TempTree folder;
  std::shared_ptr<DB> db;
  std::string error;

  explicit WordIndex(int words_per_chunk) {
    auto opened = Open(kCtx, folder.Path("index.db").string());
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    db = *opened;
    // Inverse transform of the Zipf distribution by its cumulative sums.
    std::vector<double> cumulative(kVocabulary);
    double sum = 0;
    for (int r = 0; r < kVocabulary; ++r) cumulative[r] = sum += 1.0 / (r + 1);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, sum);
    auto word = [&] {
      const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), u(rng));
      return "w" + std::to_string(at - cumulative.begin());
    };
    auto built = sqlwrite::InTransaction(kCtx, db->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "INSERT INTO vaults (id, identifier) VALUES (1, ?)", {kVault.view()}));
      for (int s = 0; s < kSources; ++s) {
        int64_t source = 0;
        const std::string path = base::Sprintf("%s/d%d/doc%d.md", s % 2 == 0 ? "a" : "b", s % 37, s);
        QUORL_RETURN_IF_ERROR(tx.QueryRowContext(kCtx,
                                                 "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
                                                 "VALUES (1, ?, ?, 1, 1) RETURNING id",
                                                 {path, s % 3 == 0 ? "pdf" : "note"})
                                  .Scan(source));
        for (int c = 0; c < kChunksPerSource; ++c) {
          QUORL_ASSIGN_OR_RETURN(auto done, tx.ExecContext(kCtx,
                                                           "INSERT INTO chunks (source_id, vault_id, start, length, "
                                                           "hash) VALUES (?, 1, ?, 300, ?)",
                                                           {source, c * 300, base::Sprintf("h%d-%d", s, c)}));
          std::string text;
          for (int w = 0; w < words_per_chunk; ++w) text += (w ? " " : "") + word();
          QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "INSERT INTO chunks_fts (rowid, text) VALUES (?, ?)",
                                               {done.last_insert_id, text}));
          if (rng() % 10 == 0) {
            QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "INSERT INTO sections_fts (rowid, text) VALUES (?, ?)",
                                                 {done.last_insert_id, word() + " " + word()}));
          }
        }
      }
      return base::Ok();
    });
    if (!built) {
      error = built.error().Message();
      return;
    }
    if (auto merged = db->Maintenance().ReportChanges(kCtx); !merged) {
      error = merged.error().Message();
      return;
    }
    // The rows searches by words read, held in memory before any is timed.
    if (auto loaded = db->CoarseBits()->Refresh(kCtx); !loaded) error = loaded.error().Message();
  }
};

// The index of chunks of words_per_chunk words (40 or 60), kept for the
// run, its folder removed at exit.
WordIndex& Index(int words_per_chunk) {
  static std::map<int, std::unique_ptr<WordIndex>> indexes;
  auto& index = indexes[words_per_chunk];
  if (index == nullptr) index = std::make_unique<WordIndex>(words_per_chunk);
  return *index;
}

// The chunks that hold word.
base::Result<int64_t> CountHits(DB& db, const std::string& word) {
  int64_t n = 0;
  QUORL_RETURN_IF_ERROR(
      db.read().QueryRowContext(kCtx, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH ?", {word}).Scan(n));
  return n;
}

enum class Api { kLexical, kWords, kSections };

// Args: the word set (0 frequent, 1 middling, 2 rare, 3 rare of 70 to 400
// hits in longer chunks); the filter (0 none, 1 the prefix "a/", 2 the
// prefix and PDFs only); the search (Api).
void BM_WordSearch(benchmark::State& state) {
  const WordSet& set = kSets[state.range(0)];
  WordIndex& index = Index(set.words_per_chunk);
  if (!index.error.empty()) {
    state.SkipWithError(index.error.c_str());
    return;
  }
  const int64_t filter = state.range(1);
  const auto api = static_cast<Api>(state.range(2));
  std::vector<std::string> words;
  int64_t fewest = std::numeric_limits<int64_t>::max();
  int64_t most = 0;
  for (int rank : set.ranks) {
    words.push_back("w" + std::to_string(rank));
    auto hits = CountHits(*index.db, words.back());
    if (!hits) {
      state.SkipWithError(hits.error().Message().c_str());
      return;
    }
    fewest = std::min(fewest, *hits);
    most = std::max(most, *hits);
  }
  if (set.fewest_hits > 0 && (fewest < set.fewest_hits || most > set.most_hits)) {
    state.SkipWithError(base::Sprintf("the set's words have %d to %d hits, not %d to %d", fewest, most,
                                      set.fewest_hits, set.most_hits)
                            .c_str());
    return;
  }
  const std::string prefix = filter >= 1 ? "a/" : "";
  std::vector<SourceKind> kinds;
  if (filter == 2) kinds = {SourceKind("pdf")};
  const std::string table = api == Api::kSections ? "sections_fts" : "chunks_fts";
  // The bare query, its limit an expression so that SQLite does not prepare
  // it again at every run.
  const std::string bare = "SELECT rowid, bm25(" + table + ") FROM " + table + " WHERE " + table +
                           " MATCH ? ORDER BY bm25(" + table + ") LIMIT ? + 0";

  chunk::Search search = index.db->ChunkSearch();
  size_t ours_at = 0;
  size_t base_at = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        const std::string& w = words[ours_at++ % words.size()];
        size_t n = 0;
        switch (api) {
          case Api::kLexical: {
            QUORL_ASSIGN_OR_RETURN(auto r, search.FindLexical(kCtx, kVault, {w, kinds, prefix, kLimit}));
            n = r.size();
            break;
          }
          case Api::kSections: {
            QUORL_ASSIGN_OR_RETURN(auto r, search.GetNamedSections(kCtx, kVault, {w, kinds, prefix, kLimit}));
            n = r.size();
            break;
          }
          case Api::kWords: {
            domain::searchquery::WordQuery q{.Expression = w, .Limit = kLimit};
            if (!prefix.empty()) q.PathPrefixes = {prefix};
            q.SourceKinds = kinds;
            QUORL_ASSIGN_OR_RETURN(auto r, search.FindWords(kCtx, kVault, q));
            n = r.size();
            break;
          }
        }
        benchmark::DoNotOptimize(n);
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        const std::string& w = words[base_at++ % words.size()];
        QUORL_ASSIGN_OR_RETURN(auto rows, index.db->read().QueryContext(kCtx, bare, {w, kLimit}));
        int n = 0;
        while (rows.Next()) ++n;
        if (base::Error err = rows.Err()) return base::Fail(err);
        benchmark::DoNotOptimize(n);
        return base::Ok();
      });
  state.counters["memory_mb"] = static_cast<double>(index.db->CoarseBits()->Bytes()) / (1 << 20);
  state.counters["hits_min"] = static_cast<double>(fewest);
  state.counters["hits_max"] = static_cast<double>(most);
  state.counters["words_per_chunk"] = set.words_per_chunk;
}

// The sets from first to last, every filter and search.
template <int64_t kFirstSet, int64_t kLastSet>
void WordSearchArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"set", "filter", "api"});
  for (int64_t api = 0; api < 3; ++api) {
    for (int64_t set = kFirstSet; set <= kLastSet; ++set) {
      for (int64_t filter = 0; filter < 3; ++filter) b->Args({set, filter, api});
    }
  }
}
// Every round covers one word; the number of rounds is a multiple of the
// set. Searches of a millisecond or less run five times as many rounds, so
// that a few slow rounds on a busy machine do not make their 99th
// percentile.
BENCHMARK(BM_WordSearch)->Apply(WordSearchArgs<0, 0>)->Iterations(kSetSize * 40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordSearch)->Apply(WordSearchArgs<1, 3>)->Iterations(kSetSize * 200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
