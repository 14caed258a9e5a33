// The embedding engine's own costs: the deterministic embedder on short
// texts against a bare FNV pass over the same bytes (goal: above 50,000
// texts/s); a meaning search answered from the query-vector cache against
// one that embeds its query (goal: a hit below 0.1 ms); and the text
// embedder on the six-layer synthetic encoder at 256 tokens a chunk
// against onnxruntime-node running the same graph on the same padded ids
// and threads (goal: tokenizing, padding, pooling and normalising under
// 10 % of the run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "engines-embeddings/backend/domain/querycache/querycache.h"
#include "engines-embeddings/backend/internal/adapter/engine/engine.h"
#include "engines-embeddings/backend/internal/adapter/mockembedder/mockembedder.h"
#include "engines-embeddings/backend/usecase/ports/testing/fakes.h"
#include "engines-embeddings/backend/service/handler.h"
#include "engines-embeddings/backend/usecase/serving/server.h"
#include "shared/onnx/testing/fake_hub.h"
#include "shared/onnx/testing/fixtures.h"
#include "shared/tokenizer/testing/oracle.h"

namespace quorl::plugins::engines_embeddings::backend {
namespace {

namespace mock = internal::adapter::mockembedder;
// The mock embedder and a plain hash loop go over the same 1,000 texts. The search benchmarks
// drive a Handler and Server wired to fakes, where a repeated or a new query text decides between
// a cache hit and an embedding. For the encoder, one benchmark embeds 64 chunks in this process,
// and the other takes token ids from the same kind of embedder and lets a node process run the
// graph on them. Both count 64 chunks per iteration, so their rates compare directly.
const base::Context kCtx = base::Context::Background();

std::vector<std::string> ShortTexts(size_t n) {
  const char* words[] = {"car", "river", "note", "ship", "kitten", "garden", "light", "stone", "query", "vault"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    // The words follow from i alone, so every run sees the same texts, and the number at the end
    // keeps them distinct. For i = 3 the picks are 3, 1 and 0: "ship river car 3".
    out.push_back(std::string(words[i % 10]) + " " + words[(i * 7) % 10] + " " + words[(i * 3 + 1) % 10] + " " +
                  std::to_string(i));
  }
  return out;
}

void BM_MockEmbedder(benchmark::State& state) {
  const auto texts = ShortTexts(1000);
  mock::Embedder e("");
  for (auto _ : state) {
    auto got = e.Embed(kCtx, texts);
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_MockEmbedder);

void BM_BareFnv(benchmark::State& state) {
  const auto texts = ShortTexts(1000);
  for (auto _ : state) {
    uint64_t h = 0;
    // Folding every hash into one value that is then kept stops the compiler from dropping any of
    // the calls.
    for (const auto& t : texts) h ^= mock::Fnv1a64(t);
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_BareFnv);

struct NoSearch final : ports::PlaceSearch {
  base::Result<std::vector<ports::NearestMatch>> FindNearestChunks(const base::Context&,
                                                                   const ports::NearestQuery&) override {
    // One fixed match whatever the query, so the nearest-chunk search adds next to nothing to a
    // hit or a miss.
    return std::vector<ports::NearestMatch>{{"c1", 0.9}};
  }
};

struct Engine {
  Engine() {
    // Set before the server is built over this environment. The callbacks for opening other models
    // are left empty below, and new_mock is the one that yields an embedder.
    env.mock = true;
    server = std::make_unique<usecase::serving::Server>(usecase::serving::Server::Deps{
        .queue = queue,
        .machine = machine,
        .profiles = profiles,
        .env = env,
        .open_local = {},
        .new_mock =
            [](const std::string&) { return std::unique_ptr<ports::Embedder>(std::make_unique<mock::Embedder>("")); },
        .mock_info = mock::GetMockModel(),
        .open_models = {},
        .report = {}});
    reporter = std::make_unique<service::Reporter>(ports::OpenHealth{}, ports::ReportFault{});
    // Built last, because it is handed the server and the reporter by dereferencing their
    // pointers, which must be filled by then.
    handler = std::make_unique<service::Handler>(
        *server,
        [](const std::string&) -> base::Result<std::unique_ptr<ports::PlaceSearch>> {
          return std::unique_ptr<ports::PlaceSearch>(std::make_unique<NoSearch>());
        },
        *reporter, cache);
  }
  // The fakes and the cache are declared before the server, reporter and handler, so they are
  // destroyed after the objects that were built over them.
  ports::testing::FakeQueue queue;
  ports::testing::FakeMachine machine;
  ports::testing::FakeProfiles profiles;
  ports::testing::FakeEnvironment env;
  domain::querycache::Cache cache;
  std::unique_ptr<usecase::serving::Server> server;
  std::unique_ptr<service::Reporter> reporter;
  std::unique_ptr<service::Handler> handler;
};

void BM_SearchChunksCacheHit(benchmark::State& state) {
  Engine e;
  const service::Place place{.VaultID = "v", .Recipe = "r"};
  (void)e.handler->SearchChunks(kCtx, place, {.Text = "automobile", .Limit = 10});
  // The search before the loop has put the query vector in the cache. Place and text must stay
  // exactly the same in the loop, or the calls would embed again.
  for (auto _ : state) {
    auto got = e.handler->SearchChunks(kCtx, place, {.Text = "automobile", .Limit = 10});
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_SearchChunksCacheHit)->Unit(benchmark::kMicrosecond);

void BM_SearchChunksCacheMiss(benchmark::State& state) {
  Engine e;
  const service::Place place{.VaultID = "v", .Recipe = "r"};
  int64_t i = 0;
  for (auto _ : state) {
    // The rising number makes each text new, so no call finds its vector in the cache. Building
    // the string is part of the measured time.
    auto got = e.handler->SearchChunks(kCtx, place, {.Text = "automobile " + std::to_string(i++), .Limit = 10});
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_SearchChunksCacheMiss)->Unit(benchmark::kMicrosecond);

// 64 chunks of 256 tokens, on one intra-op thread, batches of 8.
constexpr int64_t kChunkTokens = 256, kChunks = 64, kEngineThreads = 1, kEngineBatch = 8;

// Lays out a model folder, opens the engine's embedder on it and prepares the texts. A step that
// fails sets error and returns with embedder still null, which is what the benchmarks test before
// use.
struct Encoder6 {
  base::testing::TempTree dir;
  shared::onnx::Library library;
  // The model opens from its folder; nothing is fetched.
  shared::onnx::testing::FakeHub hub;
  ports::testing::FakeQueue queue;
  // Declared after the library, hub and queue it is opened with, so it is destroyed before them.
  std::unique_ptr<internal::adapter::engine::Embedder> embedder;
  std::vector<std::string> texts;
  std::string error;

  Encoder6() {
    const auto unigram = shared::tokenizer::testing::UnigramModelPath(8000);
    if (!unigram) {
      error = "no Unigram test model";
      return;
    }
    std::filesystem::copy_file(shared::onnx::testing::Graphs() / "engine/encoder-6/model.onnx", dir.Path("model.onnx"));
    std::filesystem::copy_file(*unigram, dir.Path("tokenizer.json"));
    // Lives until the constructor ends, so the library path is still set when the model is opened
    // below.
    base::testing::ScopedEnv env;
    env.Set("QUORL_ONNX_RUNTIME_LIB", shared::onnx::testing::ProvisionedLibrary().string());
    domain::model::ModelInfo info;
    info.name = "encoder-6";
    info.dimensions = 384;
    // The same constant sets the row length of the node run, so both sides work on 256 tokens a
    // chunk.
    info.max_tokens = kChunkTokens;
    info.pooling = "mean";
    info.handling.normalize = true;
    info.handling.tokenizer = "unigram-1";
    domain::model::LocalModel local;
    local.name = "encoder-6";
    local.dir = dir.Path().string();
    // Batch size and thread count are also passed on the node command line; changing them in one
    // place only would make the two runs incomparable.
    local.batch_texts = kEngineBatch;
    local.threads = kEngineThreads;
    local.sessions = 1;
    local.provider = "cpu";
    auto opened = internal::adapter::engine::Open(kCtx, library, hub, queue, info, local);
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    embedder = std::move(*opened);
    // Long texts, so every chunk fills the window.
    const auto lines = shared::tokenizer::testing::ReadLines(shared::tokenizer::testing::CorpusPath());
    for (int64_t i = 0; i < kChunks; ++i) {
      std::string t;
      for (size_t k = 0; t.size() < 4000; ++k) t += lines[(i * 13 + k) % lines.size()] + " ";
      texts.push_back(t);
    }
  }
};

void BM_EngineEncoder6Chunks(benchmark::State& state) {
  // Static, because the library may call the function several times while it settles the iteration
  // count, and the model should be opened just once.
  static Encoder6 e;
  if (!e.embedder) return state.SkipWithError(e.error.c_str());
  for (auto _ : state) {
    auto got = e.embedder->Embed(kCtx, e.texts);
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got->data());
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(BM_EngineEncoder6Chunks)->Unit(benchmark::kMillisecond);

// The same padded batches through onnxruntime-node: the run alone. Its
// process times its own runs and prints the mean of one batch.
void BM_NodeEncoder6Chunks(benchmark::State& state) {
  // A separate instance from the one above, used here for its tokenizer and for the model file in
  // its folder.
  static Encoder6 e;
  if (!e.embedder) return state.SkipWithError(e.error.c_str());
  std::string ids, mask;
  for (int64_t i = 0; i < kEngineBatch; ++i) {
    // Only the first eight chunks are encoded, as one batch stands for all. Rows are laid end to
    // end, 8 * 256 = 2,048 entries. A row of 200 tokens gets 56 zeros in both ids and mask; a
    // longer one is cut at 256.
    const auto row = e.embedder->EncodeForTest(e.texts[static_cast<size_t>(i)]);
    for (int64_t k = 0; k < kChunkTokens; ++k) {
      ids += (ids.empty() ? "" : ",") + std::to_string(k < int64_t(row.size()) ? row[static_cast<size_t>(k)] : 0);
      mask += (mask.empty() ? "" : ",") + std::string(k < int64_t(row.size()) ? "1" : "0");
    }
  }
  const std::string src = QUORL_SOURCE_DIR;
  for (auto _ : state) {
    // The ids and the mask are joined by commas without spaces, so each reaches the script as a
    // single argument.
    const std::string cmd = "node '" + src + "/libs/shared/onnx/testing/ort_node_run.cjs' '" + src +
                            "/third_party/onnxruntime/node_modules' '" + e.dir.Path("model.onnx").string() + "' " +
                            std::to_string(kEngineBatch) + " " + std::to_string(kChunkTokens) + " " + ids + " " + mask +
                            " last_hidden_state " + std::to_string(kEngineThreads) + " 10";
    FILE* p = ::popen(cmd.c_str(), "r");
    long long ns = 0;
    const int got = std::fscanf(p, "%lld", &ns);
    // A run counts only if the process printed a number and also ended with status zero.
    if (::pclose(p) != 0 || got != 1) return state.SkipWithError("onnxruntime-node did not run");
    // The engine's pass over all chunks runs kChunks / kEngineBatch such batches.
    state.SetIterationTime(static_cast<double>(ns) * (kChunks / kEngineBatch) / 1e9);
  }
  state.SetItemsProcessed(state.iterations() * kChunks);
}
// Manual time keeps the start of the node process and the loading of the model out of the result.
BENCHMARK(BM_NodeEncoder6Chunks)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend
