#include "core/kernel/container/host/host.h"

#include <shared_mutex>

#include "base/format.h"

#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/provision/registry.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/container/host/catalog.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/host/settings.h"
#include "core/kernel/container/hostservices/record.h"
#include "core/kernel/internal/adapter/filesystem/logfiles/logfiles.h"
#include "plugin/catalog/localsource/local_source.h"

namespace quorl::core::kernel::container::host {
namespace {

// One registry at a time: the first without a models folder, replaced once
// the storage roots give one. A replaced registry's downloads go on.
class DependencySlot final : public Provisioning {
 public:
  explicit DependencySlot(base::Clock* clock) : clock_(clock), registry_(adapter::provision::NewDependencyRegistry("", clock)) {}

  std::shared_ptr<domain::plugin::DependencyRegistry> Registry() const override {
    std::shared_lock lock(mu_);
    return registry_;
  }
  std::string ModelsDir() const override {
    std::shared_lock lock(mu_);
    return dir_;
  }
  void UseModelsDir(const std::string& dir) override {
    if (dir.empty()) return;
    auto next = adapter::provision::NewDependencyRegistry(dir, clock_);
    std::unique_lock lock(mu_);
    registry_ = std::move(next);
    dir_ = dir;
  }

 private:
  base::Clock* clock_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<domain::plugin::DependencyRegistry> registry_;
  std::string dir_;
};

// The host's own entries go where the windows' do: through the log use case
// into the in-memory log and the day files beside the index, at the level
// the settings file gives.
std::unique_ptr<const port::plugincalls::LogWriter> NewHostRecord(const HostConfig& config, const Settings* settings,
                                                                 base::Clock* clock) {
  if (!config.log) return nullptr;
  // The level the settings give now, read for every entry; the record owns it.
  class HostLevel final : public port::logs::LogLevelSource {
   public:
    explicit HostLevel(const Settings* settings) : settings_(settings) {}
    domain::logs::Level CurrentLogLevel() const override {
      auto files = settings_->Files();
      return files ? files->GetLogLevel() : domain::logs::Level::kInfo;
    }

   private:
    const Settings* settings_;
  };
  struct OwnedRecord {
    OwnedRecord(const HostConfig& config, const Settings* settings, const base::Clock& clock)
        : level(settings),
          record(config.log,
                 std::make_shared<internal::adapter::filesystem::logfiles::Files>(
                     internal::adapter::filesystem::logfiles::Files::DirBesideIndex(config.index_path)),
                 &level, clock) {}
    HostLevel level;
    usecase::logs::Record record;
  };
  auto owned = std::make_shared<const OwnedRecord>(config, settings, *clock);
  return std::make_unique<const hostservices::ReportedRecord>(
      std::shared_ptr<const usecase::logs::Record>(owned, &owned->record), config.report);
}

}  // namespace

base::Result<std::unique_ptr<Host>> Host::Open(const base::Context& ctx, HostConfig config,
                                               HostOverrides overrides) {
  (void)ctx;  // nothing here waits; the parts take it once they do
  std::unique_ptr<Host> host(new Host());
  host->config_ = config;
  host->clock_ = overrides.clock;
  if (host->clock_ == nullptr) {
    host->own_clock_ = std::make_unique<base::RealClock>();
    host->clock_ = host->own_clock_.get();
  }
  host->settings_ = overrides.settings ? std::move(overrides.settings) : NewFileSettings();
  host->record_ = NewHostRecord(host->config_, host->settings_.get(), host->clock_);
  host->provisioning_ =
      overrides.provisioning ? std::move(overrides.provisioning) : std::make_unique<DependencySlot>(host->clock_);
  if (overrides.plugins) {
    host->plugins_ = std::move(overrides.plugins);
  } else {
    auto made = NewPluginHost(host->config_, host->provisioning_.get(), host->clock_, host->record_.get());
    host->plugins_ = std::move(made.plugins);
    host->discovery_error_ = std::move(made.discoveryError);
  }
  // The real host's manifests, in safe mode too: the values stay checked.
  host->settings_->UsePluginDeclarations([plugins = host->plugins_.get()](std::string_view owner) {
    return plugins->GetPluginSettingDeclarations(owner);
  });
  // Rows may name the connections provider plugins detect, or will.
  if (PluginRoles* roles = RolesOf(*host->plugins_)) host->settings_->UseRegistries(NewSettingRegistries(*roles));
  if (host->config_.safe_mode) {
    host->plugins_->SetSafeMode(true);
    host->safe_ = NewAbsentPlugins(true);
  }
  // The plugins in use (the absent host's in safe mode) answer which are
  // enabled.
  if (host->config_.catalog) {
    Host& self = *host;
    host->catalog_ = GetPluginCatalog(host->config_.catalog(host->plugins()),
                                      [&self](const base::Error& err) { self.HandleError(err); });
  }
  return host;
}

base::Result<AppliedSettings> Host::ApplySettings(const base::Context& ctx, const Config& config) {
  QUORL_ASSIGN_OR_RETURN(auto applied, settings_->Apply(ctx, config));
  PushSettings(ctx, applied);
  // After the values: a token the file already holds is never made anew.
  {
    std::lock_guard lock(persist_mu_);
    persist_config_ = applied.config;
  }
  plugins().SetPersister(this);
  settings_->Follow(
      applied.config,
      [this](const AppliedSettings& changed) { PushSettings(base::Context::Background(), changed); },
      [this](const base::Error& err) { HandleError(err); });
  return applied;
}

base::Result<void> Host::PersistSetting(const std::string& pluginID, const std::string& key,
                                       const nlohmann::json& value) {
  Config config;
  {
    std::lock_guard lock(persist_mu_);
    config = persist_config_;
  }
  return settings_->WritePluginSetting(base::Context::Background(), config, pluginID, key, value);
}

void Host::PushSettings(const base::Context& ctx, const AppliedSettings& applied) {
  plugins().SetPerformance(ctx, applied.config.profile);
  plugins().SetPluginSettings(ctx, applied.plugins);
}

void Host::HandleError(const base::Error& err) const {
  if (!err) return;
  if (record_) {
    domain::logs::Entry entry;
    entry.Level = domain::logs::Level::kError;
    entry.Source = "core";
    entry.Message = "Background operation failed";
    entry.Properties["error"] = base::Sprintf("%q", err.Message());
    (void)record_->Execute(std::move(entry));  // never fails
  }
  NotifyError(err);
}

void Host::NotifyError(const base::Error& err) const {
  if (!err) return;
  if (config_.error_handler) config_.error_handler(err);
}

void Host::LendWindowing(std::shared_ptr<const window::PluginWindowing> windowing) {
  std::lock_guard lock(lent_mu_);
  lent_ = std::move(windowing);
}

std::shared_ptr<const window::PluginWindowing> Host::LentWindowing() const {
  std::lock_guard lock(lent_mu_);
  return lent_;
}

base::Result<void> Host::CloseIndex() {
  if (!index_) return base::Ok();
  std::call_once(index_closed_, [this] { index_close_result_ = index_->Close(); });
  return index_close_result_;
}

base::Result<void> Host::Close() {
  if (closed_) return base::Ok();
  closed_ = true;
  std::vector<base::Error> errs;
  // No change of the file reaches the plugins while they stop.
  settings_->StopFollowing();
  settings_->UsePluginDeclarations(nullptr);
  settings_->UseRegistries(nullptr);
  plugins_->SetPersister(nullptr);
  // The plugins lose the window before it closes.
  LendWindowing(nullptr);
  if (window_core_) {
    if (auto closed = window_core_->Close(); !closed) errs.push_back(closed.error());
    window_core_.reset();
  }
  // Only once the window went: its closing and its parts' destruction may
  // still read and write the index.
  if (auto closed = CloseIndex(); !closed) errs.push_back(closed.error());
  if (auto stopped = plugins_->StopPlugins(base::Context::Background()); !stopped) errs.push_back(stopped.error());
  safe_.reset();
  plugins_.reset();
  provisioning_.reset();
  settings_.reset();
  if (base::Error err = base::Join(std::move(errs))) return base::Fail(err);
  return base::Ok();
}

Host::~Host() { (void)Close(); }

}  // namespace quorl::core::kernel::container::host
