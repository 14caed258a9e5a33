// The embedding pipeline's own cost: chunks per second from the backlog to
// stored vectors at 100,000 chunks with a source that costs nothing, against
// the bare store of the same vectors; and the vector encoding (quantising
// with coarse bits, and the similarity of a query against stored bytes) at
// the common model widths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// The storing benchmarks run over one corpus of 1,000 notes and 100,000 chunks, built on first use
// and then shared. Each pass first takes a fresh model whose recipe no stored vector carries,
// which puts the whole corpus back in the backlog, and then clocks its own work alone. Those
// seconds go to the benchmark library as manual time, so preparation stays uncounted. The two
// encoding benchmarks at the end need no corpus and time the vector functions on seeded random
// unit vectors.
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
    // One vector for each text, in a result as long as the input. Each is a copy of the same
    // member, so copying is all the source costs.
    return domain::searchsource::Vectors(texts.size(), vector);
  }
  base::Result<domain::searchsource::Vectors> EmbedQueries(const base::Context&,
                                                           const std::vector<std::string>& texts) override {
    return domain::searchsource::Vectors(texts.size(), vector);
  }
  Description description;
  // FreshModel fills this and the description before the source is used; until then the source
  // would answer vectors of width zero.
  std::vector<float> vector;
};

// The claim of a process that is alone.
class FreeClaim : public port::vault::IndexClaim {
 public:
  base::Result<port::vault::HeldClaim> ClaimIndex(const base::Context&) const override {
    // The claim is granted at once, and its callback does nothing and reports success, so no
    // waiting for another process enters the measured time.
    return port::vault::HeldClaim([] { return base::Result<void>(); });
  }
};

// 1,000 notes of 100 lines, each line a small chunk, built once.
struct Corpus {
  // Declared before the database handles and so destroyed after them: the folder outlives what is
  // open inside it.
  base::testing::TempTree tree;
  std::shared_ptr<adapter::index::DB> db;
  std::shared_ptr<adapter::index::Sources> sources;
  shared::note::domain::Vault vault{VaultID("01BENCHEMBEDVAULT00000000"), "bench", ""};
  // Empty while all is well. A constructor has no result to return, so a failed step leaves its
  // message here and stops, and the benchmarks check it before their first pass.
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
        // The start is taken before the line is appended, so it counts bytes from the beginning of
        // the note. In note 0 the first line is 40 bytes long and starts at 0; the second starts
        // at 41, as the line end belongs to neither chunk.
        large.Small.push_back({static_cast<int64_t>(content.size()), static_cast<int64_t>(line.size()), "", line, {}, {}});
        content += line + "\n";
      }
      large.Length = static_cast<int64_t>(content.size());
      large.Text = content;
      const std::string path = base::Sprintf("n%04d.md", s);
      // The file holds the same bytes the offsets were counted on. Binary mode matters, since
      // translated line ends would shift every chunk after the first.
      std::ofstream(fs::path(vault.Path) / path, std::ios::binary) << content;
      shared::note::domain::SourceChunks sc;
      sc.Source.FileStat.Path = path;
      sc.Source.FileStat.Kind = shared::note::domain::SourceKind("note");
      sc.Source.FileStat.Size = static_cast<int64_t>(content.size());
      // Whole seconds that differ from note to note: 1 s for n0000.md, 1,000 s for n0999.md. The
      // 64-bit constant keeps the product from overflowing an int, as the last one is 10^12 ns.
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
    // The counter is never reset, so the recipes run free-1, free-2 and on without repeating. A
    // repeated recipe would find its vectors already stored and leave the pass nothing to do.
    source->description.SourceRecipe = base::Sprintf("free-%d", ++round);
    source->description.Width = kWidth;
    source->description.Concurrency = 3;
    // With 384 components of 0.05 the vector has a length of about 0.98, close to a unit vector.
    source->vector.assign(kWidth, 0.05f);
    auto index = std::make_shared<adapter::index::VectorIndex>(db->VectorIndex());
    // Fitting is finished before the source is handed out, so both kinds of pass start their clock
    // on an index that already suits the model.
    QUORL_RETURN_IF_ERROR(usecase::vectors::FitIndex(index, false).Execute(kCtx, source.get()));
    return source;
  }
};

Corpus& Shared() {
  // Built by the first benchmark that asks and kept until the process ends, so the cost of writing
  // 1,000 notes is paid once and falls outside the manual times.
  static Corpus corpus;
  return corpus;
}

// One pass of the pipeline over every chunk lacking a vector under a fresh
// model: seconds of the pass alone.
base::Result<double> PipelineSeconds(Corpus& c, int64_t& chunks) {
  auto readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
  QUORL_ASSIGN_OR_RETURN(auto source, c.FreshModel());
  // The ports are put together before the clock starts. They use the corpus's own Sources object,
  // so the pipeline works on the same database as the bare store.
  usecase::vectors::EmbedPorts ports{readers, c.sources, c.sources,
                                     std::make_shared<usecase::filetext::NoTextReaders>(readers),
                                     std::make_shared<FreeClaim>(), source};
  const usecase::vectors::Embed embed(ports);
  const auto start = std::chrono::steady_clock::now();
  auto run = embed.Execute(kCtx, c.vault);
  const auto end = std::chrono::steady_clock::now();
  // The run carries a value and an error side by side. An error ends the pass before its chunks
  // are added, so the total holds finished passes only.
  if (run.Err) return base::Fail(run.Err);
  chunks += run.Value.Embedded;
  return std::chrono::duration<double>(end - start).count();
}

// The same rows stored in batches as the pipeline stores them, without
// listing, reading or encoding: the floor of the pipeline. Seconds of the
// stores alone.
base::Result<double> BareSaveSeconds(Corpus& c, int64_t& chunks) {
  QUORL_ASSIGN_OR_RETURN(auto source, c.FreshModel());
  const std::string recipe = source->description.Recipe();
  // Every chunk gets the same vector, so it is quantised once, ahead of the clock. The coarse bits
  // are taken from the quantised bytes, not from the floats.
  const std::vector<int8_t> value = domain::vector::Bytes(source->vector);
  const std::vector<uint8_t> coarse = domain::vector::CoarseBits(value);
  std::vector<std::vector<domain::vector::Stored>> batches;
  domain::vector::ChunkCursor cursor;
  while (true) {
    // All pages are gathered before the first store, so listing is not timed. Nothing is saved in
    // this loop, so the cursor is what moves it on; without it the first page would come back
    // again and again. An empty page ends the listing.
    auto page = c.sources->GetUnembeddedChunks(kCtx, c.vault.ID, recipe, usecase::vectors::kPageSize, cursor);
    if (!page || page->Chunks.empty()) break;
    std::vector<domain::vector::Stored> batch;
    for (const auto& r : page->Chunks) {
      // The listing gives the hash as hex text, while the stored row wants its raw bytes.
      auto raw = base::HexDecode(r.ChunkHash);
      domain::vector::Stored s{r.ChunkID, {}, recipe, "", value, coarse};
      if (raw) s.Hash.assign(raw->begin(), raw->end());
      batch.push_back(std::move(s));
    }
    batches.push_back(std::move(batch));
    cursor = page->Next;
  }
  const auto start = std::chrono::steady_clock::now();
  for (const auto& batch : batches) {
    QUORL_RETURN_IF_ERROR(c.sources->SaveVectors(kCtx, batch));
    chunks += static_cast<int64_t>(batch.size());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a pass once per iteration. A pass adds the chunks it handled to its second argument and
// returns its seconds, or an error that ends the benchmark.
template <typename Pass>
void RunPasses(benchmark::State& state, Pass pass) {
  Corpus& c = Shared();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  int64_t chunks = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto took = pass(c, chunks);
    if (!took) {
      state.SkipWithError(took.error().Message().c_str());
      return;
    }
    seconds += *took;
    // The registrations use manual time, so this value alone is reported; fitting the model and
    // gathering batches are left out.
    state.SetIterationTime(*took);
  }
  // The rate is taken over all iterations together: 300,000 chunks in 6 s give 50,000. With no
  // time measured it is 0 instead of a division by zero.
  state.counters["chunks/s"] = seconds > 0 ? static_cast<double>(chunks) / seconds : 0;
}

void BM_EmbedPipeline(benchmark::State& state) { RunPasses(state, PipelineSeconds); }
BENCHMARK(BM_EmbedPipeline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_EmbedBareSave(benchmark::State& state) { RunPasses(state, BareSaveSeconds); }
BENCHMARK(BM_EmbedBareSave)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The pipeline and its floor in alternating order, round by round, so that
// both meet the same machine: the ratio of their times, least and median
// over the rounds ("ratio_min", "ratio_median").
void BM_EmbedPipelineAgainstStore(benchmark::State& state) {
  Corpus& c = Shared();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  std::vector<double> ratios;
  int64_t chunks = 0;
  for (auto _ : state) {
    // The number of ratios is the number of finished rounds, so rounds 1, 3, 5 and 7 start with
    // the pipeline and 2, 4 and 6 with the bare store.
    const bool pipeline_first = ratios.size() % 2 == 0;
    base::Result<double> first = pipeline_first ? PipelineSeconds(c, chunks) : BareSaveSeconds(c, chunks);
    // A failed first pass is carried over as the second, so no further pass runs and the one check
    // below covers both.
    base::Result<double> second =
        !first ? first : (pipeline_first ? BareSaveSeconds(c, chunks) : PipelineSeconds(c, chunks));
    if (!second) {
      state.SkipWithError(second.error().Message().c_str());
      return;
    }
    const double pipeline = pipeline_first ? *first : *second;
    const double bare = pipeline_first ? *second : *first;
    // A ratio of 1.25 means the pipeline took a quarter longer than storing alone.
    ratios.push_back(pipeline / bare);
    state.SetIterationTime(pipeline + bare);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_min"] = ratios.front();
  // Needs the sorted order from above. Seven rounds put the median at index 3; an even count would
  // take the upper of the two middle values.
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_EmbedPipelineAgainstStore)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

// Draws each component from a normal distribution and divides by the root of the summed squares,
// which gives length one. The seed makes the vector the same on every run of one build.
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
  // Another seed than the query's, so the two vectors differ. The query stays in floats and only
  // the stored side is quantised, before timing begins.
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
    // Quantising belongs inside the loop here: the two steps are timed together, the second
    // working on the bytes of the first.
    const std::vector<int8_t> value = domain::vector::Bytes(vector);
    benchmark::DoNotOptimize(domain::vector::CoarseBits(value));
  }
}
BENCHMARK(BM_BytesWithCoarseBits)->Arg(384)->Arg(1024);

}  // namespace
}  // namespace quorl::core::kernel
