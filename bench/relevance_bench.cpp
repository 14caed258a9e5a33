// Search relevance: the summary of 100,000 sampled similarities beside
// numpy's linear percentiles and histogram of the same values; and one
// calibration of a vault of 250 titled notes (200 embedded) against the
// fake host over loopback, beside the fake host embedding those 200 titles
// alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostsearch.pb.h"
#include "tools-search-relevance/backend/usecase/relevance/calibration.h"
#include "tools-search-relevance/backend/usecase/relevance/floors.h"

namespace quorl {
namespace {

namespace relevance = plugins::tools_search_relevance::backend::usecase::relevance;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace host = plugin::sdk::host;

// The same constant is formatted into the Python script, so changing it here keeps both sides at
// the same number of values.
constexpr int kSamples = 100'000;

// Uniform values in [0, 1) from a 64-bit LCG; the numpy side makes the same.
std::vector<double> Samples() {
  std::vector<double> out;
  uint64_t state = 42;
  for (int i = 0; i < kSamples; ++i) {
    // Unsigned arithmetic wraps modulo 2^64 here. Python integers do not wrap, so the script masks
    // with m after each step to get the same sequence.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Dropping the low 11 bits leaves 53, which a double holds exactly. The divisor is 2^53, so
    // the largest possible value is (2^53 - 1) / 2^53, still below 1.
    out.push_back(static_cast<double>(state >> 11) / 9007199254740992.0);
  }
  return out;
}

// numpy's time for the same summary, the best of 20 rounds in milliseconds,
// and its median: "<ms> <median>"; nothing when numpy is missing.
std::pair<double, double> NumpySummary() {
  // The script goes through Sprintf and then sits inside a double-quoted shell argument. It must
  // therefore hold no double quote, dollar sign or backtick, and any percent sign other than the
  // sample count would have to be doubled.
  const std::string script = base::Sprintf(
      "import time, numpy as np\n"
      "m = (1 << 64) - 1\n"
      "s = 42\n"
      "v = []\n"
      "for _ in range(%d):\n"
      "    s = (s * 6364136223846793005 + 1442695040888963407) & m\n"
      "    v.append((s >> 11) / 9007199254740992.0)\n"
      "x = np.array(v)\n"
      "best = 1e9\n"
      "for _ in range(20):\n"
      "    t = time.perf_counter()\n"
      "    q = np.percentile(x, [25, 50, 75], method='linear')\n"
      "    h = np.histogram(np.clip(np.floor(20 * x), 0, 19), bins=20, range=(0, 20))\n"
      "    best = min(best, time.perf_counter() - t)\n"
      "print(best * 1000, repr(q[1]))\n",
      static_cast<int64_t>(kSamples));
  // Standard error is dropped, so a missing interpreter or a failed import shows up only as output
  // without two numbers in it.
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {0, 0};
  double ms = 0, median = 0;
  const int read = std::fscanf(pipe, "%lf %lf", &ms, &median);
  ::pclose(pipe);
  // Both numbers count or neither does: a half-read line gives zeros, and the caller takes a time
  // above 0 as the sign that numpy answered.
  return read == 2 ? std::pair(ms, median) : std::pair(0.0, 0.0);
}

void BM_RelevanceSummarize100k(benchmark::State& state) {
  const std::vector<double> samples = Samples();
  // Declared outside the loop because the median of the last iteration is compared with numpy's
  // afterwards.
  relevance::Summary summary;
  for (auto _ : state) {
    summary = relevance::Summarize(samples);
    benchmark::DoNotOptimize(summary);
  }
  // Run after the loop, so starting Python and its 20 rounds stay out of the measured time. The
  // library may call this function more than once while it settles the iteration count, and each
  // call runs the script again.
  auto [numpyMs, numpyMedian] = NumpySummary();
  state.counters["numpy_ms"] = numpyMs;
  // 1 when numpy's median is ours to the last bits that printing keeps.
  state.counters["same_median"] = numpyMs > 0 && std::abs(numpyMedian - summary.Median) < 1e-12 ? 1 : 0;
}
BENCHMARK(BM_RelevanceSummarize100k)->Unit(benchmark::kMillisecond);

// Records that never hold a calibration, so that every Ensure calibrates.
class ForgettingRecords final : public relevance::Records {
 public:
  // Reports success with false beside an empty record, so a miss is not mistaken for a failed
  // read.
  base::Result<std::pair<relevance::Record, bool>> Read(const base::Context&, const std::string&) const override {
    return std::pair(relevance::Record{}, false);
  }
  // Accepts the record and drops it, so a calibration that finishes leaves nothing for the next
  // Ensure to find.
  base::Result<void> Write(const base::Context&, const relevance::Record&) const override { return base::Ok(); }
};

// A fake host with one filled vault and two clients bound to it. The order of the fields matters:
// both clients read host->BaseUrl() in their initializers, so host must be declared before them,
// and it is then destroyed after them.
struct Vault {
  std::unique_ptr<fakehost::FakeHost> host;
  host::SearchClient search;
  host::Client notes;

  // Static, as is Started, because both run from the initializer of the first field, before the
  // rest of the object exists. The token must equal the one both clients are built with.
  static fakehost::Options Options() {
    fakehost::Options options;
    options.plugins = {{.token = "token-1",
                        .id = "qx.quorl.tools.search.relevance",
                        .permissions = {"index:read", "search:policy", "vault:read"}}};
    return options;
  }
  static std::unique_ptr<fakehost::FakeHost> Started() {
    auto h = std::make_unique<fakehost::FakeHost>(Options());
    (void)h->Listen();
    // The host is handed back only after Listen has been called, since the next initializers ask
    // it for its address.
    return h;
  }
  Vault()
      : host(Started()),
        search(host::NewSearchClientOver(plugin::sdk::server::hostcall::HTTPClient(), host->BaseUrl(), "token-1")
                   .With(host::domain::VaultID("V1"))),
        notes(host::NewClientOver(plugin::sdk::server::hostcall::HTTPClient(), host->BaseUrl(), "token-1")
                  .With(host::domain::VaultID("V1"))) {
    ::quorl::v1::GetIndexStatsResponse stats;
    // 5,000 chunks over 250 sources is 20 a note. The embedding state below repeats the chunk
    // count and gives the same number as embedded, so the index reads as fully embedded.
    stats.set_chunk_count(5000);
    stats.set_vector_count(5000);
    stats.set_source_count(250);
    stats.set_dimensions(2);
    ::quorl::v1::GetEmbeddingStateResponse embedding;
    embedding.set_recipe("r1");
    embedding.set_model("m1");
    embedding.set_chunk_count(5000);
    embedding.set_embedded_count(5000);
    embedding.set_is_ready(true);
    host->Searches().SetIndex(stats, embedding);
    host->Searches().SetBestSimilarity(0.5);
    fakehost::Lookups lookups;
    for (int i = 0; i < 250; ++i) {
      // Counting from 1000 gives names of equal width, 1000.md to 1249.md, so sorting the paths as
      // text keeps the order of the loop.
      const std::string path = "Notes/" + std::to_string(1000 + i) + ".md";
      ::quorl::v1::HostNoteRef ref;
      ref.set_path(path);
      ref.set_title("A note about topic " + std::to_string(i) + " and what follows from it");
      lookups.notes[path] = ref;
      lookups.types[path] = "note";
      // Only the first kMostTitles titles are kept, so the benchmark that embeds them alone sends
      // no more than that cap although the vault has 250 notes.
      if (titles.size() < relevance::kMostTitles) titles.push_back(ref.title());
    }
    host->SetLookups("V1", std::move(lookups));
  }
  std::vector<std::string> titles;
};

void BM_RelevanceEnsure200Titles(benchmark::State& state) {
  Vault vault;
  // The factory captures vault by reference, so vault must outlive floors; declaring it first
  // ensures that. Each call builds new ports that own copies of the clients, and the requested
  // vault ID is ignored because there is only one vault.
  relevance::Floors floors(
      [&](const std::string&) {
        return relevance::Ports{std::make_unique<host::SearchClient>(vault.search),
                                std::make_unique<host::SearchClient>(vault.search),
                                std::make_unique<host::Client>(vault.notes), std::make_unique<ForgettingRecords>()};
      },
      relevance::Calibrator(plugin::sdk::clock::System()));
  for (auto _ : state) {
    auto ensured = floors.Ensure(base::Context::Background(), "V1");
    if (!ensured) return state.SkipWithError(ensured.error().Message().c_str());
  }
}
BENCHMARK(BM_RelevanceEnsure200Titles)->Unit(benchmark::kMillisecond);

// The floor: the fake host embeds the same 200 titles in one call.
void BM_RelevanceEmbed200TitlesAlone(benchmark::State& state) {
  Vault vault;
  for (auto _ : state) {
    // All the titles go in one call, so this measures a single round trip and the host's work on
    // the batch.
    auto embedded = vault.search.EmbedTexts(base::Context::Background(), vault.titles);
    if (!embedded) return state.SkipWithError(embedded.error().Message().c_str());
    benchmark::DoNotOptimize(embedded);
  }
}
BENCHMARK(BM_RelevanceEmbed200TitlesAlone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl
