// The port proxy in front of a plugin's listener: MB/s of one connection
// through the proxy against the same connection straight to the listener
// (64 KiB writes), and connections per second both ways. The plugin is the
// test plugin, whose listener reads to the half close and answers the count.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/portproxy/portproxy.h"
#include "platform/process.h"

namespace quorl::bench {
namespace {

namespace lifecycle = core::kernel::internal::adapter::plugin::lifecycle;
namespace portproxy = core::kernel::internal::adapter::plugin::portproxy;

// The test plugin with one listener, "data", in its sink mode.
struct SinkPlugin {
  platform::Spawned spawned;
  int port = 0;
  base::Error err;

  SinkPlugin() {
    platform::SpawnOptions options;
    options.program = std::string(QUORL_BENCH_BINARY_DIR) +
                      "/libs/core/kernel/internal/adapter/plugin/lifecycle/testing/quorl_test_plugin";
    options.env = {"QUORL_TEST_LISTENERS=data", "QUORL_TEST_LISTENER_MODE=sink"};
    auto started = platform::Spawn(options);
    if (!started) {
      err = started.error();
      return;
    }
    spawned = std::move(*started);
    (void)spawned.stdin_writer.WriteAll("token\n");
    std::string line;
    char c;
    while (spawned.stdout_reader.Read(&c, 1).value_or(0) == 1 && c != '\n') line += c;
    const auto ready = lifecycle::ParseHandshake(line);
    if (auto it = ready.listeners.find("data"); it != ready.listeners.end()) port = it->second;
    if (port == 0) err = base::NewError("no listener in the ready line: " + line);
  }
  ~SinkPlugin() {
    if (spawned.process) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(base::Context::Background());
    }
  }
};

// Sends bytes in 64 KiB writes, half-closes and reads the count back.
bool Send(int port, size_t bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  static const std::vector<char> chunk(64 * 1024, 'x');
  for (size_t sent = 0; ok && sent < bytes;) {
    const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), bytes - sent));
    ok = n > 0;
    if (ok) sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  for (ssize_t n; ok && (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return ok && answer == std::to_string(bytes) + "\n";
}

struct Setup {
  SinkPlugin plugin;
  portproxy::Network network;
  std::shared_ptr<portproxy::Proxy> proxy;
  base::Error err;
  Setup() {
    if ((err = plugin.err)) return;
    auto opened = portproxy::Proxy::Open(
        base::Context::Background(), network, "127.0.0.1:0",
        [port = plugin.port](const base::Context&) -> base::Result<portproxy::Destination> {
          return portproxy::Destination{"127.0.0.1:" + std::to_string(port), [] {}};
        },
        nullptr);
    if (!opened) {
      err = opened.error();
      return;
    }
    proxy = *opened;
  }
};

// Runs the proxied and the direct call once a round and reports each side's
// rate of units per second and their ratio.
template <typename Call>
void RunPairedRate(benchmark::State& state, const char* unit, double unitsPerCall, Call&& call) {
  Setup setup;
  if (setup.err) {
    state.SkipWithError(setup.err.Message().c_str());
    return;
  }
  double proxied = 0, direct = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!call(setup.proxy->Port())) {
      state.SkipWithError("a proxied exchange failed");
      return;
    }
    proxied += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    if (!call(setup.plugin.port)) {
      state.SkipWithError("a direct exchange failed");
      return;
    }
    direct += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations()) * unitsPerCall;
  state.counters[std::string("proxy_") + unit] = proxied > 0 ? n / proxied : 0;
  state.counters[std::string("direct_") + unit] = direct > 0 ? n / direct : 0;
  state.counters["ratio"] = proxied > 0 ? direct / proxied : 0;
}

void BM_PortProxyThroughput(benchmark::State& state) {
  constexpr size_t kBytes = 64u << 20;
  RunPairedRate(state, "MBps", kBytes / 1e6, [](int port) { return Send(port, kBytes); });
}
BENCHMARK(BM_PortProxyThroughput)->Name("PortProxy.Throughput64MiB")->Iterations(20)->UseRealTime();

void BM_PortProxyConnections(benchmark::State& state) {
  RunPairedRate(state, "conns_per_s", 1, [](int port) { return Send(port, 1); });
}
BENCHMARK(BM_PortProxyConnections)->Name("PortProxy.Connections")->Iterations(2000)->UseRealTime();

}  // namespace
}  // namespace quorl::bench
