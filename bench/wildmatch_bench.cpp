// The ignore matcher over the patterns that made the backtracking matcher
// hang ("*a" n times then "c" against "a" 2n times then "b"; "**/" n times
// against a deeper path that misses), beside the backtracking matcher itself
// on the same inputs, and both over everyday patterns and paths. The
// backtracking one is run only where it ends in reasonable time: each two
// more "*a" multiply its time by about fifteen.
#include <benchmark/benchmark.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
