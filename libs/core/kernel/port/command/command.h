// What the command use cases need: the contributions of the switched-on
// plugins, the plugin side of a run, the files' content types, the note and
// configuration values conditions read, and the text versions commands with
// items run over.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "core/kernel/domain/plugin/command.h"
#include "plugin/catalog/manifest/manifest.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::command {

using domain::plugin::CommandCall;
using domain::plugin::CommandResult;
using shared::note::domain::Vault;
namespace manifest = ::quorl::plugin::catalog::manifest;

struct CommandEntry {
  std::string PluginID;
  std::string PluginName;
  manifest::Command Command;

  friend bool operator==(const CommandEntry&, const CommandEntry&) = default;
};

struct SlotEntry {
  std::string PluginID;
  manifest::SlotEntry Entry;

  friend bool operator==(const SlotEntry&, const SlotEntry&) = default;
};

struct KeybindingEntry {
  std::string PluginID;
  manifest::Keybinding Keybinding;

  friend bool operator==(const KeybindingEntry&, const KeybindingEntry&) = default;
};

// What one switched-on plugin is made of; the zero value for a plugin that
// cannot be found.
struct Parts {
  bool HasBackend = false;
  bool HasFrontend = false;
  bool IsSuspended = false;
  std::string Name;
  std::map<std::string, std::string> TextKinds;  // kind -> title
};

// The contributions of the switched-on plugins: plugin ids in byte order,
// then manifest order.
class PluginCommands {
 public:
  virtual ~PluginCommands() = default;
  virtual Parts GetParts(const std::string& pluginID) const = 0;
  virtual std::vector<CommandEntry> ListCommands() const = 0;
  virtual std::vector<CommandEntry> ListHandlers() const = 0;
  virtual std::vector<KeybindingEntry> ListKeybindings() const = 0;
  virtual std::vector<SlotEntry> ListSlots() const = 0;
};

// Runs a checked call in the plugin (the command bridge).
class PluginCommandRuns {
 public:
  virtual ~PluginCommandRuns() = default;
  virtual base::Result<CommandResult> RunCommand(const base::Context& ctx, const CommandCall& call) const = 0;
};

// Runs a command call after checking it: what triggers and version items call.
class CommandRun {
 public:
  virtual ~CommandRun() = default;
  virtual base::Result<CommandResult> Execute(const base::Context& ctx, const Vault& vault,
                                              const CommandCall& call) const = 0;
};

class ContentTypeTable {
 public:
  virtual ~ContentTypeTable() = default;
  virtual std::string GetContentType(std::string_view name) const = 0;
  virtual std::vector<std::string> ListExtensions(const std::string& pattern) const = 0;
};

// A note's type and frontmatter as conditions read them (properties is a
// JSON object; empty without frontmatter).
struct NoteValues {
  std::string Type;
  nlohmann::json Properties = nlohmann::json::object();
};

// Fails with the file system's not-found error when the note is gone.
class NoteReader {
 public:
  virtual ~NoteReader() = default;
  virtual base::Result<NoteValues> Execute(const base::Context& ctx, const Vault& vault,
                                           const std::string& path) const = 0;
};

// The settings map that conditions see as "config".
class WhenConfig {
 public:
  virtual ~WhenConfig() = default;
  virtual nlohmann::json GetWhenConfig() const = 0;
};

struct VersionItem {
  std::string Version;  // the text version's id
  std::string Kind;
  bool IsLive = false;
  std::string PluginID;
  base::Time CreateTime;  // zero when unknown

  friend bool operator==(const VersionItem&, const VersionItem&) = default;
};

// Errors of an id that the command does not offer wrap the text versions'
// "the version is not valid".
class VersionItems {
 public:
  virtual ~VersionItems() = default;
  virtual base::Result<std::vector<VersionItem>> ListVersionItems(const base::Context& ctx, const Vault& vault,
                                                                  const std::string& path,
                                                                  const CommandEntry& entry) const = 0;
  virtual base::Result<std::vector<VersionItem>> ListEveryVersion(const base::Context& ctx, const Vault& vault,
                                                                  const std::string& path) const = 0;
  virtual base::Result<CommandResult> RunVersionItem(const base::Context& ctx, const Vault& vault,
                                                     const std::string& path, const CommandEntry& entry,
                                                     const std::string& version) const = 0;
  virtual base::Result<void> DeleteVersion(const base::Context& ctx, const Vault& vault, const std::string& path,
                                           const std::string& version) const = 0;
};

}  // namespace quorl::core::kernel::port::command
