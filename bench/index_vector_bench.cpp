// The coarse pass of a search by meaning at 100,000 chunks: candidates over
// the whole vault (the vector extension's k-nearest search, widened until
// ties are settled by chunk id) and under a path prefix (an exact scan of
// the chunks under it), against the bare k-nearest statement and against a
// plain popcount scan over the same bits in memory as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/chunk/coarse.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "latency.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using platform::sqlite::Blob;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
const VaultID kVault("01BENCHVECTORVAULT0000000");

constexpr int kSources = 1000;
constexpr int kChunksPerSource = 100;
constexpr int kFolders = 20;  // a prefix of one folder holds 5% of the chunks
constexpr size_t kDimensions = 1024;
constexpr size_t kWords = kDimensions / 64;
constexpr int kQueries = 32;
const std::string kPrefix = "folder3/";

// 100,000 chunks with random coarse bits, built once for the whole run, with
// the same bits in memory for the floor.
struct VectorIndex {
  quorl::base::testing::TempTree folder;
  std::shared_ptr<DB> db;
  std::string error;
  std::vector<std::array<uint64_t, kWords>> bits;  // by chunk row - 1
  std::vector<bool> under_prefix;                  // by chunk row - 1
  std::vector<std::vector<float>> queries;

  VectorIndex() {
    auto opened = Open(kCtx, folder.Path("index.db").string());
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    db = *opened;
    std::mt19937_64 rng(99);
    auto built = sqlwrite::InTransaction(kCtx, db->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "INSERT INTO vaults (id, identifier) VALUES (1, ?)", {kVault.view()}));
      for (int s = 0; s < kSources; ++s) {
        int64_t source = 0;
        const std::string path = base::Sprintf("folder%d/doc%d.pdf", s % kFolders, s);
        QUORL_RETURN_IF_ERROR(tx.QueryRowContext(kCtx,
                                                 "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
                                                 "VALUES (1, ?, 'pdf', 1, 1) RETURNING id",
                                                 {path})
                                  .Scan(source));
        for (int c = 0; c < kChunksPerSource; ++c) {
          std::array<uint64_t, kWords> b;
          for (auto& w : b) w = rng();
          QUORL_ASSIGN_OR_RETURN(auto done, tx.ExecContext(kCtx,
                                                           "INSERT INTO chunks (source_id, vault_id, start, length, "
                                                           "parent_id, hash) VALUES (?, 1, ?, 400, 1, ?)",
                                                           {source, c * 400, base::Sprintf("h%d-%d", s, c)}));
          QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx,
                                               "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) "
                                               "VALUES (?, 1, vec_bit(?))",
                                               {done.last_insert_id, Blob{PackedBits(b)}}));
          bits.push_back(b);
          under_prefix.push_back(path.starts_with(kPrefix));
        }
      }
      return base::Ok();
    });
    if (!built) error = built.error().Message();
    std::normal_distribution<float> normal;
    for (int q = 0; q < kQueries; ++q) {
      std::vector<float> v(kDimensions);
      for (float& x : v) x = normal(rng);
      queries.push_back(std::move(v));
    }
  }

  // The bytes as the index keeps them: dimension 0 in the top bit of byte 0.
  static std::string PackedBits(const std::array<uint64_t, kWords>& b) {
    std::string out(kDimensions / 8, '\0');
    for (size_t w = 0; w < kWords; ++w) {
      for (size_t byte = 0; byte < 8; ++byte) out[w * 8 + byte] = static_cast<char>(b[w] >> (56 - 8 * byte));
    }
    return out;
  }
  // The same packing read back as words, for the in-memory floor.
  static std::array<uint64_t, kWords> Words(const std::string& packed) {
    std::array<uint64_t, kWords> b{};
    for (size_t i = 0; i < packed.size(); ++i) {
      b[i / 8] |= static_cast<uint64_t>(static_cast<uint8_t>(packed[i])) << (56 - 8 * (i % 8));
    }
    return b;
  }
};

VectorIndex& Index() {
  static VectorIndex* index = new VectorIndex();  // kept for the whole run
  return *index;
}

// Runs one query a round, cycling through the queries, and reports the 50th
// and 99th percentile in ms.
template <typename Query>
void RunQueries(benchmark::State& state, Query&& query) {
  VectorIndex& index = Index();
  if (!index.error.empty()) {
    state.SkipWithError(index.error.c_str());
    return;
  }
  size_t i = 0;
  bench::RunTimed(state, [&] { return query(index, index.queries[i++ % index.queries.size()]); });
}

// Args: k, and 1 for the prefix of one folder (5,000 chunks).
void BM_CoarseCandidates(benchmark::State& state) {
  const int64_t k = state.range(0);
  const std::string prefix = state.range(1) != 0 ? kPrefix : "";
  RunQueries(state, [&](VectorIndex& index, const std::vector<float>& query) -> base::Result<void> {
    chunk::Search search(index.db->read());
    QUORL_ASSIGN_OR_RETURN(auto ids, search.FindCoarseCandidates(kCtx, kVault, {"r", query, prefix, k}));
    if (static_cast<int64_t>(ids.size()) != k) return base::Fail(base::NewError("too few candidates"));
    benchmark::DoNotOptimize(ids.data());
    return base::Ok();
  });
}
BENCHMARK(BM_CoarseCandidates)
    ->Args({100, 0})
    ->Args({400, 0})
    ->Args({100, 1})
    ->Args({400, 1})
    ->Unit(benchmark::kMillisecond);

// The k-nearest statement alone, asked for exactly k.
void BM_CoarseKnnBare(benchmark::State& state) {
  const int64_t k = state.range(0);
  RunQueries(state, [&](VectorIndex& index, const std::vector<float>& query) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto rows, index.db->read().QueryContext(
                                          kCtx,
                                          "SELECT chunk_id, distance FROM chunks_vec "
                                          "WHERE coarse MATCH vec_bit(?) AND k = ? AND vault_id = 1",
                                          {Blob{chunk::QueryBits(query)}, k}));
    int n = 0;
    while (rows.Next()) ++n;
    if (base::Error err = rows.Err()) return base::Fail(err);
    benchmark::DoNotOptimize(n);
    return base::Ok();
  });
}
BENCHMARK(BM_CoarseKnnBare)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// The floor: popcount over the bits in memory, then the top k by distance
// and row. Args as for BM_CoarseCandidates.
void BM_CoarsePopcountFloor(benchmark::State& state) {
  const size_t k = static_cast<size_t>(state.range(0));
  const bool prefix = state.range(1) != 0;
  std::vector<std::pair<int, int64_t>> scored;
  RunQueries(state, [&](VectorIndex& index, const std::vector<float>& query) -> base::Result<void> {
    const auto q = VectorIndex::Words(chunk::QueryBits(query));
    scored.clear();
    for (size_t i = 0; i < index.bits.size(); ++i) {
      if (prefix && !index.under_prefix[i]) continue;
      int d = 0;
      for (size_t w = 0; w < kWords; ++w) d += std::popcount(q[w] ^ index.bits[i][w]);
      scored.emplace_back(d, static_cast<int64_t>(i) + 1);
    }
    const size_t n = std::min(k, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(n), scored.end());
    benchmark::DoNotOptimize(scored.data());
    return base::Ok();
  });
}
BENCHMARK(BM_CoarsePopcountFloor)
    ->Args({100, 0})
    ->Args({400, 0})
    ->Args({100, 1})
    ->Args({400, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
