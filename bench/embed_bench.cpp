// The embedding pipeline's own cost: chunks per second from the backlog to
// stored vectors at 100,000 chunks with a source that costs nothing, against
// the bare store of the same vectors; and the vector encoding (quantising
// with coarse bits, and the similarity of a query against stored bytes) at
// the common model widths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/sources.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/filetext/filetext.h"
#include "core/kernel/usecase/vectors/embed.h"
#include "core/kernel/usecase/vectors/queries.h"

namespace quorl::core::kernel {
namespace {

namespace fs = std::filesystem;
using domain::searchsource::Description;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
constexpr int kSources = 1000;
constexpr int kChunksPerSource = 100;
constexpr int64_t kWidth = 384;

// Answers one fixed vector per text: the pipeline's cost alone.
class FreeSource : public domain::searchsource::Source {
 public:
  Description Describe() const override { return description; }
  base::Result<domain::searchsource::Vectors> IndexTexts(const base::Context&, const domain::searchsource::Place&,
                                                         const std::vector<domain::searchsource::Text>& texts) override {
    return domain::searchsource::Vectors(texts.size(), vector);
  }
  base::Result<domain::searchsource::Vectors> EmbedQueries(const base::Context&,
                                                           const std::vector<std::string>& texts) override {
    return domain::searchsource::Vectors(texts.size(), vector);
  }
  Description description;
  std::vector<float> vector;
};

// The claim of a process that is alone.
class FreeClaim : public port::vault::IndexClaim {
 public:
  base::Result<port::vault::HeldClaim> ClaimIndex(const base::Context&) const override {
    return port::vault::HeldClaim([] { return base::Result<void>(); });
  }
};

// 1,000 notes of 100 lines, each line a small chunk, built once.
struct Corpus {
  base::testing::TempTree tree;
  std::shared_ptr<adapter::index::DB> db;
  std::shared_ptr<adapter::index::Sources> sources;
  shared::note::domain::Vault vault{VaultID("01BENCHEMBEDVAULT00000000"), "bench", ""};
  std::string error;
  int round = 0;

  Corpus() {
    vault.Path = tree.Path("vault").string();
    auto opened = adapter::index::Open(kCtx, tree.Path("index.db").string());
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    db = *opened;
    if (auto r = db->Vaults().Register(kCtx, vault.ID); !r) {
      error = r.error().Message();
      return;
    }
    sources = std::make_shared<adapter::index::Sources>(db->Sources());
    fs::create_directories(vault.Path);
    for (int s = 0; s < kSources; ++s) {
      std::string content;
      shared::note::domain::Chunk large;
      for (int i = 0; i < kChunksPerSource; ++i) {
        const std::string line = base::Sprintf("line %d of note %d holds a few plain words", i, s);
        large.Small.push_back({static_cast<int64_t>(content.size()), static_cast<int64_t>(line.size()), "", line, {}, {}});
        content += line + "\n";
      }
      large.Length = static_cast<int64_t>(content.size());
      large.Text = content;
      const std::string path = base::Sprintf("n%04d.md", s);
      std::ofstream(fs::path(vault.Path) / path, std::ios::binary) << content;
      shared::note::domain::SourceChunks sc;
      sc.Source.FileStat.Path = path;
      sc.Source.FileStat.Kind = shared::note::domain::SourceKind("note");
      sc.Source.FileStat.Size = static_cast<int64_t>(content.size());
      sc.Source.FileStat.ModTime = base::Time::FromUnixNanos((s + 1) * int64_t{1000000000});
      sc.Source.Recipe = "bench";
      sc.Chunks = {large};
      if (auto r = sources->SaveExtraction(kCtx, vault.ID, sc); !r) {
        error = r.error().Message();
        return;
      }
    }
  }

  // A model under a recipe of its own, so that every chunk lacks a vector
  // again, with the index fitted to it.
  base::Result<std::shared_ptr<FreeSource>> FreshModel() {
    auto source = std::make_shared<FreeSource>();
    source->description.Name = "free";
    source->description.SourceRecipe = base::Sprintf("free-%d", ++round);
    source->description.Width = kWidth;
    source->description.Concurrency = 3;
    source->vector.assign(kWidth, 0.05f);
    auto index = std::make_shared<adapter::index::VectorIndex>(db->VectorIndex());
    QUORL_RETURN_IF_ERROR(usecase::vectors::FitIndex(index, false).Execute(kCtx, source.get()));
    return source;
  }
};

Corpus& Shared() {
  static Corpus corpus;
  return corpus;
}

void BM_EmbedPipeline(benchmark::State& state) {
  Corpus& c = Shared();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  auto readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
  int64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = c.FreshModel();
    if (!source) {
      state.SkipWithError(source.error().Message().c_str());
      return;
    }
    usecase::vectors::EmbedPorts ports{readers, c.sources, c.sources,
                                       std::make_shared<usecase::filetext::NoTextReaders>(readers),
                                       std::make_shared<FreeClaim>(), *source};
    const usecase::vectors::Embed embed(ports);
    state.ResumeTiming();
    auto run = embed.Execute(kCtx, c.vault);
    if (run.Err) {
      state.SkipWithError(run.Err.Message().c_str());
      return;
    }
    chunks += run.Value.Embedded;
  }
  state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbedPipeline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same rows stored in batches as the pipeline stores them, without
// listing, reading or encoding: the floor of the pipeline.
void BM_EmbedBareSave(benchmark::State& state) {
  Corpus& c = Shared();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  int64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = c.FreshModel();
    if (!source) {
      state.SkipWithError(source.error().Message().c_str());
      return;
    }
    const std::string recipe = (*source)->description.Recipe();
    const std::vector<int8_t> value = domain::vector::Bytes((*source)->vector);
    const std::vector<uint8_t> coarse = domain::vector::CoarseBits(value);
    std::vector<std::vector<domain::vector::Stored>> batches;
    domain::vector::ChunkCursor cursor;
    while (true) {
      auto page = c.sources->GetUnembeddedChunks(kCtx, c.vault.ID, recipe, usecase::vectors::kPageSize, cursor);
      if (!page || page->Chunks.empty()) break;
      std::vector<domain::vector::Stored> batch;
      for (const auto& r : page->Chunks) {
        auto raw = base::HexDecode(r.ChunkHash);
        domain::vector::Stored s{r.ChunkID, {}, recipe, "", value, coarse};
        if (raw) s.Hash.assign(raw->begin(), raw->end());
        batch.push_back(std::move(s));
      }
      batches.push_back(std::move(batch));
      cursor = page->Next;
    }
    state.ResumeTiming();
    for (const auto& batch : batches) {
      if (auto saved = c.sources->SaveVectors(kCtx, batch); !saved) {
        state.SkipWithError(saved.error().Message().c_str());
        return;
      }
      chunks += static_cast<int64_t>(batch.size());
    }
  }
  state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbedBareSave)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::vector<float> RandomUnit(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> dist;
  std::vector<float> v(n);
  double s = 0;
  for (float& x : v) {
    x = dist(rng);
    s += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(s));
  return v;
}

void BM_SimilarityBytes(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const std::vector<float> query = RandomUnit(n, 1);
  const std::vector<int8_t> stored = domain::vector::Bytes(RandomUnit(n, 2));
  for (auto _ : state) {
    benchmark::DoNotOptimize(domain::vector::SimilarityBytes(query, stored));
  }
}
BENCHMARK(BM_SimilarityBytes)->Arg(384)->Arg(1024);

void BM_BytesWithCoarseBits(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const std::vector<float> vector = RandomUnit(n, 3);
  for (auto _ : state) {
    const std::vector<int8_t> value = domain::vector::Bytes(vector);
    benchmark::DoNotOptimize(domain::vector::CoarseBits(value));
  }
}
BENCHMARK(BM_BytesWithCoarseBits)->Arg(384)->Arg(1024);

}  // namespace
}  // namespace quorl::core::kernel
