// The ignore matcher over the patterns that made the backtracking matcher
// hang ("*a" n times then "c" against "a" 2n times then "b"; "**/" n times
// against a deeper path that misses), beside the backtracking matcher itself
// on the same inputs, and both over everyday patterns and paths. The
// backtracking one is run only where it ends in reasonable time: each two
// more "*a" multiply its time by about fifteen. Last, the ignore list's
// verdict on paths hundreds of folders deep.
#include <benchmark/benchmark.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/internal/adapter/filesystem/vaultconfig/ignore.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/testing/reference_wildmatch.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/wildmatch.h"

namespace {

namespace vaultconfig = quorl::core::kernel::internal::adapter::filesystem::vaultconfig;

std::string Repeat(std::string_view piece, int64_t times) {
  std::string out;
  for (int64_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::pair<std::string, std::string> Stars(int64_t n) {
  return {Repeat("*a", n) + "c", Repeat("a", 2 * n) + "b"};
}

std::pair<std::string, std::string> DoubleStars(int64_t n) {
  return {Repeat("**/", n) + "x", Repeat("a/", 2 * n) + "y"};
}

template <bool kReference>
bool MatchOnce(const std::string& pattern, const std::string& text) {
  if constexpr (kReference) {
    return vaultconfig::testing::ReferenceWildMatch(pattern, text, true, std::numeric_limits<size_t>::max()).value();
  } else {
    return vaultconfig::WildMatch(pattern, text, true);
  }
}

// The tables alone, which WildMatch turns to when its tries run long.
void BM_WildMatchByTables(benchmark::State& state) {
  const auto [pattern, text] = state.range(1) == 0 ? Stars(state.range(0)) : DoubleStars(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(vaultconfig::WildMatchByTables(pattern, text, true));
  state.SetLabel(state.range(1) == 0 ? "*a n times" : "**/ n times");
}
BENCHMARK(BM_WildMatchByTables)->ArgsProduct({{8, 30, 100}, {0, 1}});

template <bool kReference>
void BM_WildMatchStars(benchmark::State& state) {
  const auto [pattern, text] = Stars(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(MatchOnce<kReference>(pattern, text));
  state.SetLabel(kReference ? "backtracking" : "tries, then tables");
}
BENCHMARK(BM_WildMatchStars<false>)->Name("BM_WildMatchStars")->DenseRange(2, 10, 2)->Arg(14)->Arg(30)->Arg(100);
BENCHMARK(BM_WildMatchStars<true>)->Name("BM_WildMatchStarsBacktracking")->DenseRange(2, 10, 2);

template <bool kReference>
void BM_WildMatchDoubleStars(benchmark::State& state) {
  const auto [pattern, text] = DoubleStars(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(MatchOnce<kReference>(pattern, text));
  state.SetLabel(kReference ? "backtracking" : "tries, then tables");
}
BENCHMARK(BM_WildMatchDoubleStars<false>)->Name("BM_WildMatchDoubleStars")->DenseRange(2, 6, 2)->Arg(8)->Arg(30);
BENCHMARK(BM_WildMatchDoubleStars<true>)->Name("BM_WildMatchDoubleStarsBacktracking")->DenseRange(2, 6, 2);

// Everyday patterns against everyday paths, every pair once an iteration.
template <bool kReference>
void BM_WildMatchEveryday(benchmark::State& state) {
  const std::vector<std::string> patterns = {"*.md", "build/*", "**/node_modules", "a/**/b", "*.[ch]pp",
                                             "**/*.log", "docs/**/draft-*.md", "[!.]*"};
  const std::vector<std::string> paths = {"notes/today.md", "build/out/x.o", "src/app/node_modules",
                                          "a/x/y/z/b", "lib/core/wildmatch.cpp", "logs/2024/01/run.log",
                                          "docs/guide/part/draft-two.md", ".hidden"};
  for (auto _ : state) {
    for (const std::string& pattern : patterns) {
      for (const std::string& path : paths) benchmark::DoNotOptimize(MatchOnce<kReference>(pattern, path));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(patterns.size() * paths.size()));
  state.SetLabel(kReference ? "backtracking" : "tries, then tables");
}
BENCHMARK(BM_WildMatchEveryday<false>)->Name("BM_WildMatchEveryday");
BENCHMARK(BM_WildMatchEveryday<true>)->Name("BM_WildMatchEverydayBacktracking");

// "**/" patterns against a path of range(0) folders that none of them
// ignores: the ignore matcher decides every folder above the path and the
// path itself, beside one WildMatch of the whole path as the floor. Twice
// the depth should take about twice the time, not four or eight times.
const std::vector<std::string>& DeepPatterns() {
  static const std::vector<std::string> patterns = {"**/x", "**/a/**/x", "a/**/b/**/x", Repeat("**/", 8) + "x",
                                                    Repeat("**/", 30) + "x"};
  return patterns;
}

template <bool kFloor>
void BM_IgnoringDeepPath(benchmark::State& state) {
  const std::string& pattern = DeepPatterns()[static_cast<size_t>(state.range(1))];
  const std::string path = Repeat("a/", state.range(0)) + "y";
  const vaultconfig::Ignoring ignoring({pattern});
  for (auto _ : state) {
    if constexpr (kFloor) {
      benchmark::DoNotOptimize(vaultconfig::WildMatch(pattern, path, true));
    } else {
      benchmark::DoNotOptimize(ignoring.MatchesPath(path));
    }
  }
  state.SetLabel(pattern.size() > 24 ? pattern.substr(0, 21) + "..." : pattern);
}
BENCHMARK(BM_IgnoringDeepPath<false>)->Name("BM_IgnoringDeepPath")->ArgsProduct({{600, 1200}, {0, 1, 2, 3, 4}});
BENCHMARK(BM_IgnoringDeepPath<true>)
    ->Name("BM_IgnoringDeepPathWildMatchFloor")
    ->ArgsProduct({{600, 1200}, {0, 1, 2, 3, 4}});

}  // namespace
