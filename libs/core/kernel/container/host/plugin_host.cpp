#include "core/kernel/container/host/plugin_host.h"

#include <chrono>
#include <mutex>

#include "base/format.h"
#include "core/kernel/internal/adapter/plugin/delivery/config_push.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/services.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/process/child.h"
#include "core/kernel/internal/adapter/plugin/storage/storage.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "core/kernel/internal/adapterlib/contenttypes/contenttypes.h"
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace supervision = internal::adapter::plugin::supervision;
namespace process = internal::adapter::plugin::process;
namespace delivery = internal::adapter::plugin::delivery;
namespace storage = internal::adapter::plugin::storage;
namespace logs = usecase::logs;

// How long a starting plugin has to print its ready line.
constexpr std::chrono::seconds kActivationTimeout{30};

void Record(const std::shared_ptr<logs::Entries>& log, std::string message,
            std::map<std::string, std::string> properties) {
  if (!log) return;
  domain::logs::Entry entry;
  entry.Level = domain::logs::Level::kError;
  entry.Source = "core";
  entry.Message = std::move(message);
  entry.Properties = std::move(properties);
  log->Append(entry);
}

// The roles in the order they are made; each points only at those above it,
// so the members' order is also the order they may go in.
class RealPlugins final : public Plugins {
 public:
  explicit RealPlugins(const PluginHostParts& parts)
      : config_(*parts.config), provisioning_(parts.provisioning), clock_(parts.clock) {}

  ~RealPlugins() override {
    // The idle stops and the evictor run on threads of their own and reach
    // the roles below: they end first.
    stopper_->CloseIdleStops();
    evictor_.reset();
    (void)stopper_->StopTargets(base::Context::Background(), stopper_->TakeRunning(), kStopGrace);
  }

  base::Error Initialize() {
    const auto log = config_.log;
    failureEvents_.SetOnFailure([log](const domain::plugin::Failure& failure) {
      Record(log, "Plugin failed",
             {{"plugin", base::Sprintf("%q", failure.PluginID)}, {"reason", base::Sprintf("%q", failure.Reason)}});
    });
    // What discovery finds wrong with a folder is the discovery's failure;
    // every other report is the host's.
    sink_.Set([this, log](const base::Error& err) {
      {
        std::lock_guard lock(discoveringMu_);
        if (discovering_) {
          discoveryProblems_.push_back(err);
          return;
        }
      }
      Record(log, "Plugin host failure", {{"error", base::Sprintf("%q", err.Message())}});
      if (config_.report) config_.report(err);
    });
    {
      std::lock_guard lock(discoveringMu_);
      discovering_ = true;
    }
    auto discovered = discovery_.Discover();
    std::vector<base::Error> problems;
    {
      std::lock_guard lock(discoveringMu_);
      discovering_ = false;
      problems = std::move(discoveryProblems_);
    }
    if (!discovered) problems.insert(problems.begin(), discovered.error());
    base::Error err = base::Join(std::move(problems));
    if (err) Record(log, "Plugin discovery failed", {{"error", base::Sprintf("%q", err.Message())}});
    return err;
  }

  base::Result<domain::plugin::Endpoint> Activate(const base::Context& ctx, const std::string& pluginID,
                                                  const domain::plugin::Holder& holder) override {
    return activation_.EnsureActive(ctx, pluginID, holder);
  }
  void Release(const std::string& pluginID, const std::string& token,
               const domain::plugin::Holder& holder) override {
    activation_.Release(pluginID, token, holder);
  }
  base::Result<std::string> ResolveCapability(const std::string& capability) const override {
    QUORL_ASSIGN_OR_RETURN(auto plugin, registry_.ResolveCapability(capability));
    return plugin.Manifest.ID;
  }
  std::vector<std::string> ListPlugins() const override { return set_.ListIDs(); }
  bool IsPluginEnabled(const std::string& pluginID) const override { return registry_.IsPluginEnabled(pluginID); }
  void SetSafeMode(bool on) override { teardown_.SetSafeMode(on); }
  void SetStorage(const std::string& cacheRoot, const std::string& dataRoot) override {
    storage_.SetStorageRoots(cacheRoot, dataRoot);
    provisioning_->UseModelsDir(storage_.GetModelsDir());
  }
  base::Result<void> StopPlugins(const base::Context& ctx) override {
    services_.CancelDependencies();
    return teardown_.TeardownAll(ctx, kStopGrace);
  }

 private:
  HostConfig config_;
  Provisioning* provisioning_;
  base::Clock* clock_;

  domain::plugin::Sink sink_;
  std::mutex discoveringMu_;
  bool discovering_ = false;
  std::vector<base::Error> discoveryProblems_;
  domain::plugin::Events failureEvents_;
  internal::adapterlib::healthitems::Items health_;
  lifecycle::Mode mode_;
  lifecycle::SettingValues values_;
  internal::adapterlib::contenttypes::Lookup readers_;
  // No host endpoint is served yet: launches get port 0.
  lifecycle::Services services_{&mode_, [] { return std::shared_ptr<domain::plugin::HostEndpoint>(); },
                                [this] { return provisioning_->Registry(); }};
  std::shared_ptr<supervision::Supervisors> sups_ = supervision::Supervisors::New(sink_.Reporter());
  lifecycle::Failures failures_{sups_, clock_, &sink_, &health_, &failureEvents_};
  lifecycle::PluginSet set_{sups_, &values_, &mode_, {}};
  lifecycle::Registry registry_{&set_, &mode_, sups_, &readers_};
  storage::Storage storage_{sink_.Reporter(), [this](const std::string& id) { return set_.GetVersion(id); }};
  delivery::ConfigPush push_{&set_, sups_, sink_.Reporter(), &health_};
  process::Starter starter_;
  lifecycle::Processes processes_{sups_, clock_, sink_.Reporter(), &services_, &storage_, &starter_, [] { return 0; }};
  std::shared_ptr<lifecycle::Stopper> stopper_ = lifecycle::Stopper::New(lifecycle::StopperRoles{
      .sups = sups_, .stdins = &processes_, .endpoint = nullptr, .clock = clock_, .report = sink_.Reporter()});
  std::unique_ptr<lifecycle::Evictor> evictor_ = std::make_unique<lifecycle::Evictor>(stopper_, clock_);
  lifecycle::ScanGate scan_;
  lifecycle::Activation activation_{lifecycle::ActivationRoles{.set = &set_,
                                                               .scan = &scan_,
                                                               .mode = &mode_,
                                                               .sups = sups_,
                                                               .starter = &processes_,
                                                               .provisioning = &services_,
                                                               .failures = &failures_,
                                                               .config = &push_,
                                                               .clock = clock_}};
  lifecycle::Teardown teardown_{lifecycle::TeardownRoles{.mode = &mode_,
                                                         .sups = sups_,
                                                         .stopper = stopper_,
                                                         .evictor = evictor_.get(),
                                                         .health = &health_,
                                                         .report = sink_.Reporter()}};
  lifecycle::Discovery discovery_{lifecycle::DiscoveryRoles{
      .set = &set_,
      .scan = &scan_,
      .mode = &mode_,
      .sups = sups_,
      .stopPlugin = [this](const base::Context& ctx,
                           const std::string& id) { return stopper_->StopPlugin(ctx, id); },
      .removeCacheDir = [this](const std::string& id) { storage_.RemoveCacheDir(id); },
      .health = &health_,
      .report = sink_.Reporter(),
      .dirs = config_.plugin_dirs,
      .target = config_.target}};

 public:
  void Configure() { processes_.SetActivationPolicy(kActivationTimeout); }
};

}  // namespace

NewPluginHostResult NewPluginHost(const PluginHostParts& parts) {
  auto plugins = std::make_unique<RealPlugins>(parts);
  plugins->Configure();
  base::Error err = plugins->Initialize();
  return {std::move(plugins), std::move(err)};
}

}  // namespace quorl::core::kernel::container::host
