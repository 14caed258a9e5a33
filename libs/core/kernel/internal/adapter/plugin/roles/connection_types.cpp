/*
 * Answers from the plugin registry at the time of the call and keeps nothing in between, so a
 * plugin that is switched on or off shows at once. The two lists walk GetPlugins, which includes
 * plugins that are not enabled, and look each one up again with GetPlugin to drop those.
 */
#include "core/kernel/internal/adapter/plugin/roles/connection_types.h"

#include <set>
#include <string>

namespace quorl::core::kernel::internal::adapter::plugin::roles {

namespace manifest = quorl::plugin::catalog::manifest;

namespace {

// IsAvailable can be set without a check because callers pass the manifest of a plugin that
// GetPlugin has just returned.
domain::connection::Type MakeType(const manifest::Manifest& m, const manifest::ConnectionType& declared) {
  domain::connection::Type type;
  type.PluginID = m.ID;
  type.PluginName = m.Name;
  type.PluginVersion = m.Version;
  type.IsAvailable = true;
  type.Declaration = declared;
  return type;
}

}  // namespace

std::vector<domain::connection::Type> ConnectionTypes::ListTypes() {
  std::vector<domain::connection::Type> types;
  for (const lifecycle::Discovered& listed : host_->GetPlugins()) {
    auto plugin = host_->GetPlugin(listed.Manifest.ID);
    if (!plugin) continue;  // not enabled
    for (const auto& declared : plugin->Manifest.Contributes.ConnectionTypes) {
      types.push_back(MakeType(plugin->Manifest, declared));
    }
  }
  return types;
}

std::vector<manifest::Operation> ConnectionTypes::ListOperationTitles() {
  std::vector<manifest::Operation> operations;
  std::set<std::string, std::less<>> seen;
  for (const lifecycle::Discovered& listed : host_->GetPlugins()) {
    auto plugin = host_->GetPlugin(listed.Manifest.ID);
    if (!plugin) continue;
    for (const auto& operation : plugin->Manifest.Contributes.Operations) {
      // insert reports false for a name seen before, whether it came from an earlier plugin or
      // from this one, so the first title stays.
      if (seen.insert(operation.Name).second) operations.push_back(operation);
    }
  }
  return operations;
}

std::optional<domain::connection::Type> ConnectionTypes::GetType(std::string_view typeID) {
  // "a.p/openai" splits into "a.p" and "openai"; an id that cannot be split ends here.
  auto split = manifest::SplitConnectionTypeID(typeID);
  if (!split) return std::nullopt;
  auto plugin = host_->GetPlugin(split->first);
  if (!plugin) return std::nullopt;
  for (const auto& declared : plugin->Manifest.Contributes.ConnectionTypes) {
    if (declared.ID == split->second) return MakeType(plugin->Manifest, declared);
  }
  return std::nullopt;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::roles
