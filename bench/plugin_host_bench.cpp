// The plugin host's roles on the test plugin: a service lease opened on a
// dormant plugin (spawn, ready line, Ping, Configure) plus one call, against
// a bare spawn of the same program, its ready line and one direct call; a
// warm call through a lease against a direct call; the shutdown of ten
// plugins, three of which ignore the shutdown request; and content types of
// file names against GLib's guess on the same database.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "latency.h"
#include "plugin_host.h"
#include "core/kernel/adapter/contenttype/contenttype.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/delivery/config_push.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/services.h"
#include "core/kernel/adapter/provision/testing/environment.h"
#include "core/kernel/adapter/provision/provisioner.h"
#include "core/kernel/adapter/provision/registry.h"
#include "base/hash.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/connect.h"

#ifdef QUORL_BENCH_GIO
#include <gio/gio.h>
#endif

namespace quorl::bench {
namespace {

// The machine's variables are not read: no variable is set.
const quorl::core::kernel::adapter::provision::testing::MapEnvironment kNoVariables;

namespace fs = std::filesystem;
namespace lifecycle = core::kernel::internal::adapter::plugin::lifecycle;
namespace supervision = core::kernel::internal::adapter::plugin::supervision;
namespace transport = core::kernel::internal::adapter::plugin::transport;
namespace process = core::kernel::internal::adapter::plugin::process;
namespace bridge = core::kernel::internal::adapter::plugin::bridge;
namespace delivery = core::kernel::internal::adapter::plugin::delivery;
using core::kernel::domain::plugin::Endpoint;
using core::kernel::domain::plugin::Holder;
using LifecycleClient = ::quorl::v1::quorlv1connect::PluginLifecycleServiceClient;

// Both lease benchmarks hand this to bridge::Open, which calls it with the transport, address and
// options for the leased endpoint. All three are forwarded, so the client behind a lease is made
// by the same constructor as the direct client in BM_WarmLeaseCall.
const bridge::NewClientFunc<LifecycleClient> kNewLifecycle =
    [](std::shared_ptr<transport::HttpClient> http, std::string url,
       std::vector<shared::protocol::connect::Option> options) -> std::shared_ptr<LifecycleClient> {
  return ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(std::move(http), url, std::move(options));
};

// Reduces an answer to success or failure: the message itself is dropped. Both sides of the warm
// pair go through here, so they send the same request and differ only in how the client was
// obtained.
base::Result<void> Ping(LifecycleClient& client) {
  auto pinged = client.Ping(base::Context::Background(), shared::protocol::connect::Request<::quorl::v1::PingRequest>());
  if (!pinged) return base::Fail(pinged.error());
  return base::Ok();
}

// The stop in the cleanup is what keeps each round cold: without it, the second round would find
// the plugin already running and measure a warm call. The bare process is declared outside the
// lambdas because it has to survive from the measured call to the cleanup that ends it.
void BM_ColdLeaseCall(benchmark::State& state) {
  Host host({"bench.cold"});
  std::shared_ptr<platform::Process> bare;
  RunPairedWithCleanup(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto opened, bridge::Open<LifecycleClient>(base::Context::Background(),
                                                                         host.activation.get(), "bench.cold",
                                                                         "bench", kNewLifecycle));
        auto called = Ping(*opened.client);
        // Given back before the result is looked at, so a failed Ping does not leave the lease
        // held. The release is part of the measured time.
        opened.hold.Release();
        return called;
      },
      [&] { (void)host.stopper->StopPlugin(base::Context::Background(), "bench.cold"); },
      [&] { return pluginhost::BareSpawnAndPing(host.program, "", bare); }, [&] { pluginhost::EndBare(bare); });
}
BENCHMARK(BM_ColdLeaseCall)->Name("PluginHost.ColdLeaseCall")->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmLeaseCall(benchmark::State& state) {
  Host host({"bench.warm"});
  // The "keep" lease is not released in this function. It holds the plugin while the leases of the
  // loop, opened for "bench", come and go, and its endpoint is what the direct client below is
  // built from.
  auto held = host.activation->EnsureActive(base::Context::Background(), "bench.warm", Holder{"Bench", "", "", "keep"});
  if (!held) {
    state.SkipWithError(held.error().Message().c_str());
    return;
  }
  // The direct side takes its HTTP client from the host's own supervisors and sends the lease's
  // token, so it talks to the same running process. What remains between the two sides is the work
  // of opening and releasing a lease.
  auto direct = ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(
      host.sups->Clients().Get(*held), transport::GetBaseURL(*held),
      {shared::protocol::connect::WithInterceptors({transport::AuthInterceptor(held->Token)})});
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto opened, bridge::Open<LifecycleClient>(base::Context::Background(),
                                                                         host.activation.get(), "bench.warm",
                                                                         "bench", kNewLifecycle));
        auto called = Ping(*opened.client);
        opened.hold.Release();
        return called;
      },
      [&]() { return Ping(*direct); });
}
BENCHMARK(BM_WarmLeaseCall)->Name("PluginHost.WarmLeaseCall")->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TeardownTen(benchmark::State& state) {
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back("bench.t" + std::to_string(i));
  // The variable's suffix is the plugin id with its dot written as an underscore: "bench.t1"
  // becomes "bench_t1". The variables are set before the first Host is made and stay set for the
  // rest of the process; they name ids that only this benchmark uses.
  for (const char* slow : {"bench_t1", "bench_t4", "bench_t7"}) {
    ::setenv((std::string("QUORL_TEST_IGNORE_SHUTDOWN__") + slow).c_str(), "1", 1);
  }
  for (auto _ : state) {
    // A torn-down host is not reused: each iteration builds a new one and starts all ten plugins
    // with the clock paused, so these starts do not count toward the teardown time.
    state.PauseTiming();
    Host host(ids);
    for (const auto& id : ids) {
      if (!host.activation->EnsureActive(base::Context::Background(), id, Holder{"Bench", "", "", "hold"})) {
        state.SkipWithError("start failed");
        return;
      }
    }
    // The roles are filled in by a lambda called on the spot. They point into host, which is
    // declared earlier and therefore destroyed after teardown.
    lifecycle::Teardown teardown([&] {
      lifecycle::TeardownRoles roles;
      roles.mode = &host.mode;
      roles.sups = host.sups;
      roles.stopper = host.stopper;
      return roles;
    }());
    state.ResumeTiming();
    (void)teardown.TeardownAll(base::Context::Background(), supervision::kShutdownGrace);
  }
}
BENCHMARK(BM_TeardownTen)->Name("PluginHost.TeardownAllTenThreeStubborn")->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

size_t OpenDescriptors() {
  // The iterator's own descriptor on the folder is open while it counts, so each reading includes
  // it. It cancels out where two readings are subtracted.
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A storm of starts and stops over four plugins, every third one killed from
// outside first: the time of one cycle, and the descriptors the host holds
// after the storm beyond those it held before, per cycle (0 when nothing
// outlives its plugin).
void BM_StartStopStorm(benchmark::State& state) {
  const std::vector<std::string> ids = {"bench.s0", "bench.s1", "bench.s2", "bench.s3"};
  Host host(ids, {}, "storm");
  const Holder holder{"Bench", "", "", "storm"};
  auto cycle = [&](size_t i) -> bool {
    const std::string& id = ids[i % ids.size()];
    auto got = host.activation->EnsureActive(base::Context::Background(), id, holder);
    if (!got) return false;
    // Four plugins and every third cycle share no factor, so the kills move through all of them:
    // cycle 3 kills bench.s3, cycle 6 bench.s2, cycle 9 bench.s1 and cycle 12 bench.s0. The stop
    // that follows then meets a process that was ended behind the host's back.
    if (i % 3 == 0) {
      if (auto sup = host.sups->Get(id)) {
        if (auto process = sup->Child.GetProcess()) (void)process->Kill();
      }
    }
    (void)host.stopper->StopPlugin(base::Context::Background(), id);
    // The release comes after the stop and carries the token of this cycle's start, which
    // identifies the endpoint the lease was taken on.
    host.activation->Release(id, got->Token, holder);
    return true;
  };
  // The first cycle opens what stays for the life of the process.
  if (!cycle(0)) return state.SkipWithError("start failed");
  const size_t before = OpenDescriptors();
  size_t i = 1;
  for (auto _ : state) {
    if (!cycle(i++)) return state.SkipWithError("start failed");
  }
  const auto cycles = static_cast<double>(state.iterations());
  state.counters["descriptors_at_start"] = static_cast<double>(before);
  // With 400 cycles, 30 descriptors before and 30 after give 0, and 430 after give 1. A descriptor
  // left by killed plugins alone would show as about 0.33, since 133 of the cycles 1 to 400 are
  // multiples of three.
  state.counters["descriptors_left_per_cycle"] = (static_cast<double>(OpenDescriptors()) - before) / cycles;
}
BENCHMARK(BM_StartStopStorm)->Name("PluginHost.StartStopStorm")->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

// EnsureActive of a running plugin whose runtime library is found on the
// system: every request checks it. Warm keeps one provisioner, whose digests
// of found files are remembered; cold makes a new one for each request, so
// the library is hashed every time.
void BM_EnsureActiveWithFoundRuntime(benchmark::State& state) {
  const bool warm = state.range(0) == 1;
  namespace provision = core::kernel::adapter::provision;
  const fs::path root = fs::path(QUORL_BENCH_BINARY_DIR) / "bench-plugins" / "runtime";
  fs::remove_all(root);
  fs::create_directories(root / "lib");
  std::string body(20'000'000, '\0');
  // The contents vary from byte to byte but are the same in each run, and so is the digest
  // required below.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before a provisioner looks for it.
  std::ofstream(root / "lib" / "libbig.so", std::ios::binary) << body;
  quorl::plugin::catalog::manifest::DependencyRequirement req;
  req.ID = "big";
  req.Kind = "runtime";
  // Taken from the bytes in memory, which are the ones just written, so the file in lib matches
  // the requirement.
  req.ChecksumSHA256 = base::Sha256Hex(body);
  auto make = [&] {
    provision::Config config;
    config.dir = (root / "models").string();
    config.discovery = provision::Discovery{.dirs = {(root / "lib").string()}};
    config.env = &kNoVariables;
    return std::make_shared<provision::Registry>(
        std::vector<std::shared_ptr<provision::DependencyProvisioner>>{
            std::make_shared<provision::FileProvisioner>(config)});
  };
  std::shared_ptr<provision::Registry> registry = make();
  Host host({"bench.runtime"});
  auto plugin = *host.set.GetKnownPlugin("bench.runtime");
  // The dependency is added to a copy, which then replaces the discovered plugin. This has to
  // happen before the first EnsureActive, or the start would run without a requirement to check.
  plugin.Manifest.Dependencies = {req};
  host.set.ReplaceDiscovered({plugin}, {});
  // The lambda captures the variable, not the registry it holds now. Assigning a new registry in
  // the loop is therefore enough for the next call to see it, with services, processes and
  // activation left as they are.
  lifecycle::Services services(&host.mode, nullptr, [&] { return std::static_pointer_cast<core::kernel::domain::plugin::DependencyRegistry>(registry); });
  lifecycle::Processes processes(host.sups, &host.clock, nullptr, &services, nullptr, &host.starter, [] { return 0; });
  // A second activation over the host's own set, scan, mode, supervisors and clock; only the
  // starter and the provisioning are local, because they need the registry above.
  lifecycle::ActivationRoles roles;
  roles.set = &host.set;
  roles.scan = &host.scan;
  roles.mode = &host.mode;
  roles.sups = host.sups;
  roles.starter = &processes;
  roles.provisioning = &services;
  roles.clock = &host.clock;
  lifecycle::Activation activation(std::move(roles));
  const Holder holder{"Bench", "", "", "use"};
  // The spawn happens here, before the loop, so the iterations measure requests for a plugin that
  // is already running.
  auto first = activation.EnsureActive(base::Context::Background(), "bench.runtime", holder);
  if (!first) {
    state.SkipWithError(first.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      // Made with the clock paused: the cold figure contains the hashing done by the request, not
      // the construction of the provisioner.
      registry = make();
      state.ResumeTiming();
    }
    auto got = activation.EnsureActive(base::Context::Background(), "bench.runtime", holder);
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      // Leaves the loop without returning, so the plugin started above is still stopped and the
      // folder removed.
      break;
    }
    activation.Release("bench.runtime", got->Token, holder);
  }
  (void)processes.CloseAllStdins();
  (void)host.stopper->StopTargets(base::Context::Background(), host.stopper->TakeRunning(), std::chrono::milliseconds(10));
  fs::remove_all(root);
}
BENCHMARK(BM_EnsureActiveWithFoundRuntime)->Name("PluginHost.EnsureActiveFoundRuntime")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Up to 100,000 file names from /usr/share.
const std::vector<std::string>& Names() {
  // Built on the first call and shared, so both content type benchmarks walk the same names in the
  // same order and the directory walk stays out of their loops.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/share", fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator() && out.size() < 100000; it.increment(ec)) {
      // A failed step ends the walk and keeps the names collected so far.
      if (ec) break;
      // Only the last path component is kept, and folders contribute their names as well as files.
      out.push_back(it->path().filename().string());
    }
    return out;
  }();
  return names;
}

void BM_GetContentType(benchmark::State& state) {
  // The system's database, as the program reads it.
  static const auto table = core::kernel::adapter::contenttype::ProgramContentTypes();
  const auto& names = Names();
  size_t i = 0;
  // The index wraps around at the end of the list, so the iteration count may exceed the number of
  // names. DoNotOptimize keeps the lookup from being removed as unused.
  for (auto _ : state) benchmark::DoNotOptimize(table->GetContentType(names[i++ % names.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetContentType)->Name("ContentTypes.GetContentType");

#ifdef QUORL_BENCH_GIO
void BM_GLibGuess(benchmark::State& state) {
  const auto& names = Names();
  size_t i = 0;
  for (auto _ : state) {
    // No data is passed, only the name, so GLib guesses from the same input as GetContentType. The
    // returned string belongs to the caller, and freeing it is part of the measured time.
    gchar* guess = g_content_type_guess(names[i++ % names.size()].c_str(), nullptr, 0, nullptr);
    benchmark::DoNotOptimize(guess);
    g_free(guess);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GLibGuess)->Name("ContentTypes.GLibGuess");
#endif

}  // namespace
}  // namespace quorl::bench
