// The window shell's start and its scheme, on a real X server: run under
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/shell/quorl_shell_bench
// Start: from the program's start to the page's "ready" after its first
// frame, for the bare shell (a static page) and for the shell over the real
// page handler and window service (the fixture program). Scheme: MB/s of a
// 10 MiB answer and the time to a stream's first chunk, as the page sees them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "platform/process.h"

namespace {

namespace platform = quorl::platform;

std::vector<std::string> Environment() {
  std::vector<std::string> env = {"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "HOME", "PATH", "TMPDIR", "XDG_RUNTIME_DIR"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Runs the program until it says "ready" (then asks it to quit); every line
// it said before, in order.
struct Run {
  double seconds = 0;
  std::vector<std::string> lines;
  bool ok = false;
};
Run RunUntilReady(const std::string& program, const std::vector<std::string>& args) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  auto spawned = platform::Spawn({.program = program, .args = args, .env = Environment()});
  if (!spawned) return run;
  std::string held;
  char buffer[4096];
  for (;;) {
    auto n = spawned->stdout_reader.Read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    held.append(buffer, *n);
    bool ready = false;
    for (size_t end; (end = held.find('\n')) != std::string::npos; held.erase(0, end + 1)) {
      run.lines.push_back(held.substr(0, end));
      if (run.lines.back() == "ready") ready = true;
    }
    if (ready) {
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.ok = true;
      (void)spawned->stdin_writer.WriteAll("quit\n");
      break;
    }
  }
  (void)spawned->process->Wait(quorl::base::Context::Background());
  return run;
}

bool HasDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no X display: run under xvfb-run");
  return false;
}

void BM_StartBare(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  for (auto _ : state) {
    Run run = RunUntilReady(QUORL_SHELL_BARE, {});
    if (!run.ok) return state.SkipWithError("the bare shell never got ready");
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_StartBare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StartShellOverThePageHandler(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  for (auto _ : state) {
    Run run = RunUntilReady(QUORL_SHELL_FIXTURE, {"-pages", QUORL_BENCH_PAGES "/start"});
    if (!run.ok) return state.SkipWithError("the shell never got ready");
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_StartShellOverThePageHandler)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double Reported(const Run& run, const std::string& prefix) {
  for (const auto& line : run.lines) {
    if (line.starts_with("page: " + prefix)) return std::atof(line.c_str() + 6 + prefix.size());
  }
  return 0;
}

void BM_SchemeThroughput(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  double mbps = 0, first = 0;
  for (auto _ : state) {
    Run run = RunUntilReady(QUORL_SHELL_FIXTURE, {"-pages", QUORL_BENCH_PAGES "/throughput"});
    if (!run.ok) return state.SkipWithError("the shell never got ready");
    state.SetIterationTime(run.seconds);
    mbps += Reported(run, "asset MB/s ");
    first += Reported(run, "first chunk ms ");
  }
  state.counters["MB/s"] = mbps / static_cast<double>(state.iterations());
  state.counters["first_chunk_ms"] = first / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SchemeThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
