// The plugin host's roles over copies of the test plugin below the build
// tree, for the benchmarks that start real plugin processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/kernel/internal/adapter/plugin/delivery/config_push.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/process/child.h"

namespace quorl::bench {

namespace pluginhost {

namespace lifecycle = core::kernel::internal::adapter::plugin::lifecycle;
namespace supervision = core::kernel::internal::adapter::plugin::supervision;
namespace process = core::kernel::internal::adapter::plugin::process;
namespace delivery = core::kernel::internal::adapter::plugin::delivery;

// The plugin host's roles over copies of the test plugin below the build tree.
struct Host {
  base::RealClock clock;
  lifecycle::Mode mode;
  lifecycle::ScanGate scan;
  std::shared_ptr<supervision::Supervisors> sups = supervision::Supervisors::New();
  lifecycle::SettingValues values;
  lifecycle::PluginSet set{sups, &values, &mode, {}};
  process::Starter starter;
  lifecycle::Processes processes{sups, &clock, nullptr, nullptr, nullptr, &starter, [] { return 0; }};
  delivery::ConfigPush push{&set, sups, nullptr, nullptr};
  std::unique_ptr<lifecycle::Activation> activation;
  std::shared_ptr<lifecycle::Stopper> stopper;
  std::string program;

  // Copies of the test plugin under bench-plugins/<folder>, one per id, each
  // declaring the given activation events.
  explicit Host(const std::vector<std::string>& ids, const std::vector<std::string>& activationEvents = {},
                const std::string& folder = "host") {
    const std::string root = std::string(QUORL_BENCH_BINARY_DIR) + "/bench-plugins/" + folder;
    program = std::string(QUORL_BENCH_BINARY_DIR) +
              "/libs/core/kernel/internal/adapter/plugin/lifecycle/testing/quorl_test_plugin";
    std::vector<quorl::plugin::catalog::manifest::Discovered> plugins;
    for (const auto& id : ids) {
      const std::string dir = root + "/" + id;
      std::filesystem::create_directories(dir + "/backend");
      std::error_code ec;
      std::filesystem::remove(dir + "/backend/server", ec);
      std::filesystem::copy_file(program, dir + "/backend/server");
      quorl::plugin::catalog::manifest::Discovered d;
      d.Dir = dir;
      d.Manifest.ID = id;
      d.Manifest.Backend.Entrypoint = "backend/server";
      d.Manifest.ActivationEvents = activationEvents;
      plugins.push_back(d);
    }
    set.ReplaceDiscovered(plugins, {});
    lifecycle::ActivationRoles roles;
    roles.set = &set;
    roles.scan = &scan;
    roles.mode = &mode;
    roles.sups = sups;
    roles.starter = &processes;
    roles.config = &push;
    roles.clock = &clock;
    activation = std::make_unique<lifecycle::Activation>(std::move(roles));
    lifecycle::StopperRoles stop;
    stop.sups = sups;
    stop.stdins = &processes;
    stop.clock = &clock;
    stopper = lifecycle::Stopper::New(std::move(stop));
  }
  ~Host() { (void)stopper->StopTargets(base::Context::Background(), stopper->TakeRunning(), std::chrono::milliseconds(10)); }
};

}  // namespace pluginhost

using pluginhost::Host;

}  // namespace quorl::bench
