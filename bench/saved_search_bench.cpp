// Saved searches: the due listing of a vault of 500 saved searches over
// loopback against the fake host (every search current, so the pass only
// reads notes and records), beside the floor of 1,000 bare store reads over
// the same connection; and a record of 1,000 results encoded and decoded,
// beside nlohmann parsing the same bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/host/hosts/hosts.h"
#include "shared/protocol/connect/curl_client.h"
#include "base/format.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "tools-saved-search/backend/domain/resultcache/resultcache.h"
#include "tools-saved-search/backend/service/service.h"
#include "tools-saved-search/backend/usecase/refresh/runner.h"

namespace quorl {
namespace {

namespace fakehost = plugin::sdk::testing::fakehost;
namespace savedsearch = plugins::tools_saved_search::backend;

// The floor's 1,000 bare reads are two for each of these searches; if this number changes, the
// loop in the bare benchmark has to follow.
constexpr int kSearches = 500;
const base::Context kCtx = base::Context::Background();

// The runner holds a raw pointer to hosts.Tasks and talks to the fake host, so host and hosts are
// declared before it and destroyed after it.
struct Loopback {
  std::unique_ptr<fakehost::FakeHost> host;
  savedsearch::service::Hosts hosts;
  std::unique_ptr<savedsearch::refresh::Runner> runner;

  Loopback() {
    fakehost::Options options;
    options.vaults = {{.id = "V1", .name = "One", .files = {}}};
    options.plugins = {{.token = "token-1", .id = "qx.quorl.tools.saved.search",
                        .permissions = {"vault:read", "vault:write", "index:read"}}};
    fakehost::Lookups lookups;
    for (int i = 0; i < kSearches; ++i) {
      // Three digits give Saved/000.md to Saved/499.md, so the paths sort as text in the order
      // they are made.
      const std::string path = base::Sprintf("Saved/%03d.md", static_cast<int64_t>(i));
      // Each note asks for its own word, w0 to w499, so no two searches share a query. The type
      // stands both in the front matter and in the lookups, and the two must agree.
      options.vaults[0].files.push_back(base::testing::File(
          path, base::Sprintf("---\ntype: search\n---\n\n```quorl-query\nwords('w%d')\n```\n", static_cast<int64_t>(i))));
      lookups.types[path] = "search";
    }
    // Built only after the loop, because the options passed in must already hold all the files.
    host = std::make_unique<fakehost::FakeHost>(options);
    host->SetLookups("V1", std::move(lookups));
    (void)host->Listen();
    // Comes after Listen, since the connection is opened to the address the host then reports.
    hosts = std::move(*savedsearch::service::Connect(plugin::sdk::host::Hosts::Over(
        shared::protocol::connect::NewCurlClient(), {.BaseURL = host->BaseUrl(), .Token = "token-1"})));
    // The clock is a reference to an object that this struct does not own. The empty deleter lets
    // it travel as a shared_ptr without being deleted when the last copy goes.
    std::shared_ptr<base::Clock> clock(&plugin::sdk::clock::System(), [](base::Clock*) {});
    runner = std::make_unique<savedsearch::refresh::Runner>(
        savedsearch::refresh::Options{.open = hosts.Open,
                                      .tasks = hosts.Tasks.get(),
                                      .log = nullptr,
                                      .settings = [] { return savedsearch::refresh::Settings{10}; },
                                      .clock = clock});
    // Every search runs once, so that the measured passes find them current.
    (void)runner->RunDue(kCtx, "V1");
  }
};

// The setup with its first full run happens before the loop, so only the repeated passes are
// timed.
void BM_SavedSearchListDue500(benchmark::State& state) {
  Loopback loop;
  for (auto _ : state) {
    auto ran = loop.runner->RunDue(kCtx, "V1");
    if (!ran) state.SkipWithError(ran.error().Message().c_str());
  }
}
BENCHMARK(BM_SavedSearchListDue500)->Unit(benchmark::kMillisecond);

// Builds the same host with the same 500 notes as the listing benchmark, so the two differ in the
// calls they make and not in what the host holds.
void BM_SavedSearchBareRPC1000(benchmark::State& state) {
  Loopback loop;
  auto store = plugin::sdk::host::NewStoreClientOver(plugin::sdk::server::hostcall::HTTPClient(),
                                                     loop.host->BaseUrl(), "token-1")
                   .With(plugin::sdk::host::domain::VaultID("V1"));
  (void)store.Write(kCtx, "floor.json", "{}");
  for (auto _ : state) {
    // One iteration is 1,000 reads made one after another, so the reported time is for the whole
    // thousand and not for a single call.
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(store.Read(kCtx, "floor.json"));
  }
}
BENCHMARK(BM_SavedSearchBareRPC1000)->Unit(benchmark::kMillisecond);

// Builds the same record on every call, which lets both record benchmarks work on the same
// content.
savedsearch::resultcache::Record ThousandResults() {
  savedsearch::resultcache::Record r;
  r.Path = "Saved/a.md";
  r.QueryHash = savedsearch::resultcache::HashText("q");
  // A fixed time instead of the current one keeps the encoded bytes the same from run to run.
  r.ComputedAt = base::Time::FromUnixNanos(1'700'000'000'000'000'000);
  r.Order = "fused";
  for (int i = 0; i < 1000; ++i) {
    savedsearch::resultcache::Result x;
    x.Path = base::Sprintf("Notes/%04d.md", static_cast<int64_t>(i));
    x.Title = "Note " + std::to_string(i);
    x.Kind = "note";
    x.Text = "a snippet of the matched text, some sixty characters long...";
    x.Start = i * 10;
    x.Length = 12;
    x.Line = i + 1;
    // Must follow the path, start and length, because the address is formatted from them.
    x.URI = savedsearch::resultcache::FormatAddress(x.Path, x.Start, x.Length);
    x.Score = 0.5;
    r.Results.push_back(std::move(x));
  }
  return r;
}

void BM_SavedSearchRecordEncodeDecode1000(benchmark::State& state) {
  const auto record = ThousandResults();
  for (auto _ : state) {
    auto bytes = savedsearch::resultcache::Encode(record);
    // Decodes the bytes just made, so one iteration is a full round trip. The nlohmann benchmark
    // only parses, so its time stands against the decoding half alone.
    auto decoded = savedsearch::resultcache::Decode(bytes);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_SavedSearchRecordEncodeDecode1000)->Unit(benchmark::kMillisecond);

void BM_SavedSearchRecordNlohmannParse1000(benchmark::State& state) {
  // Encoded once before the loop, which leaves only the parsing in the measured time.
  const std::string bytes = savedsearch::resultcache::Encode(ThousandResults());
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(bytes));
}
BENCHMARK(BM_SavedSearchRecordNlohmannParse1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl
