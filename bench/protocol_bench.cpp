// Connect over loopback: unary round trips (binary and JSON) and streamed
// messages per second through our server and libcurl client, and the same for
// the Node.js Connect peer (its own client and server) in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/search.connect.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/testing/node_peer.h"
#include "shared/protocol/connect/testing/services.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace v1 = quorl::v1;
namespace q1c = quorl::v1::quorlv1connect;

connect::LoopbackServer& Server() {
  static auto* server = [] {
    auto router = std::make_shared<connect::Router>();
    router->Mount(q1c::NewSearchServiceHandler(std::make_shared<connect::testing::EchoSearch>()));
    router->Mount(q1c::NewLogServiceHandler(std::make_shared<connect::testing::ThreeLogs>()));
    return connect::LoopbackServer::Start(router).value().release();
  }();
  return *server;
}

void BM_ConnectUnary(benchmark::State& state, connect::Codec codec) {
  std::vector<connect::Option> options;
  if (codec == connect::Codec::kJson) options.push_back(connect::WithProtoJson());
  auto client = q1c::NewSearchServiceClient(connect::NewCurlClient(), Server().BaseUrl(), options);
  connect::Request<v1::SearchTextRequest> request;
  request.mutable_msg()->set_query("hello");
  request.mutable_msg()->set_search_id("s");
  request.mutable_msg()->set_limit(8);
  for (auto _ : state) {
    auto response = client->SearchText(quorl::base::Context::Background(), request);
    if (!response) {
      state.SkipWithError(response.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(response->msg().found_size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ConnectUnary, proto, connect::Codec::kProto)->UseRealTime();
BENCHMARK_CAPTURE(BM_ConnectUnary, json, connect::Codec::kJson)->UseRealTime();

void BM_ConnectStream(benchmark::State& state) {
  constexpr int kMessages = 1000;
  auto client = q1c::NewLogServiceClient(connect::NewCurlClient(), Server().BaseUrl());
  connect::Request<v1::WatchLogsRequest> request;
  request.header().Set("x-count", std::to_string(kMessages));
  for (auto _ : state) {
    auto stream = client->WatchLogs(quorl::base::Context::Background(), request);
    if (!stream) {
      state.SkipWithError(stream.error().Message().c_str());
      return;
    }
    int got = 0;
    while ((*stream)->Receive()) ++got;
    if (got != kMessages) state.SkipWithError("short stream");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ConnectStream)->UseRealTime();

// The Node peer's numbers: its client against its own server, timed inside Node.
connect::testing::NodePeerPaths NodePaths() {
  const auto source = std::filesystem::path(__FILE__).parent_path().parent_path().string();
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  const auto descriptors = exe.parent_path().parent_path() / "gen/quorl/v1/quorl_v1.binpb";
  return connect::testing::NodePeerPaths::Of(source, descriptors.string());
}

void BM_NodePeer(benchmark::State& state, std::string kind) {
  constexpr int kCalls = 2000;
  auto paths = NodePaths();
  if (auto missing = paths.Missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  for (auto _ : state) {
    connect::testing::NodePeer server(paths, {"server", paths.descriptor_set});
    std::string line;
    if (!server.ReadLine(line) || !line.starts_with("PORT ")) {
      state.SkipWithError("the Node server did not start");
      return;
    }
    connect::testing::NodePeer bench(
        paths, {"bench", paths.descriptor_set, "http://127.0.0.1:" + line.substr(5), std::to_string(kCalls)});
    double seconds = 0;
    while (bench.ReadLine(line)) {
      if (line.starts_with(kind + " ")) seconds = std::stod(line.substr(kind.size() + 1));
    }
    bench.Wait();
    server.CloseStdin();
    server.Wait();
    if (seconds <= 0) {
      state.SkipWithError("the Node peer gave no time");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["items_per_second"] = benchmark::Counter(kCalls / seconds);
  }
}
BENCHMARK_CAPTURE(BM_NodePeer, unary_proto, std::string("unary_proto"))->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_NodePeer, unary_json, std::string("unary_json"))->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_NodePeer, stream_proto, std::string("stream_proto"))->UseManualTime()->Iterations(1);

}  // namespace
