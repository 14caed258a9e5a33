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
#include "core/kernel/port/provider/detections.h"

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
class ConnectionRepository {
 public:
  ConnectionRepository(Files* files, GetPath path, std::function<base::Result<File>(const base::Context&)> read,
                       std::function<void()> changed)
      : files_(files), path_(std::move(path)), read_(std::move(read)), changed_(std::move(changed)) {}

  // The valid connections of a checked read; none without a file.
  base::Result<std::vector<connection::Connection>> ListConnections(const base::Context& ctx);
  // Changes the list in the write frame, then announces the change (also
  // when nothing needed writing).
  base::Result<void> ChangeConnections(const base::Context& ctx, const ConnectionsChange& change);

 private:
  Files* files_;
  GetPath path_;
  std::function<base::Result<File>(const base::Context&)> read_;
  std::function<void()> changed_;
};

// A plugin's setting as the plugin host shows it.
struct PluginSetting {
  Declared Declaration;
  bool IsShown = true;
  bool IsDiscovering = false;
  std::string ValueJSON;  // empty: none stored
};

struct PluginInfo {
  std::string ID;
  std::string Name;
  std::vector<PluginSetting> Settings;
};

struct ConnectionRowsSource {
  ConnectionRepository* Connections = nullptr;
  Detections* Detected = nullptr;
  std::function<std::vector<PluginInfo>()> Plugins;
  domain::settings::Declarations Declared;
  // The application's declaration.
  std::function<AppSettings()> App;
  // The stored file without dropping anything (the defaults when there is none).
  std::function<base::Result<File>(const base::Context&)> ReadStored;
  // Writes the settings that compute makes of the stored file, in one frame.
  std::function<base::Result<void>(const base::Context&,
                                   const std::function<base::Result<std::vector<domain::settings::Setting>>(
                                       const File&)>&)>
      WriteComputed;
  std::function<base::Result<void>(const base::Context&, const std::vector<std::string>& plugin_ids)> Refresh;
  std::function<void(const base::Error&)> Report;
};

class ConnectionRows {
 public:
  explicit ConnectionRows(ConnectionRowsSource source) : source_(std::move(source)) {}

  // The rows that serve the operation for "app" or a plugin.
  base::Result<connection::RowSetting> ReadRowSetting(const base::Context& ctx, std::string_view owner,
                                                      std::string_view operation);
  std::vector<PluginInfo> ListPlugins() { return source_.Plugins ? source_.Plugins() : std::vector<PluginInfo>{}; }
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
