/*
 * Answers lookups about plugins by combining three sources: the set of known plugins and their
 * enabled state, the supervisors with what is running or has failed, and the host's mode. No
 * result is stored, so two calls in a row may differ when a plugin is switched between them. Safe
 * mode is checked here for the plugin list, the single plugin and capabilities; the other lookups
 * pass on what the set and the supervisors say.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"

#include "base/unicode.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using domain::plugin::UnavailableError;
using domain::plugin::UnavailableReason;

// Disabled plugins are listed as well, whereas GetPlugin leaves them out.
std::vector<Discovered> Registry::GetPlugins() const {
  if (mode_->IsSafeMode()) return {};
  return set_->ListPlugins();
}

std::optional<Discovered> Registry::GetPlugin(const std::string& pluginID) const {
  if (mode_->IsSafeMode()) return std::nullopt;
  auto plugin = set_->GetKnownPlugin(pluginID);
  if (!plugin || !set_->IsPluginEnabled(pluginID)) return std::nullopt;
  return plugin;
}

// The first enabled plugin in list order wins. If two declare the capability and the first is
// disabled, the second is returned; if both are disabled the reason is kDisabled, and if none
// declares it, kNotInstalled.
base::Result<Discovered> Registry::ResolveCapability(const std::string& capability) const {
  // Read once, so the search and the error agree even if the mode changes in between.
  const bool safe = mode_->IsSafeMode();
  bool seen = false;
  for (const auto& plugin : set_->ListPlugins()) {
    const auto& caps = plugin.Manifest.Capabilities;
    if (std::find(caps.begin(), caps.end(), capability) == caps.end()) continue;
    seen = true;
    if (!safe && set_->IsPluginEnabled(plugin.Manifest.ID)) return plugin;
  }
  return base::Fail(base::MakeError<UnavailableError>(
      capability, "", seen ? UnavailableReason::kDisabled : UnavailableReason::kNotInstalled,
      safe ? ErrSafeMode() : base::Error()));
}

base::Result<std::string> Registry::ResolveCapabilityOwner(const std::string& capability) const {
  auto plugin = ResolveCapability(capability);
  if (!plugin) return base::Fail(std::move(plugin).error());
  return plugin->Manifest.ID;
}

// Drops the reason for a failure; a caller that has to explain it needs ResolveCapability.
std::optional<Discovered> Registry::FindPluginByCapability(const std::string& capability) const {
  auto found = ResolveCapability(capability);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<Discovered> Registry::ResolveService(const std::string& service) const {
  // An empty name finds nothing, even if a manifest lists one.
  if (service.empty()) return std::nullopt;
  for (const auto& plugin : set_->ListEnabledPlugins()) {
    const auto& services = plugin.Manifest.Services;
    if (std::find(services.begin(), services.end(), service) != services.end()) return plugin;
  }
  return std::nullopt;
}

// Counts disabled plugins too, so a caller can tell a service that is switched off from one nobody
// offers.
bool Registry::DeclaresService(const std::string& service) const {
  if (service.empty()) return false;
  for (const auto& plugin : set_->ListPlugins()) {
    const auto& services = plugin.Manifest.Services;
    if (std::find(services.begin(), services.end(), service) != services.end()) return true;
  }
  return false;
}

std::optional<shared::note::domain::NoteProfile> Registry::ResolveNoteProfile(const std::string& noteType) const {
  for (const auto& plugin : set_->ListEnabledPlugins()) {
    for (const auto& type : plugin.Manifest.Contributes.NoteTypes) {
      if (type.Type == noteType) return manifest::GetProfile(type);
    }
  }
  return std::nullopt;
}

// Works for disabled plugins as well, so their settings can be described before they are enabled.
std::optional<std::vector<manifest::Setting>> Registry::GetPluginSettingDeclarations(
    const std::string& pluginID) const {
  auto plugin = set_->GetKnownPlugin(pluginID);
  if (!plugin) return std::nullopt;
  return plugin->Manifest.Settings;  // a copy: the caller cannot change the manifest
}

// Does not check that the id is known; GetPluginStatus does that first.
PluginStatus Registry::GetStatus(const std::string& pluginID) const {
  PluginStatus status;
  status.ID = pluginID;
  status.Enabled = set_->IsPluginEnabled(pluginID);
  status.IsActive = sups_->IsActive(pluginID);
  // Without a supervisor or a recorded cause the status stays not failed.
  if (auto sup = sups_->Get(pluginID)) {
    if (auto cause = sup->Failure.GetCause()) {
      status.Failed = true;
      status.FailureReason = cause.Message();
    }
  }
  return status;
}

std::optional<PluginStatus> Registry::GetPluginStatus(const std::string& pluginID) const {
  if (!set_->IsRegistered(pluginID)) return std::nullopt;
  return GetStatus(pluginID);
}

std::vector<PluginStatus> Registry::GetPluginStatuses() const {
  std::vector<PluginStatus> statuses;
  for (const auto& id : set_->ListIDs()) statuses.push_back(GetStatus(id));
  // A folder with a problem has no plugin id to show, so it is reported by its path, as failed and
  // with the error's text.
  for (const auto& problem : set_->GetProblems()) {
    statuses.push_back(PluginStatus{"", problem.Dir, false, false, true, problem.Err.Message()});
  }
  return statuses;
}

std::vector<Info> Registry::GetPluginInfos() {
  // Fetched once and used for the readers of all plugins in the loop.
  const auto enabled = set_->ListEnabledPlugins();
  std::vector<Info> infos;
  for (const auto& plugin : set_->ListPlugins()) {
    const auto& m = plugin.Manifest;
    Info info;
    info.ID = m.ID;
    info.Name = m.Name;
    info.Version = m.Version;
    info.Description = m.Description;
    info.Capabilities = m.Capabilities;
    info.Settings = ListSettings(set_->GetPluginSettings(m.ID), m);
    info.IsActive = sups_->IsActive(m.ID);
    info.Permissions = m.Permissions;
    info.HasFrontend = m.Frontend.has_value();
    // An entrypoint of nothing but blanks counts as no backend.
    info.HasBackend = !base::TrimSpace(m.Backend.Entrypoint).empty();
    if (readers_ != nullptr) info.Readers = readers_->ListReaderInfos(enabled, m);
    info.SettingsViews = m.SettingsViews;
    info.Contributions = domain::plugin::ListContributions(m);
    info.IsOffByDefault = m.IsOffByDefault;
    infos.push_back(std::move(info));
  }
  return infos;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
