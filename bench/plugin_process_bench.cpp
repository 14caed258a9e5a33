// Starting a plugin process (spawn, ready line, Ping, attach) against a bare
// spawn of the same program with its ready line and one direct Ping, the two
// interleaved; and
// lease acquire/release on running plugins from many threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>
#include <thread>

#include "base/clock.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "latency.h"
#include "plugin_host.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::bench {
namespace {

namespace fs = std::filesystem;
namespace lifecycle = core::kernel::internal::adapter::plugin::lifecycle;
namespace supervision = core::kernel::internal::adapter::plugin::supervision;
namespace transport = core::kernel::internal::adapter::plugin::transport;
namespace process = core::kernel::internal::adapter::plugin::process;
using core::kernel::domain::plugin::Endpoint;
using core::kernel::domain::plugin::Holder;
using core::kernel::domain::plugin::Lease;
using core::kernel::domain::plugin::LeaseKind;

// Times only what call measures: cleanup runs after the clock stops. Reports
// "p50_ms" and "p99_ms".
template <typename Call, typename Cleanup>
void RunTimedWithCleanup(benchmark::State& state, Call&& call, Cleanup&& cleanup) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    base::Result<void> done = call();
    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    // Runs before the result is checked, so a call that failed after spawning still has its
    // process ended.
    cleanup();
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError(done.error().Message().c_str());
      return;
    }
    // Reached only by successful rounds; a failure returns earlier, without setting latency
    // counters from a partial run.
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  SetLatencyCounters(state, ms);
}

// A plugin folder below the build tree holding the test plugin.
std::string PluginDir() {
  const std::string dir = std::string(QUORL_BENCH_BINARY_DIR) + "/bench-plugins/plugin";
  fs::create_directories(dir + "/backend");
  std::error_code ec;
  // The old program is removed first because copy_file without options refuses an existing target.
  // Removing also works while an earlier copy is still executing, where writing over it would
  // fail. The error code absorbs the case of no old file.
  fs::remove(dir + "/backend/server", ec);
  fs::copy_file(std::string(QUORL_BENCH_BINARY_DIR) +
                    "/libs/core/kernel/internal/adapter/plugin/lifecycle/testing/quorl_test_plugin",
                dir + "/backend/server");
  return dir;
}

// A plugin's start through the launch, interleaved round by round with the
// bare spawn and Ping: both sides' p50/p99 and their ratios.
void BM_ProcessesStart(benchmark::State& state) {
  const std::string dir = PluginDir();
  base::RealClock clock;
  auto sups = supervision::Supervisors::New();
  process::Starter starter;
  lifecycle::Processes processes(sups, &clock, nullptr, nullptr, nullptr, &starter, [] { return 0; });
  lifecycle::Launch launch;
  launch.Plugin.Dir = dir;
  launch.Plugin.Manifest.ID = "bench.plugin";
  launch.Plugin.Manifest.Backend.Entrypoint = "backend/server";
  launch.Lease = Lease{LeaseKind::kUse, Holder{"Bench", "", "", "start"}};
  // Registered once: each round begins the same supervisor again, and the cleanup's teardown
  // brings it back to a state from which it can start.
  auto sup = sups->Register(launch.Plugin);
  std::shared_ptr<platform::Process> bare;
  RunPairedWithCleanup(
      state,
      [&]() -> base::Result<void> {
        (void)sups->Begin("bench.plugin", sup, clock.Now(), launch.Lease);
        QUORL_RETURN_IF_ERROR(processes.Start(base::Context::Background(), sup, launch));
        return base::Ok();
      },
      [&] {
        // Taking the target removes it from the running set before its process is torn down, off
        // the clock. After a failed start there may be nothing to take, and the cleanup does
        // nothing.
        if (auto target = sups->TakeTarget("bench.plugin")) {
          (void)target->Sup->Teardown(base::Context::Background(), supervision::kShutdownGrace);
        }
      },
      [&] { return pluginhost::BareSpawnAndPing(dir + "/backend/server", dir, bare); }, [&] { pluginhost::EndBare(bare); });
}
BENCHMARK(BM_ProcessesStart)->Name("Processes.Start")->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSpawnAndPing(benchmark::State& state) {
  const std::string dir = PluginDir();
  std::shared_ptr<platform::Process> last;
  // The same bare call as in BM_ProcessesStart, here without launches running between its rounds.
  RunTimedWithCleanup(state, [&] { return pluginhost::BareSpawnAndPing(dir + "/backend/server", dir, last); }, [&] { pluginhost::EndBare(last); });
}
BENCHMARK(BM_BareSpawnAndPing)->Name("Processes.BareSpawnAndPing")->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Leases on plugins whose "process" is a sleeping child, attached as the
// launch would attach it.
struct LeasePlugins {
  std::shared_ptr<supervision::Supervisors> sups = supervision::Supervisors::New();
  std::vector<platform::Spawned> children;
  std::vector<std::string> tokens;
  explicit LeasePlugins(int n) {
    for (int i = 0; i < n; ++i) {
      // LeaseRound rebuilds these ids from an index, so the form "p0", "p1" and so on must stay
      // the same in both places.
      const std::string id = "p" + std::to_string(i);
      quorl::plugin::catalog::manifest::Discovered d;
      d.Manifest.ID = id;
      auto sup = sups->Register(d);
      (void)sups->Begin(id, sup, base::Time(), Lease{LeaseKind::kUse, Holder{"Bench", "", "", "hold"}});
      platform::SpawnOptions options;
      options.program = "/bin/sleep";
      options.args = {"1000"};
      auto spawned = platform::Spawn(options);
      if (!spawned) continue;
      supervision::ProcessAttachment a;
      a.PluginID = id;
      a.Sup = sup;
      a.Process = spawned->process;
      // Each plugin gets its own token, one letter repeated 64 times: "a" for p0, up to "j" for p9
      // when there are ten.
      a.Endpoint = Endpoint{"127.0.0.1", 1, std::string(64, static_cast<char>('a' + i))};
      a.Lease = Lease{LeaseKind::kUse, Holder{"Bench", "", "", "hold"}};
      (void)sups->AttachProcess(base::Context::Background(), a);
      // Kept by index because a release has to name the token of the endpoint it was acquired on.
      tokens.push_back(a.Endpoint.Token);
      children.push_back(std::move(*spawned));
    }
  }
  ~LeasePlugins() {
    // The wait after the kill reaps the child; a kill alone would leave a zombie until the
    // benchmark program ends.
    for (auto& c : children) {
      (void)c.process->Kill();
      (void)c.process->Wait(base::Context::Background());
    }
  }
};

void LeaseRound(benchmark::State& state, int plugins) {
  // One instance for all threads of a run. Thread 0 creates it before its loop and the others read
  // it only inside theirs, behind the library's start barrier.
  static LeasePlugins* shared = nullptr;
  if (state.thread_index() == 0) shared = new LeasePlugins(plugins);
  // Threads start together after the setup of thread 0 (the benchmark library
  // holds them at the first iteration).
  const Lease lease{LeaseKind::kUse, Holder{"Bench", "", "", "t" + std::to_string(state.thread_index())}};
  // Starting at the thread's own index spreads the threads out: with ten plugins, thread 0 begins
  // at p0 and thread 12 at p2. With one plugin the remainder is 0 for all, so 16 threads meet on
  // p0.
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    const size_t k = i++ % shared->tokens.size();
    const std::string id = "p" + std::to_string(k);
    auto sup = shared->sups->Get(id);
    // Only an acquired lease is released. The "hold" lease from the setup stays in place, so a
    // plugin is not left without a lease between rounds.
    if (shared->sups->AcquireRunning(id, sup, base::Time(), lease)) {
      shared->sups->Release(id, shared->tokens[k], base::Time(), lease);
    }
  }
  state.SetItemsProcessed(state.iterations());
  // The library also holds the threads at the end of the loop, so the deletion comes after the
  // last use. Resetting the pointer lets the next run build its own set.
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}

void BM_LeasesOnePlugin(benchmark::State& state) { LeaseRound(state, 1); }
void BM_LeasesTenPlugins(benchmark::State& state) { LeaseRound(state, 10); }
BENCHMARK(BM_LeasesOnePlugin)->Name("Leases.OnePlugin")->Threads(16)->UseRealTime();
BENCHMARK(BM_LeasesTenPlugins)->Name("Leases.TenPlugins")->Threads(16)->UseRealTime();

}  // namespace
}  // namespace quorl::bench
