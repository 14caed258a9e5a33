// The note edit preview's line diff on 2,000-line notes with 1 % and 20 % of
// the lines changed, beside GNU diff -U3 of the same two files (a process
// per run, so its figure includes the start of diff itself).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "agents-tools-window/backend/domain/diff/diff.h"

namespace {

namespace diff = quorl::plugins::agents_tools_window::backend::diff;

struct Pair {
  std::string original;
  std::string proposed;
};

// A note of 2,000 distinct prose lines and a copy with every line replaced
// by chance with the given percentage.
Pair MakePair(int percent) {
  std::mt19937 rng(2000 + percent);
  Pair p;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "Line " + std::to_string(i) + " of the note, with some words to compare.\n";
    p.original += line;
    p.proposed += static_cast<int>(rng() % 100) < percent ? "Changed " + std::to_string(i) + " differently.\n" : line;
  }
  return p;
}

void BM_WindowCreateUnified(benchmark::State& state) {
  const Pair p = MakePair(static_cast<int>(state.range(0)));
  int64_t lines = 0;
  for (auto _ : state) {
    auto got = diff::CreateUnified("notes/n.md", p.original, p.proposed);
    lines = got ? got->Additions : -1;
    benchmark::DoNotOptimize(got);
  }
  state.counters["additions"] = static_cast<double>(lines);
  state.SetLabel(std::to_string(state.range(0)) + "% of 2,000 lines changed");
}
BENCHMARK(BM_WindowCreateUnified)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_WindowGnuDiffU3(benchmark::State& state) {
  const Pair p = MakePair(static_cast<int>(state.range(0)));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorl-window-diff-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a", std::ios::binary) << p.original;
  std::ofstream(dir / "b", std::ios::binary) << p.proposed;
  const std::string cmd = "diff -U3 '" + (dir / "a").string() + "' '" + (dir / "b").string() + "' > /dev/null";
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::system(cmd.c_str()));
  }
  std::filesystem::remove_all(dir);
  state.SetLabel(std::to_string(state.range(0)) + "% changed, GNU diff as a process");
}
BENCHMARK(BM_WindowGnuDiffU3)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
