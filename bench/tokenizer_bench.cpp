// The Unigram tokenizer's speed against sentencepiece and the reference
// package on the same model (the 8,000-piece model trained at build time
// on the tokenizer corpus), its character map against spm_normalize, and
// loading a synthetic 250,000-piece file against the reference's fromFile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/tokenizer/steps.h"
#include "shared/tokenizer/testing/oracle.h"
#include "shared/tokenizer/tokenizer.h"
#include "shared/tokenizer/unigram.h"

namespace {

namespace tok = quorl::shared::tokenizer;
namespace tt = quorl::shared::tokenizer::testing;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The corpus repeated to some 4 MB, one text per line, and the file of it.
struct Workload {
  std::string model;
  std::vector<std::string> lines;
  // Line lengths plus one newline each, which equals the size of the file at path, so the runs in
  // this process and the outside programs are rated by the same byte count.
  size_t bytes = 0;
  std::string path;
};

// Built on the first call and shared by later callers; the object is never deleted, so pointers
// into it hold until the process ends. Null means that no trained model was found. That answer is
// kept as well, so a caller must test for it before use.
const Workload* GetWorkload() {
  static const Workload* w = [] {
    const auto model = tt::UnigramModelPath(8000);
    // The cast gives both returns of the lambda the type Workload*, which its deduced return type
    // requires.
    if (!model) return static_cast<Workload*>(nullptr);
    auto* out = new Workload{*model, {}, 0, {}};
    const auto corpus = tt::ReadLines(tt::CorpusPath());
    out->path = (std::filesystem::temp_directory_path() / "quorl-tokenizer-bench-lines.txt").string();
    std::ofstream file(out->path, std::ios::binary);
    // The size is tested only between passes, so the corpus is always added whole: the limit is
    // 4,194,304 bytes, and a corpus of 1,500,000 bytes would be added three times, to 4,500,000.
    while (out->bytes < (4u << 20)) {
      for (const std::string& line : corpus) {
        out->lines.push_back(line);
        out->bytes += line.size() + 1;
        file << line << '\n';
      }
    }
    // The stream is destroyed as the lambda returns, which flushes and closes the file before a
    // program is given its path.
    return out;
  }();
  return w;
}

std::string NodeModules() { return QUORL_BENCH_SOURCE_DIR "/third_party/tokenizer-node/node_modules"; }

void BM_UnigramEncode(benchmark::State& state) {
  const Workload* w = GetWorkload();
  if (!w) return state.SkipWithError("no trained model (sentencepiece missing)");
  // Loaded ahead of the loop, so that only Encode is timed.
  auto t = tok::Load(w->model);
  if (!t) return state.SkipWithError(t.error().Message().c_str());
  size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& line : w->lines) tokens += (*t)->Encode(line).size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(w->bytes * state.iterations()));
  // tokens grows over all iterations and kIsRate divides it by the time of the whole run, so
  // neither counter depends on the iteration count. For 2,560,000 tokens in one second the second
  // counter is 1 / (10,000 / 1e6) = 100 microseconds.
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  // Seconds per (chunks / 1e6): microseconds per chunk of 256 tokens.
  state.counters["us_per_256_tokens"] = benchmark::Counter(
      static_cast<double>(tokens) / 256.0 / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnigramEncode)->Unit(benchmark::kMillisecond);

// W workers share the lines; the same bytes as one worker.
void BM_UnigramEncodeParallel(benchmark::State& state) {
  const Workload* w = GetWorkload();
  if (!w) return state.SkipWithError("no trained model (sentencepiece missing)");
  auto t = tok::Load(w->model);
  if (!t) return state.SkipWithError(t.error().Message().c_str());
  const auto workers = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // Threads are started and joined in each iteration, so that cost is part of the measured time.
    std::vector<std::thread> threads;
    for (size_t k = 0; k < workers; ++k) {
      // k is copied because the loop goes on changing it while the threads run. The rest is
      // captured by reference, which holds because the threads are joined within the iteration.
      // All workers call Encode on the one tokenizer at the same time.
      threads.emplace_back([&, k] {
        size_t n = 0;
        // Worker k takes lines k, k + workers and so on: of ten lines and four workers, worker 1
        // gets 1, 5 and 9. No line is taken twice or left out, and the workers need no shared
        // counter.
        for (size_t i = k; i < w->lines.size(); i += workers) n += (*t)->Encode(w->lines[i]).size();
        benchmark::DoNotOptimize(n);
      });
    }
    // Destroying a std::thread that is still joinable ends the process, so the joins must come
    // before the vector goes out of scope.
    for (auto& th : threads) th.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(w->bytes * state.iterations()));
}
// Wall time is used because the main thread mostly waits in join, and its own CPU time would not
// show the workers' load.
BENCHMARK(BM_UnigramEncodeParallel)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// A program's whole run, model loading included, over the lines file.
void TimeProgram(benchmark::State& state, const std::string& command, size_t bytes) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = tt::RunCommand(command + " >/dev/null");
    if (!out) return state.SkipWithError(out.error().Message().c_str());
    // SetIterationTime expects seconds, and the value counts only for benchmarks registered with
    // UseManualTime, as the callers of this function are.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

// Cuts the last five characters without looking at them, so the path must end in ".json":
// "/tmp/m.json" becomes "/tmp/m.model".
std::string SpmModel(const std::string& json) { return json.substr(0, json.size() - 5) + ".model"; }

void BM_SpmEncode(benchmark::State& state) {
  const Workload* w = GetWorkload();
  if (!w) return state.SkipWithError("no trained model (sentencepiece missing)");
  TimeProgram(state,
              "spm_encode --output_format=id --model=" + tt::ShellQuote(SpmModel(w->model)) + " --input=" +
                  tt::ShellQuote(w->path),
              w->bytes);
}
BENCHMARK(BM_SpmEncode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The reference package's encodeBatch in node, timed inside node.
void BM_ReferenceEncodeBatch(benchmark::State& state) {
  const Workload* w = GetWorkload();
  if (!w) return state.SkipWithError("no trained model (sentencepiece missing)");
  if (!tt::OracleAvailable()) return state.SkipWithError("node or the reference package is missing");
  const std::string command = "node " + tt::ShellQuote(QUORL_BENCH_SOURCE_DIR "/bench/tokenizer_peer.cjs") + " " +
                              tt::ShellQuote(NodeModules()) + " encode " + tt::ShellQuote(w->model) + " " +
                              tt::ShellQuote(w->path);
  for (auto _ : state) {
    auto out = tt::RunCommand(command);
    if (!out) return state.SkipWithError(out.error().Message().c_str());
    // The number the script prints is used as seconds and replaces the wall clock, so starting
    // node is not counted.
    state.SetIterationTime(std::stod(*out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(w->bytes * state.iterations()));
}
BENCHMARK(BM_ReferenceEncodeBatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_CharsmapNormalize(benchmark::State& state) {
  const Workload* w = GetWorkload();
  if (!w) return state.SkipWithError("no trained model (sentencepiece missing)");
  auto file = tok::ParseTokenizerFile(ReadAll(w->model));
  // A file can parse well and still have no normalizer; the order of the tests matters, as the
  // second reads the parsed file.
  if (!file || !file->Normalizer) return state.SkipWithError("the model has no normalizer");
  auto normalizers = tok::BuildNormalizers(*file->Normalizer);
  if (!normalizers) return state.SkipWithError(normalizers.error().Message().c_str());
  for (auto _ : state) {
    for (const std::string& line : w->lines) benchmark::DoNotOptimize(tok::ApplyNormalizers(*normalizers, line));
  }
  state.SetBytesProcessed(static_cast<int64_t>(w->bytes * state.iterations()));
}
BENCHMARK(BM_CharsmapNormalize)->Unit(benchmark::kMillisecond);

// Takes the same lines and byte count as BM_CharsmapNormalize, but each timed run here also holds
// the program's start and its model loading.
void BM_SpmNormalize(benchmark::State& state) {
  const Workload* w = GetWorkload();
  if (!w) return state.SkipWithError("no trained model (sentencepiece missing)");
  TimeProgram(state,
              "spm_normalize --model=" + tt::ShellQuote(SpmModel(w->model)) + " --input=" + tt::ShellQuote(w->path),
              w->bytes);
}
BENCHMARK(BM_SpmNormalize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A Unigram file of 250,000 made-up pieces, written once.
const std::string& SyntheticFile() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "quorl-tokenizer-bench-250k.json").string();
    // A fixed seed and plain remainders, not a standard distribution, give the same file on every
    // run and with every standard library.
    std::mt19937 rng(250000);
    std::ofstream out(p, std::ios::binary);
    out << R"({"added_tokens":[{"id":1,"content":"<pad>","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true}],)"
        << R"("pre_tokenizer":{"type":"Metaspace","replacement":"▁","prepend_scheme":"always"},)"
        << R"("model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0],["<pad>",0])";
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // Starts at 2 because "<unk>" and "<pad>" already hold ids 0 and 1; the last i is 249,999,
    // which makes 250,000 pieces in all.
    for (int i = 2; i < 250000; ++i) {
      std::string piece = "▁";
      const size_t n = 2 + rng() % 10;
      for (size_t k = 0; k < n; ++k) piece += letters[rng() % letters.size()];
      // The number at the end keeps pieces distinct even when their random letters agree. Scores
      // run from -1 down to about -13.63 (-1 - 99,999 / 7919).
      out << ",[\"" << piece << "_" << i << "\"," << -1.0 - static_cast<double>(rng() % 100000) / 7919.0 << "]";
    }
    out << "]}}";
    return p;
  }();
  return path;
}

// A line of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
double StatusKilobytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The +1 steps over the tab after the colon; stod then skips the padding and stops at " kB". A
    // key that is not found gives 0.
    if (line.starts_with(key)) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

void BM_LoadSynthetic250k(benchmark::State& state) {
  // Fetched before the loop, so writing the file is never part of the load time.
  const std::string& path = SyntheticFile();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The temporary stream closes at the end of this statement, so the reset has reached the
    // kernel before the next line reads the starting size.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    const double before = StatusKilobytes("VmRSS:");
    state.ResumeTiming();
    auto t = tok::Load(path);
    if (!t) return state.SkipWithError(t.error().Message().c_str());
    benchmark::DoNotOptimize(t);
    state.PauseTiming();
    // Keeps the largest rise of any iteration above its own starting size, read while the loaded
    // tokenizer is still alive.
    peak = std::max(peak, StatusKilobytes("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["peak_MB"] = peak / 1024.0;
}
BENCHMARK(BM_LoadSynthetic250k)->Unit(benchmark::kMillisecond);

void BM_ReferenceLoad250k(benchmark::State& state) {
  if (!tt::OracleAvailable()) return state.SkipWithError("node or the reference package is missing");
  const std::string command = "node " + tt::ShellQuote(QUORL_BENCH_SOURCE_DIR "/bench/tokenizer_peer.cjs") + " " +
                              tt::ShellQuote(NodeModules()) + " load " + tt::ShellQuote(SyntheticFile());
  for (auto _ : state) {
    auto out = tt::RunCommand(command);
    if (!out) return state.SkipWithError(out.error().Message().c_str());
    // The load mode's number is divided by 1000 to give seconds, unlike the encode mode's, which
    // is used as it stands.
    state.SetIterationTime(std::stod(*out) / 1000.0);
  }
}
BENCHMARK(BM_ReferenceLoad250k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
