// Model connections as one window composes them: the connections of the
// settings file and the rows that plugins' settings hold, the provider
// plugins reached through the plugin host's leases, the connections those
// plugins detect on the machine, the model call that tries a plugin's rows
// in order, and the options of row fields. The host endpoint borrows the
// model calls and the row lists; the window's connection pages use the same
// use cases.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/settings/connection_rows.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/internal/adapter/plugin/delivery/config_push.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/activation.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/detection.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"
#include "core/kernel/internal/adapter/plugin/storage/storage.h"
#include "core/kernel/port/keystore/key_store.h"
#include "core/kernel/port/search/rerank_rows.h"
#include "core/kernel/port/settings/settings.h"
#include "core/kernel/usecase/connection/operation.h"
#include "core/kernel/usecase/modelcall/calls.h"
#include "core/kernel/usecase/rowoptions/rowoptions.h"

namespace quorl::core::kernel::container::hostservices {

// The least time between two detections started because a detected
// connection was found unavailable.
inline constexpr std::chrono::seconds kRedetectQuiet{10};

class Connections;

// Where the plugin host resolves a connection by its id (the process page
// names the connection a plugin runs for): through the window's connections
// while they exist, which outlive no resolve under way.
class ConnectionNames final : public port::provider::ConnectionResolver {
 public:
  // Fails with "no connection is resolved" while no connections are set.
  base::Result<domain::connection::Resolved> Execute(const std::string& id) const override;

 private:
  friend class Connections;
  void Set(const Connections* connections);
  // Only the connections set last are taken away.
  void Clear(const Connections* connections);

  mutable std::shared_mutex mu_;
  const Connections* connections_ = nullptr;
};

// The plugin host's parts that connections reach; the host outlives them.
struct ConnectionPlugins {
  internal::adapter::plugin::lifecycle::Activation* activation = nullptr;
  const internal::adapter::plugin::lifecycle::Registry* registry = nullptr;
  // The plugins' cache storage: detected connections and kept option lists.
  // Null: both live in memory only.
  const internal::adapter::plugin::storage::Storage* storage = nullptr;
  // The plugins' configuration revisions, which kept option lists depend on.
  // Null: one revision for all, and a changed connection pushes nothing.
  internal::adapter::plugin::delivery::ConfigPush* push = nullptr;
  // Given the connections to resolve with while they exist. Null: the
  // connections resolve for their own use cases alone.
  ConnectionNames* names = nullptr;

  bool IsSet() const { return activation != nullptr && registry != nullptr; }
};

// The plugins (every one found, or the enabled ones alone) with their
// settings as the settings page shows them, values as the file stores them;
// a file that cannot be read gives the manifests' defaults.
std::vector<adapter::settings::PluginInfo> ListSettingPlugins(
    const internal::adapter::plugin::lifecycle::Registry& registry, adapter::settings::Store& store,
    bool enabled_only = true);

// The settings file as connections read and change it.
struct ConnectionFile {
  adapter::settings::Store* store = nullptr;
};

struct ConnectionParts {
  ConnectionPlugins plugins;
  ConnectionFile file;
  port::keystore::KeyStore* keys = nullptr;  // null: no secret can be read or stored
  base::Clock* clock = nullptr;              // null: the machine's
  // After the stored or detected connections changed (the settings watch
  // reads them again). Null: no one hears.
  port::settings::SettingRefresher* changed = nullptr;
  // Each background failure (detection, kept lists) once.
  std::function<void(const base::Error&)> report;
  // A row that failed and was set aside while a later row answered.
  // Null: told nowhere.
  port::provider::SetAsideNotices* set_aside = nullptr;
};

// Everything of one composition; the members are made in the order they
// use each other and go in reverse: the model call first, detection's
// background work before the sources it opens with.
class Connections final : public adapter::plugin::hostendpoint::ModelCalls,
                          public adapter::plugin::hostendpoint::RowLists {
 public:
  explicit Connections(ConnectionParts parts);
  // Stops detecting each plugin that starts, ends the calls still running,
  // then waits for the background work.
  ~Connections() override;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Ends the model calls and option questions still running, as canceled,
  // and cancels each one asked later: for the window that lent these when
  // it goes, so that no stream a provider never finishes holds it up.
  void EndCalls();

  base::Result<std::string> Call(const base::Context& ctx, const std::string& pluginID,
                                 const domain::modelcall::Request& request,
                                 const domain::modelcall::Send& send) const override;
  base::Result<std::vector<domain::modelcall::Row>> ListRows(const std::string& pluginID,
                                                             const std::string& operation) const override;
  base::Result<std::vector<domain::modelcall::Option>> ListRowOptions(
      const base::Context& ctx, const std::string& pluginID, const std::string& operation,
      const std::string& connectionID, const std::string& field,
      const std::map<std::string, std::string>& options) const override;

  // The shared ports of the connection use cases (listing, creating,
  // updating, deleting).
  const usecase::connection::Operation& Operation() const;
  internal::adapter::plugin::providerbridge::Detection& Detection();
  usecase::rowoptions::RowOptions& RowOptions();
  port::provider::OperationTitles& Titles();
  // The model call itself, and the rows and connections reranking reads.
  usecase::modelcall::ModelCalls& CallUseCase();
  const port::search::RerankRows& RerankRows() const;
  base::Result<domain::connection::Resolved> Resolve(const std::string& id) const;

  struct Parts;

 private:
  // What the plugin host's start hook reaches; shared with the hook, which
  // may outlive this.
  struct StartHook {
    std::mutex mu;
    internal::adapter::plugin::providerbridge::Detection* detection = nullptr;
  };
  // The context of every call, done once the calls are ended, and what
  // ends them.
  std::pair<base::Context, base::CancelFunc> calls_;
  std::unique_ptr<Parts> p_;
  std::shared_ptr<StartHook> started_;
};

}  // namespace quorl::core::kernel::container::hostservices
