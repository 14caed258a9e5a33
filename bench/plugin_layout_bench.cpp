// The plugins as the build lays them out (build/bundled-plugins, what `make
// run` starts and `quorl plugin package` ships): the size of every program,
// which the layout strips of its debugging information and symbols, as
// counters, and a plugin's start through the host as the program composes
// it, from a dormant plugin to its first answered call (spawn, ready line,
// Ping, Configure, then one Ping through the lease), for a few real plugins,
// beside the same start of the build tree's own, unstripped programs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/internal/plugincli/debuginfo.h"
#include "latency.h"
#include "platform/rooted.h"
#include "plugin/catalog/manifestjson/reader.h"
#include "plugin_host.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::bench {
namespace {

namespace fs = std::filesystem;
namespace transport = core::kernel::internal::adapter::plugin::transport;
namespace bridge = core::kernel::internal::adapter::plugin::bridge;
namespace manifestjson = plugin::catalog::manifestjson;
using LifecycleClient = ::quorl::v1::quorlv1connect::PluginLifecycleServiceClient;

std::string LaidOutDir() { return std::string(QUORL_BENCH_BINARY_DIR) + "/bundled-plugins"; }

// One counter a laid-out program, "<id>_mb", and "total_mb"; a program that
// still carries debugging information fails the benchmark, as it would fail
// its packaging.
void BM_LaidOutProgramSizes(benchmark::State& state) {
  struct Program {
    std::string id;
    double mb = 0;
  };
  std::vector<Program> programs;
  double total = 0;
  for (auto _ : state) {
    programs.clear();
    total = 0;
    for (const auto& entry : fs::directory_iterator(LaidOutDir())) {
      const fs::path manifest = entry.path() / "manifest.json";
      if (!fs::exists(manifest)) continue;
      auto fail = [&](const base::Error& err) { state.SkipWithError((manifest.string() + ": " + err.Message()).c_str()); };
      auto root = platform::RootedFolder::Open(entry.path().string());
      if (!root) return fail(root.error());
      auto bytes = root->ReadFile("manifest.json");
      if (!bytes) return fail(bytes.error());
      auto decoded = manifestjson::Decode(*bytes);
      if (!decoded) return fail(decoded.error());
      const std::string program = decoded->Backend.Entrypoint;
      if (program.empty()) continue;
      auto debug = desktop::internal::plugincli::DebugInfoBytes(*root, program);
      if (!debug || *debug > 0) {
        state.SkipWithError((decoded->ID + ": the laid-out program carries debugging information").c_str());
        return;
      }
      const double mb = static_cast<double>(fs::file_size(entry.path() / program)) / (1024.0 * 1024.0);
      programs.push_back({decoded->ID, mb});
      total += mb;
    }
  }
  for (const Program& p : programs) state.counters[p.id + "_mb"] = p.mb;
  state.counters["programs"] = static_cast<double>(programs.size());
  state.counters["total_mb"] = total;
}
BENCHMARK(BM_LaidOutProgramSizes)->Name("LaidOutPlugins.ProgramSizes")->Iterations(1)->Unit(benchmark::kMillisecond);

const bridge::NewClientFunc<LifecycleClient> kNewLifecycle =
    [](std::shared_ptr<transport::HttpClient> http, std::string url,
       std::vector<shared::protocol::connect::Option> options) -> std::shared_ptr<LifecycleClient> {
  return ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(std::move(http), url, std::move(options));
};

// A copy of the laid-out plugin folders of ids in which each program is the
// build tree's own (what the layout strips), below bench-plugins/asbuilt.
base::Result<std::string> AsBuilt(const std::vector<std::pair<std::string, std::string>>& programs) {
  const fs::path root = fs::path(QUORL_BENCH_BINARY_DIR) / "bench-plugins" / "asbuilt";
  std::error_code ec;
  fs::remove_all(root, ec);
  for (const auto& [id, program] : programs) {
    fs::create_directories(root / id, ec);
    if (!ec) fs::copy(fs::path(LaidOutDir()) / id, root / id, fs::copy_options::recursive, ec);
    if (ec) return base::Fail(base::NewError("copy " + id + ": " + ec.message()));
    for (const auto& entry : fs::directory_iterator(root / id / "bin")) {
      fs::copy_file(program, entry.path(), fs::copy_options::overwrite_existing, ec);
      if (ec) return base::Fail(base::NewError("copy " + program + ": " + ec.message()));
    }
  }
  return root.string();
}

// From a dormant plugin to its first answered call; the plugin is stopped
// after each round, off the clock. Reports "p50_ms", "p99_ms" and the
// program's size, "program_mb".
void StartToFirstCall(benchmark::State& state, Host& host, const std::string& dir, const std::string& id) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto opened = bridge::Open<LifecycleClient>(base::Context::Background(), host.activation.get(), id, "bench",
                                                kNewLifecycle);
    base::Result<void> called = opened ? base::Result<void>(base::Ok()) : base::Fail(opened.error());
    if (opened) {
      auto pinged = opened->client->Ping(base::Context::Background(),
                                         shared::protocol::connect::Request<::quorl::v1::PingRequest>());
      if (!pinged) called = base::Fail(pinged.error());
      opened->hold.Release();
    }
    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    (void)host.stopper->StopPlugin(base::Context::Background(), id);
    state.ResumeTiming();
    if (!called) {
      state.SkipWithError((id + ": " + called.error().Message()).c_str());
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  SetLatencyCounters(state, ms);
  for (const auto& entry : fs::directory_iterator(fs::path(dir) / id / "bin")) {
    state.counters["program_mb"] = static_cast<double>(entry.file_size()) / (1024.0 * 1024.0);
  }
}

// The plugins here start without a vault or a runtime dependency: the
// composed host lends its endpoint only once a window opens and keeps
// dependencies only with a provisioning folder, and the plugins that read
// notes or load a model refuse to start without them.
void BM_LaidOutPluginStart(benchmark::State& state, const std::string& id) {
  Host host = Host::Over(LaidOut{LaidOutDir()});
  StartToFirstCall(state, host, LaidOutDir(), id);
}

// The same with the build tree's programs, not stripped: the layout's
// stripping must not make a start slower.
void BM_AsBuiltPluginStart(benchmark::State& state, const std::string& id, const std::string& program) {
  auto dir = AsBuilt({{id, program}});
  if (!dir) {
    state.SkipWithError(dir.error().Message().c_str());
    return;
  }
  Host host = Host::Over(LaidOut{*dir});
  StartToFirstCall(state, host, *dir, id);
}

#define QUORL_LAID_OUT_START(name, id)                                                        \
  BENCHMARK_CAPTURE(BM_LaidOutPluginStart, name, std::string(id))                            \
      ->Name("LaidOutPlugins.StartToFirstCall/" #name)                                        \
      ->Iterations(30)                                                                        \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->UseRealTime()
#define QUORL_AS_BUILT_START(name, id, program)                                               \
  BENCHMARK_CAPTURE(BM_AsBuiltPluginStart, name, std::string(id), std::string(program))      \
      ->Name("AsBuiltPlugins.StartToFirstCall/" #name)                                        \
      ->Iterations(30)                                                                        \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->UseRealTime()

QUORL_LAID_OUT_START(agents_claude, "qx.quorl.agents.claude");
QUORL_AS_BUILT_START(agents_claude, "qx.quorl.agents.claude", QUORL_BENCH_AGENTS_CLAUDE);
QUORL_LAID_OUT_START(agents_codex, "qx.quorl.agents.codex");
QUORL_AS_BUILT_START(agents_codex, "qx.quorl.agents.codex", QUORL_BENCH_AGENTS_CODEX);
QUORL_LAID_OUT_START(connections_llm, "qx.quorl.connections.llm");
QUORL_AS_BUILT_START(connections_llm, "qx.quorl.connections.llm", QUORL_BENCH_CONNECTIONS_LLM);
QUORL_LAID_OUT_START(agents_tools_window, "qx.quorl.agents.tools.window");
QUORL_LAID_OUT_START(tools_updater, "qx.quorl.tools.updater");

}  // namespace
}  // namespace quorl::bench
