// The page's roads to plugins and to the shown vault, each beside its bare
// form in the same run: a 100 MB plugin route through the page handler's
// proxy against a direct loopback read from the plugin, and the first byte
// of a proxied server stream against the direct stream; one vault change
// fanned out to 50 watch streams over loopback HTTP against 50 in-process
// subscribers; and the search box's words search on 10,000 notes through
// the page handler against the search use case called directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/io.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/window/searchsvc/searchsvc.h"
#include "core/kernel/adapter/window/vaultsvc/vaultsvc.h"
#include "core/kernel/container/pageservices/vaultsearch.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/adapter/window/page/testing/shown_vault.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/internal/adapter/plugin/servicebridge/servicebridge.h"
#include "core/kernel/usecase/search/text.h"
#include "core/kernel/usecase/searchcancel/searches.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "latency.h"
#include "plugin_host.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::bench {
namespace {

namespace connect = shared::protocol::connect;
namespace road = core::kernel::container::testing::window;
namespace wiring = core::kernel::container::pageservices;
namespace servicebridge = core::kernel::internal::adapter::plugin::servicebridge;
namespace lifecycle = core::kernel::internal::adapter::plugin::lifecycle;
namespace search = core::kernel::usecase::search;
namespace v1 = quorl::v1;

// Times each road through the page against its bare form in one process. ProxyRig starts one
// plugin that both proxy benchmarks reach through the page and directly, WatchRig puts its own
// vault service into a window road, and the search benchmark does the same with a search service
// over a fixture index. Rigs are built and streams opened before the timed part. The plain route
// benchmark times its two sides itself, while the others hand two callbacks to the paired runners.
const base::Context kCtx = base::Context::Background();


// The test plugin "p.x" declaring "p.x.EchoService", behind the proxy on the
// page handler of the programs' window.
struct ProxyRig {
  // The order of the members matters: registry takes pointers into host, plugins wraps registry,
  // and the constructor builds proxy and page on top of them. Destruction runs the other way, so
  // page goes before what it leans on.
  Host host{{"p.x"}, {}, "window-services"};
  lifecycle::Registry registry{&host.set, &host.mode, host.sups, nullptr};
  servicebridge::RegistryPlugins plugins{registry};
  std::shared_ptr<servicebridge::Proxy> proxy;
  std::unique_ptr<road::WindowRoad> page;
  core::kernel::domain::plugin::Endpoint endpoint;
  std::shared_ptr<connect::HttpClient> direct = connect::NewCurlClient();

  ProxyRig() {
    // A copy, so the service added to the manifest counts only once ReplaceDiscovered has put the
    // changed plugin back into the set.
    auto plugin = *host.set.GetKnownPlugin("p.x");
    plugin.Manifest.Services = {"p.x.EchoService"};
    host.set.ReplaceDiscovered({plugin}, {});
    proxy = std::make_shared<servicebridge::Proxy>(*host.activation, plugins, plugins);
    page = std::make_unique<road::WindowRoad>(std::vector<base::testing::TreeEntry>{},
                                              road::WindowRoadOptions{.plugins = proxy});
    // Kept running for the whole benchmark by this lease.
    if (auto active = host.activation->EnsureActive(kCtx, "p.x", {.Who = "bench", .PluginID = "", .ConnectionID = "",
                                                                  .Why = "bench"})) {
      // If activation fails, endpoint keeps its default value. The constructor reports nothing, so
      // the benchmarks test for an empty Token before they send a request.
      endpoint = *active;
    }
  }
  std::string PluginBase() const { return "http://" + endpoint.GetAddress(); }
};

// Both proxy benchmarks share this rig. The plugin starts on the first call, not at program start,
// and the rig is not destroyed at exit because nothing deletes it.
ProxyRig& Proxied() {
  static auto* rig = new ProxyRig();
  return *rig;
}

// Reads the whole answer; its size.
base::Result<int64_t> Drain(connect::HttpClient& client, connect::HttpClientRequest request) {
  QUORL_ASSIGN_OR_RETURN(auto response, client.Do(kCtx, std::move(request)));
  if (response->status != 200) return base::Fail(base::Errorf("status %d", response->status));
  std::vector<char> buffer(256 * 1024);
  int64_t total = 0;
  for (;;) {
    QUORL_ASSIGN_OR_RETURN(size_t n, response->Read(buffer.data(), buffer.size()));
    // A read of zero bytes is the end of the body. With a 256 KiB buffer, an answer of 100 MiB
    // takes at least 400 reads before that.
    if (n == 0) return total;
    total += static_cast<int64_t>(n);
  }
}

void BM_ProxiedRouteAgainstDirect(benchmark::State& state) {
  ProxyRig& rig = Proxied();
  if (rig.endpoint.Token.empty()) return state.SkipWithError("the plugin did not start");
  constexpr int kMegabytes = 100;
  auto read = [&](connect::HttpClient& client, std::string base) -> base::Result<void> {
    connect::HttpClientRequest request;
    // The page needs the plugin's ID in the path and the plugin itself does not:
    // /plugin/p.x/big?mb=100 through the proxy, /plugin/big?mb=100 directly.
    request.method = "GET";
    request.url = base + "/plugin/" + (base == rig.page->BaseUrl() ? "p.x/" : "") + "big?mb=" +
                  std::to_string(kMegabytes);
    request.header.Set("Authorization", "Bearer " + rig.endpoint.Token);
    QUORL_ASSIGN_OR_RETURN(int64_t n, Drain(client, std::move(request)));
    // A short body would look like a fast transfer, so the size must be exactly 100 * 2^20 =
    // 104857600 bytes.
    if (n != int64_t{kMegabytes} << 20) return base::Fail(base::Errorf("read %d bytes", n));
    return base::Ok();
  };
  std::vector<double> a, b;
  for (auto _ : state) {
    // a grows by one a round, so its size is the round's number: round 0 reads through the proxy
    // first, round 1 reads directly first.
    const bool proxied_first = a.size() % 2 == 0;  // alternates, so neither always meets warm caches
    for (int side = 0; side < 2; ++side) {
      // On side 1 the comparison flips: with proxied_first false, false == false makes the second
      // read the proxied one, so each round has one of each.
      const bool proxied = (side == 0) == proxied_first;
      const auto start = std::chrono::steady_clock::now();
      auto done = proxied ? read(*rig.page->http(), rig.page->BaseUrl()) : read(*rig.direct, rig.PluginBase());
      if (!done) return state.SkipWithError(done.error().Message().c_str());
      (proxied ? a : b).push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  // Takes its samples by value, so sorting leaves a and b in the order they were timed. Five
  // samples give index 2, the middle one.
  auto median = [](std::vector<double> s) {
    std::sort(s.begin(), s.end());
    return s.empty() ? 0.0 : s[s.size() / 2];
  };
  // The body is counted in MiB and the figure is in MB: 100 * 1.048576 = 104.8576 MB, so a median
  // of 0.5 s gives about 209.7 MB/s. The test for zero avoids a division when there are no
  // samples.
  const double proxied = median(a) > 0 ? (kMegabytes * 1.048576) / median(a) : 0;
  const double bare = median(b) > 0 ? (kMegabytes * 1.048576) / median(b) : 0;
  state.counters["proxied_MBps"] = proxied;
  state.counters["direct_MBps"] = bare;
  state.counters["share"] = bare > 0 ? proxied / bare : 0;  // goal: 0.5 or more
}
// One iteration covers both transfers, so the benchmark's own time is their sum; the sides can
// only be told apart in the counters.
BENCHMARK(BM_ProxiedRouteAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProxiedStreamFirstByteAgainstDirect(benchmark::State& state) {
  ProxyRig& rig = Proxied();
  if (rig.endpoint.Token.empty()) return state.SkipWithError("the plugin did not start");
  // The Connect envelope of one streamed message: a flags byte of 0, the length 2 as four
  // big-endian bytes, then the JSON {}. The explicit length 4 is needed because a string built
  // from the bare literal would stop at its first zero byte.
  std::string body(1, '\0');
  body += std::string("\0\0\0\x02", 4) + "{}";
  auto first = [&](connect::HttpClient& client, const std::string& base) -> base::Result<void> {
    connect::HttpClientRequest request;
    request.url = base + "/p.x.EchoService/EchoStream";
    request.header.Set("Content-Type", "application/connect+json");
    request.header.Set("Authorization", "Bearer " + rig.endpoint.Token);
    request.body = body;
    QUORL_ASSIGN_OR_RETURN(auto response, client.Do(kCtx, std::move(request)));
    char buffer[64];
    QUORL_ASSIGN_OR_RETURN(size_t n, response->Read(buffer, sizeof buffer));
    if (n == 0) return base::Fail(base::NewError("the stream sent nothing"));
    // Gives up the rest of the stream, so the time covers the request and its first bytes, not the
    // whole answer.
    response->Close();
    return base::Ok();
  };
  RunPaired(
      state, [&] { return first(*rig.page->http(), rig.page->BaseUrl()); },
      [&] { return first(*rig.direct, rig.PluginBase()); });
}
BENCHMARK(BM_ProxiedStreamFirstByteAgainstDirect)->Unit(benchmark::kMillisecond);

// The programs' window serving a vault service on a clock that never beats
// in place of its own, over the window's notices.
struct WatchRig {
  std::shared_ptr<core::kernel::usecase::windowsession::Runtime> runtime =
      std::make_shared<core::kernel::usecase::windowsession::Runtime>();
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  // Must stay below runtime and clock: the services callback reads both through this, and they
  // have to exist before the road is built.
  road::WindowRoad page{
      {base::testing::File("a.md", "# A\n")},
      road::WindowRoadOptions{.services = [this](core::kernel::adapter::window::page::WindowServices& services,
                                                 const core::kernel::container::editor::WindowParts& parts) {
        namespace vaultsvc = core::kernel::adapter::window::vaultsvc;
        services.vault = std::make_shared<vaultsvc::Handler>(vaultsvc::VaultParts{
            .window = *runtime,
            .changes = wiring::NewVaultChanges(parts.notices),
            .clock = clock,
        });
      }}};
};

void BM_ChangeToFiftyWatchesAgainstInProcess(benchmark::State& state) {
  constexpr int kWatches = 50;
  WatchRig rig;
  auto client = v1::quorlv1connect::NewVaultServiceClient(rig.page.http(), rig.page.BaseUrl());
  std::vector<std::unique_ptr<connect::ClientStream<v1::WatchVaultChangesResponse>>> streams;
  for (int i = 0; i < kWatches; ++i) {
    auto stream = client->WatchVaultChanges(kCtx, connect::Request<v1::WatchVaultChangesRequest>());
    // The first message is taken here, before the timing. It shows that the watch is open, and
    // left unread it would be what the first timed Receive returns instead of the published
    // change.
    if (!stream || !(*stream)->Receive()) return state.SkipWithError("a watch did not open");
    streams.push_back(std::move(*stream));
  }
  std::vector<base::Subscription<core::kernel::domain::window::Change>> subscribers;
  for (int i = 0; i < kWatches; ++i) subscribers.push_back(rig.page.notices().SubscribeChanges());
  // Each side's publication reaches the other side's receivers too; they
  // take it with the clock stopped.
  auto take_streams = [&] {
    for (auto& stream : streams) (void)stream->Receive();
  };
  auto take_subscribers = [&] {
    for (auto& s : subscribers) (void)s.Next(kCtx);
  };
  // Each timed side is followed by the cleanup of the other. After the HTTP side publishes, each
  // subscriber holds one unread change; left there, the in-process side's Next would return that
  // old change at once and no longer measure its own publication.
  RunPairedWithCleanup(
      state,
      [&]() -> base::Result<void> {
        rig.page.notices().PublishVaultChange(core::kernel::domain::window::Change{.Paths = {"a.md"}});
        for (auto& stream : streams) {
          if (!stream->Receive()) return base::Fail(base::NewError("a watch ended"));
        }
        return base::Ok();
      },
      take_subscribers,
      [&]() -> base::Result<void> {
        rig.page.notices().PublishVaultChange(core::kernel::domain::window::Change{.Paths = {"a.md"}});
        for (auto& s : subscribers) {
          // Two ways to fail: an error returns through the macro, and an empty change means that
          // the subscription has ended.
          QUORL_ASSIGN_OR_RETURN(auto change, s.Next(kCtx));
          if (!change) return base::Fail(base::NewError("a subscriber ended"));
        }
        return base::Ok();
      },
      take_streams);
  for (auto& stream : streams) stream->Close();
}
BENCHMARK(BM_ChangeToFiftyWatchesAgainstInProcess)->Unit(benchmark::kMicrosecond);

// The text under the heading depends only on i % 8, so there are eight different texts with 1,250
// notes each. Note 1 begins "stone and violin. garden and river." The five-digit padding keeps the
// paths in numeric order when sorted by name.
std::vector<core::kernel::container::testing::search::FixtureNote> TenThousandNotes() {
  static const char* words[] = {"river", "stone", "garden", "lamp", "winter", "harbor", "pepper", "violin"};
  std::vector<core::kernel::container::testing::search::FixtureNote> notes;
  for (int i = 0; i < 10000; ++i) {
    std::string body = "# Note " + std::to_string(i) + "\n\n";
    for (int j = 0; j < 6; ++j) body += std::string(words[(i + j) % 8]) + " and " + words[(i * 7 + j) % 8] + ". ";
    notes.push_back({base::Sprintf("notes/%05d.md", i), body + "\n"});
  }
  return notes;
}

void BM_SearchTextThroughThePageAgainstTheUseCase(benchmark::State& state) {
  // The library may call this function several times while it looks for an iteration count. The
  // static pointer keeps the index of 10,000 notes from being built again on each call.
  static auto* fixture = new core::kernel::container::testing::search::FixtureIndex(TenThousandNotes());
  core::kernel::adapter::index::note::Queries queries = fixture->db().NoteQueries();
  class NoKinds final : public core::kernel::port::notequery::TabKinds {
   public:
    base::Result<std::unordered_map<std::string, std::string>> ListTabKinds(
        const base::Context&, const shared::note::domain::Vault&, const std::vector<std::string>&) override {
      return std::unordered_map<std::string, std::string>{};
    }
  };
  NoKinds kinds;
  const search::PlainFinder finder(search::Search::New(
      fixture->search(), fixture->readers(), fixture->texts(),
      {std::make_shared<search::Source>(fixture->source(), fixture->search())}, nullptr));
  // Both sides use this one object, the handler through SearchParts and the bare side through
  // Execute, so they differ only in the road to it.
  const search::FindText text(finder, queries, queries, kinds);
  const search::FindNames names(search::GetNameMatches(queries), kinds);
  namespace searchsvc = core::kernel::adapter::window::searchsvc;
  core::kernel::usecase::searchcancel::Searches cancels(std::make_shared<base::RealClock>());
  // The programs' window serving this search service in place of its own,
  // over the fixture's index and vault, which it shows.
  auto shown = std::make_shared<core::kernel::adapter::window::page::testing::ShownVault>();
  shown->Show(fixture->vault());
  road::WindowRoad page({}, road::WindowRoadOptions{.services = [&](core::kernel::adapter::window::page::WindowServices&
                                                                       services,
                                                                   const core::kernel::container::editor::WindowParts&) {
    services.search = std::make_shared<searchsvc::Handler>(
        searchsvc::SearchParts{.vaults = shown, .names = names, .texts = text, .searches = cancels});
  }});
  // The vault is told twice: shown above answers for the search handler made here, and this call
  // sets it for the road's own window.
  page.shown().SetVault(fixture->vault());
  const char* typed[] = {"river stone", "garden lamp", "winter harb", "pepper violin"};
  int round = 0;
  // The row's goal is a p95.
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        // The phrases go into the JSON unescaped, which holds only while none of them contains a
        // quote or a backslash. Mode and limit must match the arguments of the direct call below,
        // or the two sides would do different work.
        const std::string json =
            base::Sprintf(R"({"query":"%s","mode":"SEARCH_MODE_WORDS","limit":20})", typed[round++ % 4]);
        road::WindowReply reply = page.Post("/quorl.v1.SearchService/SearchText", json);
        if (reply.status != 200) return base::Fail(base::Errorf("status %d: %s", reply.status, reply.body));
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto found,
                               text.Execute(kCtx, fixture->vault(), typed[round % 4], search::Mode::kWords, 20));
        benchmark::DoNotOptimize(found);
        return base::Ok();
      },
      95);
}
BENCHMARK(BM_SearchTextThroughThePageAgainstTheUseCase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::bench
