// The plugin host as the program composes it, over copies of the test
// plugin below the build tree, for the benchmarks that start real plugin
// processes; its roles are open to the benchmarks that measure one of them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "platform/process.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::bench {

namespace pluginhost {

namespace lifecycle = core::kernel::internal::adapter::plugin::lifecycle;
namespace supervision = core::kernel::internal::adapter::plugin::supervision;
namespace process = core::kernel::internal::adapter::plugin::process;
namespace delivery = core::kernel::internal::adapter::plugin::delivery;
namespace transport = core::kernel::internal::adapter::plugin::transport;
namespace composed = core::kernel::container::host;

inline std::string TestPluginProgram() {
  return std::string(QUORL_BENCH_BINARY_DIR) +
         "/libs/core/kernel/internal/adapter/plugin/lifecycle/testing/quorl_test_plugin";
}

// Installs a copy of the test plugin under bench-plugins/<folder>/<id> for
// each id, declaring the activation events, and opens the host over them.
inline std::unique_ptr<composed::Host> OpenOver(const std::vector<std::string>& ids,
                                                const std::vector<std::string>& activationEvents,
                                                const std::string& folder) {
  const std::string root = std::string(QUORL_BENCH_BINARY_DIR) + "/bench-plugins/" + folder;
  std::filesystem::remove_all(root);
  std::string events;
  for (const auto& e : activationEvents) events += (events.empty() ? "\"" : ",\"") + e + "\"";
  for (const auto& id : ids) {
    const std::string dir = root + "/" + id;
    std::filesystem::create_directories(dir + "/backend");
    std::filesystem::copy_file(TestPluginProgram(), dir + "/backend/server");
    std::ofstream(dir + "/manifest.json") << R"({"id":")" << id << R"(","name":")" << id
                                          << R"(","version":"1.0.0","backend":{"entrypoint":"backend/server"},)"
                                          << R"("activationEvents":[)" << events << "]}";
  }
  auto opened = composed::Host::Open(base::Context::Background(), {.plugin_dirs = {root}}, {});
  return opened ? std::move(*opened) : nullptr;
}

// The floor of a plugin's start: the program spawned bare (in dir, unless
// empty) with its ready line and one direct Ping. The process goes to
// `bare` as soon as it runs, so that the cleanup ends it whatever fails.
inline base::Result<void> BareSpawnAndPing(const std::string& program, const std::string& dir,
                                           std::shared_ptr<platform::Process>& bare) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = {"--port=0"};
  options.dir = dir;
  QUORL_ASSIGN_OR_RETURN(auto spawned, platform::Spawn(options));
  bare = spawned.process;
  QUORL_RETURN_IF_ERROR(spawned.stdin_writer.WriteAll("token\n"));
  std::string line;
  char c;
  while (spawned.stdout_reader.Read(&c, 1).value_or(0) == 1 && c != '\n') line += c;
  const auto ready = lifecycle::ParseHandshake(line);
  auto client = ::quorl::v1::quorlv1connect::NewPluginLifecycleServiceClient(
      transport::NewOneOffClient(),
      transport::GetBaseURL(core::kernel::domain::plugin::Endpoint{"127.0.0.1", ready.port, "token"}),
      {shared::protocol::connect::WithInterceptors({transport::AuthInterceptor("token")})});
  auto pinged = client->Ping(base::Context::Background(), shared::protocol::connect::Request<::quorl::v1::PingRequest>());
  if (!pinged) return base::Fail(pinged.error());
  return base::Ok();
}

// Ends the bare process, if one runs.
inline void EndBare(std::shared_ptr<platform::Process>& bare) {
  if (bare) {
    (void)bare->Kill();
    (void)bare->Wait(base::Context::Background());
  }
  bare.reset();
}

// A folder of plugins laid out as the build lays them out (the plugins
// themselves, not copies of the test plugin).
struct LaidOut {
  std::string dir;
};

inline std::unique_ptr<composed::Host> Open(const LaidOut& plugins) {
  auto opened = composed::Host::Open(base::Context::Background(), {.plugin_dirs = {plugins.dir}}, {});
  return opened ? std::move(*opened) : nullptr;
}

struct Host {
  explicit Host(const std::vector<std::string>& ids, const std::vector<std::string>& activationEvents = {},
                const std::string& folder = "host")
      : Host(OpenOver(ids, activationEvents, folder)) {}
  // Not a constructor: a braced list of plugin ids would read as a folder.
  static Host Over(const LaidOut& plugins) { return Host(Open(plugins)); }
  // A benchmark's plugins need no grace to stop.
  ~Host() {
    (void)stopper->StopTargets(base::Context::Background(), stopper->TakeRunning(), std::chrono::milliseconds(10));
  }

  std::unique_ptr<composed::Host> host;
  composed::PluginRoles& roles;
  base::Clock& clock;
  lifecycle::Mode& mode;
  lifecycle::ScanGate& scan;
  std::shared_ptr<supervision::Supervisors> sups;
  lifecycle::PluginSet& set;
  process::Starter& starter;
  delivery::ConfigPush& push;
  std::unique_ptr<lifecycle::Activation>& activation;
  std::shared_ptr<lifecycle::Stopper> stopper;
  std::string program = TestPluginProgram();

 private:
  explicit Host(std::unique_ptr<composed::Host> opened)
      : host(std::move(opened)),
        roles(*composed::RolesOf(host->plugins())),
        clock(*roles.clock),
        mode(roles.mode),
        scan(roles.scan),
        sups(roles.sups),
        set(roles.set),
        starter(roles.starter),
        push(roles.push),
        activation(roles.activation),
        stopper(roles.stopper) {}
};

}  // namespace pluginhost

using pluginhost::Host;
using pluginhost::LaidOut;

}  // namespace quorl::bench
