// What the plugin process stream and the health watchers cost while nothing
// happens: process CPU time over a fixed idle span with N open streams (each
// with its process signals and health watcher) and N more health watchers,
// against the same span with none. The goal is about zero.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/kernel/internal/adapter/plugin/supervision/processes.h"
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"
#include "core/kernel/usecase/pluginprocess/pluginprocess.h"

namespace quorl::bench {
namespace {

using namespace std::chrono_literals;

double ProcessCPUSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_ProcessStreamAtRest(benchmark::State& state) {
  const int watchers = static_cast<int>(state.range(0));
  namespace supervision = core::kernel::internal::adapter::plugin::supervision;
  auto sups = supervision::Supervisors::New();
  supervision::RunningProcesses processes(sups);
  core::kernel::internal::adapterlib::healthitems::Items health;
  health.Set({"a.p", "model", core::kernel::domain::plugin::Severity::kWarning, "the model is missing", "", {}});
  base::RealClock clock;
  core::kernel::usecase::pluginprocess::Deps deps;
  deps.processes = &processes;
  deps.health = &health;
  deps.clock = &clock;
  core::kernel::usecase::pluginprocess::WatchProcesses use(deps);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<std::shared_ptr<core::kernel::usecase::pluginprocess::ListQueue>> streams;
  std::vector<core::kernel::port::plugin::HealthWatch> healthWatchers;
  for (int i = 0; i < watchers; ++i) {
    streams.push_back(use.Execute(ctx));
    healthWatchers.push_back(health.Watch(ctx));
  }
  // Every stream has sent its first list; they rest from here on.
  for (auto& s : streams) (void)s->Pop(base::Context::Background());
  for (auto& h : healthWatchers) (void)h.Next(base::Context::Background());
  // Past the interval after the first list: the streams wait for news only.
  std::this_thread::sleep_for(1500ms);

  double cpu = 0, wall = 0;
  size_t lists = 0;
  for (auto _ : state) {
    const double c0 = ProcessCPUSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);  // the idle span measured
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    cpu += ProcessCPUSeconds() - c0;
  }
  for (auto& s : streams) lists += s->Size();
  state.counters["watchers"] = watchers;
  state.counters["cpu_ms_per_s"] = wall > 0 ? cpu * 1000 / wall : 0;
  state.counters["lists_at_rest"] = static_cast<double>(lists);
  cancel();
}
BENCHMARK(BM_ProcessStreamAtRest)->Arg(0)->Arg(10)->Arg(100)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::bench
