// The window's CommandService: the commands, handlers, slot entries and key
// bindings that plugins contribute, running one in the shown vault, and the
// items a command offers for a file. A failed run or item list is an answer
// the page words by its code; only a caller that went away is an RPC error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/domain/plugin/command.h"
#include "core/kernel/port/command/command.h"
#include "core/kernel/port/command/window_commands.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"

namespace quorl::core::kernel::adapter::window::commandsvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using shared::note::domain::Vault;

using port::command::CommandID;
using port::command::ItemList;
using port::command::Listing;

// The command use cases the service calls; each absent one answers
// unimplemented. Lent: they outlive the service.
struct CommandUses {
  const port::command::CommandListing* list = nullptr;
  // Passes ctx to the plugin, so a run ends with its caller.
  const port::command::CommandRun* run = nullptr;
  const port::command::CommandItems* items = nullptr;
};

struct HandlerParts {
  std::shared_ptr<page::PageSession> window;  // required
  CommandUses uses;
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
  HandlerParts parts_;
};

// The listing as the page reads it.
v1::ListCommandsResponse ToWire(const Listing& listing);

}  // namespace quorl::core::kernel::adapter::window::commandsvc
