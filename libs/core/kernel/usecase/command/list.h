// The window's side of plugin commands: what the page lists (commands,
// handlers, slot entries, key bindings, the content type of each extension),
// the items a command offers for a file, and the runs the user asks for.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/kernel/port/command/window_commands.h"
#include "core/kernel/usecase/command/run.h"

namespace quorl::core::kernel::usecase::command {

using port::command::CommandID;
using port::command::Item;
using port::command::ItemList;
using port::command::ListedCommand;
using port::command::Listing;

// The contributions that count: none of a suspended plugin or of one with
// neither a backend nor a front-end.
class List {
 public:
  List(const PluginCommands* commands, when::Conditions* conditions) : commands_(commands), conditions_(conditions) {}

  std::vector<CommandEntry> ExecuteAll() const;
  // The commands the host can run: those of plugins with a backend.
  std::vector<CommandEntry> Execute() const;
  std::vector<CommandEntry> ExecuteHandlers() const;
  std::vector<SlotEntry> ExecuteSlots() const;
  std::vector<KeybindingEntry> ExecuteKeybindings() const;

  // A condition that does not compile counts as having items, so the page
  // asks for items and sees the compile error there.
  bool HasItems(const manifest::Command& command) const;
  // The entry a window call names.
  std::optional<CommandEntry> FindEntry(const std::string& pluginID, const std::string& command) const;
  const PluginCommands* Commands() const { return commands_; }

 private:
  bool Counts(const std::string& pluginID) const;

  const PluginCommands* commands_;
  when::Conditions* conditions_;
};

// The extension of every file type the table knows, with its content type.
std::map<std::string, std::string> ListContentTypes(const ContentTypeTable& types);

class ListCommands final : public port::command::CommandListing {
 public:
  ListCommands(const List* list, const ContentTypeTable* types) : list_(list), types_(types) {}
  Listing Execute() const override;

 private:
  const List* list_;
  const ContentTypeTable* types_;
};

// Answers every operation with ErrNoTextVersions.
class NoVersions final : public VersionItems {
 public:
  base::Result<std::vector<VersionItem>> ListVersionItems(const base::Context&, const Vault&, const std::string&,
                                                          const CommandEntry&) const override {
    return base::Fail(ErrNoTextVersions());
  }
  base::Result<std::vector<VersionItem>> ListEveryVersion(const base::Context&, const Vault&,
                                                          const std::string&) const override {
    return base::Fail(ErrNoTextVersions());
  }
  base::Result<CommandResult> RunVersionItem(const base::Context&, const Vault&, const std::string&,
                                             const CommandEntry&, const std::string&) const override {
    return base::Fail(ErrNoTextVersions());
  }
  base::Result<void> DeleteVersion(const base::Context&, const Vault&, const std::string&,
                                   const std::string&) const override {
    return base::Fail(ErrNoTextVersions());
  }
};

class ListItems final : public port::command::CommandItems {
 public:
  ListItems(const List* list, const VersionItems* versions) : list_(list), versions_(versions) {}
  // One list per id, in request order; each carries its own error.
  std::vector<ItemList> Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                                const std::vector<CommandID>& ids) const override;

 private:
  Item ToItem(const VersionItem& version) const;

  const List* list_;
  const VersionItems* versions_;
};

// The opened path a plugin answers must be a plain vault path ("" is none):
// relative, without empty, "." or ".." parts, and of allowed characters.
base::Result<void> CheckOpenedPath(std::string_view path);

// A run the user asks for in the window. The page opens the answer's opened
// path, so one that is no vault path fails the run.
class RunCommand final : public CommandRun {
 public:
  RunCommand(const List* list, const CommandRun* run, const VersionItems* versions)
      : list_(list), run_(run), versions_(versions) {}
  base::Result<CommandResult> Execute(const base::Context& ctx, const Vault& vault,
                                      const CommandCall& call) const override;

 private:
  base::Result<CommandResult> DeleteVersion(const base::Context& ctx, const Vault& vault,
                                            const CommandCall& call) const;
  base::Result<CommandResult> Dispatch(const base::Context& ctx, const Vault& vault, const CommandCall& call) const;

  const List* list_;
  const CommandRun* run_;
  const VersionItems* versions_;
};

}  // namespace quorl::core::kernel::usecase::command
