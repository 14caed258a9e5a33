// The start of the desktop program: the plugin services over installed
// plugins against the bare manifest scan, `quorl -version` from exec to
// exit against /bin/true (printing a line must not load the world), and the
// settings applied with the plugins' declarations against a bare read.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/context.h"
#include "core/kernel/adapter/settings/declaration/declaration.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/container/host/settings.h"
#include "desktop/internal/platform/services.h"
#include "latency.h"
#include "platform/process.h"
#include "plugin/catalog/manifestjson/discover.h"

namespace quorl::bench {
namespace {

namespace fs = std::filesystem;
namespace desktop_platform = desktop::internal::platform;

// Runs three benchmarks, each handing RunPaired one lambda with the full work and a second with a
// smaller job to hold it against. The plugin and settings pairs work on folders written below the
// build directory before the pair starts, while the version pair spawns child processes. Every
// lambda checks its outcome and returns an error when it is wrong, so finding too few plugins or a
// failing program does not pass for a fast run. Each folder is cleared before it is filled,
// because leftovers would change the plugin counts.
constexpr int kPlugins = 50;

// A home of its own below the build tree, with kPlugins plugins (manifests
// only) in one plugin folder.
struct Machine {
  Machine() {
    root = std::string(QUORL_BENCH_BINARY_DIR) + "/bench-spine";
    fs::remove_all(root);
    for (const char* dir : {"data", "config", "cache", "home", "plugins"}) fs::create_directories(root + "/" + dir);
    for (int i = 0; i < kPlugins; ++i) {
      const std::string id = "bench.spine" + std::to_string(i);
      fs::create_directories(root + "/plugins/" + id);
      // The unnamed stream closes at the end of this statement, so the manifest is complete before
      // anything scans the folder. For i = 7 it holds the id bench.spine7, the name Plugin 7 and
      // the version 1.0.7.
      std::ofstream(root + "/plugins/" + id + "/manifest.json")
          << R"({"id":")" << id << R"(","name":"Plugin )" << i << R"(","version":"1.0.)" << i << R"("})";
    }
    env = {{"XDG_DATA_HOME", root + "/data"},
           {"XDG_CONFIG_HOME", root + "/config"},
           {"XDG_CACHE_HOME", root + "/cache"},
           {"QUORL_PLUGINS_PATH", root + "/plugins"}};
  }
  ~Machine() { fs::remove_all(root); }

  // The lambdas keep their own copies of env and root, so the result does not refer back to this
  // object. The folders it names still go away with the Machine, which has to outlive whatever is
  // built from these sources.
  desktop_platform::Sources Sources() const {
    return {.os = "linux",
            .getenv = [env = env](std::string_view name) {
              auto it = env.find(name);
              // A name outside env reads as empty, which keeps the real environment of the person
              // running the benchmark out of the result.
              return it == env.end() ? std::string() : it->second;
            },
            .home = [h = root + "/home"]() -> base::Result<std::string> { return h; },
            .working_dir = [h = root]() -> base::Result<std::string> { return h; },
            .executable = []() -> base::Result<std::string> { return base::Fail(base::NewError("none")); }};
  }

  std::string root;
  // The transparent comparator lets find take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> env;
};

void BM_MakeServices(benchmark::State& state) {
  Machine machine;
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        auto services = desktop_platform::NewPluginServices({.sources = machine.Sources()});
        if (services.host->plugins().ListPlugins().size() != kPlugins) {
          return base::Fail(base::NewError("the host did not find every plugin"));
        }
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        auto found = plugin::catalog::manifestjson::Discover({machine.root + "/plugins"});
        if (found.Plugins.size() != kPlugins) return base::Fail(base::NewError("the scan did not find every plugin"));
        return base::Ok();
      });
}
BENCHMARK(BM_MakeServices)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fails on a nonzero exit as well as on a spawn, pipe or wait error, so a program that dies early
// is not timed as a quick start.
base::Result<void> RunToExit(const std::string& program, std::vector<std::string> args) {
  QUORL_ASSIGN_OR_RETURN(auto spawned, platform::Spawn({.program = program, .args = std::move(args)}));
  // Closing stdin first gives a child that reads it an end of file instead of a wait.
  QUORL_RETURN_IF_ERROR(spawned.stdin_writer.Close());
  // Output is drained before the wait: a child blocked on a full pipe would never exit. The text
  // itself is not used.
  QUORL_ASSIGN_OR_RETURN(auto out, spawned.stdout_reader.ReadAll());
  QUORL_ASSIGN_OR_RETURN(auto status, spawned.process->Wait(base::Context::Background()));
  if (status.code != 0) return base::Fail(base::NewError(program + " failed"));
  return base::Ok();
}

void BM_VersionExec(benchmark::State& state) {
  // The desktop program must already be built at this path in the build tree.
  const std::string quorl = std::string(QUORL_BENCH_BINARY_DIR) + "/apps/desktop/quorl";
  RunPaired(
      state, [&] { return RunToExit(quorl, {"-version"}); }, [] { return RunToExit("/bin/true", {}); });
}
// Wall time is what counts here, since the work happens in a child whose CPU time is not charged
// to this process.
BENCHMARK(BM_VersionExec)->Unit(benchmark::kMillisecond)->UseRealTime();

// A settings file of the defaults and 20 installed plugins' objects of 9
// declared settings each, some 200 settings in all, read, checked against
// the manifests and handed to the plugin host at start, against the bare
// checked read of the same file with the same declarations.
void BM_ApplySettings(benchmark::State& state) {
  namespace host = core::kernel::container::host;
  namespace settings = core::kernel::adapter::settings;
  constexpr int kDeclaring = 20;
  constexpr int kKeys = 9;
  const std::string root = std::string(QUORL_BENCH_BINARY_DIR) + "/bench-spine-settings";
  fs::remove_all(root);
  fs::create_directories(root + "/plugins");
  for (int p = 0; p < kDeclaring; ++p) {
    const std::string id = "bench.plugin" + std::to_string(p);
    fs::create_directories(root + "/plugins/" + id);
    std::string declared;
    for (int k = 0; k < kKeys; ++k) {
      // The comma goes before every entry but the first, so k = 0 adds {"key":"s0",...} and k = 1
      // adds ,{"key":"s1",...}.
      declared += (k ? "," : "") + std::string(R"({"key":"s)") + std::to_string(k) +
                  R"(","type":"number","title":"Setting","min":0,"max":1000})";
    }
    std::ofstream(root + "/plugins/" + id + "/manifest.json")
        << R"({"id":")" << id << R"(","name":"Plugin )" << p << R"(","version":"1.0.0","settings":[)" << declared
        << "]}";
  }
  auto opened = host::Host::Open(base::Context::Background(),
                                 {.index_path = root + "/index.db", .plugin_dirs = {root + "/plugins"}}, {});
  if (!opened || (*opened)->plugins().ListPlugins().size() != kDeclaring) {
    state.SkipWithError("the host did not find every plugin");
    return;
  }
  // This reference, and the lookup that bare captures below, point into the host owned by opened
  // and must not be used after the reset at the end.
  host::Host& h = **opened;
  const host::Config config{.paths = {.registry_path = root + "/vaults.json"}};
  // Nothing here writes quorl.json before it is read below, so the benchmark relies on the host
  // having left its defaults there by the end of this call.
  if (auto first = h.settings().Apply(base::Context::Background(), config); !first) {
    state.SkipWithError(first.error().Message().c_str());
    return;
  }
  const std::string path = root + "/quorl.json";
  std::string text;
  {
    // The inner block closes the reader before the same path is opened for writing.
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Cuts the closing brace and whatever follows it, leaving the object open for more members. The
  // text must contain a brace, as erase throws when given npos, and must already have a member,
  // because each plugin object added next starts with a comma.
  text.erase(text.find_last_of('}'));
  for (int p = 0; p < kDeclaring; ++p) {
    text += ",\"bench.plugin" + std::to_string(p) + "\":{";
    // Values are k * p, so s4 of bench.plugin3 is 12. The largest is 8 * 19 = 152, inside the
    // declared range of 0 to 1000.
    for (int k = 0; k < kKeys; ++k) text += (k ? ",\"s" : "\"s") + std::to_string(k) + "\":" + std::to_string(k * p);
    text += "}";
  }
  text += "}";
  std::ofstream(path) << text;

  settings::Files files;
  // The store is given the address of files, which is declared first and so destroyed after it.
  settings::Store bare({.files = &files,
                        .location = {.settings_path = path},
                        .app = settings::declaration::GetAppDeclaration(),
                        .declared = settings::declaration::WithApp([&h](std::string_view owner) {
                          return h.plugins().GetPluginSettingDeclarations(owner);
                        }),
                        .registries = nullptr});
  RunPaired(
      state,
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto done, h.ApplySettings(base::Context::Background(), config));
        // Counts plugin objects, not single settings: 20 must come through.
        if (done.plugins.size() != kDeclaring) return base::Fail(base::NewError("plugin values were dropped"));
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto file, bare.ReadCheckedAt(base::Context::Background(), path));
        if (file.Plugins.size() != kDeclaring) return base::Fail(base::NewError("plugin values were dropped"));
        return base::Ok();
      });
  // The host goes before its folder, which holds the index it was opened on.
  opened->reset();
  fs::remove_all(root);
}
BENCHMARK(BM_ApplySettings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorl::bench
