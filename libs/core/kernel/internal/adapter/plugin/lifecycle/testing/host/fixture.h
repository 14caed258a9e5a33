// A plugin host for tests: the roles wired as the composition root wires
// them, with the program's health store, a fake plugin set of copies of the
// test plugin below the build tree (the temporary folder is refused), a
// configuration push that counts, and every background error kept.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/domain/plugin/host_endpoint.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/services.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle::testing {

namespace fs = std::filesystem;

class FakeSet final : public PluginSetView {
 public:
  // isEnabled answers IsPluginEnabled; every plugin is enabled without one.
  explicit FakeSet(std::function<bool(const std::string&)> isEnabled = {}) : isEnabled_(std::move(isEnabled)) {}
  void Add(Discovered plugin) {
    std::lock_guard lock(mu_);
    plugins_[plugin.Manifest.ID] = std::move(plugin);
  }
  // Every plugin, by id.
  std::vector<Discovered> List() const {
    std::lock_guard lock(mu_);
    std::vector<Discovered> out;
    for (const auto& [id, plugin] : plugins_) out.push_back(plugin);
    return out;
  }
  std::optional<Discovered> GetKnownPlugin(const std::string& id) const override {
    std::lock_guard lock(mu_);
    auto it = plugins_.find(id);
    if (it == plugins_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Launch> GetLaunch(const std::string& id) const override {
    auto plugin = GetKnownPlugin(id);
    if (!plugin) return std::nullopt;
    Launch launch;
    launch.Plugin = *plugin;
    launch.Requirements = plugin->Manifest.Dependencies;
    return launch;
  }
  bool HasBackend(const std::string& id) const override {
    auto plugin = GetKnownPlugin(id);
    return plugin && !plugin->Manifest.Backend.Entrypoint.empty();
  }
  bool IsPluginEnabled(const std::string& id) const override { return !isEnabled_ || isEnabled_(id); }

 private:
  std::function<bool(const std::string&)> isEnabled_;
  mutable std::mutex mu_;
  std::map<std::string, Discovered> plugins_;
};

class CountingConfig final : public ActivationConfig {
 public:
  void AwaitFirstConfigure(const std::string& id) override {
    std::lock_guard lock(mu);
    calls.push_back("await " + id);
  }
  base::Result<void> ConfigureActivated(const base::Context& ctx, const std::string& id) override {
    std::lock_guard lock(mu);
    calls.push_back("configure " + id);
    if (ctx.Err()) return base::Fail(ctx.Err());
    return base::Ok();
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// Another view of the plugins that the host's enabled flags overrule.
class EnabledView final : public PluginSetView {
 public:
  EnabledView(const PluginSetView* view, std::function<bool(const std::string&)> isEnabled)
      : view_(view), isEnabled_(std::move(isEnabled)) {}
  std::optional<Discovered> GetKnownPlugin(const std::string& id) const override { return view_->GetKnownPlugin(id); }
  std::optional<Launch> GetLaunch(const std::string& id) const override { return view_->GetLaunch(id); }
  bool HasBackend(const std::string& id) const override { return view_->HasBackend(id); }
  bool IsPluginEnabled(const std::string& id) const override { return isEnabled_(id); }

 private:
  const PluginSetView* view_;
  std::function<bool(const std::string&)> isEnabled_;
};

// Starts through the host's processes with the launch's own dependency
// services left out, so a start without the dependency check succeeds.
class StarterWithoutRequirements final : public ProcessStarter {
 public:
  explicit StarterWithoutRequirements(Processes* processes) : processes_(processes) {}
  base::Result<Endpoint> Start(const base::Context& ctx, const std::shared_ptr<Supervisor>& sup,
                               const Launch& launch) override {
    Launch bare = launch;
    bare.Requirements.clear();
    return processes_->Start(ctx, sup, bare);
  }

 private:
  Processes* processes_;
};

// A dependency check that always fails ("no provisioner for the
// dependency") after telling onCheck what it was asked to provision.
class FailingProvisioning final : public Provisioning {
 public:
  explicit FailingProvisioning(std::function<void(const std::vector<DependencyRequirement>&)> onCheck)
      : onCheck_(std::move(onCheck)) {}
  base::Result<void> EnsureProvisioned(const base::Context&, const std::vector<DependencyRequirement>& reqs) override {
    onCheck_(reqs);
    return base::Fail(base::NewError("no provisioner for the dependency"));
  }

 private:
  std::function<void(const std::vector<DependencyRequirement>&)> onCheck_;
};

// A host endpoint that some other server (a test's stand-in host) already
// holds open at a known port.
class PortEndpoint final : public domain::plugin::HostEndpoint {
 public:
  explicit PortEndpoint(int port) : port_(port) {}
  base::Result<int> Open(const base::Context&) override { return port_; }
  int GetPort() const override { return port_; }
  void ClearPlugin(const std::string&) override {}
  base::Result<void> Close(const base::Context&) override { return base::Ok(); }

 private:
  int port_;
};

inline bool ProcessGone(int pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // A zombie waiting for a reaper that is not us counts as gone.
  const std::string text = ::quorl::platform::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

inline bool GroupGone(int pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

// The lines of a log the test plugin writes (QUORL_TEST_EVENTS,
// QUORL_TEST_COMMAND_LOG), in order; none before the first.
inline std::vector<std::string> LogLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct PluginHost {
  std::string root;
  std::string spawns;
  std::vector<std::string> setVars;
  base::testing::FakeClock clock;
  Mode mode;
  ScanGate scan;
  domain::plugin::Sink sink;
  domain::plugin::Events events;
  adapterlib::healthitems::Items health;
  std::mutex reportsMu;
  std::vector<std::string> reports;
  std::shared_ptr<supervision::Supervisors> sups;
  process::Starter starter;
  std::unique_ptr<Services> launchServices;  // set by ServeHostEndpoint
  base::Listening dropClears;                 // with launchServices
  std::unique_ptr<Processes> processes;
  std::map<std::string, bool> enabled;  // absent: enabled
  std::mutex enabledMu;
  FakeSet set{[this](const std::string& id) {
    std::lock_guard lock(enabledMu);
    auto it = enabled.find(id);
    return it == enabled.end() || it->second;
  }};
  CountingConfig config;
  std::unique_ptr<EnabledView> setView;  // the set when null
  std::unique_ptr<StarterWithoutRequirements> bareStarter;
  std::vector<std::unique_ptr<FailingProvisioning>> failingChecks;
  std::unique_ptr<Failures> failures;
  std::unique_ptr<Activation> activation;
  std::shared_ptr<Stopper> stopper;

  PluginHost() {
    // Outside a test (a benchmark's set-up) the folder is named by the process alone.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string named = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
    root = std::string(QUORL_BINARY_DIR) + "/test-plugins/" + named + "." + std::to_string(::getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    spawns = root + "/spawns";
    Set("QUORL_TEST_SPAWNS", spawns);
    sink.Set([this](const base::Error& e) {
      std::lock_guard lock(reportsMu);
      reports.push_back(e.Message());
    });
    sups = supervision::Supervisors::New(&sink);
    processes = std::make_unique<Processes>(sups, &clock, &sink, nullptr, nullptr, &starter,
                                            [] { return 0; });
    failures = std::make_unique<Failures>(sups, &clock, &sink, &health, &events);
    MakeActivation(&config);
    MakeStopper();
  }

  void MakeStopper() {
    StopperRoles stopRoles;
    stopRoles.sups = sups;
    stopRoles.stdins = processes.get();
    stopRoles.clock = &clock;
    stopRoles.report = sink.Reporter();
    stopper = Stopper::New(std::move(stopRoles));
  }

  // The endpoint the plugins reach, read at their first start.
  using EndpointOf = std::function<std::shared_ptr<domain::plugin::HostEndpoint>()>;

  // A host that starts plugins with the port of the endpoint endpoint gives
  // (QUORL_HOST_PORT). Its activation is made once, here, so that an
  // endpoint made after this host can take it as its callers' identity and
  // their holds; such a rig stops the plugins (StopPlugins) before its
  // endpoint goes.
  explicit PluginHost(EndpointOf endpoint) : PluginHost() { Serve(std::move(endpoint)); }

  // Starts plugins with the port of this host endpoint (QUORL_HOST_PORT),
  // which opens on the first start; call before any start. Makes the
  // activation anew.
  void ServeHostEndpoint(std::shared_ptr<domain::plugin::HostEndpoint> endpoint) {
    Serve([endpoint] { return endpoint; });
  }

  // Starts plugins with a stand-in host's port as QUORL_HOST_PORT; call
  // before any start.
  void ServeHostPort(int port) { ServeHostEndpoint(std::make_shared<PortEndpoint>(port)); }

  // Stops every plugin process, waiting grace for each, and hears of no
  // more ends, so that the endpoint they reached may go; later calls stop
  // what was started since. The destructor does it too.
  void StopPlugins(std::chrono::milliseconds grace = std::chrono::milliseconds(10)) {
    stopper->CloseIdleStops();
    (void)stopper->StopTargets(base::Context::Background(), sups->TakeRunningTargets(), grace);
    dropClears.Stop();
  }

  void Serve(EndpointOf endpoint) {
    launchServices = std::make_unique<Services>(&mode, std::move(endpoint), nullptr);
    // As the program's plugin host: a process that ends by itself is cleared
    // from the endpoint too.
    dropClears = sups->WatchDrops([services = launchServices.get()](const std::string& id) { services->ClearPlugin(id); });
    processes = std::make_unique<Processes>(sups, &clock, &sink, launchServices.get(), nullptr, &starter,
                                            [] { return 0; });
    MakeActivation(&config);
    MakeStopper();
  }

  // Activation pushing configuration through push.
  void MakeActivation(ActivationConfig* push) {
    ActivationRoles roles;
    roles.set = setView ? static_cast<const PluginSetView*>(setView.get()) : &set;
    roles.scan = &scan;
    roles.mode = &mode;
    roles.sups = sups;
    roles.starter = processes.get();
    roles.failures = failures.get();
    roles.config = push;
    roles.clock = &clock;
    activation = std::make_unique<Activation>(std::move(roles));
  }

  // Activation over the host's plugins whose dependency check always fails
  // ("no provisioner for the dependency") after telling onCheck what it was
  // asked to provision. The launches themselves ask for no dependency
  // services, so a start without the check succeeds.
  std::unique_ptr<Activation> NewActivationFailingChecks(
      std::function<void(const std::vector<DependencyRequirement>&)> onCheck) {
    if (!bareStarter) bareStarter = std::make_unique<StarterWithoutRequirements>(processes.get());
    failingChecks.push_back(std::make_unique<FailingProvisioning>(std::move(onCheck)));
    ActivationRoles roles;
    roles.set = &set;
    roles.scan = &scan;
    roles.mode = &mode;
    roles.sups = sups;
    roles.starter = bareStarter.get();
    roles.provisioning = failingChecks.back().get();
    roles.failures = failures.get();
    roles.clock = &clock;
    return std::make_unique<Activation>(std::move(roles));
  }

  // Activation over another view of the plugins (a real plugin set) that
  // also says which are enabled.
  void UseSet(const PluginSetView* view, std::function<bool(const std::string&)> isEnabled) {
    setView = std::make_unique<EnabledView>(view, std::move(isEnabled));
    MakeActivation(&config);
  }

  ~PluginHost() {
    StopPlugins();
    for (const auto& name : setVars) ::unsetenv(name.c_str());
    fs::remove_all(root);
  }

  void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    setVars.push_back(name);
  }
  // The variable for one plugin alone.
  void SetFor(const std::string& id, const std::string& name, const std::string& value) {
    std::string own = name + "__";
    for (char c : id) own += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    Set(own, value);
  }

  // Installs a copy of the test plugin under the id.
  void Install(const std::string& id, int idleStopSeconds = 0) { InstallProgram(id, QUORL_TEST_PLUGIN, idleStopSeconds); }

  // Installs a copy of a plugin program under the id.
  void InstallProgram(const std::string& id, const std::string& program, int idleStopSeconds = 0) {
    const std::string dir = root + "/" + id;
    fs::create_directories(dir + "/backend");
    std::error_code ec;
    fs::create_hard_link(program, dir + "/backend/server", ec);
    if (ec) fs::copy_file(program, dir + "/backend/server");
    Discovered plugin;
    plugin.Dir = dir;
    plugin.Manifest.ID = id;
    plugin.Manifest.Name = "Plugin " + id;
    plugin.Manifest.Backend.Entrypoint = "backend/server";
    plugin.Manifest.Backend.IdleStopSeconds = idleStopSeconds;
    set.Add(std::move(plugin));
  }

  // Installs a copy of the test plugin that these activation events start.
  void InstallActivatedBy(const std::string& id, std::vector<std::string> activationEvents) {
    Install(id);
    Discovered plugin = *set.GetKnownPlugin(id);
    plugin.Manifest.ActivationEvents = std::move(activationEvents);
    set.Add(std::move(plugin));
  }

  // Gives the installed plugin one dependency, on a model.
  void RequireModel(const std::string& id) {
    Discovered plugin = *set.GetKnownPlugin(id);
    DependencyRequirement req;
    req.ID = "model";
    req.Kind = "model";
    plugin.Manifest.Dependencies = {req};
    set.Add(std::move(plugin));
  }

  // The process ids of every start so far.
  std::vector<int> Spawned() const {
    std::ifstream in(spawns);
    std::vector<int> pids;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("pid=")) pids.push_back(std::stoi(line.substr(4)));
    }
    return pids;
  }

  std::vector<std::string> Reports() {
    std::lock_guard lock(reportsMu);
    return reports;
  }

  ProcessState State(const std::string& id) const {
    auto sup = sups->Get(id);
    return sup ? sup->GetState() : ProcessState::kDormant;
  }
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle::testing
