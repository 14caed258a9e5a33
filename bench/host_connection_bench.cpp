// A plugin's model call through the host to the first data frame: the
// calling plugin's HostConnectionService.Call on the composed editor (rows
// of its setting, the model call, a lease on the provider plugin, the
// provider's own stream) beside ProviderService.Call sent straight to the
// same provider plugin, which is the floor. Both plugins are copies of the
// test plugin, kept running for the whole run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "quorl/v1/quorlv1connect/hostconnection.connect.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace {

namespace fs = std::filesystem;
namespace connect = quorl::shared::protocol::connect;
namespace q1c = quorl::v1::quorlv1connect;
namespace kernel = quorl::core::kernel;
using quorl::base::Context;

// Both benchmarks use one composed setup, built on first use: two copies of the test plugin, a
// host that runs them and an editor that lends its services to the host. The constructor writes
// the files, opens the host, links the editor to it, opens the editor and then activates both
// plugins, and each step needs the one before. It leaves behind the caller's token, the endpoint
// port and the provider's address, which are all the benchmarks need to build their clients. A
// failure is kept as text, and both then skip with it.
constexpr char kProvider[] = "t.llm";
constexpr char kCaller[] = "t.caller";

// An empty error means the setup is complete; after an early return the token, port and provider
// are still unset. The editor holds pointers into the host, so it's declared after the host and
// destroyed before it.
struct Composed {
  fs::path root = fs::path(QUORL_BENCH_BINARY_DIR) / "bench-plugins" / "host-connection";
  quorl::base::testing::ScopedEnv env;
  std::unique_ptr<kernel::container::host::Host> host;
  kernel::container::editor::testing::Harness editor;
  std::string error;
  std::string callerToken;
  int endpointPort = 0;
  kernel::domain::plugin::Endpoint provider;

  Composed() {
    // Starts from an empty directory, because copy_file without options fails when its target is
    // already there from an earlier run.
    fs::remove_all(root);
    const std::string program = std::string(QUORL_BENCH_BINARY_DIR) +
                                "/libs/core/kernel/internal/adapter/plugin/lifecycle/testing/quorl_test_plugin";
    // rest is spliced in before the closing brace, so it must begin with a comma and hold complete
    // JSON members.
    const auto install = [&](const std::string& id, const std::string& rest) {
      fs::create_directories(root / "plugins" / id / "backend");
      fs::copy_file(program, root / "plugins" / id / "backend/server");
      std::ofstream(root / "plugins" / id / "manifest.json")
          << R"({"id":")" << id << R"(","name":")" << id
          << R"(","version":"1.0.0","backend":{"entrypoint":"backend/server"})" << rest << "}";
    };
    install(kProvider, R"(,"contributes":{"connectionTypes":[{"id":"local","title":"Local","operations":["chat"],)"
                       R"("fields":[{"key":"url","type":"string","title":"Address"}]}]})");
    install(kCaller, R"(,"settings":[{"key":"models","type":"connections","title":"Models",)"
                     R"("operations":["chat"],"max":4}])");
    std::ofstream(root / "provider.script") << "data first\ndone last";
    env.Set("QUORL_TEST_PROVIDER_SCRIPT", (root / "provider.script").string());
    // The type joins the provider's plugin ID and its connection type, t.llm and local. The
    // caller's models setting then points to this connection by its ID, c00000001, which is how
    // the host gets from t.caller to the provider.
    std::ofstream(editor.Path("config/quorl.json"))
        << R"({"connections":[{"id":"c00000001","type":"t.llm/local","name":"Local","revision":1,)"
           R"("fields":{"url":"http://127.0.0.1:9"}}],"t.caller":{"models":[{"connection":"c00000001"}]}})";
    auto opened = kernel::container::host::Host::Open(Context::Background(),
                                                      {.index_path = (root / "host.db").string(),
                                                       .plugin_dirs = {(root / "plugins").string()}},
                                                      {});
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    host = std::move(*opened);
    auto* roles = kernel::container::host::RolesOf(host->plugins());
    // The lender and the activation must be in place before the editor opens, since they're its
    // link to the running host.
    editor.resources.plugins.lender = &roles->lender;
    editor.resources.plugins.connections = {roles->activation.get(), &roles->registry, nullptr, &roles->push};
    editor.Register(kernel::container::editor::testing::MakeVault(editor.Path("alpha"), "01HZX00000000000000000000A",
                                                                  "alpha", {{"a.md", "# A\n"}}));
    if (auto shown = editor.Open(); !shown) {
      error = shown.error().Message();
      return;
    }
    // Both stay running: the holds are never given back during the run.
    const kernel::domain::plugin::Holder holder{"Benchmark", "", "", "call a model"};
    auto caller = host->plugins().Activate(Context::Background(), kCaller, holder);
    auto served = host->plugins().Activate(Context::Background(), kProvider, holder);
    // Both activations have been tried by now; if both failed, the caller's error is the one
    // reported.
    if (!caller || !served) {
      error = !caller ? caller.error().Message() : served.error().Message();
      return;
    }
    callerToken = caller->Token;
    provider = *served;
    endpointPort = roles->endpoint->GetPort();
  }
  // Runs after a failed setup too, hence both checks. The editor closes first because it still
  // uses the host's plugin services.
  ~Composed() {
    if (editor.IsOpen()) (void)editor.Close();
    if (host) (void)host->plugins().StopPlugins(Context::Background());
  }
};

// Built by the first benchmark that asks, before its timed loop, and destroyed at program exit.
// Later calls get the same object, including a kept error.
Composed& Shared() {
  static Composed composed;
  return composed;
}

// Times each call from its start to its first data frame, then reads the
// rest of the stream untimed.
template <typename Client, typename Request>
void ToFirstFrame(benchmark::State& state, Client& client, const Request& request) {
  for (auto _ : state) {
    // The clock starts before Call, so opening the stream counts as well as the wait for the first
    // frame.
    const auto start = std::chrono::steady_clock::now();
    auto stream = client.Call(Context::Background(), request);
    // The order matters: the stream is touched only if the call succeeded, and the message is read
    // only after Receive returned true.
    if (!stream || !(*stream)->Receive() || !(*stream)->Msg().has_data()) {
      state.SkipWithError("the call gave no data frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Draining lets each call finish before the next one starts, so leftover work doesn't run into
    // the next measurement.
    while ((*stream)->Receive()) {
    }
  }
}

void BM_HostConnectionCallToFirstData(benchmark::State& state) {
  Composed& c = Shared();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  auto client =
      q1c::NewHostConnectionServiceClient(connect::NewCurlClient(), "http://127.0.0.1:" + std::to_string(c.endpointPort));
  connect::Request<quorl::v1::HostConnectionServiceCallRequest> request;
  // The token the host issued to t.caller at activation. The request names no connection; the
  // caller's models setting supplies it.
  request.header().Set("Authorization", "Bearer " + c.callerToken);
  request.mutable_msg()->set_operation("chat");
  request.mutable_msg()->set_priority(quorl::v1::PRIORITY_INTERACTIVE);
  ToFirstFrame(state, *client, request);
}
// Manual time makes the value passed to SetIterationTime the reported one, which leaves the
// draining out.
BENCHMARK(BM_HostConnectionCallToFirstData)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ProviderCallToFirstDataFloor(benchmark::State& state) {
  Composed& c = Shared();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  auto client = q1c::NewProviderServiceClient(
      connect::NewCurlClient(), "http://" + c.provider.Host + ":" + std::to_string(c.provider.Port));
  connect::Request<quorl::v1::ProviderServiceCallRequest> request;
  request.header().Set("Authorization", "Bearer " + c.provider.Token);
  request.mutable_msg()->set_operation("chat");
  // With no host in between, the request itself carries the connection ID and type. The type is
  // plain local here, without the t.llm/ prefix used in the editor's config.
  request.mutable_msg()->mutable_call()->set_connection_id("c00000001");
  request.mutable_msg()->mutable_call()->set_type("local");
  ToFirstFrame(state, *client, request);
}
BENCHMARK(BM_ProviderCallToFirstDataFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
