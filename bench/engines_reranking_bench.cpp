// The reranking engine's costs on the six-layer synthetic cross-encoder:
// 50 passages of about 200 tokens scored by the plugin's scorer against
// onnxruntime-node running the same graph on the same padded ids and
// threads (pairs/s and ms per rerank); and the price of the one-model
// loader's switch: calls alternating between two models against calls on
// one (ms per call).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "engines-reranking/backend/internal/adapter/engine/engine.h"
#include "engines-reranking/backend/internal/adapter/engine/testing/repository.h"
#include "engines-reranking/backend/usecase/reranking/reranking.h"
#include "shared/onnx/batch.h"
#include "shared/onnx/testing/fake_hub.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_reranking::backend {
namespace {

namespace rt = testing;
namespace host = plugin::sdk::host;
namespace engine = internal::adapter::engine;
const base::Context kCtx = base::Context::Background();
// Both rerank benchmarks count their items by this number, and node's time is scaled up to it, so
// their pairs/s stay comparable if it changes.
constexpr size_t kPassages = 50;

// Release succeeds at once and WatchWaiting gives a default signal, so holding a turn adds next to
// nothing to a timed call.
class FreeTurn final : public host::Turn {
 public:
  base::Result<void> Release() override { return base::Ok(); }
  base::Signal WatchWaiting() const override { return {}; }
};
// Grants every turn at once.
class FreeTurns final : public host::TurnSource {
 public:
  base::Result<std::unique_ptr<host::Turn>> EnqueueWork(const base::Context&, host::Work) const override {
    return std::unique_ptr<host::Turn>(std::make_unique<FreeTurn>());
  }
};
// Each call builds a queue over a source of its own: the queue in Models and the one given to the
// use case below share no turns.
host::InferenceQueue FreeQueue() { return host::InferenceQueue(std::make_shared<FreeTurns>()); }

// Two cross-6 repositories served by one fetch, with the runtime and cache.
struct Models {
  // Declared first and so destroyed last: the variables outlast the library, the hubs and the
  // repositories.
  base::testing::ScopedEnv env;
  base::testing::TempTree cache;
  std::unique_ptr<rt::Repository> a, b;
  std::unique_ptr<shared::onnx::testing::FakeHub> hub_a, hub_b;
  shared::onnx::Library library;
  host::InferenceQueue queue = FreeQueue();
  // Empty when the fixture is usable. Otherwise a, b and both hubs are still null, so callers must
  // test this before touching them.
  std::string error;

  Models() {
    const auto tokenizer = rt::UnigramTokenizer();
    if (tokenizer.is_null()) {
      error = "sentencepiece did not train the Unigram test model";
      return;
    }
    env.Set("QUORL_ONNX_RUNTIME_LIB", shared::onnx::testing::ProvisionedLibrary().string());
    env.Set("QUORL_SHARED_CACHE_DIR", std::nullopt);
    env.Set("QUORL_PLUGIN_CACHE_DIR", cache.Path().string());
    env.Set("HF_ENDPOINT", std::nullopt);
    // The two repositories share graph name and tokenizer and differ by id, so alternating between
    // them measures the switch and not a difference in size. The first id must contain "cross-a"
    // and the second must not, since Fetch picks the hub by that text.
    a = std::make_unique<rt::Repository>(rt::MakeRepository("quorl/cross-a", "cross-6", tokenizer));
    b = std::make_unique<rt::Repository>(rt::MakeRepository("quorl/cross-b", "cross-6", tokenizer));
    hub_a = std::make_unique<shared::onnx::testing::FakeHub>(a->Root());
    hub_b = std::make_unique<shared::onnx::testing::FakeHub>(b->Root());
  }
  // Each repository's files from its own hub.
  class BothHubs final : public shared::onnx::ModelFiles {
   public:
    explicit BothHubs(const Models& m) : m_(m) {}
    base::Result<std::string> Fetch(const base::Context& ctx, const std::string& address,
                                    const std::string& sha) const override {
      // An address without "cross-a" goes to hub_b, whatever it names. The hub pointers are read
      // here, at call time, not when BothHubs is built.
      return (address.find("cross-a") != std::string::npos ? m_.hub_a : m_.hub_b)->Fetch(ctx, address, sha);
    }

   private:
    const Models& m_;
  };
  // This initializer runs before the constructor body, while both hubs are still null; keeping
  // just a reference makes that order work. It also means a Models must stay at its address.
  BothHubs hubs{*this};
};

// Built at first use and kept to exit, so the tokenizer is trained and the repositories are made
// once for all benchmarks of a run.
Models& TheModels() {
  static Models m;
  return m;
}

// Passages of about 200 tokens each.
std::vector<std::string> Passages() {
  const char* words[] = {"vault", "note", "river", "stone", "garden", "light", "query", "passage", "meaning", "card"};
  std::vector<std::string> out;
  for (size_t i = 0; i < kPassages; ++i) {
    std::string p;
    // Steps of 3 visit all ten words before repeating, and 7 shifts where each passage starts:
    // passage 0 begins "vault 0 stone 1 query 2", passage 1 "passage 0 vault 1 stone 2". Passages
    // ten apart are equal, so the fifty are ten texts, five times over, the same in every run.
    for (size_t w = 0; w < 150; ++w) p += std::string(words[(i * 7 + w * 3) % 10]) + " " + std::to_string(w % 13) + " ";
    out.push_back(p);
  }
  return out;
}
constexpr char kQuery[] = "which notes speak of the river stone?";

// One scorer over the first repository, or the reason there is none: where error is set, scorer is
// null, and the benchmarks test scorer.
struct Opened {
  std::unique_ptr<engine::Scorer> scorer;
  std::string error;
  Opened() {
    Models& m = TheModels();
    if (!m.error.empty()) {
      error = m.error;
      return;
    }
    // The node benchmark hands the same 512 to RoundUpToBucket; the two must agree for the padded
    // widths to match.
    auto got = engine::Open(kCtx, m.library, m.hubs, m.queue, m.a->Profile(512));
    if (!got) {
      error = got.error().Message();
      return;
    }
    scorer = std::move(*got);
  }
};

void BM_RerankScorerCross6(benchmark::State& state) {
  // The benchmark library may call this function several times while it settles the iteration
  // count; static keeps the opening to one and out of the timed loop.
  static Opened o;
  if (!o.scorer) return state.SkipWithError(o.error.c_str());
  const auto passages = Passages();
  for (auto _ : state) {
    auto got = o.scorer->ScorePairs(kCtx, kQuery, passages);
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPassages));
}
BENCHMARK(BM_RerankScorerCross6)->Unit(benchmark::kMillisecond);

// The same pairs through onnxruntime-node as the scorer batches them:
// eight at the width of the longest, the run alone, timed by node itself.
void BM_NodeRerankCross6(benchmark::State& state) {
  // Used here just to turn text into ids, so node is given the ids the engine's own tokenizer
  // makes.
  static Opened o;
  if (!o.scorer) return state.SkipWithError(o.error.c_str());
  const auto passages = Passages();
  std::vector<std::vector<int64_t>> rows;
  int64_t longest = 0;
  for (size_t i = 0; i < engine::kPairsPerBatch; ++i) {
    auto e = o.scorer->Encode(kQuery, passages[i]);
    if (!e) return state.SkipWithError(e.error().Message().c_str());
    longest = std::max<int64_t>(longest, static_cast<int64_t>(e->IDs.size()));
    rows.push_back(e->IDs);
  }
  const int64_t width = shared::onnx::RoundUpToBucket(longest, 512);
  std::string ids, mask;
  for (const auto& row : rows) {
    // Rows are laid end to end in one comma-separated list, so the command also passes batch size
    // and width. A row of 5, 6, 7 at width 5 adds 5,6,7,0,0 to ids and 1,1,1,0,0 to mask.
    for (int64_t k = 0; k < width; ++k) {
      const bool in = k < static_cast<int64_t>(row.size());
      ids += (ids.empty() ? "" : ",") + std::to_string(in ? row[static_cast<size_t>(k)] : 0);
      mask += (mask.empty() ? "" : ",") + std::string(in ? "1" : "0");
    }
  }
  const std::string src = QUORL_SOURCE_DIR;
  const std::string graph = (TheModels().a->Root() / rt::kGraph).string();
  for (auto _ : state) {
    const std::string cmd = "node '" + src + "/libs/shared/onnx/testing/ort_node_run.cjs' '" + src +
                            "/third_party/onnxruntime/node_modules' '" + graph + "' " +
                            std::to_string(engine::kPairsPerBatch) + " " + std::to_string(width) + " " + ids + " " +
                            mask + " logits " + std::to_string(shared::onnx::IntraOpThreads(0)) + " 10";
    FILE* p = ::popen(cmd.c_str(), "r");
    // The nanoseconds of one full batch, scaled below by 50 / 8 = 6.25: 16,000,000 ns become 100
    // ms, the last two pairs counting as a quarter of a batch.
    long long ns = 0;
    const int got = std::fscanf(p, "%lld", &ns);
    if (::pclose(p) != 0 || got != 1) return state.SkipWithError("onnxruntime-node did not run");
    // 50 pairs run as six full batches and one of two.
    state.SetIterationTime(static_cast<double>(ns) * (static_cast<double>(kPassages) / engine::kPairsPerBatch) / 1e9);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPassages));
}
// Manual time reports what the loop sets, leaving out the start of a process in each iteration;
// the fixed count bounds how many are started.
BENCHMARK(BM_NodeRerankCross6)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Lays both repositories as user profiles over the shipped ones, so a call can choose either by
// its id.
class TwoProfiles final : public ports::ProfileSource {
 public:
  base::Partial<domain::profile::Profiles> Load(const domain::profile::Report& report) const override {
    Models& m = TheModels();
    auto shipped = domain::profile::Profiles::Shipped();
    auto entry = [](const rt::Repository& r) {
      return base::Sprintf(R"({"id":%q,"maxTokens":512,"onnxFile":%q,"revision":%q})", r.id, std::string(rt::kGraph),
                           std::string(rt::kRevision));
    };
    return {.Value = shipped.Value.WithUserProfiles(
                "", {{.path = "a.json", .data = entry(*m.a)}, {.path = "b.json", .data = entry(*m.b)}}, report),
            .Err = {}};
  }
};

// One short rerank per call; range(0) = 1 alternates the two models, so
// each call closes one model and opens the other.
void BM_RerankModelSwitch(benchmark::State& state) {
  Models& m = TheModels();
  if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
  auto use = usecase::reranking::Reranking::New(
      std::make_unique<TwoProfiles>(),
      [&m](const base::Context& ctx, const domain::profile::Profile& p)
          -> base::Result<std::unique_ptr<ports::Scorer>> {
        QUORL_ASSIGN_OR_RETURN(auto s, engine::Open(ctx, m.library, m.hubs, m.queue, p));
        return std::unique_ptr<ports::Scorer>(std::move(s));
      },
      FreeQueue(), nullptr);
  if (!use) return state.SkipWithError(use.error().Message().c_str());
  const bool alternate = state.range(0) == 1;
  const std::vector<std::string> docs = {"a short passage about the river stone"};
  int64_t n = 0;
  for (auto _ : state) {
    plugin::sdk::connection::Call call;
    // With alternate set, n = 0, 1, 2, 3 picks a, b, a, b; without it the condition is false for
    // each n and the model stays a.
    call.Options = std::map<std::string, std::string>{{"model", alternate && n % 2 ? m.b->id : m.a->id}};
    ++n;
    auto got = (*use)->Rerank(kCtx, kQuery, docs, call);
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got->data());
  }
  (void)(*use)->Close();
}
// The row with 0 is the baseline; the gap between the two rows is the price of a switch.
BENCHMARK(BM_RerankModelSwitch)->Arg(0)->Arg(1)->ArgNames({"alternate"})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::plugins::engines_reranking::backend
