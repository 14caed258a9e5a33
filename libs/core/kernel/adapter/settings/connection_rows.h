// The settings side of connections: the repository of the stored list, the
// detection lists offered as registries, and the rows of "connections"
// settings that the connection use cases read, find uses in and remove.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/adapter/settings/files.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/port/provider/connection_changes.h"
#include "core/kernel/port/provider/detections.h"
#include "core/kernel/port/settings/connection_rows.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::adapter::settings {

namespace connection = domain::connection;

// What detection knows; the host services implement it.
using Detections = port::provider::DetectedConnections;

// The ids of the detected connections; none without detections.
std::vector<std::string> ListDetectedConnectionIDs(Detections* detections);
// The type keys of the types whose detection has not answered, in type order.
std::vector<std::string> ListPendingDetections(const std::vector<connection::Type>& types, Detections* detections);
// Answers "detectedConnections" and "pendingDetections" (always known) and
// passes every other list to registries.
domain::settings::Registries AddDetectedRegistries(domain::settings::Registries registries,
                                                   std::function<std::vector<connection::Type>()> types,
                                                   Detections* detections);
// Adds the detected ids under the one-name path "detectedConnections" when
// there are any.
void AddDetectedConnectionIDs(domain::settings::Values* values, Detections* detections);

// The stored connections, as the connection use cases list and change them.
class ConnectionRepository final : public port::provider::StoredConnections {
 public:
  // changed hears of every change; null: no one does. Both outlive this.
  ConnectionRepository(Store& store, port::settings::SettingRefresher* changed) : store_(store), changed_(changed) {}

  // The valid connections of a checked read; none without a file.
  base::Result<std::vector<connection::Connection>> ListConnections(const base::Context& ctx) override;
  // Changes the list in the write frame, then announces the change (also
  // when nothing needed writing).
  base::Result<void> ChangeConnections(const base::Context& ctx, const ConnectionsChange& change) override;

 private:
  Store& store_;
  port::settings::SettingRefresher* changed_;
};

using PluginSetting = port::settings::ShownPluginSetting;
using PluginInfo = port::settings::SettingPlugin;

// What the rows read and change; every pointer is lent and outlives the rows.
struct ConnectionRowsSource {
  // The file as stored (read without dropping anything, the defaults when
  // there is none), the application's declaration and the one-frame writes.
  Store* Stored = nullptr;
  ConnectionRepository* Connections = nullptr;
  Detections* Detected = nullptr;
  port::settings::SettingPlugins* Plugins = nullptr;  // null: none
  domain::settings::Declarations Declared;
  // Null: a changed connection makes no plugin read its configuration.
  port::settings::ConfigRefresh* Refresh = nullptr;
};

class ConnectionRows {
 public:
  explicit ConnectionRows(ConnectionRowsSource source) : source_(std::move(source)) {}

  // The rows that serve the operation for "app" or a plugin.
  base::Result<connection::RowSetting> ReadRowSetting(const base::Context& ctx, std::string_view owner,
                                                      std::string_view operation);
  std::vector<PluginInfo> ListPlugins() {
    return source_.Plugins ? source_.Plugins->ListSettingPlugins() : std::vector<PluginInfo>{};
  }
  // Which settings name the connection.
  base::Result<std::vector<connection::Use>> ListUses(const base::Context& ctx, std::string_view id);
  // Removes every row naming the connection from the application's and the
  // plugins' settings, all in one write, the application's first.
  base::Result<void> RemoveRows(const base::Context& ctx, std::string_view id);
  // Makes the plugins whose settings name the connection read their
  // configuration again; a failed push is reported, not returned.
  base::Result<void> Refresh(const base::Context& ctx, std::string_view id);

 private:
  base::Result<std::vector<connection::Row>> ReadExistingRows(const base::Context& ctx, std::string_view text);
  ConnectionRowsSource source_;
};

// Rows read leniently from JSON text: no rows unless it is a list of objects.
std::vector<connection::Row> ReadRowsJSON(std::string_view text);

}  // namespace quorl::core::kernel::adapter::settings
