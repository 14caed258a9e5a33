// The window's CommandService: the commands, handlers, slot entries and key
// bindings that plugins contribute, running one in the shown vault, and the
// items a command offers for a file. A failed run or item list is an answer
// the page words by its code; only a caller that went away is an RPC error.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/domain/plugin/command.h"
#include "core/kernel/port/command/command.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"

namespace quorl::core::kernel::adapter::window::commandsvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using shared::note::domain::Vault;

struct ListedCommand {
  port::command::CommandEntry Entry;
  bool HasItems = false;
};

struct Listing {
  std::vector<ListedCommand> Commands;
  std::vector<port::command::SlotEntry> Slots;
  std::vector<port::command::KeybindingEntry> Keybindings;
  std::vector<ListedCommand> Handlers;
  std::map<std::string, std::string> ContentTypeByExtension;
};

struct CommandID {
  std::string PluginID;
  std::string Command;
};

struct Item {
  std::string ID;
  std::string Title;
  std::string Detail;
};

struct ItemList {
  CommandID ID;
  base::Result<std::vector<Item>> Items;  // the error when they could not be listed
};

struct CommandCalls {
  std::function<Listing()> List;
  // Passes ctx to the plugin, so a run ends with its caller.
  std::function<base::Result<domain::plugin::CommandResult>(const base::Context&, const Vault&,
                                                            const domain::plugin::CommandCall&)>
      Run;
  // One list per id, in order.
  std::function<std::vector<ItemList>(const base::Context&, const Vault&, const std::string& path,
                                      const std::vector<CommandID>& ids)>
      Items;
};

struct HandlerParts {
  std::shared_ptr<page::PageSession> window;  // required
  CommandCalls calls;                         // an absent call answers unimplemented
  // The use cases' "no enabled plugin declares that command" and "the
  // arguments do not meet the command".
  base::Error unknown_command;
  base::Error bad_arguments;
};

// An order beyond a signed 32-bit integer is held to the nearest bound.
int32_t ClampOrder(int64_t order);

class Handler final : public v1::quorlv1connect::CommandServiceHandler {
 public:
  explicit Handler(HandlerParts parts) : parts_(std::move(parts)) {}

  base::Result<connect::Response<v1::ListCommandsResponse>> ListCommands(
      const base::Context& ctx, const connect::Request<v1::ListCommandsRequest>& request) override;
  base::Result<connect::Response<v1::RunPluginCommandResponse>> RunPluginCommand(
      const base::Context& ctx, const connect::Request<v1::RunPluginCommandRequest>& request) override;
  base::Result<connect::Response<v1::ListCommandItemsResponse>> ListCommandItems(
      const base::Context& ctx, const connect::Request<v1::ListCommandItemsRequest>& request) override;

 private:
  v1::CommandErrorCode CodeOf(const base::Error& err) const;

  HandlerParts parts_;
};

// The listing as the page reads it.
v1::ListCommandsResponse ToWire(const Listing& listing);

}  // namespace quorl::core::kernel::adapter::window::commandsvc
