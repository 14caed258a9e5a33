// The plugin SDK's server: a Ping round trip through the token check against
// a bare loopback server answering the same message (and the connect-node
// peer's), p50/p99 on one keep-alive connection and calls/s from 16 threads;
// and the sample plugin's
// start to its ready line against a C program that only binds and prints.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "latency.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/server.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/testing/node_peer.h"

namespace quorl::bench {
namespace {

namespace connect = shared::protocol::connect;
namespace sdk = plugin::sdk::server;
namespace v1 = ::quorl::v1;
namespace v1c = ::quorl::v1::quorlv1connect;
using base::Context;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The same answer as the SDK's lifecycle, with nothing in front of it.
class BarePing final : public v1c::UnimplementedPluginLifecycleServiceHandler {
 public:
  base::Result<connect::Response<v1::PingResponse>> Ping(const Context&, const connect::Request<v1::PingRequest>&) override {
    connect::Response<v1::PingResponse> answer;
    answer.mutable_msg()->set_status("ok");
    answer.mutable_msg()->set_protocol(1);
    return answer;
  }
};

// The SDK's server on a thread of this process beside a bare loopback
// server, made once for every Ping benchmark.
struct PingPair {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  std::unique_ptr<sdk::Server> server;
  std::thread serving;
  std::unique_ptr<connect::LoopbackServer> bare;
  std::string sdkUrl;
  std::string bareUrl;

  PingPair() {
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    sdk::Options options;
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    options.watch_signals = false;
    server = std::make_unique<sdk::Server>(0, options);
    serving = std::thread([this] { (void)server->Serve(); });
    const std::string line = std::string(kToken) + "\n";
    if (::write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    std::string ready;
    for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';) ready += c;
    sdkUrl = "http://127.0.0.1:" + ready.substr(ready.find("port=") + 5);
    auto router = std::make_shared<connect::Router>();
    router->Mount(v1c::NewPluginLifecycleServiceHandler(std::make_shared<BarePing>()));
    if (auto started = connect::LoopbackServer::Start(router)) {
      bare = std::move(*started);
      bareUrl = bare->BaseUrl();
    }
  }
  ~PingPair() {
    ::close(in[1]);  // the end of input stops the server
    if (serving.joinable()) serving.join();
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
  }

  static PingPair& Get() {
    static PingPair pair;
    return pair;
  }
};

// One client per caller: its own keep-alive connection.
std::unique_ptr<v1c::PluginLifecycleServiceClient> Client(const std::string& url) {
  return v1c::NewPluginLifecycleServiceClient(connect::NewCurlClient(), url,
                                              {connect::WithInterceptors({connect::NewBearerTokenSender(kToken)})});
}

base::Result<void> Ping(v1c::PluginLifecycleServiceClient& client) {
  auto answer = client.Ping(Context::Background(), {});
  if (!answer) return base::Fail(answer.error());
  if (answer->msg().status() != "ok") return base::Fail(base::NewError("ping answered " + answer->msg().status()));
  return base::Ok();
}

void BM_SdkPing(benchmark::State& state) {
  auto& pair = PingPair::Get();
  auto ours = Client(pair.sdkUrl);
  auto theirs = Client(pair.bareUrl);
  RunPaired(state, [&] { return Ping(*ours); }, [&] { return Ping(*theirs); });
}
BENCHMARK(BM_SdkPing)->Name("PluginSdk.PingOneConnection")->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same Ping served by the connect-node peer, in the same run: "p50_ms"
// and "p99_ms" beside the two above.
void BM_NodePing(benchmark::State& state) {
  auto paths = connect::testing::NodePeerPaths::Of(QUORL_BENCH_SOURCE_DIR,
                                                   std::string(QUORL_BENCH_BINARY_DIR) + "/gen/quorl/v1/quorl_v1.binpb");
  if (auto missing = paths.Missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  paths.script = std::string(QUORL_BENCH_SOURCE_DIR) + "/libs/plugin/sdk/server/interop_peer.cjs";
  connect::testing::NodePeer peer(paths, {"serve", paths.descriptor_set});
  std::string line;
  if (!peer.started() || !peer.ReadLine(line) || !line.starts_with("PORT ")) {
    state.SkipWithError("the Node peer did not start");
    return;
  }
  auto client = Client("http://127.0.0.1:" + line.substr(5));
  RunTimed(state, [&] { return Ping(*client); });
  peer.CloseStdin();
}
BENCHMARK(BM_NodePing)->Name("PluginSdk.NodePingOneConnection")->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Calls/s from 16 threads, each on its own connection: items_per_second.
void PingParallel(benchmark::State& state, bool sdkSide) {
  auto& pair = PingPair::Get();
  auto client = Client(sdkSide ? pair.sdkUrl : pair.bareUrl);
  for (auto _ : state) {
    if (auto done = Ping(*client); !done) {
      state.SkipWithError(done.error().Message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SdkPingParallel(benchmark::State& state) { PingParallel(state, true); }
void BM_BarePingParallel(benchmark::State& state) { PingParallel(state, false); }
BENCHMARK(BM_SdkPingParallel)->Name("PluginSdk.Ping16Threads")->Threads(16)->UseRealTime();
BENCHMARK(BM_BarePingParallel)->Name("PluginSdk.BarePing16Threads")->Threads(16)->UseRealTime();

// A start to the ready line; the process ends after the clock stops.
struct Run {
  platform::Spawned spawned;
};

base::Result<void> StartToReady(const std::string& program, std::unique_ptr<Run>& run) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = {"--port=0"};
  options.env = plugin::sdk::server::hostcall::GetChildEnvironment();
  QUORL_ASSIGN_OR_RETURN(auto spawned, platform::Spawn(options));
  run = std::make_unique<Run>(Run{std::move(spawned)});
  QUORL_RETURN_IF_ERROR(run->spawned.stdin_writer.WriteAll(std::string(kToken) + "\n"));
  std::string line;
  for (char c = 0;;) {
    QUORL_ASSIGN_OR_RETURN(size_t n, run->spawned.stdout_reader.Read(&c, 1));
    if (n == 0) return base::Fail(base::NewError(program + " ended before its ready line"));
    if (c == '\n') break;
    line += c;
  }
  if (!line.starts_with("QUORL_READY port=")) return base::Fail(base::NewError("no ready line: " + line));
  return base::Ok();
}

void End(std::unique_ptr<Run>& run) {
  if (!run) return;
  (void)run->spawned.stdin_writer.Close();
  (void)run->spawned.process->Wait(Context::Background());
  run.reset();
}

void BM_SampleStart(benchmark::State& state) {
  std::unique_ptr<Run> ours;
  std::unique_ptr<Run> theirs;
  RunPairedWithCleanup(
      state, [&] { return StartToReady(QUORL_BENCH_SAMPLE_PLUGIN, ours); }, [&] { End(ours); },
      [&] { return StartToReady(QUORL_BENCH_BARE_READY, theirs); }, [&] { End(theirs); });
}
BENCHMARK(BM_SampleStart)->Name("PluginSdk.StartToReadyLine")->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorl::bench
