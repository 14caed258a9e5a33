// What the window asks of the command use cases: the listing the page
// reads and the items commands offer for a file. A run goes through
// CommandRun. The use cases implement these; the command service takes them
// by reference.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/command/command.h"

namespace quorl::core::kernel::port::command {

struct CommandID {
  std::string PluginID;
  std::string Command;

  friend bool operator==(const CommandID&, const CommandID&) = default;
};

struct ListedCommand {
  CommandEntry Entry;
  bool HasItems = false;

  friend bool operator==(const ListedCommand&, const ListedCommand&) = default;
};

struct Listing {
  std::vector<ListedCommand> Commands;
  std::vector<SlotEntry> Slots;
  std::vector<KeybindingEntry> Keybindings;
  std::vector<ListedCommand> Handlers;
  std::map<std::string, std::string> ContentTypeByExtension;
};

struct Item {
  std::string ID;
  std::string Title;
  std::string Detail;

  friend bool operator==(const Item&, const Item&) = default;
};

// The items of one command, or why they could not be listed.
struct ItemList {
  CommandID ID;
  base::Result<std::vector<Item>> Items;
};

class CommandListing {
 public:
  virtual ~CommandListing() = default;
  virtual Listing Execute() const = 0;
};

class CommandItems {
 public:
  virtual ~CommandItems() = default;
  // One list per id, in request order; each carries its own error.
  virtual std::vector<ItemList> Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                                        const std::vector<CommandID>& ids) const = 0;
};

}  // namespace quorl::core::kernel::port::command
