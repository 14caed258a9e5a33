// Calls through the fake host on 127.0.0.1 with the bare generated client:
// StatFile and a whole ReadFile of a 64 KiB note (µs per call). The SDK's
// host clients are measured against these, in the same run, once they land.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "base/context.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::bench {
namespace {

namespace connect = shared::protocol::connect;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace v1 = ::quorl::v1;

struct Loopback {
  fakehost::FakeHost host{{.plugins = {{.token = "t", .id = "bench.plugin", .permissions = {"vault:read"}}}}};
  std::unique_ptr<v1::quorlv1connect::HostVaultServiceClient> client;

  Loopback() {
    std::ofstream(host.VaultPath("V1") / "big.md") << std::string(64 << 10, 'x');
    if (!host.Listen()) return;
    client = v1::quorlv1connect::NewHostVaultServiceClient(
        connect::NewCurlClient(), host.BaseUrl(), {connect::WithInterceptors({connect::NewBearerTokenSender("t")})});
  }
};

void BM_FakeHostStatFile(benchmark::State& state) {
  Loopback loop;
  if (!loop.client) return state.SkipWithError("the fake host did not listen");
  v1::StatFileRequest req;
  req.set_path("big.md");
  const connect::Request<v1::StatFileRequest> request(req);
  for (auto _ : state) {
    auto got = loop.client->StatFile(base::Context::Background(), request);
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got->msg().stat().hash());
  }
}
BENCHMARK(BM_FakeHostStatFile)->Unit(benchmark::kMicrosecond);

void BM_FakeHostRead64KiB(benchmark::State& state) {
  Loopback loop;
  if (!loop.client) return state.SkipWithError("the fake host did not listen");
  v1::ReadFileRequest req;
  req.set_path("big.md");
  const connect::Request<v1::ReadFileRequest> request(req);
  for (auto _ : state) {
    auto got = loop.client->ReadFile(base::Context::Background(), request);
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got->msg().content().size());
  }
  state.SetBytesProcessed(state.iterations() * (64 << 10));
}
BENCHMARK(BM_FakeHostRead64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorl::bench
