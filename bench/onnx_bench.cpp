// The onnx binding against its baselines: a 6-layer synthetic encoder run
// through our binding and through onnxruntime-node on the same graph, ids
// and threads (goal: within 3 %); planning and padding 10,000 sequences
// against a bare stable sort of their lengths; a second PrepareModel (lock
// and stat) against a bare stat; the library check against sha256sum.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "shared/onnx/batch.h"
#include "shared/onnx/prepare.h"
#include "shared/onnx/runtime.h"
#include "shared/onnx/testing/fake_hub.h"
#include "shared/onnx/testing/fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace quorl::shared::onnx;

// Both encoder benchmarks take their shape and thread count from here, so a change reaches the
// binding and node together.
constexpr int64_t kBatch = 8, kSeq = 128, kThreads = 1;

// The fixed seed gives both sides identical ids, since the standard defines mt19937's output. The
// 8 * 128 = 1024 ids, each from 0 to 999, lie row after row, so row 2 starts at index 256. The
// mask is all ones: no position counts as padding.
struct EncoderInput {
  std::vector<int64_t> ids, mask;
  EncoderInput() {
    std::mt19937 rng(5);
    for (int64_t i = 0; i < kBatch * kSeq; ++i) {
      ids.push_back(rng() % 1000);
      mask.push_back(1);
    }
  }
};

// Turns ids into one command-line argument: {5, 7} becomes "5,7", and an empty vector an empty
// string.
std::string Csv(const std::vector<int64_t>& v) {
  std::string out;
  for (int64_t x : v) out += (out.empty() ? "" : ",") + std::to_string(x);
  return out;
}

void BM_EncoderOurBinding(benchmark::State& state) {
  // The benchmark library may call this function several times while it settles on an iteration
  // count; static keeps one Library across those calls.
  static Library lib;
  auto engine = lib.Open(quorl::base::Context::Background(), testing::ProvisionedLibrary().string());
  if (!engine) return state.SkipWithError(engine.error().Message().c_str());
  auto opts = lib.NewSessionOptions(**engine, Provider::kCpu, kThreads, "");
  if (!opts) return state.SkipWithError(opts.error().Message().c_str());
  auto session = NewSession(**engine, (testing::Graphs() / "bench/encoder.onnx").string(), opts->options);
  if (!session) return state.SkipWithError(session.error().Message().c_str());
  EncoderInput in;
  // Each shape must multiply out to the length of its vector, here 8 * 128 = 1024.
  std::vector<Int64Input> inputs{{"input_ids", in.ids, {kBatch, kSeq}}, {"attention_mask", in.mask, {kBatch, kSeq}}};
  std::vector<std::string> outputs{"last_hidden_state"};
  for (auto _ : state) {
    auto r = session->Run(inputs, outputs);
    if (!r) return state.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r->data());
  }
}
BENCHMARK(BM_EncoderOurBinding)->Unit(benchmark::kMillisecond);

// The node process times its own runs (after one warm-up) and prints the
// mean; the benchmark reports that as its iteration time.
void BM_EncoderOnnxruntimeNode(benchmark::State& state) {
  EncoderInput in;
  const std::string dir = std::string(QUORL_SOURCE_DIR);
  for (auto _ : state) {
    // The ids and mask travel as text in the arguments, so no input file is needed. The quotes
    // keep paths with spaces in one piece.
    std::string cmd = "node '" + dir + "/libs/shared/onnx/testing/ort_node_run.cjs' '" + dir +
                      "/third_party/onnxruntime/node_modules' '" + (testing::Graphs() / "bench/encoder.onnx").string() +
                      "' " + std::to_string(kBatch) + " " + std::to_string(kSeq) + " " + Csv(in.ids) + " " +
                      Csv(in.mask) + " last_hidden_state " + std::to_string(kThreads) + " 50";
    FILE* p = ::popen(cmd.c_str(), "r");
    long long ns = 0;
    int got = std::fscanf(p, "%lld", &ns);
    // pclose stands first so that it runs even when no number was read: it closes the pipe, waits
    // for node and gives its exit status.
    if (::pclose(p) != 0 || got != 1) return state.SkipWithError("onnxruntime-node did not run");
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
}
BENCHMARK(BM_EncoderOnnxruntimeNode)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Lengths run from 1 to 300: a draw of 299 gives 300, a draw of 300 gives 1. No sequence is empty.
// The seed is fixed, so planning and the bare sort see the same lengths.
std::vector<std::vector<int64_t>> Sequences() {
  std::mt19937 rng(9);
  std::vector<std::vector<int64_t>> seqs(10'000);
  for (auto& s : seqs) s.assign(1 + rng() % 300, 7);
  return seqs;
}

void BM_PlanAndPad10k(benchmark::State& state) {
  auto seqs = Sequences();
  // Lives outside the loop, so one pool serves every batch of every iteration.
  PaddingPool pool;
  for (auto _ : state) {
    auto r = PlanBatches<std::vector<int64_t>, int>(
        quorl::base::Context::Background(), seqs, [](const auto& s) { return int64_t(s.size()); }, 8,
        8 * kAttentionPerItem, 512,
        [&](std::span<const std::vector<int64_t>* const> batch) -> quorl::base::Result<std::vector<int>> {
          // The spans view the original sequences, so no ids are copied before PadBatch.
          std::vector<std::span<const int64_t>> spans;
          for (const auto* s : batch) spans.emplace_back(*s);
          auto padded = PadBatch(pool, spans, {}, {});
          benchmark::DoNotOptimize(padded.padding->ids.data());
          // Stands in for a model's answers with one zero per sequence: a batch of 8 returns 8. No
          // inference enters the time.
          return std::vector<int>(batch.size());
        },
        [](int64_t, int64_t) { return quorl::base::NewError("count"); });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PlanAndPad10k)->Unit(benchmark::kMillisecond);

void BM_StableSortLengths10k(benchmark::State& state) {
  auto seqs = Sequences();
  for (auto _ : state) {
    // Rebuilt in each round, because sorting in place would otherwise hand the next round input
    // already in order. Collecting the lengths is therefore part of the baseline.
    std::vector<int64_t> lengths;
    lengths.reserve(seqs.size());
    for (const auto& s : seqs) lengths.push_back(int64_t(s.size()));
    std::stable_sort(lengths.begin(), lengths.end());
    benchmark::DoNotOptimize(lengths.data());
  }
}
BENCHMARK(BM_StableSortLengths10k)->Unit(benchmark::kMillisecond);

void BM_SecondPrepareModel(benchmark::State& state) {
  quorl::base::testing::TempTree cache;
  testing::FakeHub hub;
  RepositoryModel model{.repository = "quorl/tiny", .graph = "onnx/model_quantized.onnx"};
  model.shipped = {"onnx/model_quantized.onnx", "onnx/model_quantized.onnx_data", "tokenizer.json"};
  // Each pin is the hash of the very file in the test graphs, so the pins follow those files when
  // they change.
  for (const auto& p : model.shipped) model.pins[p] = testing::FileSha256(testing::Graphs() / p);
  // Fills the cache before timing starts. The loop repeats the call with the same cache, hub and
  // model, and so meets a prepared model.
  auto first = PrepareModel(quorl::base::Context::Background(), cache.Path().string(), hub, model);
  if (!first) return state.SkipWithError(first.error().Message().c_str());
  for (auto _ : state) {
    auto r = PrepareModel(quorl::base::Context::Background(), cache.Path().string(), hub, model);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SecondPrepareModel);

void BM_BareStat(benchmark::State& state) {
  // Built ahead of the loop, which leaves little but the system call to be timed.
  std::string path = (testing::Graphs() / "onnx/model_quantized.onnx").string();
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(::stat(path.c_str(), &st));
  }
}
BENCHMARK(BM_BareStat);

void BM_LibraryCheck(benchmark::State& state) {
  const std::string path = testing::ProvisionedLibrary().string();
  for (auto _ : state) {
    // The result is dropped at the end of each round, so every iteration makes the whole call
    // anew.
    auto r = LoadCheckedLibrary(path);
    if (!r) return state.SkipWithError(r.error().Message().c_str());
  }
}
BENCHMARK(BM_LibraryCheck)->Unit(benchmark::kMillisecond);

void BM_Sha256sumOfTheLibrary(benchmark::State& state) {
  const std::string cmd = "sha256sum '" + testing::ProvisionedLibrary().string() + "' >/dev/null";
  for (auto _ : state) {
    // system starts a shell, so each round includes launching processes as well as hashing. A
    // missing tool or unreadable file gives a nonzero status and ends the run.
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("sha256sum failed");
  }
}
BENCHMARK(BM_Sha256sumOfTheLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
