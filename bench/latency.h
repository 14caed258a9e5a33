// Benchmarks that time each call on its own and report the 50th and 99th
// percentile, for operations whose tail matters (a search per keystroke).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorl::bench {

// Reports "p50_ms" and "p99_ms" of the times given, in ms.
inline void SetLatencyCounters(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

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
  SetLatencyCounters(state, ms);
}

// Reports both sides' percentiles and their ratios (see RunPaired): the
// 50th and the upper one, 99 unless a row's goal names another.
inline void SetPairedCounters(benchmark::State& state, std::vector<double>& a, std::vector<double>& b,
                              int upper = 99) {
  auto at = [](std::vector<double>& ms, double q) {
    if (ms.empty()) return 0.0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
  };
  const double q = upper / 100.0;
  const std::string p = "p" + std::to_string(upper) + "_ms";
  const double a50 = at(a, 0.50), aq = at(a, q), b50 = at(b, 0.50), bq = at(b, q);
  state.counters["p50_ms"] = a50;
  state.counters[p] = aq;
  state.counters["base_p50_ms"] = b50;
  state.counters["base_" + p] = bq;
  state.counters["ratio_p50"] = b50 > 0 ? a50 / b50 : 0;
  state.counters["ratio_p" + std::to_string(upper)] = bq > 0 ? aq / bq : 0;
}

// Runs ours and then theirs once a round on the same input, so that both
// meet the same machine at the same moment, and reports each side's 50th
// and 99th percentile in ms with their ratios on one line: "p50_ms",
// "p99_ms", "base_p50_ms", "base_p99_ms", "ratio_p50", "ratio_p99".
template <typename Ours, typename Theirs>
void RunPaired(benchmark::State& state, Ours&& ours, Theirs&& theirs, int upper = 99) {
  std::vector<double> a;
  std::vector<double> b;
  auto timed = [](auto& call, std::vector<double>& into) -> base::Result<void> {
    const auto start = std::chrono::steady_clock::now();
    QUORL_RETURN_IF_ERROR(call());
    into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return base::Ok();
  };
  for (auto _ : state) {
    // Alternate which side goes first, so neither always meets warm caches.
    const bool ours_first = a.size() % 2 == 0;
    base::Result<void> first = ours_first ? timed(ours, a) : timed(theirs, b);
    base::Result<void> second = first ? (ours_first ? timed(theirs, b) : timed(ours, a)) : first;
    if (!second) {
      state.SkipWithError(second.error().Message().c_str());
      return;
    }
  }
  SetPairedCounters(state, a, b, upper);
}

// RunPaired for calls that leave something to undo: each side's cleanup runs
// after its call with the clock stopped.
template <typename Ours, typename OursCleanup, typename Theirs, typename TheirsCleanup>
void RunPairedWithCleanup(benchmark::State& state, Ours&& ours, OursCleanup&& oursCleanup, Theirs&& theirs,
                          TheirsCleanup&& theirsCleanup) {
  std::vector<double> a;
  std::vector<double> b;
  auto timed = [&state](auto& call, auto& cleanup, std::vector<double>& into) -> base::Result<void> {
    const auto start = std::chrono::steady_clock::now();
    base::Result<void> done = call();
    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    cleanup();
    state.ResumeTiming();
    QUORL_RETURN_IF_ERROR(done);
    into.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    return base::Ok();
  };
  for (auto _ : state) {
    const bool ours_first = a.size() % 2 == 0;
    base::Result<void> first = ours_first ? timed(ours, oursCleanup, a) : timed(theirs, theirsCleanup, b);
    base::Result<void> second =
        first ? (ours_first ? timed(theirs, theirsCleanup, b) : timed(ours, oursCleanup, a)) : first;
    if (!second) {
      state.SkipWithError(second.error().Message().c_str());
      return;
    }
  }
  SetPairedCounters(state, a, b);
}

}  // namespace quorl::bench
