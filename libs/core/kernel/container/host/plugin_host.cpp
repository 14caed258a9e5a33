/*
 * Builds the plugin host that runs plugins as processes or from built-in handlers, and makes the
 * adapters that other parts use over it. PluginRoles constructs the parts and wires them to one
 * another, mostly by pointer; RealPlugins owns one PluginRoles and puts the Plugins interface in
 * front of it. NewPluginHost constructs first and then runs Initialize, which connects logging
 * before discovery starts. Settings arrive as whole snapshots, and RealPlugins keeps the last one
 * to work out the single changes. The free functions borrow the roles, so the host must outlive
 * what they return.
 */
#include "core/kernel/container/host/plugin_host.h"

#include "core/kernel/container/host/lookup.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "base/format.h"
#include "core/kernel/adapter/settings/connection_rows.h"
#include "core/kernel/adapter/contenttype/contenttype.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/detection.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"
#include "core/kernel/internal/adapter/plugin/roles/connection_types.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/internal/adapter/plugin/roles/retry.h"
#include "core/kernel/port/settings/settings.h"
#include "core/kernel/usecase/settings/settings.h"

namespace quorl::core::kernel::container::host {
namespace {

// Writes one entry with the source "core". Callers quote the property values with %q before they
// pass them, and they may pass a null record, which turns the call into a no-op.
void Record(const port::plugincalls::LogWriter* record, std::string message,
            std::map<std::string, std::string> properties, domain::logs::Level level = domain::logs::Level::kError) {
  if (record == nullptr) return;
  domain::logs::Entry entry;
  entry.Level = level;
  entry.Source = "core";
  entry.Message = std::move(message);
  entry.Properties = std::move(properties);
  (void)record->Execute(std::move(entry));  // the host's record never fails
}

// Stops the plugin once no lease holds it: at once when none does.
class StopperRelease final : public adapter::plugin::hostendpoint::ProcessRelease {
 public:
  explicit StopperRelease(std::shared_ptr<lifecycle::Stopper> stopper) : stopper_(std::move(stopper)) {}
  base::Result<void> ReleaseProcess(const base::Context& ctx, const std::string& pluginID) const override {
    (void)stopper_->ReleaseProcess(ctx, pluginID);
    // The caller gets Ok in every case: the stopper's result is dropped above, so a stop that
    // failed does not show through this interface.
    return base::Ok();
  }

 private:
  // Shared with the evictor and the teardown, so the stopper stays alive at least as long as this
  // object.
  std::shared_ptr<lifecycle::Stopper> stopper_;
};

// The roles a changed setting stops, clears, rebinds and configures.
class SettingProcessesPort final : public port::settings::PluginProcesses, public port::settings::PluginHealth {
 public:
  explicit SettingProcessesPort(PluginRoles& roles) : roles_(roles) {}
  // The port hands over a string_view and each method here makes its own std::string from it, so
  // the caller's buffer need not outlive the call.
  base::Result<void> StopPlugin(const base::Context& ctx, std::string_view pluginID) override {
    return roles_.stopper->StopPlugin(ctx, std::string(pluginID));
  }
  void ClearFailure(std::string_view pluginID) override { roles_.failures.ClearFailure(std::string(pluginID)); }
  base::Result<void> SyncListeners(const base::Context& ctx, std::string_view pluginID) override {
    return roles_.listeners.SyncListeners(ctx, std::string(pluginID));
  }
  void RefreshListeners(const base::Context& ctx, std::string_view pluginID) override {
    roles_.listeners.RefreshListeners(ctx, std::string(pluginID));
  }
  base::Result<void> NotifyPluginConfig(const base::Context& ctx, std::string_view pluginID) override {
    return roles_.push.NotifyPluginConfig(ctx, std::string(pluginID));
  }
  // Goes to the health items alone; the call does not reach the plugin set or the stopper.
  void RemovePlugin(std::string_view pluginID) override { roles_.health.RemovePlugin(std::string(pluginID)); }

 private:
  PluginRoles& roles_;
};

namespace pb = internal::adapter::plugin::providerbridge;

// The key that switches a plugin on or off. SetPluginSettings applies it after the other keys and
// gives it a value when it is gone from the file.
constexpr std::string_view kEnabled = "enabled";

// The one implementation RolesOf recognises; with any other, the functions that start from RolesOf
// have no roles to work on. Logic of its own lies in Initialize and SetPluginSettings, while the
// other overrides hand their call to the roles.
class RealPlugins final : public Plugins {
 public:
  // The roles are built from the member config_, not from the parameter. That works because
  // config_ is declared before roles_ and members are initialised in the order of declaration.
  RealPlugins(const HostConfig& config, Provisioning* provisioning, base::Clock* clock,
              const port::plugincalls::LogWriter* record)
      : config_(config), record_(record), roles_(config_, provisioning, clock) {}

  // Installs the failure log, the process log and the sink's handler, then runs discovery. The
  // order matters: a problem reported before the handler is set would not reach
  // discoveryProblems_. The result joins the error Discover returned with those reported while it
  // ran.
  base::Error Initialize() {
    // A local copy, so that the failure and process watchers capture the pointer itself and not
    // this.
    const port::plugincalls::LogWriter* log = record_;
    // The detail names what went wrong (a program refused in the temporary
    // folder, a handshake that timed out); the reason alone does not.
    failureLog_ = roles_.failureEvents.WatchFailures([log](const domain::plugin::Failure& failure) {
      Record(log, "Plugin failed",
             {{"plugin", base::Sprintf("%q", failure.PluginID)},
              {"reason", base::Sprintf("%q", failure.Reason)},
              {"error", base::Sprintf("%q", failure.Detail)}});
    });
    // A process that ended by itself is said where the user looks (the
    // plugin's "exit" notice, until the plugin is switched off or the
    // program ends) and in the day log; its next start is said there too.
    domain::plugin::HealthItems* health = &roles_.health;
    processLog_ = roles_.sups->WatchProcessEvents([log, health](const supervision::ProcessEvent& event) {
      // Both kinds of event use the same plugin id and kExitHealthKey. A process that crashes and
      // is started again gives the "Stopped unexpectedly" item with its cause and a warning in the
      // log, then the "Restarted" item under that same key and an info entry.
      if (event.Restarted) {
        health->Set(domain::plugin::HealthItem{event.PluginID, std::string(domain::plugin::kExitHealthKey),
                                               domain::plugin::Severity::kWarning, "Restarted after it stopped unexpectedly",
                                               "", std::nullopt});
        Record(log, "Plugin process restarted", {{"plugin", base::Sprintf("%q", event.PluginID)}},
               domain::logs::Level::kInfo);
        return;
      }
      health->Set(domain::plugin::HealthItem{event.PluginID, std::string(domain::plugin::kExitHealthKey),
                                             domain::plugin::Severity::kWarning, "Stopped unexpectedly",
                                             "Its process ended: " + event.Cause + ". It starts again when it is next needed.",
                                             std::nullopt});
      Record(log, "Plugin process ended unexpectedly",
             {{"plugin", base::Sprintf("%q", event.PluginID)}, {"cause", base::Sprintf("%q", event.Cause)}},
             domain::logs::Level::kWarning);
    });
    // What discovery finds wrong with a folder is the discovery's failure;
    // every other report is the host's.
    roles_.sink.Set([this, log](const base::Error& err) {
      {
        // Guards the flag and the list together. The inner scope ends before the log write and
        // config_.report below, so a report handler that itself leads to a new report does not
        // meet this non-recursive mutex still locked.
        std::lock_guard lock(discoveringMu_);
        if (discovering_) {
          // Held back and not logged one by one: the problems come out later as a single "Plugin
          // discovery failed" entry, and config_.report does not hear of them.
          discoveryProblems_.push_back(err);
          return;
        }
      }
      Record(log, "Plugin host failure", {{"error", base::Sprintf("%q", err.Message())}});
      // The handler is optional, and calling an empty std::function would throw.
      if (config_.report) config_.report(err);
    });
    {
      std::lock_guard lock(discoveringMu_);
      // From here until the flag is cleared, whatever reaches the sink counts as a discovery
      // problem, from whichever thread it comes.
      discovering_ = true;
    }
    auto discovered = roles_.discovery.Discover();
    std::vector<base::Error> problems;
    {
      std::lock_guard lock(discoveringMu_);
      // The flag is cleared and the list taken under one lock. A report from another thread
      // therefore lands either in problems or on the normal path, never in a list that nobody
      // reads any more.
      discovering_ = false;
      problems = std::move(discoveryProblems_);
    }
    // Discover's own error goes in front of those reported during the run: one failed Discover
    // with two reports gives three errors, its own first.
    if (!discovered) problems.insert(problems.begin(), discovered.error());
    base::Error err = base::Join(std::move(problems));
    if (err) Record(log, "Plugin discovery failed", {{"error", base::Sprintf("%q", err.Message())}});
    return err;
  }

  // On success the caller holds the plugin until it calls Release with the same id and holder and
  // the Token of the endpoint it got here.
  base::Result<domain::plugin::Endpoint> Activate(const base::Context& ctx, const std::string& pluginID,
                                                  const domain::plugin::Holder& holder) override {
    return roles_.activation->EnsureActive(ctx, pluginID, holder);
  }
  void Release(const std::string& pluginID, const std::string& token,
               const domain::plugin::Holder& holder) override {
    roles_.activation->Release(pluginID, token, holder);
  }
  base::Result<std::string> ResolveCapability(const std::string& capability) const override {
    // A failed look-up returns from the method here with the registry's error; otherwise only the
    // id of the found plugin is passed on.
    QUORL_ASSIGN_OR_RETURN(auto plugin, roles_.registry.ResolveCapability(capability));
    return plugin.Manifest.ID;
  }
  // Taken from the set, so disabled plugins are listed too; IsPluginEnabled tells them apart.
  std::vector<std::string> ListPlugins() const override { return roles_.set.ListIDs(); }
  bool IsPluginEnabled(const std::string& pluginID) const override {
    return roles_.registry.IsPluginEnabled(pluginID);
  }
  void SetSafeMode(bool on) override { roles_.teardown.SetSafeMode(on); }
  void SetStorage(const std::string& cacheRoot, const std::string& dataRoot) override {
    roles_.storage.SetStorageRoots(cacheRoot, dataRoot);
    // Must follow SetStorageRoots, since the models folder is read back from the storage that was
    // just given its roots. An empty folder leaves the current registry in use.
    roles_.provisioning->UseModelsDir(roles_.storage.GetModelsDir());
  }
  void SetPerformance(const base::Context& ctx, const Profile& profile) override {
    roles_.settings.SetPerformance(ctx,
                                   {.Profile = profile.name, .Threads = profile.core_budget, .Nice = profile.nice});
  }
  std::optional<std::vector<domain::settings::Declared>> GetPluginSettingDeclarations(
      std::string_view pluginID) const override {
    auto plugin = roles_.set.GetKnownPlugin(std::string(pluginID));
    // Nullopt stands for an unknown plugin. A known plugin that declares no settings gives an
    // empty list instead, so callers can tell the two cases apart.
    if (!plugin) return std::nullopt;
    return plugin->Manifest.Settings;
  }
  // Turns a whole snapshot into single changes. The first call stores it as the starting state;
  // each later call compares it with given_, then sends every difference through apply_, one key
  // at a time.
  void SetPluginSettings(const base::Context& ctx, const PluginSettingValues& values) override {
    // One hand-over at a time, so each sees the values of the one before.
    std::lock_guard lock(settingsMu_);
    // The first snapshot has nothing to be compared with, so it goes to the settings role as a
    // whole and apply_ does not run. The signal is sent even when the snapshot is empty.
    if (!handedOver_) {
      handedOver_ = true;
      given_ = values;
      roles_.settings.SetSettings(values);
      roles_.pluginChanges.Signal();
      return;
    }
    struct Change {
      std::string pluginID, key;
      std::optional<nlohmann::json> value;  // none: gone from the file
    };
    std::vector<Change> changes;
    // First pass, over the old values: finds the keys that are gone. A plugin missing from the new
    // snapshot altogether counts as having lost each of its keys.
    for (const auto& [id, before] : given_) {
      auto now = values.find(id);
      for (const auto& [key, value] : before) {
        if (now == values.end() || !now->second.contains(key)) changes.push_back({id, key, std::nullopt});
      }
    }
    for (const auto& [id, object] : values) {
      auto before = given_.find(id);
      for (const auto& [key, value] : object) {
        // New keys and keys with a different value count as changes, equal ones do not. Handing
        // over the same snapshot twice therefore applies nothing and sends no signal.
        if (before == given_.end() || !before->second.contains(key) || before->second.at(key) != value) {
          changes.push_back({id, key, value});
        }
      }
    }
    // Replaced before the changes are applied, so given_ records what was handed over and not what
    // succeeded: a change that is refused is not tried again by a later snapshot with the same
    // value.
    given_ = values;
    // A plugin is switched on or off once its other settings are in place.
    std::stable_partition(changes.begin(), changes.end(), [](const Change& c) { return c.key != kEnabled; });
    // For example, a plugin had x = 1 and enabled = true, and now has only x = 2. The passes above
    // collect enabled without a value, then x = 2; the partition moves x to the front, so enabled
    // is applied last, with its default filled in here.
    for (auto& change : changes) {
      if (change.key == kEnabled && !change.value) {
        // Gone from the file: the plugin is as its manifest has it, and
        // is started or stopped like one switched by hand.
        auto plugin = roles_.set.GetKnownPlugin(change.pluginID);
        // A plugin the set does not know counts as switched on. The test for nullopt comes first,
        // which also keeps the manifest from being read through an empty optional.
        change.value = plugin == std::nullopt || !plugin->Manifest.IsOffByDefault;
      }
      // For a key other than enabled, a missing value is passed on as it is and means that the key
      // is gone from the file.
      auto applied = apply_.Execute(ctx, change.pluginID, change.key, change.value);
      // A refusal shows as the plugin's health notice; anything else is the host's failure.
      if (!applied && base::As<internal::adapter::plugin::delivery::RefusedError>(applied.error()) == nullptr) {
        // The loop goes on after a failure, so one bad key does not keep the rest of the snapshot
        // from being applied.
        roles_.sink.Report(
            base::Errorf("update plugin setting %s.%s: %w", change.pluginID, change.key, applied.error()));
      }
    }
    // One signal for the whole batch, after the last change, also when some of the changes failed.
    if (!changes.empty()) roles_.pluginChanges.Signal();
  }
  void SetPersister(internal::adapter::plugin::lifecycle::SettingPersister* persister) override {
    roles_.settings.SetPersister(persister);
  }
  void EmitEvent(std::string_view event) override { roles_.events.EmitEvent(event); }
  base::Result<void> StopPlugins(const base::Context& ctx) override {
    // Comes before the teardown because activations get their dependencies through services: that
    // work is called off before the processes are stopped.
    roles_.services.CancelDependencies();
    return roles_.teardown.TeardownAll(ctx, kStopGrace);
  }

  PluginRoles& roles() { return roles_; }

 private:
  HostConfig config_;
  // Lent, and null when nothing is to be logged; Record checks for that.
  const port::plugincalls::LogWriter* record_;
  // Guards discovering_ and discoveryProblems_, which Initialize shares with the sink's handler.
  std::mutex discoveringMu_;
  bool discovering_ = false;
  std::vector<base::Error> discoveryProblems_;
  // The plugins' values of the last settings given, to tell what changed.
  std::mutex settingsMu_;
  // Tells "no snapshot yet" from "the last snapshot was empty", which given_ alone could not show.
  bool handedOver_ = false;
  PluginSettingValues given_;
  // Members are destroyed in reverse order, so the port, apply_ and the two listenings below go
  // before the roles they refer to. Keep them declared after this one.
  PluginRoles roles_;
  // A changed setting applied as the user's own change would be.
  SettingProcessesPort processesPort_{roles_};
  // The same port object is passed twice because it implements both the process and the health
  // interface.
  usecase::settings::ApplyPluginSetting apply_{
      {.values = &roles_.settings, .processes = &processesPort_, .health = &processesPort_}};
  // Each failure as a log entry, from Initialize on.
  base::Listening failureLog_;
  // Each process that ended by itself, and its restart.
  base::Listening processLog_;
};

}  // namespace

// Many roles take the address of another member. An address may be taken early, but a member
// copied or dereferenced here, such as sups, stopper or activation.get(), must be declared before
// its user, since members are built in declaration order whatever the order of this list. The
// lambdas given to services read endpoint and the registry when called, not now: endpoint is made
// only in the body below, and the registry may be replaced later.
PluginRoles::PluginRoles(const HostConfig& config, Provisioning* provisioning_, base::Clock* clock_)
    : provisioning(provisioning_),
      clock(clock_),
      services(&mode, [this] { return std::shared_ptr<domain::plugin::HostEndpoint>(endpoint); },
               [this] { return provisioning->Registry(); }),
      sups(supervision::Supervisors::New(&sink)),
      failures(sups, clock, &sink, &health, &failureEvents),
      set(sups, &values, &mode, {}, config.built_in_plugins),
      registry(&set, &mode, sups, &readers),
      storage(&sink, &set),
      push(&set, sups, sink.Reporter(), &health),
      processes(sups, clock, &sink, &services, &storage, &starter, [] { return 0; }),
      stopper(lifecycle::Stopper::New(lifecycle::StopperRoles{
          .sups = sups, .stdins = &processes, .endpoint = &services, .clock = clock, .report = sink.Reporter()})),
      evictor(std::make_unique<lifecycle::Evictor>(stopper, clock)),
      activation(std::make_unique<lifecycle::Activation>(lifecycle::ActivationRoles{.set = &set,
                                                                                   .scan = &scan,
                                                                                   .mode = &mode,
                                                                                   .sups = sups,
                                                                                   .starter = &processes,
                                                                                   .provisioning = &services,
                                                                                   .failures = &failures,
                                                                                   .config = &push,
                                                                                   .clock = clock})),
      events(internal::adapter::plugin::events::EventsRoles{.listEnabled = [this] { return set.ListEnabledPlugins(); },
                                                            .mode = &mode,
                                                            .activation = activation.get()},
             // The events are the bus's host: they make themselves so.
             internal::adapterlib::eventbus::Options{
                 .debounceDelay = std::chrono::milliseconds(50),
                 .throttleInterval = std::chrono::milliseconds(250),
                 .clock = clock,
                 .errors = &sink,
                 // The window's feed loop emits a vault's file changes at most
                 // once per quiet time: a second wait would only delay them.
                 .undelayed = {std::string(internal::adapter::plugin::events::kFilesChangedPrefix)}}),
      listeners(internal::adapter::plugin::listeners::ListenersRoles{.set = &set,
                                                                     .mode = &mode,
                                                                     .sups = sups,
                                                                     .activation = activation.get(),
                                                                     .failures = &failures,
                                                                     .clock = clock,
                                                                     .errors = &sink}),
      settings(lifecycle::SettingsRoles{.values = &values,
                                        .set = &set,
                                        .listeners = &listeners,
                                        .performance = &push,
                                        .report = sink.Reporter(),
                                        // Generated tokens come from the kernel's secure random source.
                                        .tokens = nullptr}),
      teardown(lifecycle::TeardownRoles{
          .mode = &mode,
          .sups = sups,
          .stopper = stopper,
          .evictor = evictor.get(),
          .bus = &events,
          .listeners = &listeners,
          .health = &health,
          .report = sink.Reporter()}),
      discovery(lifecycle::DiscoveryRoles{
          .set = &set,
          .scan = &scan,
          .mode = &mode,
          .sups = sups,
          .stopper = stopper.get(),
          .listeners = &listeners,
          .caches = &storage,
          .health = &health,
          .report = sink.Reporter(),
          .dirs = config.plugin_dirs,
          .target = config.target}),
      running(sups),
      processWatch(usecase::pluginprocess::Deps{.processes = &running,
                                                .health = &health,
                                                .plugins = &registry,
                                                .clock = clock,
                                                .resolve = &connectionNames,
                                                .interval = kProcessListInterval}) {
  processes.SetActivationPolicy(kActivationTimeout);
  // A plugin whose failure is cleared may run again.
  failureCleared = failures.WatchFailureCleared([this](const std::string&) { pluginChanges.Signal(); });
  // A process that ends by itself (a crash, a kill) leaves no vault locks,
  // queue turns or task holds behind on the endpoint.
  dropClears = sups->WatchDrops([this](const std::string& id) { services.ClearPlugin(id); });
  fileTypes.SetContentTypeTable(adapter::contenttype::ProgramContentTypes());
  // The registry serves as the source of both infos and plugins, and failures says which plugins
  // are suspended. The tool catalog's Revision callback below reads this object at each call.
  manifests = std::make_unique<internal::adapter::plugin::manifests::Manifests>(
      internal::adapter::plugin::manifests::Sources{.infos = &registry, .plugins = &registry, .suspended = &failures});
  release = std::make_unique<StopperRelease>(stopper);
  toolCatalog = std::make_unique<internal::adapter::plugin::toolbridge::Catalog>(
      internal::adapter::plugin::toolbridge::CatalogParts{
          .Activator = activation.get(),
          .Host = &registry,
          .Files = &storage,
          // The built-in query functions and those the plugins declare: a
          // plugin's tools may follow the functions it can search with.
          .Revision =
              [this] {
                // Merged anew at each call from what the manifests list at that moment, so no
                // stored revision has to be reset here when plugins change.
                return domain::searchquery::GetCatalogRevision(domain::searchquery::MergeCatalog(
                    domain::searchquery::GetBuiltinCatalog(), manifests->ListSearchFunctions()));
              },
          .Clock = clock,
          .Out = [](const std::string& line) {
            // The line and its newline are joined first so that a single fwrite writes both; with
            // two writes, output from another thread could fall in between.
            const std::string whole = line + "\n";
            std::fwrite(whole.data(), 1, whole.size(), stderr);
          }});
  // The endpoint's callers are the activation's, their tools the catalog's:
  // it is made once both are, and nothing reaches it before a launch.
  endpoint = std::make_shared<adapter::plugin::hostendpoint::Server>(
      adapter::plugin::hostendpoint::EndpointOptions{},
      adapter::plugin::hostendpoint::Callers{
          .Identity = activation.get(), .Lent = &lender, .Tools = toolCatalog.get(), .Leases = activation.get()});
  sourceDescriptions = std::make_unique<internal::adapter::plugin::sourcebridge::Descriptions>(&storage, &push);
  // Asks for the registry when it is needed and does not keep it, since UseModelsDir may put in
  // another one after construction.
  models = std::make_unique<usecase::modelfile::Fetch>([this] { return provisioning->Registry(); }, &health);
  // The endpoint was given the address of lender above, so the parts made since then reach it
  // through this update. They are raw pointers to what this object owns.
  lender.Update([this](adapter::plugin::hostendpoint::Lent& lent) {
    lent.HealthReports = &reportHealth;
    lent.HealthClears = &clearHealth;
    lent.Processes = release.get();
    lent.Models = models.get();
  });
}

// Shuts down step by step before the members go: idle stops are closed, the evictor is dropped,
// the running processes are stopped, and the endpoint is closed last.
PluginRoles::~PluginRoles() {
  stopper->CloseIdleStops();
  // Reset by hand so that the evictor is already gone when the remaining processes are taken and
  // stopped; left to member destruction, it would go only after that.
  evictor.reset();
  (void)stopper->StopTargets(base::Context::Background(), stopper->TakeRunning(), kStopGrace);
  // Kept until the processes have been stopped, so a drop seen meanwhile still clears the plugin
  // on services. It must end before the members are destroyed, because its callback uses this.
  dropClears.Stop();
  // Closed already when the plugins were stopped; its callers go next.
  (void)endpoint->Close(base::Context::Background());
}

// Fills a binding with pointers to the roles and opens a source from it, so the source must not be
// used after the roles are gone. follow may be null, as NewSourceOpener passes it.
base::Result<std::unique_ptr<internal::adapter::plugin::sourcebridge::Source>> PluginRoles::OpenSearchSource(
    const base::Context& ctx, std::function<void(internal::adapter::plugin::sourcebridge::Source&)> follow) {
  internal::adapter::plugin::sourcebridge::Binding binding;
  binding.Activator = activation.get();
  binding.Plugins = &registry;
  binding.Watcher = &push;
  binding.Kept = sourceDescriptions.get();
  // Captures this, so that failed reads end up in reportSource under the plugin's id for as long
  // as the binding's callback is in use.
  binding.ReportRead = [this](const std::string& pluginID, const base::Error& err) {
    reportSource.Execute(pluginID, err);
  };
  binding.Follow = std::move(follow);
  binding.Clock = clock;
  return binding.OpenWatching(ctx);
}

std::function<base::Result<std::shared_ptr<internal::adapter::plugin::sourcebridge::Source>>(const base::Context&)>
NewSourceOpener(PluginRoles& roles) {
  // Each call of the returned function opens a new source, which only its caller then owns.
  return [&roles](const base::Context& ctx)
             -> base::Result<std::shared_ptr<internal::adapter::plugin::sourcebridge::Source>> {
    QUORL_ASSIGN_OR_RETURN(auto source, roles.OpenSearchSource(ctx, nullptr));
    // The opener promises a shared_ptr, so ownership moves over from the unique_ptr; an error has
    // already returned at the line above.
    return std::shared_ptr<internal::adapter::plugin::sourcebridge::Source>(std::move(source));
  };
}

std::function<base::Result<std::optional<domain::plugin::Failure>>(const base::Context&, std::string_view)>
NewRetry(PluginRoles& roles) {
  namespace pr = internal::adapter::plugin::roles;
  // Held by a shared_ptr because std::function needs a callable that can be copied; copies of the
  // returned function then share one Retry.
  auto retry = std::make_shared<pr::Retry>(pr::RetryRoles{
      .plugins = &roles.set,
      .failures = &roles.failures,
      .activator = roles.activation.get(),
      .listeners = &roles.listeners,
  });
  return [retry](const base::Context& ctx, std::string_view id) { return retry->RetryPlugin(ctx, std::string(id)); };
}

// Answers for two list names, "detectedConnections" and "pendingDetections". The returned function
// refers to the roles and must not be called after they are gone.
domain::settings::Registries NewSettingRegistries(PluginRoles& roles) {
  return [&roles](std::string_view list) -> std::optional<std::vector<std::string>> {
    const bool detected = list == "detectedConnections";
    // Any other name gives nullopt, meaning that this is not a list known here, which differs from
    // a known list that is empty. With "pendingDetections", detected is false and the second test
    // fails too, so the look-up goes on.
    if (!detected && list != "pendingDetections") return std::nullopt;
    // Read anew at each look-up: the windows' detections write the answers.
    internal::adapter::plugin::roles::ConnectionTypes types(&roles.registry);
    pb::Source question(roles.activation.get(), true);
    // Points to the two locals above, so all three live for just this one look-up; only the ids
    // leave it.
    pb::Detection detection(&types, &question, roles.clock);
    // The provider plugins' stored answers, read only: nothing here detects.
    detection.SetFiles(&roles.storage, nullptr);
    if (detected) return adapter::settings::ListDetectedConnectionIDs(&detection);
    return adapter::settings::ListPendingDetections(types.ListTypes(), &detection);
  };
}

// Only enabled plugins are asked for their readers, and of each reader just the id and the
// extensions go into the port's record.
std::vector<port::settings::PluginReader> PluginRoles::ListPluginReaders(
    const ::quorl::plugin::catalog::manifest::Manifest& manifest) {
  std::vector<port::settings::PluginReader> out;
  for (auto& reader : readers.ListReaderInfos(set.ListEnabledPlugins(), manifest)) {
    out.push_back({std::move(reader.ID), std::move(reader.Extensions)});
  }
  return out;
}

NewPluginHostResult NewPluginHost(const HostConfig& config, Provisioning* provisioning, base::Clock* clock,
                                  const port::plugincalls::LogWriter* record) {
  auto plugins = std::make_unique<RealPlugins>(config, provisioning, clock, record);
  // Initialize is a step apart from the constructor so that its error can be returned: discovery
  // problems come back beside the host, not in place of it.
  base::Error err = plugins->Initialize();
  return {std::move(plugins), std::move(err)};
}

namespace {

// The ids come from the plugin set, which knows the disabled ones too; a
// plugin itself from the registry, which answers only while it may run.
class RolesThemeHost final : public internal::adapter::themefiles::PluginHost {
 public:
  explicit RolesThemeHost(const PluginRoles& roles) : roles_(roles) {}
  std::vector<std::string> ListPluginIDs() const override { return roles_.set.ListIDs(); }
  // May give nullopt for an id that ListPluginIDs has just listed, as with a disabled plugin, so
  // callers must check each answer.
  std::optional<::quorl::plugin::catalog::manifest::Discovered> GetPlugin(std::string_view id) const override {
    return roles_.registry.GetPlugin(std::string(id));
  }

 private:
  // A reference into the host, which must outlive this view.
  const PluginRoles& roles_;
};

}  // namespace

std::unique_ptr<internal::adapter::themefiles::PluginHost> ThemeHostOf(Plugins& plugins) {
  PluginRoles* roles = RolesOf(plugins);
  if (roles == nullptr) return nullptr;
  return std::make_unique<RolesThemeHost>(*roles);
}

// RealPlugins lives in an unnamed namespace, so other source files cannot cast to it themselves
// and get at the roles through here. A pointer cast gives null for another implementation where a
// reference cast would throw; callers must check for null.
PluginRoles* RolesOf(Plugins& plugins) {
  auto* real = dynamic_cast<RealPlugins*>(&plugins);
  return real != nullptr ? &real->roles() : nullptr;
}

}  // namespace quorl::core::kernel::container::host
