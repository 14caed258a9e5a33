/*
 * Flattens a settings file into one map from joined path to encoded JSON text. Application
 * settings go in first, then declared plugin defaults, then stored plugin values, all into the
 * same map, so a later step overwrites an equal key. The connections are added last, when there
 * are some.
 */
#include "core/kernel/internal/adapter/settingevents/testing/values.h"

#include <sstream>

#include "core/kernel/adapter/settings/json_value.h"

namespace quorl::core::kernel::internal::adapter::settingevents::testing {

namespace ks = kernel::adapter::settings;
namespace ds = domain::settings;

namespace {

// A value that cannot be encoded is listed as null, so its key still shows up.
std::string Encode(const ks::Value& value) {
  auto text = ks::EncodeValue(value);
  return text ? *text : std::string("null");
}

// Splits the key at its dots beneath the application's owner: "a.b" gives {kAppOwner, "a", "b"}.
std::vector<std::string> AppPath(const std::string& key) {
  std::vector<std::string> path{std::string(ds::kAppOwner)};
  std::stringstream parts(key);
  for (std::string part; std::getline(parts, part, '.');) path.push_back(part);
  return path;
}

}  // namespace

ds::Values ListValues(const ks::File& file, const ks::AppSettings& app, const PluginDeclarations& plugins) {
  ds::Values values;
  const ks::Value app_object = ks::AppObject(file);
  for (const auto& declared : app) {
    const auto path = AppPath(declared.Key);
    if (auto value = ks::GetValue(file, app_object, path, app)) values[ds::JoinPath(path)] = Encode(*value);
  }
  for (const auto& [id, declared] : plugins) {
    for (const auto& setting : declared) {
      if (const auto def = ds::DefaultValue(setting)) values[ds::JoinPath({id, setting.Key})] = Encode(*def);
    }
  }
  // Must follow the defaults, so that a stored value replaces the default under the same path. A
  // plugin entry that is not an object leaves those defaults standing.
  for (const auto& [id, object] : file.Plugins) {
    if (!object.is_object()) continue;
    for (const auto& [key, value] : object.items()) values[ds::JoinPath({id, key})] = Encode(value);
  }
  if (auto connections = ks::GetConnectionsJSON(file); connections && !connections->empty()) {
    values["connections"] = *connections;
  }
  return values;
}

base::Result<ds::Values> ReadValues(ks::Store& store, const ks::AppSettings& app, const PluginDeclarations& plugins) {
  QUORL_ASSIGN_OR_RETURN(auto file, store.ReadCheckedFile(base::Context::Background()));
  return ListValues(file, app, plugins);
}

}  // namespace quorl::core::kernel::internal::adapter::settingevents::testing
