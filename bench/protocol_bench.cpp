// Connect over loopback: unary round trips (binary and JSON) and streamed
// messages per second through our server and libcurl client, and the same for
// the Node.js Connect peer (its own client and server) in the same run; and
// both sides interleaved, round by round, with how many times faster ours is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <google/protobuf/util/json_util.h>

#include "latency.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/search.connect.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/testing/node_peer.h"
#include "shared/protocol/connect/testing/services.h"
#include "shared/protocol/json.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace v1 = quorl::v1;
namespace q1c = quorl::v1::quorlv1connect;

// Times calls and streams through this project's client and server, its JSON codec against
// protobuf's, and the Node.js peer doing the same kinds of calls. The benchmarks of our side share
// the one server made here on first use, while each Node round starts its own server and client
// processes. BM_NodePeer reports the peer alone, and BM_AgainstNode alternates it with OursSeconds
// and compares the times kind by kind. Both sides must make the same number of calls for those
// ratios to mean anything.
connect::LoopbackServer& Server() {
  static auto* server = [] {
    auto router = std::make_shared<connect::Router>();
    router->Mount(q1c::NewSearchServiceHandler(std::make_shared<connect::testing::EchoSearch>()));
    router->Mount(q1c::NewLogServiceHandler(std::make_shared<connect::testing::ThreeLogs>()));
    // Released from its owner on purpose: the server lives until the process ends, so no
    // destructor runs at exit while something may still use it.
    return connect::LoopbackServer::Start(router).value().release();
  }();
  return *server;
}

void BM_ConnectUnary(benchmark::State& state, connect::Codec codec) {
  std::vector<connect::Option> options;
  // For kProto the list stays empty and the client uses its default codec.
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
    // Using a field of the response keeps the compiler from dropping the result.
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
  // The wanted number of messages travels in this header, and the loop below expects exactly that
  // many back.
  request.header().Set("x-count", std::to_string(kMessages));
  for (auto _ : state) {
    auto stream = client->WatchLogs(quorl::base::Context::Background(), request);
    if (!stream) {
      state.SkipWithError(stream.error().Message().c_str());
      return;
    }
    int got = 0;
    while ((*stream)->Receive()) ++got;
    // The item count after the loop assumes full streams, so a short one would overstate the rate.
    if (got != kMessages) state.SkipWithError("short stream");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ConnectStream)->UseRealTime();

// A JSON message out and back through our codec against protobuf's own
// calls on the same message, interleaved: "ratio_p50" below 1 is ours faster.
void BM_JsonCodec(benchmark::State& state) {
  v1::SearchTextResponse message;
  for (int i = 0; i < 8; ++i) {
    auto* found = message.add_found();
    found->set_text("a line of a note that matched " + std::to_string(i));
    found->set_path("notes/" + std::to_string(i) + ".md");
    found->set_match_line(i);
  }
  v1::SearchTextResponse back;
  // The first function is our codec and the second protobuf's. Both must make the same 100 round
  // trips of the same message, or the ratio compares unlike work.
  quorl::bench::RunPaired(
      state,
      [&]() -> quorl::base::Result<void> {
        // A hundred round trips a call keep the cost of reading the clock small beside the work.
        for (int i = 0; i < 100; ++i) {
          QUORL_ASSIGN_OR_RETURN(auto json, quorl::shared::protocol::ToJson(message));
          QUORL_RETURN_IF_ERROR(quorl::shared::protocol::FromJson(json, back));
        }
        return quorl::base::Ok();
      },
      [&]() -> quorl::base::Result<void> {
        for (int i = 0; i < 100; ++i) {
          std::string json;
          if (!google::protobuf::util::MessageToJsonString(message, &json).ok() ||
              !google::protobuf::util::JsonStringToMessage(json, &back).ok()) {
            return quorl::base::Fail(quorl::base::NewError("protobuf's JSON calls failed"));
          }
        }
        return quorl::base::Ok();
      });
}
BENCHMARK(BM_JsonCodec)->Name("Connect.JsonCodecAgainstProtobuf")->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Node peer's numbers: its client against its own server, timed inside Node.
connect::testing::NodePeerPaths NodePaths() {
  // Two steps up from this source file: /src/bench/protocol_bench.cpp gives /src.
  const auto source = std::filesystem::path(__FILE__).parent_path().parent_path().string();
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  // The descriptors are found from the running binary, not the working directory: /build/bench/x
  // leads to /build/gen/quorl/v1/quorl_v1.binpb.
  const auto descriptors = exe.parent_path().parent_path() / "gen/quorl/v1/quorl_v1.binpb";
  return connect::testing::NodePeerPaths::Of(source, descriptors.string());
}

void BM_NodePeer(benchmark::State& state, std::string kind) {
  constexpr int kCalls = 2000;
  auto paths = NodePaths();
  // Without the peer's files the benchmark is reported as skipped with what is missing, and no
  // process is started.
  if (auto missing = paths.Missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  for (auto _ : state) {
    connect::testing::NodePeer server(paths, {"server", paths.descriptor_set});
    std::string line;
    // The server's first line carries its port, as in "PORT 4321", and must be read before the
    // client can be started. The substr(5) below drops "PORT " and leaves the number.
    if (!server.ReadLine(line) || !line.starts_with("PORT ")) {
      state.SkipWithError("the Node server did not start");
      return;
    }
    connect::testing::NodePeer bench(
        paths, {"bench", paths.descriptor_set, "http://127.0.0.1:" + line.substr(5), std::to_string(kCalls)});
    double seconds = 0;
    while (bench.ReadLine(line)) {
      // Picks this benchmark's kind and passes over other lines: for unary_json, "unary_json 0.8"
      // gives 0.8. The space in the prefix keeps a longer name with the same beginning from
      // matching.
      if (line.starts_with(kind + " ")) seconds = std::stod(line.substr(kind.size() + 1));
    }
    // The client is waited for first, so the server's input stays open as long as calls may
    // arrive.
    bench.Wait();
    server.CloseStdin();
    server.Wait();
    // Still zero when no line for this kind was read; it would also divide by zero below.
    if (seconds <= 0) {
      state.SkipWithError("the Node peer gave no time");
      return;
    }
    // The time the peer measured replaces the loop's own, so starting the two Node processes does
    // not count.
    state.SetIterationTime(seconds);
    // 2000 calls in 0.5 seconds give 4000 a second.
    state.counters["items_per_second"] = benchmark::Counter(kCalls / seconds);
  }
}
BENCHMARK_CAPTURE(BM_NodePeer, unary_proto, std::string("unary_proto"))->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_NodePeer, unary_json, std::string("unary_json"))->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_NodePeer, stream_proto, std::string("stream_proto"))->UseManualTime()->Iterations(1);

// Seconds for n calls of one kind through our client and server: unary
// binary, unary JSON, or one stream of n messages.
double OursSeconds(const std::string& kind, int n) {
  std::vector<connect::Option> options;
  if (kind == "unary_json") options.push_back(connect::WithProtoJson());
  // Only the stream branch uses this start, so its time includes making the client and opening the
  // stream. The unary branch returns its own shorter span.
  const auto start = std::chrono::steady_clock::now();
  if (kind == "stream_proto") {
    auto client = q1c::NewLogServiceClient(connect::NewCurlClient(), Server().BaseUrl());
    connect::Request<v1::WatchLogsRequest> request;
    request.header().Set("x-count", std::to_string(n));
    auto stream = client->WatchLogs(quorl::base::Context::Background(), request);
    // Zero stands for failure throughout this function; BM_AgainstNode checks for it before
    // dividing.
    if (!stream) return 0;
    int got = 0;
    while ((*stream)->Receive()) ++got;
    // A short stream counts as a failure, because its time would look too good.
    if (got != n) return 0;
  } else {
    auto client = q1c::NewSearchServiceClient(connect::NewCurlClient(), Server().BaseUrl(), options);
    connect::Request<v1::SearchTextRequest> warm;
    warm.mutable_msg()->set_query("warm");
    // Opens the connection before timing starts. The client is new on each call of this function,
    // so every measurement needs its own warm call.
    if (!client->SearchText(quorl::base::Context::Background(), warm)) return 0;
    connect::Request<v1::SearchTextRequest> request;
    request.mutable_msg()->set_query("hello");
    request.mutable_msg()->set_search_id("s");
    request.mutable_msg()->set_limit(8);
    // The warm call's connection is kept; only the n calls are timed.
    const auto timed = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      if (!client->SearchText(quorl::base::Context::Background(), request)) return 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - timed).count();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each round runs the Node peer's n calls of every kind and ours, in
// alternating order, so both meet the machine at the same moment. Reports,
// per kind, how many times faster ours is (Node's seconds over ours): the
// least and the median over the rounds ("x_min_<kind>", "x_median_<kind>"),
// and our calls/s at the median.
void BM_AgainstNode(benchmark::State& state) {
  constexpr int kCalls = 2000;
  const std::vector<std::string> kinds = {"unary_proto", "unary_json", "stream_proto"};
  auto paths = NodePaths();
  if (auto missing = paths.Missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  // One value per round under each kind, kept until the end because the median needs them all.
  std::map<std::string, std::vector<double>> speedup;
  std::map<std::string, std::vector<double>> ours_per_s;
  // Runs one Node server and client and fills in the seconds for each kind. False means that the
  // server did not start or that a kind is missing from the output.
  auto node_round = [&](std::map<std::string, double>& seconds) -> bool {
    connect::testing::NodePeer server(paths, {"server", paths.descriptor_set});
    std::string line;
    if (!server.ReadLine(line) || !line.starts_with("PORT ")) return false;
    connect::testing::NodePeer bench(
        paths, {"bench", paths.descriptor_set, "http://127.0.0.1:" + line.substr(5), std::to_string(kCalls)});
    while (bench.ReadLine(line)) {
      for (const auto& kind : kinds) {
        // One client run reports all the kinds, so each line is tried against each name.
        if (line.starts_with(kind + " ")) seconds[kind] = std::stod(line.substr(kind.size() + 1));
      }
    }
    bench.Wait();
    server.CloseStdin();
    server.Wait();
    // The map holds a kind once however often it is printed, so equal sizes mean that every kind
    // was reported.
    return seconds.size() == kinds.size();
  };
  int round = 0;
  for (auto _ : state) {
    std::map<std::string, double> node;
    std::map<std::string, double> ours;
    auto our_round = [&] {
      for (const auto& kind : kinds) ours[kind] = OursSeconds(kind, kCalls);
    };
    // Round 0 runs Node first, round 1 ours, and so on, so that neither side always gets the place
    // after the other.
    const bool node_first = round++ % 2 == 0;
    if (!node_first) our_round();
    const bool node_ran = node_round(node);
    if (node_first) our_round();
    if (!node_ran) {
      state.SkipWithError("the Node peer gave no times");
      return;
    }
    for (const auto& kind : kinds) {
      // Catches the zero of a failed run before it becomes a divisor.
      if (ours[kind] <= 0) {
        state.SkipWithError(("our " + kind + " calls failed").c_str());
        return;
      }
      // Node at 1.2 seconds and ours at 0.3 give 4, so above 1 ours is faster. The rate on the
      // next line is then 2000 / 0.3, about 6667 calls a second.
      speedup[kind].push_back(node[kind] / ours[kind]);
      ours_per_s[kind].push_back(kCalls / ours[kind]);
    }
  }
  for (const auto& kind : kinds) {
    auto& x = speedup[kind];
    auto& per_s = ours_per_s[kind];
    // The two lists are sorted apart, so the median speedup and the median rate may come from
    // different rounds.
    std::sort(x.begin(), x.end());
    std::sort(per_s.begin(), per_s.end());
    state.counters["x_min_" + kind] = x.front();
    // With 11 rounds this is index 5, the sixth value, with five on either side.
    state.counters["x_median_" + kind] = x[x.size() / 2];
    state.counters["per_s_" + kind] = per_s[per_s.size() / 2];
  }
}
// The odd number of rounds gives the median a true middle value, and the fixed count ensures the
// lists are not empty when the counters are set.
BENCHMARK(BM_AgainstNode)->Name("Connect.AgainstNode")->Iterations(11)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
