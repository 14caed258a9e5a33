// Benchmarks that time each call on its own and report the 50th and 99th
// percentile, for operations whose tail matters (a search per keystroke).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/result.h"

namespace quorl::bench {

// Runs call once a round; its failure ends the benchmark. Reports "p50_ms"
// and "p99_ms".
template <typename Call>
void RunTimed(benchmark::State& state, Call&& call) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (base::Result<void> done = call(); !done) {
      state.SkipWithError(done.error().Message().c_str());
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

}  // namespace quorl::bench
