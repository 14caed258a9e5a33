#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_set.h"

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/catalog/manifest/conflicts.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using manifest::DuplicateContributionError;

QUORL_DEFINE_ERROR(ErrBuiltInProvider, kAlreadyExists, "a built-in plugin of this id provides connection types")

// ---- Stored values ----

std::optional<manifest::SettingValues> SettingValues::Get(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = byPlugin_.find(pluginID);
  if (it == byPlugin_.end()) return std::nullopt;
  return it->second;
}

void SettingValues::Merge(const std::map<std::string, manifest::SettingValues>& values) {
  std::unique_lock lock(mu_);
  for (const auto& [id, given] : values) {
    auto& stored = byPlugin_[id];
    for (const auto& [key, value] : given) stored[key] = value;
  }
}

std::optional<nlohmann::json> SettingValues::Replace(const std::string& pluginID, const std::string& key,
                                                     nlohmann::json value) {
  std::unique_lock lock(mu_);
  auto& stored = byPlugin_[pluginID];
  std::optional<nlohmann::json> previous;
  if (auto it = stored.find(key); it != stored.end()) previous = it->second;
  stored[key] = std::move(value);
  return previous;
}

std::optional<nlohmann::json> SettingValues::Remove(const std::string& pluginID, const std::string& key) {
  std::unique_lock lock(mu_);
  auto it = byPlugin_.find(pluginID);
  if (it == byPlugin_.end()) return std::nullopt;
  auto value = it->second.find(key);
  if (value == it->second.end()) return std::nullopt;
  std::optional<nlohmann::json> previous = std::move(value->second);
  it->second.erase(value);
  return previous;
}

void SettingValues::Restore(const std::string& pluginID, const std::string& key,
                            const std::optional<nlohmann::json>& previous) {
  std::unique_lock lock(mu_);
  auto it = byPlugin_.find(pluginID);
  if (it == byPlugin_.end()) return;
  if (previous) {
    it->second[key] = *previous;
  } else {
    it->second.erase(key);
  }
}

bool SettingValues::Fill(const std::string& pluginID, const std::string& key, const std::string& text) {
  std::unique_lock lock(mu_);
  auto& stored = byPlugin_[pluginID];
  if (auto it = stored.find(key); it != stored.end()) {
    // Any value but null or the empty text counts as present, false and 0 too.
    if (!it->second.is_null() && !(it->second.is_string() && it->second.get<std::string>().empty())) return false;
  }
  stored[key] = text;
  return true;
}

void SettingValues::Forget(const std::string& pluginID, const std::string& key, const std::string& text) {
  std::unique_lock lock(mu_);
  auto it = byPlugin_.find(pluginID);
  if (it == byPlugin_.end()) return;
  auto value = it->second.find(key);
  if (value != it->second.end() && value->second.is_string() && value->second.get<std::string>() == text) {
    it->second.erase(value);
  }
}

// ---- The set ----

PluginSet::PluginSet(std::shared_ptr<supervision::Supervisors> sups, const SettingValues* values, const Mode* mode,
                     std::vector<std::string> core, std::map<std::string, BuiltInPlugin> builtIns)
    : sups_(std::move(sups)), values_(values), mode_(mode), core_(std::move(core)), builtIns_(std::move(builtIns)) {
  for (const auto& [id, builtIn] : builtIns_) {
    plugins_[id] = builtIn.Plugin;
    sups_->Register(builtIn.Plugin);
  }
}

std::optional<Discovered> PluginSet::GetKnownPlugin(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = plugins_.find(pluginID);
  if (it == plugins_.end()) return std::nullopt;
  return it->second;
}

bool PluginSet::IsRegistered(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  return plugins_.contains(pluginID);
}

std::string PluginSet::GetName(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = plugins_.find(pluginID);
  return it == plugins_.end() ? "" : it->second.Manifest.Name;
}

std::string PluginSet::GetVersion(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = plugins_.find(pluginID);
  return it == plugins_.end() ? "" : it->second.Manifest.Version;
}

bool PluginSet::IsOnDisk(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  return onDisk_.contains(pluginID);
}

manifest::SettingValues PluginSet::SettingsLocked(const std::string& pluginID) const {
  auto stored = values_ != nullptr ? values_->Get(pluginID) : std::nullopt;
  auto it = plugins_.find(pluginID);
  if (it == plugins_.end()) return stored.value_or(manifest::SettingValues{});
  return manifest::ResolveSettings(it->second.Manifest, stored ? &*stored : nullptr);
}

bool PluginSet::IsEnabledLocked(const std::string& pluginID) const {
  const auto values = SettingsLocked(pluginID);
  if (auto enabled = values.find("enabled"); enabled != values.end() && enabled->second.is_boolean()) {
    return enabled->second.get<bool>();
  }
  auto it = plugins_.find(pluginID);
  return it == plugins_.end() || !it->second.Manifest.IsOffByDefault;
}

bool PluginSet::IsPluginEnabled(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  return IsEnabledLocked(pluginID);
}

manifest::SettingValues PluginSet::GetPluginSettings(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  return SettingsLocked(pluginID);
}

std::vector<manifest::DependencyRequirement> PluginSet::RequirementsLocked(const Discovered& plugin) const {
  return manifest::GetDependencyRequirements(plugin.Manifest, plugin.Dir, SettingsLocked(plugin.Manifest.ID));
}

std::vector<std::string> PluginSet::GetRequirementIDs(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = plugins_.find(pluginID);
  if (it == plugins_.end()) return {};
  std::vector<std::string> ids;
  for (const auto& req : RequirementsLocked(it->second)) ids.push_back(req.ID);
  return ids;
}

std::vector<Discovered> PluginSet::ListEnabledPlugins() const {
  if (mode_ != nullptr && mode_->IsSafeMode()) return {};
  std::shared_lock lock(mu_);
  std::vector<Discovered> enabled;
  for (const auto& [id, plugin] : plugins_) {
    if (IsEnabledLocked(id)) enabled.push_back(plugin);
  }
  return enabled;
}

std::vector<std::string> PluginSet::ListIDs() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, plugin] : plugins_) ids.push_back(id);
  return ids;
}

std::vector<Discovered> PluginSet::ListPlugins() const {
  std::shared_lock lock(mu_);
  std::vector<Discovered> plugins;
  for (const auto& [id, plugin] : plugins_) plugins.push_back(plugin);
  return plugins;
}

std::optional<Launch> PluginSet::GetLaunch(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  auto it = plugins_.find(pluginID);
  if (it == plugins_.end()) return std::nullopt;
  Launch launch;
  launch.Plugin = it->second;
  if (auto builtIn = builtIns_.find(pluginID); builtIn != builtIns_.end() && !onDisk_.contains(pluginID)) {
    launch.BuiltIn = builtIn->second.BuiltIn;
  }
  launch.Requirements = RequirementsLocked(it->second);
  if (mode_ != nullptr) launch.VaultPath = mode_->GetVaultPath();
  return launch;
}

bool PluginSet::HasBackend(const std::string& pluginID) const {
  std::shared_lock lock(mu_);
  if (builtIns_.contains(pluginID)) return true;
  auto it = plugins_.find(pluginID);
  return it != plugins_.end() && !base::TrimSpace(it->second.Manifest.Backend.Entrypoint).empty();
}

std::vector<DiscoveryProblem> PluginSet::GetProblems() const {
  std::shared_lock lock(mu_);
  return problems_;
}

namespace {

// The window's own services: a plugin must not be able to serve them, so the
// id "quorl", ids under "quorl." and services under "quorl." are the host's,
// but for the services the host defines for plugins to serve.
std::vector<DuplicateContributionError> ListReservedClaims(const Discovered& plugin) {
  std::vector<DuplicateContributionError> claims;
  const std::string& id = plugin.Manifest.ID;
  if (id == manifest::kCoreOwner || id.starts_with("quorl.")) {
    claims.emplace_back(id, manifest::kCoreOwner, "plugin id", id);
  }
  for (const auto& service : plugin.Manifest.Services) {
    const bool servedByPlugins = std::find(std::begin(manifest::kPluginServedServices),
                                           std::end(manifest::kPluginServedServices),
                                           service) != std::end(manifest::kPluginServedServices);
    if (service.starts_with("quorl.") && !servedByPlugins) {
      claims.emplace_back(id, manifest::kCoreOwner, "service", service);
    }
  }
  return claims;
}

}  // namespace

std::pair<std::vector<Discovered>, std::vector<DiscoveryProblem>> PluginSet::RefuseConflicts(
    std::vector<Discovered> records, std::vector<DiscoveryProblem> problems) const {
  std::vector<Discovered> kept;
  std::vector<Discovered> builtIns;
  {
    std::shared_lock lock(mu_);
    for (auto& record : records) {
      auto builtIn = builtIns_.find(record.Manifest.ID);
      if (builtIn != builtIns_.end() && !builtIn->second.Plugin.Manifest.Contributes.ConnectionTypes.empty()) {
        problems.push_back({record.Dir, base::Errorf("%w: rejected the plugin in %s", ErrBuiltInProvider(), record.Dir)});
        continue;
      }
      kept.push_back(std::move(record));
    }
    for (const auto& [id, builtIn] : builtIns_) {
      const bool shadowed = std::any_of(kept.begin(), kept.end(), [&](const Discovered& d) { return d.Manifest.ID == id; });
      if (!shadowed) builtIns.push_back(builtIn.Plugin);
    }
  }
  std::vector<Discovered> sorted = kept;
  std::sort(sorted.begin(), sorted.end(),
            [](const Discovered& a, const Discovered& b) { return a.Manifest.ID < b.Manifest.ID; });
  std::vector<Discovered> claimants = builtIns;
  claimants.insert(claimants.end(), sorted.begin(), sorted.end());
  std::vector<DuplicateContributionError> conflicts;
  for (const auto& plugin : sorted) {
    for (auto& claim : ListReservedClaims(plugin)) conflicts.push_back(std::move(claim));
  }
  for (auto& conflict : manifest::ListContributionConflicts(claimants, manifest::CoreClaims{core_})) {
    conflicts.push_back(std::move(conflict));
  }
  if (conflicts.empty()) return {std::move(kept), std::move(problems)};

  std::set<std::string> refused;
  for (const auto& conflict : conflicts) refused.insert(conflict.PluginID);
  std::map<std::string, std::string> dirs;
  std::vector<Discovered> accepted;
  for (auto& record : kept) {
    if (refused.contains(record.Manifest.ID) && !builtIns_.contains(record.Manifest.ID)) {
      dirs[record.Manifest.ID] = record.Dir;
      continue;
    }
    accepted.push_back(std::move(record));
  }
  for (const auto& conflict : conflicts) {
    auto dir = dirs.find(conflict.PluginID);
    if (dir == dirs.end()) continue;  // a built-in plugin is never dropped
    problems.push_back({dir->second, base::MakeError<DuplicateContributionError>(conflict)});
  }
  return {std::move(accepted), std::move(problems)};
}

bool PluginSet::IsCoveredByProblemLocked(const Discovered& plugin) const {
  const std::string parent = std::filesystem::path(plugin.Dir).parent_path().string();
  return std::any_of(problems_.begin(), problems_.end(),
                     [&](const DiscoveryProblem& p) { return p.Dir == plugin.Dir || p.Dir == parent; });
}

void PluginSet::RemoveDiskPluginLocked(const std::string& pluginID) {
  onDisk_.erase(pluginID);
  if (auto builtIn = builtIns_.find(pluginID); builtIn != builtIns_.end()) {
    plugins_[pluginID] = builtIn->second.Plugin;
    sups_->Register(builtIn->second.Plugin);
    return;
  }
  plugins_.erase(pluginID);
}

std::vector<std::string> PluginSet::ReplaceDiscovered(const std::vector<Discovered>& records,
                                                      std::vector<DiscoveryProblem> problems) {
  std::unique_lock lock(mu_);
  problems_ = std::move(problems);
  std::vector<std::string> changed;
  std::set<std::string> seen;
  for (const auto& record : records) {
    const std::string& id = record.Manifest.ID;
    seen.insert(id);
    if (auto it = plugins_.find(id); it != plugins_.end() && !(it->second == record)) changed.push_back(id);
    plugins_[id] = record;
    onDisk_.insert(id);
    sups_->Register(record);
  }
  std::vector<std::string> gone;
  for (const auto& id : onDisk_) {
    if (seen.contains(id)) continue;
    auto it = plugins_.find(id);
    if (it != plugins_.end() && IsCoveredByProblemLocked(it->second)) continue;
    gone.push_back(id);
  }
  for (const auto& id : gone) {
    RemoveDiskPluginLocked(id);
    changed.push_back(id);
  }
  return changed;
}

// ---- Discovery ----

base::Result<void> Discovery::Discover() {
  auto discovered = DiscoverPlugins();
  if (!discovered) return discovered;
  if (roles_.listeners != nullptr) roles_.listeners->SyncAll(base::Context::Background());
  return base::Ok();
}

base::Result<void> Discovery::DiscoverPlugins() {
  auto hold = roles_.scan->Scan();
  auto found = quorl::plugin::catalog::manifestjson::Discover(roles_.dirs);
  std::vector<Discovered> meant;
  for (auto& plugin : found.Plugins) {
    const auto& targets = plugin.Manifest.Targets;
    if (targets.empty() || std::find(targets.begin(), targets.end(), roles_.target) != targets.end()) {
      meant.push_back(std::move(plugin));
    }
  }
  auto [accepted, problems] = roles_.set->RefuseConflicts(std::move(meant), std::move(found.Problems));
  if (roles_.mode->IsClosed()) return base::Fail(ErrHostShutDown());
  if (roles_.mode->IsSafeMode()) return base::Ok();
  const std::vector<DiscoveryProblem> reported = problems;
  auto changed = roles_.set->ReplaceDiscovered(accepted, std::move(problems));
  for (const auto& problem : reported) Report(problem.Err);
  for (const auto& id : changed) {
    RetirePlugin(id);
    if (!roles_.set->IsOnDisk(id)) {
      if (roles_.caches != nullptr) roles_.caches->RemoveCacheDir(id);
      if (roles_.health != nullptr) roles_.health->RemovePlugin(id);
    }
  }
  return base::Ok();
}

void Discovery::RetirePlugin(const std::string& pluginID) {
  if (roles_.stopper != nullptr) {
    if (auto stopped = roles_.stopper->StopPlugin(base::Context::Background(), pluginID); !stopped) {
      Report(stopped.error());
    }
  }
  if (!roles_.set->IsRegistered(pluginID)) roles_.sups->Forget(pluginID);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
