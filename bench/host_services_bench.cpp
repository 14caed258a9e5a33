// The host services that plugins call, beside what they wrap called
// directly in the same run: sampled similarities (256 queries against 500
// stored vectors of 1024 dimensions) and the nearest chunks of a vector
// (limit 100) through the host endpoint in its JSON and binary forms, and
// the tool listing of 20 tool plugins whose listings are kept, beside
// reading and decoding those 20 listing files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/util/json_util.h>

#include "base/format.h"
#include "base/io.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"
#include "core/kernel/usecase/hostsearch/search.h"
#include "latency.h"
#include "quorl/v1/hostsearch.pb.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl {
namespace {

namespace he = core::kernel::adapter::plugin::hostendpoint;
namespace hs = core::kernel::port::hostsearch;
namespace sp = core::kernel::domain::searchpolicy;
namespace ss = core::kernel::domain::searchsource;
namespace toolbridge = core::kernel::internal::adapter::plugin::toolbridge;
namespace v1 = quorl::v1;
namespace search = core::kernel::usecase::search;
using Vault = shared::note::domain::Vault;

// Both sides of every pair pass this one background context, so neither side differs by a deadline
// or a cancellation of its own.
const base::Context kCtx = base::Context::Background();

// Answers the same plugin id for any token and grants any permission, so the "Bearer bench" header
// that Endpoint::Call sends needs no registration.
class AllowAll final : public he::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view) const override { return "p.bench"; }
  base::Result<void> CheckPluginPermission(const std::string&, std::string_view) const override { return base::Ok(); }
};

// Keeps one description for its whole life. The benchmark takes the recipe for its request from
// the same object that the backend holds, so the two agree.
class Described final : public ss::Describer {
 public:
  explicit Described(ss::Description d) : d_(std::move(d)) {}
  ss::Description Describe() const override { return d_; }

 private:
  ss::Description d_;
};

// 500 stored vectors of 1024 signed bytes over 50 sources.
class SyntheticSamples final : public hs::Samples {
 public:
  SyntheticSamples() {
    // A fixed seed gives the same stored vectors for both forms and from run to run. The range
    // leaves out -128, which keeps the bytes symmetric around zero.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(-127, 127);
    for (int i = 0; i < 500; ++i) {
      // Ten chunks share a source: i = 0 to 9 give id 0 and n00.md, i = 499 gives id 49 and
      // n49.md. The benchmark's query paths rely on these names.
      sp::SampledChunk c{i / 10, base::Sprintf("n%02d.md", i / 10), std::vector<int8_t>(1024)};
      for (auto& b : c.Vector) b = static_cast<int8_t>(byte(random));
      chunks_.push_back(std::move(c));
    }
  }
  base::Result<std::vector<sp::SampledChunk>> ListSmallChunkVectors(const base::Context&, const Vault&,
                                                                    std::string_view, int64_t limit) override {
    // The 500 has to equal the number of chunks the constructor makes, since a larger clamp would
    // run past the end of chunks_. A limit of 20 gives the first 20 chunks. The vault and the
    // recipe are ignored. Each call copies the vectors it returns, up to 500 × 1024 bytes, and the
    // direct side pays for that copy too.
    return std::vector<sp::SampledChunk>(chunks_.begin(), chunks_.begin() + std::min<int64_t>(limit, 500));
  }

 private:
  std::vector<sp::SampledChunk> chunks_;
};

// An endpoint lending search over these parts, and a way to call it.
struct Endpoint {
  // The server is given pointers to identity and lender. Members are destroyed in reverse order,
  // so keeping these two above it lets the server go first.
  AllowAll identity;
  he::Lender lender;
  std::unique_ptr<he::Server> server;
  std::shared_ptr<shared::protocol::connect::HttpClient> client = shared::protocol::connect::NewCurlClient();
  int port = 0;

  // The access is lent as a bare pointer, so it and the backend behind it must outlive this
  // endpoint. Both benchmarks therefore declare source, backend and access before the Endpoint.
  Endpoint(const he::SearchAccess* access, const Vault& vault) {
    lender.Update([&](he::Lent& lent) {
      lent.Search = access;
      lent.Vault = he::vault::NewAccess({.shown = std::make_shared<const he::vault::FixedVault>(vault)});
    });
    server = std::make_unique<he::Server>(he::EndpointOptions{}, he::Callers{&identity, &lender});
    // A failed Open leaves port 0 instead of stopping here; the first Call then returns the error
    // to the round that made it.
    port = server->Open(kCtx).value_or(0);
  }
  // One unary call in the JSON or the binary form; the answer's body.
  base::Result<std::string> Call(const std::string& method, const std::string& body, bool binary) {
    shared::protocol::connect::HttpClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/quorl.v1.HostSearchService/" + method;
    // The content type tells the endpoint how to decode the body, so the flag must be the one that
    // Encoded was given for this body.
    request.header.Set("Content-Type", binary ? "application/proto" : "application/json");
    request.header.Set("Authorization", "Bearer bench");
    request.body = body;
    QUORL_ASSIGN_OR_RETURN(auto response, client->Do(kCtx, std::move(request)));
    // An answer with another status becomes an error, so a short error body is never measured as a
    // quick reply.
    if (response->status != 200) return base::Fail(base::Errorf("status %d", response->status));
    // Reading the body to its end belongs to the timed call. The bound, 256 << 20, is 268,435,456
    // bytes (256 MiB).
    return base::ReadAll(*response, 256 << 20);
  }
};

// Called once per benchmark before the rounds start, so the cost of encoding the request stays out
// of the measured time.
std::string Encoded(const google::protobuf::Message& msg, bool binary) {
  if (binary) return msg.SerializeAsString();
  std::string json;
  (void)google::protobuf::util::MessageToJsonString(msg, &json);
  return json;
}

void BM_SampleSimilaritiesThroughTheHost(benchmark::State& state) {
  const bool binary = state.range(0) == 1;
  const Vault vault{shared::note::domain::VaultID("01BENCH"), "bench", "/bench"};
  Described source({"model", "bench-1024", 1024, 256, 20, 1});
  SyntheticSamples samples;
  // The backend gets the addresses of source and samples, which is why both are locals declared
  // above it.
  core::kernel::usecase::hostsearch::Search backend(core::kernel::usecase::hostsearch::Parts{&source, nullptr, &samples});
  const he::SearchAccess access{&backend, &backend, &backend, nullptr};
  Endpoint endpoint(&access, vault);

  std::mt19937 random(11);
  std::normal_distribution<float> normal;
  v1::SampleSimilaritiesRequest request;
  request.set_recipe(source.Describe().Recipe());
  std::vector<sp::SimilarityQuery> queries;
  for (int q = 0; q < 256; ++q) {
    // Every third query carries a path, 86 of the 256. The q % 50 keeps it among the stored names:
    // q = 51 gives n01.md and q = 255 gives n05.md. The others have an empty path.
    sp::SimilarityQuery query{q % 3 == 0 ? base::Sprintf("n%02d.md", q % 50) : "", std::vector<float>(1024)};
    for (auto& x : query.Vector) x = normal(random);
    // The request is filled from the query before the query is moved into the list for the direct
    // side. The order matters: after the move its path and vector could no longer be relied on.
    // Both sides thus work on the same floats.
    auto* wire = request.add_queries();
    wire->set_path(query.Path);
    wire->mutable_vector()->mutable_values()->Add(query.Vector.begin(), query.Vector.end());
    queries.push_back(std::move(query));
  }
  const std::string body = Encoded(request, binary);
  size_t answered = 0;
  // The first callable makes the full trip over HTTP and leaves the reply undecoded; the second
  // runs the search on the same samples, recipe and queries. The gap between them is what the host
  // adds. Both return their errors rather than time a failed round.
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto reply, endpoint.Call("SampleSimilarities", body, binary));
        answered = reply.size();
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto rows, search::SampleSimilarities(kCtx, samples, vault, request.recipe(), queries));
        benchmark::DoNotOptimize(rows);
        return base::Ok();
      });
  // The size of the last reply, which lets the JSON and binary rows be compared by bytes as well
  // as by time.
  state.counters["reply_bytes"] = static_cast<double>(answered);
}
BENCHMARK(BM_SampleSimilaritiesThroughTheHost)->Arg(0)->Arg(1)->ArgName("binary")->Unit(benchmark::kMillisecond);

// A vault of 600 small chunks in the real index.
core::kernel::container::testing::search::FixtureIndex& NearestIndex() {
  // Built on first use and shared by the JSON and the binary run, so indexing is paid for once. It
  // is never deleted, so no teardown runs as the program exits.
  static auto* index = [] {
    std::vector<core::kernel::container::testing::search::FixtureNote> notes;
    const char* words[] = {"river", "mountain", "harbour", "forest", "desert", "glacier", "meadow", "canyon"};
    for (int n = 0; n < 120; ++n) {
      std::string content = "# Note " + std::to_string(n) + "\n\n";
      for (int line = 0; line < 4; ++line) {
        // For n = 9 and line = 1 this gives "mountain harbour walk 37 by the harbour". The number
        // n * 4 + line runs from 0 to 479 without repeating, so no two lines are equal although
        // the words recur.
        content += std::string(words[n % 8]) + " " + words[(n + line) % 8] + " walk " + std::to_string(n * 4 + line) +
                   " by the " + words[(n / 8 + line) % 8] + "\n";
      }
      notes.push_back({base::Sprintf("notes/n%03d.md", n), content});
    }
    return new core::kernel::container::testing::search::FixtureIndex(notes);
  }();
  return *index;
}

void BM_FindNearestChunksThroughTheHost(benchmark::State& state) {
  const bool binary = state.range(0) == 1;
  auto& index = NearestIndex();
  Described source(core::kernel::container::testing::search::HashedDescription());
  // Held in a local until the benchmark ends, because nearest is built from the object it points
  // to.
  const auto chunks = index.search();
  search::FindNearest nearest(*chunks);
  core::kernel::usecase::hostsearch::Search backend(
      core::kernel::usecase::hostsearch::Parts{&source, nullptr, nullptr, nullptr, &nearest});
  const he::SearchAccess access{&backend, &backend, &backend, nullptr};
  Endpoint endpoint(&access, index.vault());

  // The text uses words that the notes also contain, so the search has near chunks to find.
  const std::vector<float> vector = core::kernel::container::testing::search::HashedVector("river walk by the forest");
  v1::FindNearestChunksRequest request;
  request.mutable_place()->set_recipe(index.recipe());
  request.mutable_vector()->Add(vector.begin(), vector.end());
  request.set_limit(100);
  request.set_floor(0.01);
  const std::string body = Encoded(request, binary);
  // The same recipe, vector, limit and floor as in the request above. Change both together, or the
  // two sides no longer do the same search.
  core::kernel::domain::source::NearestQuery query{index.recipe(), vector, {}, "", 100, 0.01};
  size_t matches = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto reply, endpoint.Call("FindNearestChunks", body, binary));
        benchmark::DoNotOptimize(reply);
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto found, nearest.Execute(kCtx, index.vault().ID, query));
        // Counted on the direct side, where the result is already a list; the host's reply stays
        // encoded. A count below 100 means that something other than the limit bounded the answer.
        matches = found.size();
        return base::Ok();
      });
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_FindNearestChunksThroughTheHost)->Arg(0)->Arg(1)->ArgName("binary")->Unit(benchmark::kMillisecond);

// Twenty tool plugins whose listings sit in their files; nothing may start.
class CountingActivator final : public core::kernel::internal::adapter::plugin::bridge::Activator {
 public:
  // Counts the attempt and then fails, so a listing that was not served from its file shows up in
  // the plugin_starts counter.
  base::Result<core::kernel::domain::plugin::Endpoint> EnsureActive(const base::Context&, const std::string&,
                                                                    const core::kernel::domain::plugin::Holder&) override {
    ++starts;
    return base::Fail(base::NewError("no plugin starts in this benchmark"));
  }
  // Forwards to EnsureActive, so both ways of starting a plugin add to the same count.
  base::Result<core::kernel::domain::plugin::Endpoint> EnsureActiveForQuestion(
      const base::Context& ctx, const std::string& id, const core::kernel::domain::plugin::Holder& holder) override {
    return EnsureActive(ctx, id, holder);
  }
  // Nothing to give back: no activation here ever succeeds.
  void Release(const std::string&, std::string_view, const core::kernel::domain::plugin::Holder&) override {}
  void ReleaseQuestion(const std::string&, std::string_view, const core::kernel::domain::plugin::Holder&) override {}
  int starts = 0;
};

class Infos final : public toolbridge::PluginInfos {
 public:
  std::vector<core::kernel::internal::adapter::plugin::lifecycle::Info> GetPluginInfos() override { return infos; }
  bool IsPluginEnabled(const std::string&) const override { return true; }
  std::vector<core::kernel::internal::adapter::plugin::lifecycle::Info> infos;
};

class DirFiles final : public toolbridge::ListingFiles {
 public:
  explicit DirFiles(std::string dir) : dir_(std::move(dir)) {}
  // A file that cannot be opened gives nullopt, which is distinct from an empty listing. The file
  // is opened anew on each call, so no bytes are kept between rounds.
  std::optional<std::string> ReadToolListing(const std::string& id) const override {
    std::ifstream in(dir_ + "/" + id + ".json");
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void WriteToolListing(const std::string& id, const std::string& bytes) const override {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // anyone reads the file. An existing file is replaced.
    std::ofstream(dir_ + "/" + id + ".json") << bytes;
  }

 private:
  std::string dir_;
};

void BM_ListToolsOfTwentyKeptListings(benchmark::State& state) {
  // The directory stays between runs. Its twenty files are written again below, so old contents do
  // not reach the measurement.
  const std::string dir = std::string(QUORL_BENCH_BINARY_DIR) + "/bench-tools";
  std::filesystem::create_directories(dir);
  Infos infos;
  DirFiles files(dir);
  CountingActivator activator;
  core::kernel::internal::adapter::plugin::lifecycle::Info caller;
  caller.ID = "p.agent";
  caller.Permissions = {"vault:read", "vault:write"};
  infos.infos.push_back(caller);
  for (int p = 0; p < 20; ++p) {
    core::kernel::internal::adapter::plugin::lifecycle::Info info;
    info.ID = base::Sprintf("t.tool%02d", p);
    info.Version = "1.0.0";
    info.Capabilities = {"tools"};
    info.Permissions = {"vault:read", "vault:write"};
    infos.infos.push_back(info);
    v1::ListToolsResponse listing;
    // Eight tools for each of twenty plugins make 160, from tool_00_0 to tool_19_7, with no name
    // used twice. Even t are read-only and odd t read-write, four of each per plugin.
    for (int t = 0; t < 8; ++t) {
      auto* tool = listing.add_tools();
      tool->set_name(base::Sprintf("tool_%02d_%d", p, t));
      tool->set_description("Reads or changes notes of the vault, the way its name says.");
      tool->set_input_schema(R"({"type":"object","properties":{"path":{"type":"string"}}})");
      tool->set_effect(t % 2 == 0 ? v1::TOOL_EFFECT_READ_ONLY : v1::TOOL_EFFECT_READ_WRITE);
    }
    // The stamp is made of the Version set above and the "r" that the catalog's last part returns.
    // Change the three together, so that the kept listing still belongs to the plugin.
    files.WriteToolListing(info.ID, toolbridge::EncodeListingFile("1.0.0+r", listing));
  }
  // Keeps the list in id order whatever the order of insertion. The two-digit numbers make string
  // order equal number order: t.tool02 comes before t.tool10.
  std::sort(infos.infos.begin(), infos.infos.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  size_t listed = 0;
  bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        // A fresh catalog each round: the files are read, as after a restart.
        toolbridge::Catalog catalog(toolbridge::CatalogParts{&activator, &infos, &files, [] { return "r"; }});
        listed = catalog.ListTools(kCtx, "p.agent").size();
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        // Reads and decodes the same files without a catalog, so the difference between the sides
        // is the catalog's own work. A missing file fails the round, since skipping it would make
        // this side look faster.
        for (int p = 0; p < 20; ++p) {
          auto bytes = files.ReadToolListing(base::Sprintf("t.tool%02d", p));
          if (!bytes) return base::Fail(base::NewError("a listing file is missing"));
          QUORL_ASSIGN_OR_RETURN(auto decoded, toolbridge::DecodeListingFile(*bytes));
          benchmark::DoNotOptimize(decoded);
        }
        return base::Ok();
      });
  state.counters["tools"] = static_cast<double>(listed);
  // A total over the whole run, not per round. Zero means that the listings came from the files.
  state.counters["plugin_starts"] = activator.starts;
}
BENCHMARK(BM_ListToolsOfTwentyKeptListings)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl
