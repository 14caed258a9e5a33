// Calls through the fake host on 127.0.0.1: StatFile and a whole ReadFile
// of a 64 KiB note (µs per call) with the bare generated client and with the
// SDK's host client, in the same run, so the client layer's cost shows as
// the difference; and the store's WriteText of 10,000 segments (MB/s)
// against fwrite of the same JSON lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/store.h"
#include "shared/note/textfile/textfile.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::bench {
namespace {

namespace connect = shared::protocol::connect;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace v1 = ::quorl::v1;

// A host of its own for each benchmark call, set up outside the timed loop. client stays null when
// the host does not listen, and each benchmark tests that before calling.
struct Loopback {
  // The token must match the one the clients below send, as the host knows its plugins by it.
  fakehost::FakeHost host{{.plugins = {{.token = "t", .id = "bench.plugin", .permissions = {"vault:read"}}}}};
  std::unique_ptr<v1::quorlv1connect::HostVaultServiceClient> client;

  Loopback() {
    // The temporary stream closes at the end of this statement, so all 65,536 bytes are in the
    // file before the host starts to listen.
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
  // Built once outside the loop, so the rounds time the call and not the making of the request.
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
  // Must agree with the size of the note written in Loopback, or the rate is wrong.
  state.SetBytesProcessed(state.iterations() * (64 << 10));
}
BENCHMARK(BM_FakeHostRead64KiB)->Unit(benchmark::kMicrosecond);

void BM_HostClientStatFile(benchmark::State& state) {
  Loopback loop;
  // The generated client serves here just as the sign that the host listens; the calls below go
  // through the SDK's client.
  if (!loop.client) return state.SkipWithError("the fake host did not listen");
  // Same address, token and note as the bare client's benchmark, so subtracting that row from this
  // one leaves the cost of the SDK's layer.
  const plugin::sdk::host::Client client = plugin::sdk::host::NewClient(loop.host.BaseUrl(), "t");
  for (auto _ : state) {
    auto got = client.StatFile(base::Context::Background(), "big.md");
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got->Hash);
  }
}
BENCHMARK(BM_HostClientStatFile)->Unit(benchmark::kMicrosecond);

void BM_HostClientRead64KiB(benchmark::State& state) {
  Loopback loop;
  if (!loop.client) return state.SkipWithError("the fake host did not listen");
  const plugin::sdk::host::Client client = plugin::sdk::host::NewClient(loop.host.BaseUrl(), "t");
  for (auto _ : state) {
    // Counterpart of the generated client's ReadFile above: the same 64 KiB, so the difference in
    // time is again the layer's.
    auto got = client.Read(base::Context::Background(), "big.md");
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got->Content.size());
  }
  state.SetBytesProcessed(state.iterations() * (64 << 10));
}
BENCHMARK(BM_HostClientRead64KiB)->Unit(benchmark::kMicrosecond);

// Fixed content, so both writing benchmarks handle the same segments. Each tenth one has a
// heading: segment 0 gets "Heading 0", segment 10 "Heading 1", and 1 to 9 an empty one.
std::vector<shared::note::domain::TextSegment> Segments() {
  std::vector<shared::note::domain::TextSegment> segments(10000);
  for (size_t i = 0; i < segments.size(); ++i) {
    segments[i].Text = "segment " + std::to_string(i) + " of a recognised page, with some words in it.";
    segments[i].Heading = i % 10 == 0 ? "Heading " + std::to_string(i / 10) : "";
  }
  return segments;
}

void BM_StoreWriteText10k(benchmark::State& state) {
  Loopback loop;
  if (!loop.client) return state.SkipWithError("the fake host did not listen");
  const plugin::sdk::host::StoreClient store = plugin::sdk::host::NewStoreClient(loop.host.BaseUrl(), "t");
  const auto segments = Segments();
  // The rate counts the encoded JSON lines, the bytes the fwrite benchmark writes, so both MB/s
  // figures share a basis. If encoding fails the count is 0.
  const size_t bytes = shared::note::textfile::Encode(segments).value_or("").size();
  for (auto _ : state) {
    // Is handed the segments themselves, while the fwrite benchmark starts from finished lines;
    // the gap between them therefore holds more than the transport.
    auto done = plugin::sdk::host::WriteText(base::Context::Background(), store, "text.jsonl", segments);
    if (!done) return state.SkipWithError(done.error().Message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StoreWriteText10k)->Unit(benchmark::kMillisecond);

void BM_FwriteText10k(benchmark::State& state) {
  base::testing::TempTree dir;
  // Encoded before the loop, so the floor is the bare cost of writing bytes.
  const std::string lines = shared::note::textfile::Encode(Segments()).value_or("");
  const std::string path = (dir.Path() / "text.jsonl").string();
  for (auto _ : state) {
    // Opening with "wb" empties the file, so each round writes the same amount and the file does
    // not grow.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return state.SkipWithError("cannot open the file");
    std::fwrite(lines.data(), 1, lines.size(), f);
    // Closing flushes the stream's buffer to the system and is timed with the write. Nothing
    // forces the data to disk, so the floor does not include waiting for the device.
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_FwriteText10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::bench
