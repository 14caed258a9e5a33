// The real plugin host: the roles of the plugin host subsystem, made and
// wired to each other once per process. PluginRoles is for the composition
// and the benchmarks that measure single roles; everything else reaches the
// host through Plugins.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/container/host/parts.h"
#include "core/kernel/container/hostservices/connections.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/delivery/config_push.h"
#include "core/kernel/internal/adapter/plugin/events/events.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/mode.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/services.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/listeners/listeners.h"
#include "core/kernel/usecase/modelfile/fetch.h"
#include "core/kernel/internal/adapter/plugin/manifests/manifests.h"
#include "core/kernel/internal/adapter/pluginnotify/pluginnotify.h"
#include "core/kernel/internal/adapter/plugin/process/child.h"
#include "core/kernel/internal/adapter/plugin/storage/storage.h"
#include "core/kernel/internal/adapter/plugin/supervision/processes.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"
#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"
#include "core/kernel/usecase/pluginhealth/pluginhealth.h"
#include "core/kernel/internal/adapterlib/contenttypes/contenttypes.h"
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"
#include "core/kernel/port/plugin/editor_hooks.h"
#include "core/kernel/port/search/function_list.h"
#include "core/kernel/port/settings/plugin_readers.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/usecase/pluginprocess/pluginprocess.h"
#include "core/kernel/usecase/run/run.h"

namespace quorl::core::kernel::container::host {

namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace supervision = internal::adapter::plugin::supervision;

// The least time between two lists of the running processes.
inline constexpr std::chrono::seconds kProcessListInterval{1};

// How long a starting plugin has to print its ready line.
inline constexpr std::chrono::seconds kActivationTimeout{30};

// The roles in the order they are made; each points only at those above it,
// so the members' order is also the order they may go in. Every error a
// role reports goes to the one sink.
//
// The roles are also the plugin host as an editor window reaches it: the
// changes of the plugins that may run, which plugins may record texts, the
// query functions and the readers the plugins declare.
struct PluginRoles final : public port::plugin::PluginChangeWatch,
                           public port::textversion::TextPlugins,
                           public port::search::SearchFunctionList,
                           public port::settings::PluginReaderList {
  PluginRoles(const HostConfig& config, Provisioning* provisioning, base::Clock* clock);
  PluginRoles(const PluginRoles&) = delete;
  PluginRoles& operator=(const PluginRoles&) = delete;
  // The idle stops and the evictor end first, then every running plugin.
  ~PluginRoles() override;

  base::Listening WatchPluginChanges(std::function<void()> notify) override {
    return pluginChanges.Watch(std::move(notify));
  }
  // Enabled now.
  bool IsEnabled(std::string_view plugin_id) const override {
    return registry.IsPluginEnabled(std::string(plugin_id));
  }
  std::vector<domain::searchquery::Function> ListSearchFunctions() const override {
    return manifests->ListSearchFunctions();
  }
  // Of the enabled plugins.
  std::vector<port::settings::PluginReader> ListPluginReaders(
      const ::quorl::plugin::catalog::manifest::Manifest& manifest) override;

  Provisioning* provisioning;
  base::Clock* clock;
  domain::plugin::Sink sink;
  domain::plugin::Events failureEvents;
  internal::adapterlib::healthitems::Items health;
  lifecycle::Mode mode;
  // Rung whenever the plugins that may run can have changed: their settings
  // were given anew and differ, or a plugin's start failure was cleared.
  // The windows' triggers and change feeds follow it.
  internal::adapter::pluginnotify::PluginChanges pluginChanges;
  lifecycle::SettingValues values;
  internal::adapterlib::contenttypes::Lookup readers;
  // Which changed files each enabled plugin follows, for the change feed
  // plugins read through the host.
  internal::adapterlib::contenttypes::ContentTypes fileTypes{[this] { return set.ListEnabledPlugins(); }};
  // The host endpoint plugins call with their token: what windows lend it
  // is read afresh at every call, the callers and the work queue's own
  // holds on their processes are the activation's, the tools the tool
  // catalog's. It opens at the first launch once a main service is lent;
  // until then launches get port 0.
  adapter::plugin::hostendpoint::Lender lender;
  // The one run lock of the program: every window's work queue hands out
  // turns of it, so heavy plugin work runs one piece at a time.
  usecase::run::Lock runLock;
  // Made once the activation and the tool catalog below are, but declared
  // before them, so that it goes after them and the processes it serves.
  std::shared_ptr<adapter::plugin::hostendpoint::Server> endpoint;
  // The stops' way to the endpoint too.
  lifecycle::Services services;
  std::shared_ptr<supervision::Supervisors> sups;
  lifecycle::Failures failures;
  // A plugin whose failure is cleared may run again: pluginChanges rings.
  base::Listening failureCleared;
  // A process that ends by itself leaves nothing behind on the endpoint.
  base::Listening dropClears;
  lifecycle::PluginSet set;
  lifecycle::Registry registry;
  // The contributions of the switched-on plugins, read from their manifests
  // at each call: commands, triggers, tab kinds and query functions.
  std::unique_ptr<internal::adapter::plugin::manifests::Manifests> manifests;
  internal::adapter::plugin::storage::Storage storage;
  // Also where the limits the settings give every plugin go.
  internal::adapter::plugin::delivery::ConfigPush push;
  internal::adapter::plugin::process::Starter starter;
  lifecycle::Processes processes;
  std::shared_ptr<lifecycle::Stopper> stopper;
  std::unique_ptr<lifecycle::Evictor> evictor;
  // Model files fetched for plugins through the registry in use, lent from the start.
  std::unique_ptr<usecase::modelfile::Fetch> models;
  // A plugin's request to stop its own process, lent from the start.
  std::unique_ptr<adapter::plugin::hostendpoint::ProcessRelease> release;
  lifecycle::ScanGate scan;
  std::unique_ptr<lifecycle::Activation> activation;
  // The tools plugins offer each other, listed from the plugins' cache
  // storage and called through the activation; one log line a call on
  // standard error, with sizes only. A plugin's listing is kept until its
  // version or the query-function catalog changes.
  std::unique_ptr<internal::adapter::plugin::toolbridge::Catalog> toolCatalog;
  // The search source: the plugin serving "search.source", its description
  // kept per configuration revision for every window, its read failures the
  // plugin's health item "search".
  std::unique_ptr<internal::adapter::plugin::sourcebridge::Descriptions> sourceDescriptions;
  usecase::pluginhealth::ReportSearchSource reportSource{&health};
  // A plugin's own notices, reported and cleared from its front-end and
  // through the endpoint, lent to it from the start.
  usecase::pluginhealth::Report reportHealth{&health, &registry};
  usecase::pluginhealth::Clear clearHealth{&health};

  // A window's search source, watching its plugin's configuration; none when
  // no plugin serves one. follow is called once with the opened source.
  base::Result<std::unique_ptr<internal::adapter::plugin::sourcebridge::Source>> OpenSearchSource(
      const base::Context& ctx, std::function<void(internal::adapter::plugin::sourcebridge::Source&)> follow);
  // Events go through a bus that joins bursts (50 ms) and holds a key at
  // most 250 ms.
  internal::adapter::plugin::events::Events events;
  internal::adapter::plugin::listeners::Listeners listeners;
  // The plugins' setting values as the settings file gives them: the tokens
  // it generates for enabled plugins, written back through the persist
  // handler the settings set, and the checks of a value before it is stored.
  lifecycle::Settings settings;
  lifecycle::Teardown teardown;
  lifecycle::Discovery discovery;
  // The window's connections, while they exist, name the connection a
  // plugin runs for (ConnectionPlugins::names).
  hostservices::ConnectionNames connectionNames;
  // The window's process page: the running processes with their holders and
  // health, a list at most every kProcessListInterval. Last, so its streams
  // end before anything they read goes.
  supervision::RunningProcesses running;
  usecase::pluginprocess::WatchProcesses processWatch;
};

// The host and the error of its first discovery of the plugin folders.
struct NewPluginHostResult {
  std::unique_ptr<Plugins> plugins;
  base::Error discoveryError;
};
// The host's own log entries go to record, which outlives the host and
// never fails; null: they are not recorded.
NewPluginHostResult NewPluginHost(const HostConfig& config, Provisioning* provisioning, base::Clock* clock,
                                  const port::plugincalls::LogWriter* record);

// Opens a window's search source over the roles, which outlive the opener.
std::function<base::Result<std::shared_ptr<internal::adapter::plugin::sourcebridge::Source>>(const base::Context&)>
NewSourceOpener(PluginRoles& roles);

// Starts a plugin again after a failed start, for the settings page: the
// new failure when it failed again, none when it started; an unknown plugin
// fails as not installed. The roles outlive it.
std::function<base::Result<std::optional<domain::plugin::Failure>>(const base::Context&, std::string_view)>
NewRetry(PluginRoles& roles);

// The option lists of detected connections, "detectedConnections" and
// "pendingDetections", from the answers the provider plugins last stored
// (a type without a current answer is pending); every other list is none.
// The roles outlive it.
domain::settings::Registries NewSettingRegistries(PluginRoles& roles);

// The roles of a real plugin host; null for any other.
PluginRoles* RolesOf(Plugins& plugins);

}  // namespace quorl::core::kernel::container::host
