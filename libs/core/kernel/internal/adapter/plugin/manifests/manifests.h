// The contributions of the switched-on plugins as the window and the command
// machinery read them, straight from the manifests on every call: nothing is
// cached, so switching a plugin on or off, safe mode or a suspension shows in
// the next call. Conditions travel in the records; nothing is evaluated here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/failures.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/plugin_registry.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/command/trigger.h"
#include "core/kernel/port/window/plugin_files.h"

namespace quorl::core::kernel::internal::adapter::plugin::manifests {

namespace manifest = ::quorl::plugin::catalog::manifest;
using port::command::CommandEntry;
using port::command::KeybindingEntry;
using port::command::Parts;
using port::command::SlotEntry;
using port::command::TriggerEntry;

struct TabKindEntry {
  std::string PluginID;
  manifest::TabKind TabKind;

  friend bool operator==(const TabKindEntry&, const TabKindEntry&) = default;
};

// Where the manifests are read from: each is lent and outlives the reader.
struct Sources {
  // Every discovered plugin, switched on or not, in any order.
  lifecycle::PluginInfos* infos = nullptr;
  // Found only when discovered, switched on and not in safe mode.
  const port::plugin::PluginManifests* plugins = nullptr;
  const lifecycle::Suspensions* suspended = nullptr;
};

// What a manifest lets its front-end reach; none when it has no front-end.
std::optional<port::window::FrontendGrants> FrontendGrantsOf(const manifest::Manifest& m);

class Manifests final : public port::command::PluginCommands,
                        public port::command::PluginTriggers,
                        public port::window::FrontendPluginIDs {
 public:
  explicit Manifests(Sources sources) : sources_(sources) {}

  std::vector<CommandEntry> ListCommands() const override;
  // One entry per handler: the handled command's id, title and condition.
  std::vector<CommandEntry> ListHandlers() const override;
  std::vector<SlotEntry> ListSlots() const override;
  std::vector<KeybindingEntry> ListKeybindings() const override;
  // Of the uncontested plugins only.
  std::vector<TabKindEntry> ListTabKinds() const;
  // Of the switched-on plugins that are not suspended.
  std::vector<TriggerEntry> ListTriggers() const override;
  // Of the uncontested plugins only, plugin by plugin.
  std::vector<domain::searchquery::Function> ListSearchFunctions() const;
  Parts GetParts(const std::string& pluginID) const override;
  // Every plugin with a front-end, also switched-off ones and in safe mode.
  std::vector<std::string> ListFrontendPluginIDs() const override;

 private:
  std::vector<manifest::Discovered> SwitchedOn() const;
  // The switched-on plugins less every one that claims a tab kind, reader
  // or search function an earlier one claims.
  std::vector<manifest::Discovered> Uncontested() const;

  Sources sources_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::manifests
