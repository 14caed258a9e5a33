/*
 * Runs a plugin command as one RPC under a lease and sorts the outcome. Failures come from two
 * layers that are kept apart: an RPC that brought no answer is judged by its context and RPC code,
 * while an answer that arrived is judged by the error number inside it. Both layers can end in
 * unavailability, which callers match in the same way as a failed activation.
 */
#include "core/kernel/internal/adapter/plugin/commands/commands.h"

#include "core/kernel/domain/plugin/records.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::internal::adapter::plugin::commands {

namespace connect = shared::protocol::connect;
namespace q1c = ::quorl::v1::quorlv1connect;
using domain::plugin::UnavailableError;
using domain::plugin::UnavailableReason;

// Callers match these two by identity. RunCommand wraps them, so the command's id or the plugin's
// own words follow the fixed text.
QUORL_DEFINE_ERROR(ErrPluginRunsNoCommand, kNotFound, "the plugin runs no command of that id")

QUORL_DEFINE_ERROR(ErrPluginRefusedArguments, kInvalidArgument, "the plugin does not take those arguments")

namespace {

// Uses the start-failed reason even for a process that is running, so a cause of "model still
// loading" reads "plugin t.p failed to start: model still loading".
base::Error Unavailable(const std::string& pluginID, base::Error cause) {
  return base::MakeError<UnavailableError>("", pluginID, UnavailableReason::kStartFailed, std::move(cause));
}

base::Error ReadCommandError(const base::Context& ctx, const std::string& pluginID, const base::Error& err) {
  // Comes first because ending the context also makes the RPC fail. Judged by that failure, a
  // caller's own cancellation could be reported as a fault of the plugin.
  if (auto ended = ctx.Err()) return ended;
  if (base::As<connect::ConnectError>(err) != nullptr) {
    const auto code = connect::CodeOf(err);
    // The remaining codes do not count as unavailability. They keep the RPC error as their cause
    // behind "command rpc:".
    if (code != connect::Code::kUnavailable && code != connect::Code::kUnimplemented) {
      return base::Errorf("command rpc: %w", err);
    }
  }
  // Unreachable, no command service, or a failure without an RPC code.
  return Unavailable(pluginID, err);
}

}  // namespace

base::Result<CommandResult> Commands::RunCommand(const base::Context& ctx, const CommandCall& call) const {
  bridge::NewClientFunc<q1c::PluginCommandServiceClient> newClient =
      [](std::shared_ptr<transport::HttpClient> http, std::string url, std::vector<connect::Option> options) {
        return std::shared_ptr<q1c::PluginCommandServiceClient>(
            q1c::NewPluginCommandServiceClient(std::move(http), url, std::move(options)));
      };
  auto opened = bridge::Open<q1c::PluginCommandServiceClient>(ctx, host_, call.PluginID,
                                                              "run command " + call.Command, newClient);
  if (!opened) return base::Fail(opened.error());
  const auto& client = opened->client;  // its hold goes back on every way out

  ::quorl::v1::RunCommandRequest request;
  request.set_command(call.Command);
  request.set_path(call.Path);
  for (const auto& [name, value] : call.Arguments) (*request.mutable_arguments())[name] = value;
  request.set_item_id(call.ItemID);
  for (const auto& path : call.Paths) request.add_paths(path);

  auto answer = client->RunCommand(ctx, connect::Request<::quorl::v1::RunCommandRequest>(std::move(request)));
  if (!answer) return base::Fail(ReadCommandError(ctx, call.PluginID, answer.error()));
  const auto& msg = answer->msg();
  // Switching on the number lets values without a case of their own, such as 3 or 7, reach the
  // default and become a CommandFailedError with the plugin's message.
  switch (static_cast<int>(msg.error())) {
    case 0:
      return CommandResult{msg.message(), msg.opened_path()};
    case 1:
      return base::Fail(base::Errorf("%w: %s", ErrPluginRunsNoCommand(), call.Command));
    case 2:
      return base::Fail(base::Errorf("%w: %s", ErrPluginRefusedArguments(), msg.message()));
    // The plugin itself says that it cannot serve yet, so its message becomes the cause of an
    // unavailability.
    case 4:
      return base::Fail(Unavailable(call.PluginID, base::NewError(msg.message())));
    default:
      return base::Fail(base::MakeError<domain::plugin::CommandFailedError>(msg.message()));
  }
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::commands
