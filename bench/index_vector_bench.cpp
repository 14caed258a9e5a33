// The coarse pass of a search by meaning at 100,000 and 200,000 chunks:
// candidates over the whole vault and under a path prefix, each timed beside
// a popcount scan with top-k selection over the same bits in memory (the
// floor, built with -O3 and hardware popcount; under the prefix it scores
// only the rows under it, listed once beforehand as the index lists them by
// path), which they must equal; and
// beside the floor, FAISS's exhaustive binary index and the vector
// extension's bare k-nearest statement. Under the prefix both sides are
// also timed after a search of the whole vault, as searches meet them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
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
#include "coarse_floor.h"
#include "latency.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using platform::sqlite::Blob;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
const VaultID kVault("01BENCHVECTORVAULT0000000");

constexpr int kChunksPerSource = 100;
constexpr int kFolders = 20;  // a prefix of one folder holds 5% of the chunks
constexpr size_t kDimensions = 1024;
constexpr size_t kWords = kDimensions / 64;
constexpr int kQueries = 32;
const std::string kPrefix = "folder3/";

// Chunks with random coarse bits, built once per size for the whole run,
// with the same bits in memory for the floor.
struct VectorIndex {
  quorl::base::testing::TempTree folder;
  std::shared_ptr<DB> db;
  std::string error;
  std::vector<uint64_t> bits;           // kWords per chunk, by chunk row - 1
  std::string packed;                   // the same as stored, for FAISS
  std::vector<uint32_t> under_prefix;   // the rows (chunk row - 1) under the prefix, ascending
  std::vector<std::vector<float>> queries;
  std::unique_ptr<bench::FaissFlat> faiss;
  // A second opening of the file, writing as another process would.
  std::shared_ptr<DB> other;

  explicit VectorIndex(int chunks) {
    auto opened = Open(kCtx, folder.Path("index.db").string());
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    db = *opened;
    std::mt19937_64 rng(99);
    auto built = sqlwrite::InTransaction(kCtx, db->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx, "INSERT INTO vaults (id, identifier) VALUES (1, ?)", {kVault.view()}));
      for (int s = 0; s < chunks / kChunksPerSource; ++s) {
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
          const std::string p = PackedBits(b);
          QUORL_RETURN_IF_ERROR(tx.ExecContext(kCtx,
                                               "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) "
                                               "VALUES (?, 1, vec_bit(?))",
                                               {done.last_insert_id, Blob{p}}));
          bits.insert(bits.end(), b.begin(), b.end());
          packed += p;
          if (path.starts_with(kPrefix)) under_prefix.push_back(static_cast<uint32_t>(bits.size() / kWords - 1));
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
    if (bench::FaissFlat::Available()) {
      faiss = std::make_unique<bench::FaissFlat>(reinterpret_cast<const uint8_t*>(packed.data()),
                                                 packed.size() / (kDimensions / 8), kDimensions / 8);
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

  DB* Other() {
    if (!other) {
      auto opened = Open(kCtx, folder.Path("index.db").string());
      if (opened) other = *opened;
    }
    return other.get();
  }

  std::vector<int64_t> Floor(const std::vector<float>& query, size_t k, bool prefix) const {
    const auto q = Words(chunk::QueryBits(query));
    std::vector<int64_t> rows =
        prefix ? bench::PopcountTopKOf(bits.data(), under_prefix.data(), under_prefix.size(), kWords, q.data(), k)
               : bench::PopcountTopK(bits.data(), bits.size() / kWords, kWords, q.data(), k);
    for (int64_t& r : rows) ++r;  // chunk rows count from 1
    return rows;
  }
};

// Arg: thousands of chunks (100 or 200).
VectorIndex& Index(int64_t thousands) {
  static std::unique_ptr<VectorIndex> small;
  static std::unique_ptr<VectorIndex> large;
  std::unique_ptr<VectorIndex>& index = thousands == 100 ? small : large;
  // Kept for the run, its folder removed at exit.
  if (index == nullptr) index = std::make_unique<VectorIndex>(static_cast<int>(thousands * 1000));
  return *index;
}

// Args: thousands of chunks, k, and 1 for the prefix of one folder (5% of
// the chunks). Each round runs the search and the popcount floor on the
// same query. Reports the memory the coarse bits hold.
void BM_CoarseCandidates(benchmark::State& state) {
  VectorIndex& index = Index(state.range(0));
  if (!index.error.empty()) {
    state.SkipWithError(index.error.c_str());
    return;
  }
  const int64_t k = state.range(1);
  const bool prefix = state.range(2) != 0;
  if (auto loaded = index.db->CoarseBits()->Refresh(kCtx); !loaded) {
    state.SkipWithError(loaded.error().Message().c_str());
    return;
  }
  chunk::Search search = index.db->ChunkSearch();
  auto find = [&](const std::vector<float>& query) {
    return search.FindCoarseCandidates(kCtx, kVault, {"r", query, prefix ? kPrefix : "", k});
  };
  // Every query first, untimed: the candidates must be the floor's, in its
  // order.
  for (const auto& query : index.queries) {
    auto ids = find(query);
    if (!ids) {
      state.SkipWithError(ids.error().Message().c_str());
      return;
    }
    const auto want = index.Floor(query, static_cast<size_t>(k), prefix);
    bool same = ids->size() == want.size();
    for (size_t i = 0; same && i < want.size(); ++i) same = (*ids)[i].str() == std::to_string(want[i]);
    if (!same) {
      state.SkipWithError("the candidates are not the floor's");
      return;
    }
  }
  size_t ours_at = 0;
  size_t floor_at = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto ids, find(index.queries[ours_at++ % index.queries.size()]));
        benchmark::DoNotOptimize(ids.data());
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        auto ids = index.Floor(index.queries[floor_at++ % index.queries.size()], static_cast<size_t>(k), prefix);
        benchmark::DoNotOptimize(ids.data());
        return base::Ok();
      });
  state.counters["coarse_mb"] = static_cast<double>(index.db->CoarseBits()->Bytes()) / (1 << 20);
}
BENCHMARK(BM_CoarseCandidates)
    ->ArgNames({"kchunks", "k", "prefix"})
    ->ArgsProduct({{100, 200}, {100, 400, 4096}, {0, 1}})
    ->Iterations(kQueries * 8)
    ->Unit(benchmark::kMillisecond);

// Under the prefix as a person meets it: whole-vault searches run between
// searches in one folder, so the folder's rows are no longer in the caches.
// Args: thousands of chunks, k, and what runs between: 0, each side's own
// search over the whole vault right before its search under the prefix; 1,
// both sides' searches over the whole vault before both searches under it,
// so that each side's other memory crowds out the folder's rows too.
void BM_CoarseUnderFolderRotated(benchmark::State& state) {
  VectorIndex& index = Index(state.range(0));
  if (!index.error.empty()) {
    state.SkipWithError(index.error.c_str());
    return;
  }
  const int64_t k = state.range(1);
  if (auto loaded = index.db->CoarseBits()->Refresh(kCtx); !loaded) {
    state.SkipWithError(loaded.error().Message().c_str());
    return;
  }
  chunk::Search search = index.db->ChunkSearch();
  auto find = [&](const std::vector<float>& query, bool prefix) {
    return search.FindCoarseCandidates(kCtx, kVault, {"r", query, prefix ? kPrefix : "", k});
  };
  for (const auto& query : index.queries) {
    auto ids = find(query, true);
    if (!ids) {
      state.SkipWithError(ids.error().Message().c_str());
      return;
    }
    const auto want = index.Floor(query, static_cast<size_t>(k), true);
    bool same = ids->size() == want.size();
    for (size_t i = 0; same && i < want.size(); ++i) same = (*ids)[i].str() == std::to_string(want[i]);
    if (!same) {
      state.SkipWithError("the candidates are not the floor's");
      return;
    }
  }
  std::vector<double> ours;
  std::vector<double> floor;
  size_t at = 0;
  auto ms_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  auto whole_ours = [&](const std::vector<float>& whole) -> bool {
    auto all = find(whole, false);
    if (!all) return false;
    benchmark::DoNotOptimize(all->data());
    return true;
  };
  auto whole_floor = [&](const std::vector<float>& whole) {
    auto all = index.Floor(whole, static_cast<size_t>(k), false);
    benchmark::DoNotOptimize(all.data());
  };
  auto time_ours = [&](const std::vector<float>& query) -> bool {
    const auto start = std::chrono::steady_clock::now();
    auto ids = find(query, true);
    ours.push_back(ms_since(start));
    if (!ids) return false;
    benchmark::DoNotOptimize(ids->data());
    return true;
  };
  auto time_floor = [&](const std::vector<float>& query) {
    const auto start = std::chrono::steady_clock::now();
    auto ids = index.Floor(query, static_cast<size_t>(k), true);
    floor.push_back(ms_since(start));
    benchmark::DoNotOptimize(ids.data());
  };
  const bool both = state.range(2) != 0;
  for (auto _ : state) {
    const auto& whole = index.queries[at % index.queries.size()];
    const auto& query = index.queries[(at + 1) % index.queries.size()];
    // Alternate which side goes first, so neither always follows the other.
    const bool ours_first = at++ % 2 == 0;
    bool ok = true;
    if (both) {
      if (ours_first) {
        ok = whole_ours(whole);
        whole_floor(whole);
        ok = ok && time_ours(query);
        time_floor(query);
      } else {
        whole_floor(whole);
        ok = whole_ours(whole);
        time_floor(query);
        ok = ok && time_ours(query);
      }
    } else if (ours_first) {
      ok = whole_ours(whole) && time_ours(query);
      whole_floor(whole);
      time_floor(query);
    } else {
      whole_floor(whole);
      time_floor(query);
      ok = whole_ours(whole) && time_ours(query);
    }
    if (!ok) break;
  }
  if (ours.size() != floor.size()) {
    state.SkipWithError("a search failed");
    return;
  }
  bench::SetPairedCounters(state, ours, floor);
  state.counters["coarse_mb"] = static_cast<double>(index.db->CoarseBits()->Bytes()) / (1 << 20);
}
BENCHMARK(BM_CoarseUnderFolderRotated)
    ->ArgNames({"kchunks", "k", "both"})
    ->ArgsProduct({{100, 200}, {100, 400}, {0, 1}})
    ->Iterations(kQueries * 8)
    ->Unit(benchmark::kMillisecond);

// Loading the coarse bits again after another opening of the file committed
// (as another process would; searches have loaded in the background
// meanwhile, answering through the statements). Each round rewrites one
// chunk's coarse row there, untimed, then loads.
void BM_CoarseReload(benchmark::State& state) {
  VectorIndex& index = Index(state.range(0));
  if (!index.error.empty() || index.Other() == nullptr) {
    state.SkipWithError(index.error.empty() ? "the second opening failed" : index.error.c_str());
    return;
  }
  std::vector<double> ms;
  size_t at = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t chunk = static_cast<int64_t>(at % 1000) + 1;
    const std::string bits(kDimensions / 8, static_cast<char>(at));
    auto wrote = index.Other()->write().ExecContext(
        kCtx,
        "DELETE FROM chunks_vec WHERE chunk_id = ?; "
        "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))",
        {chunk, chunk, Blob{bits}});
    if (!wrote) {
      state.SkipWithError(wrote.error().Message().c_str());
      return;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto loaded = index.db->CoarseBits()->Refresh(kCtx);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ++at;
    if (!loaded) {
      state.SkipWithError(loaded.error().Message().c_str());
      return;
    }
  }
  // The rows as they were, for the benchmarks that compare with the floor.
  for (size_t i = 0; i < std::min<size_t>(at, 1000); ++i) {
    const int64_t chunk = static_cast<int64_t>(i) + 1;
    (void)index.db->write().ExecContext(
        kCtx,
        "DELETE FROM chunks_vec WHERE chunk_id = ?; "
        "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))",
        {chunk, chunk, Blob{index.packed.substr(i * (kDimensions / 8), kDimensions / 8)}});
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}
BENCHMARK(BM_CoarseReload)->ArgName("kchunks")->Arg(100)->Arg(200)->Iterations(12)->Unit(benchmark::kMillisecond);

// A commit that rewrites one chunk's coarse row, timed until the memory is
// of the file again: made by this index (the memory takes the row in) beside
// the same commit made by another opening (the memory loads the file). Each
// round does both; ours must neither load nor fall behind.
void BM_CoarseCommit(benchmark::State& state) {
  VectorIndex& index = Index(state.range(0));
  if (!index.error.empty() || index.Other() == nullptr) {
    state.SkipWithError(index.error.empty() ? "the second opening failed" : index.error.c_str());
    return;
  }
  chunk::CoarseMemory& memory = *index.db->CoarseBits();
  if (auto loaded = memory.Refresh(kCtx); !loaded) {
    state.SkipWithError(loaded.error().Message().c_str());
    return;
  }
  constexpr char kRewrite[] =
      "DELETE FROM chunks_vec WHERE chunk_id = ?; "
      "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))";
  size_t at = 0;
  auto rewrite = [&](DB& by) -> base::Result<void> {
    const int64_t chunk = static_cast<int64_t>(at % 1000) + 1;
    const std::string bits(kDimensions / 8, static_cast<char>(at++));
    QUORL_RETURN_IF_ERROR(by.write().ExecContext(kCtx, kRewrite, {chunk, chunk, Blob{bits}}));
    return memory.Refresh(kCtx);
  };
  const uint64_t loads = memory.Loads();
  const uint64_t updates = memory.Updates();
  bench::RunPaired(
      state, [&]() -> base::Result<void> { return rewrite(*index.db); },
      [&]() -> base::Result<void> { return rewrite(*index.Other()); });
  const uint64_t rounds = state.iterations();
  // Each rewrite commits twice: the row goes, then comes back.
  if (memory.Updates() - updates != 2 * rounds || memory.Loads() - loads != rounds) {
    state.SkipWithError("an own commit loaded the file, or another's did not");
  }
  for (size_t i = 0; i < std::min<size_t>(at, 1000); ++i) {
    const int64_t chunk = static_cast<int64_t>(i) + 1;
    (void)index.db->write().ExecContext(kCtx, kRewrite,
                                        {chunk, chunk, Blob{index.packed.substr(i * (kDimensions / 8), kDimensions / 8)}});
  }
  state.counters["coarse_mb"] = static_cast<double>(memory.Bytes()) / (1 << 20);
}
BENCHMARK(BM_CoarseCommit)->ArgName("kchunks")->Arg(100)->Arg(200)->Iterations(12)->Unit(benchmark::kMillisecond);

// FAISS's exhaustive binary search beside the floor, over the whole vault.
void BM_CoarseFaissFlat(benchmark::State& state) {
  VectorIndex& index = Index(state.range(0));
  if (!index.error.empty() || !index.faiss) {
    state.SkipWithError(index.error.empty() ? "built without FAISS" : index.error.c_str());
    return;
  }
  const size_t k = static_cast<size_t>(state.range(1));
  size_t ours_at = 0;
  size_t floor_at = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        const std::string q = chunk::QueryBits(index.queries[ours_at++ % index.queries.size()]);
        auto ids = index.faiss->Search(reinterpret_cast<const uint8_t*>(q.data()), k);
        benchmark::DoNotOptimize(ids.data());
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        auto ids = index.Floor(index.queries[floor_at++ % index.queries.size()], k, false);
        benchmark::DoNotOptimize(ids.data());
        return base::Ok();
      });
}
BENCHMARK(BM_CoarseFaissFlat)
    ->ArgNames({"kchunks", "k"})
    ->ArgsProduct({{100, 200}, {100, 400, 4096}})
    ->Iterations(kQueries * 8)
    ->Unit(benchmark::kMillisecond);

// The vector extension's own k-nearest statement, asked for exactly k,
// beside the floor.
void BM_CoarseKnnBare(benchmark::State& state) {
  VectorIndex& index = Index(state.range(0));
  if (!index.error.empty()) {
    state.SkipWithError(index.error.c_str());
    return;
  }
  const int64_t k = state.range(1);
  size_t ours_at = 0;
  size_t floor_at = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        const auto& query = index.queries[ours_at++ % index.queries.size()];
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
      },
      [&]() -> base::Result<void> {
        auto ids = index.Floor(index.queries[floor_at++ % index.queries.size()], static_cast<size_t>(k), false);
        benchmark::DoNotOptimize(ids.data());
        return base::Ok();
      });
}
BENCHMARK(BM_CoarseKnnBare)
    ->ArgNames({"kchunks", "k"})
    ->ArgsProduct({{100}, {100, 400}})
    ->Iterations(kQueries * 4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
