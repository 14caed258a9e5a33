// The importer's page work over the real pages of Debian's documentation
// (build/samples/webpage/, scripts/setup): the whole article extraction, the
// tree building alone as its floor, and the charset detection + decoding +
// composition. Bytes per second are those of the page as fetched.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools-media-importer/backend/internal/adapter/webpage/article.h"
#include "tools-media-importer/backend/internal/adapter/webpage/decode.h"
#include "tools-media-importer/backend/internal/adapter/webpage/dom.h"

namespace {

namespace webpage = quorl::tools_media_importer::backend::internal::adapter::webpage;
namespace fs = std::filesystem;

const std::vector<std::string>& Pages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    const fs::path root = fs::path(QUORL_BENCH_SOURCE_DIR) / "build/samples/webpage";
    if (!fs::exists(root)) return out;
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().extension() == ".html") paths.push_back(e.path());
    std::ranges::sort(paths);
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }();
  return pages;
}

template <typename F>
void OverCorpus(benchmark::State& state, F&& each) {
  const auto& pages = Pages();
  if (pages.empty()) return state.SkipWithError("the real pages are missing: run scripts/setup");
  int64_t bytes = 0;
  for (auto _ : state)
    for (const std::string& page : pages) {
      each(page);
      bytes += static_cast<int64_t>(page.size());
    }
  state.SetBytesProcessed(bytes);
  state.counters["pages"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pages.size()), benchmark::Counter::kIsRate);
}

void BM_WebpageExtractArticle(benchmark::State& state) {
  OverCorpus(state, [](const std::string& page) { benchmark::DoNotOptimize(webpage::ExtractPageArticle(page)); });
}
BENCHMARK(BM_WebpageExtractArticle)->Unit(benchmark::kMillisecond);

void BM_WebpageParseTreeOnly(benchmark::State& state) {
  OverCorpus(state, [](const std::string& page) { benchmark::DoNotOptimize(webpage::ParseHtml(page)); });
}
BENCHMARK(BM_WebpageParseTreeOnly)->Unit(benchmark::kMillisecond);

void BM_WebpageDetectDecodeCompose(benchmark::State& state) {
  OverCorpus(state, [](const std::string& page) { benchmark::DoNotOptimize(webpage::DecodePage(page)); });
}
BENCHMARK(BM_WebpageDetectDecodeCompose)->Unit(benchmark::kMillisecond);

}  // namespace
