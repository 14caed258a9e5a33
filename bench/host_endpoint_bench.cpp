// The host endpoint of the real plugin host, serving the programs' own window
// (the window road): a call through its front (token, limits, permission,
// vault choice) beside the same handlers on a bare loopback server, with one
// or fifty running plugins' tokens and one or sixteen callers; range reads of
// a cached 1 GiB text beside pread with a UTF-8 check; a whole 64 MiB read
// with its hash beside pread and SHA-256. The plugins are built into the
// host, so each has a running plugin's token in the host's own registry
// without a process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/router.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "quorl/v1/quorlv1connect/hostvault.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl {
namespace {

namespace connect = shared::protocol::connect;
namespace he = core::kernel::adapter::plugin::hostendpoint;
namespace host = core::kernel::container::host;
namespace road = core::kernel::container::testing::window;
namespace v1 = quorl::v1;
namespace q1c = quorl::v1::quorlv1connect;

// The window with count plugins running, a 4 KiB note in its vault, and
// the vault router alone on a bare loopback server over what the window
// lent the host.
road::WindowRoadOptions Running(int count) {
  road::WindowRoadOptions options;
  for (int i = 0; i < count; ++i) {
    options.installed.push_back({.id = "bench.p" + std::to_string(i), .permissions = {"vault:read"}, .built_in = true});
  }
  return options;
}

struct Rig {
  road::WindowRoad road;
  std::string token;  // the last plugin's: the host compares every token
  int port = 0;
  std::unique_ptr<connect::LoopbackServer> bare;

  explicit Rig(int count) : road({}, Running(count)) {
    std::ofstream(road.vault().Path("note.md"), std::ios::binary) << std::string(4096, 'n');
    for (int i = 0; i < count; ++i) token = road.PluginToken("bench.p" + std::to_string(i));
    port = road.EndpointPort();
    host::PluginRoles* roles = host::RolesOf(road.host().plugins());
    if (roles == nullptr) return;
    auto started = connect::LoopbackServer::Start(he::vault::NewHandler(&roles->lender, {}).second);
    if (started) bare = std::move(*started);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::filesystem::path InVault(const std::string& path) const { return road.vault().Path(path); }
};

// One rig for every thread of a run: the first caller makes it, the last
// one to let go ends it (all have taken it before any starts its loop).
class SharedRig {
 public:
  Rig& Take(int count) {
    std::lock_guard lock(mu_);
    if (!rig_) rig_ = std::make_unique<Rig>(count);
    ++users_;
    return *rig_;
  }
  void Leave() {
    std::lock_guard lock(mu_);
    if (--users_ == 0) rig_.reset();
  }

 private:
  std::mutex mu_;
  std::unique_ptr<Rig> rig_;
  int users_ = 0;
};

double At(std::vector<double>& ms, double q) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
}

double Sum(const std::vector<double>& ms) {
  double sum = 0;
  for (double m : ms) sum += m;
  return sum;
}

// Each thread alternates the host call and the bare one; the percentiles
// are the threads' average, the calls per second their sum.
void SetCounters(benchmark::State& state, std::vector<double>& host, std::vector<double>& bare) {
  using benchmark::Counter;
  const double hostRate = host.empty() ? 0 : 1000.0 * host.size() / Sum(host);
  const double bareRate = bare.empty() ? 0 : 1000.0 * bare.size() / Sum(bare);
  const double h50 = At(host, 0.5), h99 = At(host, 0.99), b50 = At(bare, 0.5), b99 = At(bare, 0.99);
  state.counters["p50_ms"] = Counter(h50, Counter::kAvgThreads);
  state.counters["p99_ms"] = Counter(h99, Counter::kAvgThreads);
  state.counters["base_p50_ms"] = Counter(b50, Counter::kAvgThreads);
  state.counters["base_p99_ms"] = Counter(b99, Counter::kAvgThreads);
  state.counters["ratio_p50"] = Counter(b50 > 0 ? h50 / b50 : 0, Counter::kAvgThreads);
  state.counters["calls_per_s"] = Counter(hostRate);
  state.counters["base_calls_per_s"] = Counter(bareRate);
}

template <typename Call>
base::Result<void> Timed(Call& call, std::vector<double>& into) {
  const auto start = std::chrono::steady_clock::now();
  QUORL_RETURN_IF_ERROR(call());
  into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  return base::Ok();
}

template <typename Res>
base::Result<void> Checked(base::Result<connect::Response<Res>> got) {
  if (!got) return base::Fail(std::move(got).error());
  if (got->msg().error() != v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) {
    return base::Fail(base::NewError(v1::HostVaultErrorCode_Name(got->msg().error())));
  }
  return base::Ok();
}

SharedRig callRig;

// Args: 0 GetHostVault, 1 StatFile of a 4 KiB note; the running tokens.
void BM_HostCallBesideBareServer(benchmark::State& state) {
  const bool stat = state.range(0) == 1;
  Rig& rig = callRig.Take(static_cast<int>(state.range(1)));
  {
    if (rig.port == 0 || rig.token.empty() || !rig.bare) {
      state.SkipWithError("the host endpoint or the bare server did not listen");
    } else {
      auto host = q1c::NewHostVaultServiceClient(connect::NewCurlClient(), rig.Url(),
                                                 {connect::WithInterceptors({connect::NewBearerTokenSender(rig.token)})});
      auto bare = q1c::NewHostVaultServiceClient(connect::NewCurlClient(), rig.bare->BaseUrl(), {});
      v1::StatFileRequest statReq;
      statReq.set_path("note.md");
      const connect::Request<v1::StatFileRequest> statRequest(statReq);
      const connect::Request<v1::GetHostVaultRequest> vaultRequest{v1::GetHostVaultRequest()};
      auto call = [&](q1c::HostVaultServiceClient& client) -> base::Result<void> {
        if (stat) return Checked(client.StatFile(base::Context::Background(), statRequest));
        return Checked(client.GetHostVault(base::Context::Background(), vaultRequest));
      };
      auto onHost = [&] { return call(*host); };
      auto onBare = [&] { return call(*bare); };
      std::vector<double> a, b;
      for (auto _ : state) {
        const bool hostFirst = a.size() % 2 == 0;
        auto first = hostFirst ? Timed(onHost, a) : Timed(onBare, b);
        auto second = first ? (hostFirst ? Timed(onBare, b) : Timed(onHost, a)) : first;
        if (!second) {
          state.SkipWithError(second.error().Message().c_str());
          break;
        }
      }
      SetCounters(state, a, b);
    }
  }
  callRig.Leave();
}
BENCHMARK(BM_HostCallBesideBareServer)
    ->ArgNames({"stat", "tokens"})
    ->ArgsProduct({{0, 1}, {1, 50}})
    ->Threads(1)
    ->Threads(16)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A file of text lines of this size in the rig's vault, written once.
bool WriteText(const std::filesystem::path& path, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  while (block.size() < (1 << 20)) block += "Ein Absatz über die Größe der Dinge, Zeile für Zeile.\n";
  block.resize(1 << 20);
  for (int64_t written = 0; written < size; written += static_cast<int64_t>(block.size())) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(block.size(), size - written)));
  }
  return static_cast<bool>(out);
}

// Reads the whole file once so that both sides meet it in the page cache.
void Warm(int fd, int64_t size) {
  std::string buffer(1 << 20, '\0');
  for (int64_t at = 0; at < size; at += static_cast<int64_t>(buffer.size())) {
    benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), at));
  }
}

// 16,000-byte ranges at spread offsets of a 1 GiB text.
void BM_ReadFileRangesBesidePread(benchmark::State& state) {
  constexpr int64_t kSize = int64_t{1} << 30;
  constexpr int64_t kRange = 16000;
  Rig rig(1);
  const auto path = rig.InVault("big.txt");
  if (rig.port == 0 || !WriteText(path, kSize)) return state.SkipWithError("no endpoint or no text");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open");
  Warm(fd, kSize);
  auto client = q1c::NewHostVaultServiceClient(connect::NewCurlClient(), rig.Url(),
                                               {connect::WithInterceptors({connect::NewBearerTokenSender(rig.token)})});
  int64_t offset = 0;
  std::string buffer(kRange, '\0');
  v1::ReadFileRequest req;
  req.set_path("big.txt");
  req.set_length(kRange);
  auto onHost = [&]() -> base::Result<void> {
    req.set_start(offset);
    auto got = client->ReadFile(base::Context::Background(), connect::Request<v1::ReadFileRequest>(req));
    QUORL_RETURN_IF_ERROR(Checked(std::move(got)));
    return base::Ok();
  };
  auto onPread = [&]() -> base::Result<void> {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n <= 0) return base::Fail(base::NewError("pread"));
    // The host moves the range onto whole characters; the floor only checks.
    std::string_view bytes(buffer.data(), static_cast<size_t>(n));
    while (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0xC0) == 0x80) bytes.remove_prefix(1);
    while (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0xC0) == 0x80) bytes.remove_suffix(1);
    if (!bytes.empty() && static_cast<unsigned char>(bytes.back()) >= 0xC0) bytes.remove_suffix(1);
    if (!base::IsValidUTF8(bytes)) return base::Fail(base::NewError("not text"));
    return base::Ok();
  };
  std::vector<double> a, b;
  for (auto _ : state) {
    offset = static_cast<int64_t>((static_cast<uint64_t>(a.size()) * 2654435761u) % (kSize - kRange));
    const bool hostFirst = a.size() % 2 == 0;
    auto first = hostFirst ? Timed(onHost, a) : Timed(onPread, b);
    auto second = first ? (hostFirst ? Timed(onPread, b) : Timed(onHost, a)) : first;
    if (!second) {
      state.SkipWithError(second.error().Message().c_str());
      break;
    }
  }
  ::close(fd);
  SetCounters(state, a, b);
  state.counters["ranges_per_s"] = state.counters["calls_per_s"];
  state.counters["base_ranges_per_s"] = state.counters["base_calls_per_s"];
}
BENCHMARK(BM_ReadFileRangesBesidePread)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A whole 64 MiB file with its hash; share = the host's throughput over the
// floor's.
void BM_ReadFileWholeBesidePreadAndSha256(benchmark::State& state) {
  constexpr int64_t kSize = int64_t{64} << 20;
  Rig rig(1);
  const auto path = rig.InVault("whole.bin");
  if (rig.port == 0 || !WriteText(path, kSize)) return state.SkipWithError("no endpoint or no file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open");
  Warm(fd, kSize);
  auto client = q1c::NewHostVaultServiceClient(
      connect::NewCurlClient(), rig.Url(),
      {connect::WithInterceptors({connect::NewBearerTokenSender(rig.token)}),
       connect::WithReadMaxBytes(size_t{128} << 20)});
  v1::ReadFileRequest req;
  req.set_path("whole.bin");
  const connect::Request<v1::ReadFileRequest> request(req);
  std::string buffer(kSize, '\0');
  auto onHost = [&]() -> base::Result<void> {
    auto got = client->ReadFile(base::Context::Background(), request);
    if (!got) return base::Fail(std::move(got).error());
    if (got->msg().content().size() != static_cast<size_t>(kSize) || got->msg().stat().hash().size() != 64) {
      return base::Fail(base::NewError(v1::HostVaultErrorCode_Name(got->msg().error())));
    }
    return base::Ok();
  };
  auto onFloor = [&]() -> base::Result<void> {
    size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
      if (n <= 0) return base::Fail(base::NewError("pread"));
      got += static_cast<size_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(buffer.data(), buffer.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
      return base::Fail(base::NewError("sha256"));
    }
    benchmark::DoNotOptimize(digest[0]);
    return base::Ok();
  };
  std::vector<double> a, b;
  for (auto _ : state) {
    const bool hostFirst = a.size() % 2 == 0;
    auto first = hostFirst ? Timed(onHost, a) : Timed(onFloor, b);
    auto second = first ? (hostFirst ? Timed(onFloor, b) : Timed(onHost, a)) : first;
    if (!second) {
      state.SkipWithError(second.error().Message().c_str());
      break;
    }
  }
  ::close(fd);
  const double host = Sum(a), floor = Sum(b);
  SetCounters(state, a, b);
  state.counters["MiB_per_s"] = a.empty() ? 0 : 64.0 * a.size() / (host / 1000.0);
  state.counters["base_MiB_per_s"] = b.empty() ? 0 : 64.0 * b.size() / (floor / 1000.0);
  state.counters["share"] = host > 0 && !a.empty() && !b.empty() ? (floor / b.size()) / (host / a.size()) : 0;
}
BENCHMARK(BM_ReadFileWholeBesidePreadAndSha256)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl
