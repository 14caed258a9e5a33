/*
 * Passes the page's command requests to the use cases in parts_ and translates the results to wire
 * messages. Running a command and listing items act on the vault that is current in the window at
 * that moment; the plain listing takes no vault. A command that fails is reported inside the
 * response, with a code from CodeOf and a message. RPC errors are kept for a missing use case, a
 * front-end that names another plugin, and a cancelled context.
 */
#include "core/kernel/adapter/window/commandsvc/commandsvc.h"

#include <algorithm>
#include <limits>

#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/port/command/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::commandsvc {

namespace {

using Code = connect::Code;
using port::command::ListedCommand;

// Gives the full method name, so Absent("ListCommands") reports
// quorl.v1.CommandService.ListCommands as unimplemented.
base::Error Absent(std::string_view method) {
  return connect::UnimplementedError(std::string("quorl.v1.CommandService.") + std::string(method));
}

v1::PluginCommand CommandToWire(const ListedCommand& listed) {
  const auto& command = listed.Entry.Command;
  v1::PluginCommand out;
  out.set_plugin_id(listed.Entry.PluginID);
  out.set_id(command.ID);
  out.set_title(command.Title);
  for (const auto& argument : command.Arguments) {
    auto& wire = *out.add_arguments();
    wire.set_name(argument.Name);
    wire.set_title(argument.Title);
    wire.set_is_required(argument.IsRequired);
  }
  out.set_icon(command.Icon);
  out.set_when(command.When);
  // Comes from the listed command and not from its manifest entry, unlike the fields above.
  out.set_has_items(listed.HasItems);
  return out;
}

// The code the page words a failed run or item list by.
v1::CommandErrorCode CodeOf(const base::Error& err) {
  // An error that matches none of the three known ones becomes the general failed code. The
  // message sent beside it then carries the detail.
  if (base::Is(err, port::command::ErrUnknownCommand())) return v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND;
  if (base::Is(err, port::command::ErrBadArguments())) return v1::COMMAND_ERROR_CODE_BAD_ARGUMENTS;
  if (base::Is(err, domain::plugin::ErrUnavailable())) return v1::COMMAND_ERROR_CODE_UNAVAILABLE;
  return v1::COMMAND_ERROR_CODE_FAILED;
}

}  // namespace

// The order is 64 bits wide in the entry and 32 on the wire. An order of 3000000000 becomes
// 2147483647 and stays near the end, while a plain cast would wrap it to -1294967296 and move the
// entry to the front. Two values beyond the same limit become equal.
int32_t ClampOrder(int64_t order) {
  return static_cast<int32_t>(std::clamp<int64_t>(order, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

v1::ListCommandsResponse ToWire(const Listing& listing) {
  v1::ListCommandsResponse out;
  for (const auto& command : listing.Commands) *out.add_commands() = CommandToWire(command);
  for (const auto& slot : listing.Slots) {
    auto& wire = *out.add_slots();
    wire.set_plugin_id(slot.PluginID);
    auto& entry = *wire.mutable_entry();
    const auto& e = slot.Entry;
    entry.set_slot(e.Slot);
    // At most one target is sent, and the first one that is not empty wins: command, then view,
    // then submenu. An entry with both a command and a view goes out as a command.
    if (!e.Command.empty()) {
      entry.set_command(e.Command);
    } else if (!e.View.empty()) {
      entry.set_view(e.View);
    } else if (!e.Submenu.empty()) {
      entry.set_submenu(e.Submenu);
    }
    entry.set_title(e.Title);
    entry.set_icon(e.Icon);
    entry.set_group(e.Group);
    // Tests whether an order is present, not its value, so an order of 0 is still written.
    if (e.Order) entry.set_order(ClampOrder(*e.Order));
    entry.set_when(e.When);
    entry.mutable_values()->insert(e.Values.begin(), e.Values.end());
  }
  out.mutable_content_type_by_extension()->insert(listing.ContentTypeByExtension.begin(),
                                                  listing.ContentTypeByExtension.end());
  // A handler goes out with only its command's id, title and condition; icon and arguments are not
  // copied here.
  for (const auto& handler : listing.Handlers) {
    auto& wire = *out.add_handlers();
    wire.set_plugin_id(handler.Entry.PluginID);
    wire.mutable_handler()->set_command(handler.Entry.Command.ID);
    wire.mutable_handler()->set_title(handler.Entry.Command.Title);
    wire.mutable_handler()->set_when(handler.Entry.Command.When);
    wire.set_has_items(handler.HasItems);
  }
  for (const auto& binding : listing.Keybindings) {
    auto& wire = *out.add_keybindings();
    wire.set_plugin_id(binding.PluginID);
    auto& k = *wire.mutable_keybinding();
    k.set_key(binding.Keybinding.Key);
    k.set_command(binding.Keybinding.Command);
    k.mutable_values()->insert(binding.Keybinding.Values.begin(), binding.Keybinding.Values.end());
    k.set_when(binding.Keybinding.When);
  }
  return out;
}

base::Result<connect::Response<v1::ListCommandsResponse>> Handler::ListCommands(
    const base::Context&, const connect::Request<v1::ListCommandsRequest>&) {
  // Checked before anything else, because a use case may be null and is called through the pointer
  // below.
  if (parts_.uses.list == nullptr) return base::Fail(Absent("ListCommands"));
  connect::Response<v1::ListCommandsResponse> response;
  *response.mutable_msg() = ToWire(parts_.uses.list->Execute());
  return response;
}

base::Result<connect::Response<v1::RunPluginCommandResponse>> Handler::RunPluginCommand(
    const base::Context& ctx, const connect::Request<v1::RunPluginCommandRequest>& request) {
  if (parts_.uses.run == nullptr) return base::Fail(Absent("RunPluginCommand"));
  const auto& msg = request.msg();
  // A plugin's front-end runs its own plugin's commands alone.
  if (auto own = domain::plugin::GetFrontendPlugin(ctx); own && *own != msg.plugin_id()) {
    // Refused before the call is built, so nothing runs. Without a front-end plugin in the
    // context, the check lets each plugin id through.
    return base::Fail(connect::NewError(Code::kPermissionDenied, "a plugin runs only its own commands"));
  }
  // The request has a single path, so Paths stays empty. The arguments are copied out of the
  // message into the call.
  domain::plugin::CommandCall call{.PluginID = msg.plugin_id(),
                                   .Command = msg.command(),
                                   .Path = msg.path(),
                                   .Paths = {},
                                   .Arguments = {msg.arguments().begin(), msg.arguments().end()},
                                   .ItemID = msg.item_id()};
  auto ran = parts_.uses.run->Execute(ctx, parts_.window->GetCurrentVault(), call);
  connect::Response<v1::RunPluginCommandResponse> response;
  if (!ran) {
    // Asked only after a failure: a run that finished is reported as done even if the context has
    // ended since. ListCommandItems instead checks in either case.
    if (ctx.Done()) return base::Fail(connect::WrapError(Code::kCanceled, ctx.Err()));
    // The response counts as successful for the RPC, and the page has to look at the error code to
    // see that the run failed.
    response.mutable_msg()->set_error(CodeOf(ran.error()));
    response.mutable_msg()->set_message(ran.error().Message());
    return response;
  }
  response.mutable_msg()->set_message(ran->Message);
  response.mutable_msg()->set_opened_path(ran->OpenedPath);
  return response;
}

base::Result<connect::Response<v1::ListCommandItemsResponse>> Handler::ListCommandItems(
    const base::Context& ctx, const connect::Request<v1::ListCommandItemsRequest>& request) {
  if (parts_.uses.items == nullptr) return base::Fail(Absent("ListCommandItems"));
  std::vector<CommandID> ids;
  ids.reserve(request.msg().commands_size());
  for (const auto& id : request.msg().commands()) ids.push_back({id.plugin_id(), id.command()});
  auto lists = parts_.uses.items->Execute(ctx, parts_.window->GetCurrentVault(), request.msg().path(), ids);
  // Comes before the lists are read, so a cancelled request does not reach the page as a set of
  // failed lists.
  if (ctx.Done()) return base::Fail(connect::WrapError(Code::kCanceled, ctx.Err()));
  connect::Response<v1::ListCommandItemsResponse> response;
  // Each list stands for itself. If one of two commands fails, its list carries the error and the
  // other still carries its items.
  for (const auto& list : lists) {
    auto& wire = *response.mutable_msg()->add_lists();
    wire.set_plugin_id(list.ID.PluginID);
    wire.set_command(list.ID.Command);
    if (!list.Items) {
      wire.set_error(CodeOf(list.Items.error()));
      wire.set_message(list.Items.error().Message());
      // A failed list has no items to read, so the loop below must not be reached for it.
      continue;
    }
    for (const auto& item : *list.Items) {
      auto& out = *wire.add_items();
      out.set_id(item.ID);
      out.set_title(item.Title);
      out.set_detail(item.Detail);
    }
  }
  return response;
}

}  // namespace quorl::core::kernel::adapter::window::commandsvc
