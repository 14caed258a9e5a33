/*
 * Turns plugin manifests into the flat lists that the window and the command machinery use.
 * SortedInfos fixes the plugin order, SwitchedOn fetches the manifest of each id and drops those
 * the registry does not hand out, and Uncontested also drops plugins whose claims conflict. Tab
 * kinds and search functions start from Uncontested, the other contribution lists from SwitchedOn.
 * GetParts looks up a single plugin, ListFrontendPluginIDs needs the infos alone, and
 * FrontendGrantsOf works on a manifest passed to it.
 */
#include "core/kernel/internal/adapter/plugin/manifests/manifests.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/kernel/domain/searchquery/catalog.h"
#include "plugin/catalog/manifest/conflicts.h"

namespace quorl::core::kernel::internal::adapter::plugin::manifests {

namespace {

// By id in byte order (std::string compares bytes as unsigned), whatever
// order the host answers in.
std::vector<lifecycle::Info> SortedInfos(lifecycle::PluginInfos& plugins) {
  auto infos = plugins.GetPluginInfos();
  // Upper case sorts before lower case, so "B.x" comes before "a.b". The order also decides who
  // wins a conflict in Uncontested.
  std::ranges::stable_sort(infos, {}, &lifecycle::Info::ID);
  return infos;
}

}  // namespace

std::vector<manifest::Discovered> Manifests::SwitchedOn() const {
  std::vector<manifest::Discovered> plugins;
  for (const auto& info : SortedInfos(*sources_.infos)) {
    // The infos cover switched-off plugins too; for those, and for all in safe mode, GetPlugin
    // returns nothing and the plugin is skipped.
    if (auto plugin = sources_.plugins->GetPlugin(info.ID)) plugins.push_back(std::move(*plugin));
  }
  return plugins;
}

std::vector<manifest::Discovered> Manifests::Uncontested() const {
  auto plugins = SwitchedOn();
  std::set<std::string> refused;
  // Only switched-on plugins are compared, so one that is off blocks nobody. They come in id
  // order, which gives a disputed claim to the lowest id.
  for (const auto& conflict : manifest::ListContributionConflicts(plugins, manifest::CoreClaims{})) {
    refused.insert(conflict.PluginID);
  }
  // The whole plugin goes, not just the disputed entry: one that claims a taken tab kind also
  // loses its other tab kinds and its search functions in the lists built from here.
  std::erase_if(plugins, [&](const manifest::Discovered& p) { return refused.contains(p.Manifest.ID); });
  return plugins;
}

std::vector<CommandEntry> Manifests::ListCommands() const {
  std::vector<CommandEntry> out;
  for (const auto& p : SwitchedOn()) {
    for (const auto& command : p.Manifest.Contributes.Commands) out.push_back({p.Manifest.ID, p.Manifest.Name, command});
  }
  return out;
}

std::vector<CommandEntry> Manifests::ListHandlers() const {
  std::vector<CommandEntry> out;
  for (const auto& p : SwitchedOn()) {
    for (const auto& handler : p.Manifest.Contributes.Handlers) {
      // The ids in the entry name the handling plugin, while the command's id may belong to
      // someone else, such as "app:file.createText". Fields a handler does not have, such as icon
      // and arguments, keep their defaults.
      manifest::Command command;
      command.ID = handler.Command;
      command.Title = handler.Title;
      command.When = handler.When;
      out.push_back({p.Manifest.ID, p.Manifest.Name, std::move(command)});
    }
  }
  return out;
}

std::vector<SlotEntry> Manifests::ListSlots() const {
  std::vector<SlotEntry> out;
  for (const auto& p : SwitchedOn()) {
    for (const auto& entry : p.Manifest.Contributes.Slots) out.push_back({p.Manifest.ID, entry});
  }
  return out;
}

std::vector<KeybindingEntry> Manifests::ListKeybindings() const {
  std::vector<KeybindingEntry> out;
  for (const auto& p : SwitchedOn()) {
    for (const auto& binding : p.Manifest.Contributes.Keybindings) out.push_back({p.Manifest.ID, binding});
  }
  return out;
}

std::vector<TabKindEntry> Manifests::ListTabKinds() const {
  std::vector<TabKindEntry> out;
  for (const auto& p : Uncontested()) {
    for (const auto& kind : p.Manifest.Contributes.TabKinds) out.push_back({p.Manifest.ID, kind});
  }
  return out;
}

std::vector<TriggerEntry> Manifests::ListTriggers() const {
  std::vector<TriggerEntry> out;
  for (const auto& p : SwitchedOn()) {
    if (sources_.suspended->IsPluginSuspended(p.Manifest.ID)) continue;
    for (const auto& trigger : p.Manifest.Contributes.Triggers) out.push_back({p.Manifest.ID, trigger});
  }
  return out;
}

std::vector<domain::searchquery::Function> Manifests::ListSearchFunctions() const {
  std::vector<domain::searchquery::Function> out;
  for (const auto& p : Uncontested()) {
    // The converter takes the catalog's own section type, so the declared one is copied over field
    // by field.
    const auto& declared = p.Manifest.Contributes.SearchFunctions;
    ::quorl::plugin::catalog::SearchFunctions section;
    section.Version = static_cast<int>(declared.Version);
    for (const auto& f : declared.Functions) {
      ::quorl::plugin::catalog::SearchFunction function{f.Name, {}, f.Level, f.Description, f.Example};
      for (const auto& arg : f.Args) function.Args.push_back({arg.Name, arg.Type});
      section.Functions.push_back(std::move(function));
    }
    auto functions = domain::searchquery::ConvertManifestFunctions(p.Manifest.ID, section);
    out.insert(out.end(), std::make_move_iterator(functions.begin()), std::make_move_iterator(functions.end()));
  }
  return out;
}

Parts Manifests::GetParts(const std::string& pluginID) const {
  auto plugin = sources_.plugins->GetPlugin(pluginID);
  // A plugin that is unknown, switched off or in safe mode gets empty parts, even when it is
  // suspended.
  if (!plugin) return Parts{};
  const auto& m = plugin->Manifest;
  Parts parts;
  // An entrypoint of nothing but white space counts as no backend. The cast is needed because
  // isspace is undefined for negative char values.
  parts.HasBackend = std::ranges::any_of(m.Backend.Entrypoint, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
  parts.HasFrontend = m.Frontend.has_value();
  parts.IsSuspended = sources_.suspended->IsPluginSuspended(pluginID);
  parts.Name = m.Name;
  // When a kind is declared twice, the later title replaces the earlier one.
  for (const auto& kind : m.Contributes.TextKinds) parts.TextKinds[kind.Kind] = kind.Title;
  return parts;
}

std::optional<port::window::FrontendGrants> FrontendGrantsOf(const manifest::Manifest& m) {
  // No grants at all differs from empty grants, which a front-end that asks for nothing receives.
  if (!m.Frontend) return std::nullopt;
  port::window::FrontendGrants grants{
      .permissions = m.Permissions, .services = m.Services, .window_services = m.Frontend->window_services};
  for (const auto& operation : m.Contributes.Operations) grants.operations.push_back(operation.Name);
  // A setting that holds connection rows uses their operations: its
  // front-end lists those rows (a manifest may not also ask for them).
  for (const auto& setting : m.Settings) {
    if (setting.Type != "connections") continue;
    for (const auto& operation : setting.Operations) grants.operations.push_back(operation);
  }
  constexpr std::string_view kUse = "connections:use:";
  for (const auto& permission : m.Permissions) {
    // "connections:use:chat" adds "chat"; the bare prefix names no operation and is skipped.
    // Operations are appended in the order defined, held by settings, permitted, and duplicates
    // are kept.
    if (permission.starts_with(kUse) && permission.size() > kUse.size()) {
      grants.operations.push_back(permission.substr(kUse.size()));
    }
  }
  return grants;
}

std::vector<std::string> Manifests::ListFrontendPluginIDs() const {
  std::vector<std::string> ids;
  for (const auto& info : SortedInfos(*sources_.infos)) {
    // Reads the flag in the info and not the manifest, since GetPlugin would hide the plugins that
    // are off.
    if (info.HasFrontend) ids.push_back(info.ID);
  }
  return ids;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::manifests
