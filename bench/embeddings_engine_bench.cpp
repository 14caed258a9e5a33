// The embedding engine's own costs: the deterministic embedder on short
// texts against a bare FNV pass over the same bytes (goal: above 50,000
// texts/s), and a meaning search answered from the query-vector cache
// against one that embeds its query (goal: a hit below 0.1 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engines-embeddings/backend/domain/querycache/querycache.h"
#include "engines-embeddings/backend/internal/adapter/mockembedder/mockembedder.h"
#include "engines-embeddings/backend/ports/testing/fakes.h"
#include "engines-embeddings/backend/service/handler.h"
#include "engines-embeddings/backend/usecase/serving/server.h"

namespace quorl::plugins::engines_embeddings::backend {
namespace {

namespace mock = internal::adapter::mockembedder;
const base::Context kCtx = base::Context::Background();

std::vector<std::string> ShortTexts(size_t n) {
  const char* words[] = {"car", "river", "note", "ship", "kitten", "garden", "light", "stone", "query", "vault"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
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
    for (const auto& t : texts) h ^= mock::Fnv1a64(t);
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_BareFnv);

struct NoSearch final : ports::PlaceSearch {
  base::Result<std::vector<ports::NearestMatch>> FindNearestChunks(const base::Context&,
                                                                   const ports::NearestQuery&) override {
    return std::vector<ports::NearestMatch>{{"c1", 0.9}};
  }
};

struct Engine {
  Engine() {
    env.mock = true;
    server = std::make_unique<usecase::serving::Server>(usecase::serving::Server::Deps{
        .queue = queue,
        .machine = machine,
        .profiles = profiles,
        .env = env,
        .open_local = {},
        .new_mock = [](const std::string&) { return std::unique_ptr<ports::Embedder>(std::make_unique<mock::Embedder>("")); },
        .mock_info = mock::GetMockModel(),
        .open_models = {},
        .report = {}});
    reporter = std::make_unique<service::Reporter>(ports::OpenHealth{}, ports::ReportFault{});
    handler = std::make_unique<service::Handler>(
        *server,
        [](const std::string&) -> base::Result<std::unique_ptr<ports::PlaceSearch>> {
          return std::unique_ptr<ports::PlaceSearch>(std::make_unique<NoSearch>());
        },
        *reporter, cache);
  }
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
    auto got = e.handler->SearchChunks(kCtx, place, {.Text = "automobile " + std::to_string(i++), .Limit = 10});
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_SearchChunksCacheMiss)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend
