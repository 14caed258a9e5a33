/*
 * Carries a command from the wire message to its run function and turns the outcome back into a
 * wire answer. The service converts the message with ReadRequest, passes it to the handler,
 * usually a Registry, and answers with the result or with WriteFailure's code and text. A
 * command's failure is thus a successful call holding an error code; only a context that has ended
 * turns it into a failed call.
 */
#include "plugin/sdk/command/command.h"

#include <mutex>

#include "base/format.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::command {

namespace connect = shared::protocol::connect;

QUORL_DEFINE_ERROR(ErrNoCommand, kNotFound, "no command of that id")
QUORL_DEFINE_ERROR(ErrBadArguments, kInvalidArgument, "the arguments do not fit the command")
QUORL_DEFINE_ERROR(ErrCommandExists, kAlreadyExists, "a command of that id is already added")

std::string Arguments::GetString(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

base::Result<void> Registry::Add(std::string id, Run run) {
  std::unique_lock lock(mu_);
  // Checked before the id is moved into the map, since the failure text still needs it.
  if (runs_.contains(id)) return base::Fail(base::Errorf("%w: %s", ErrCommandExists(), id));
  runs_.emplace(std::move(id), std::move(run));
  return base::Ok();
}

base::Result<Result> Registry::RunCommand(const base::Context& ctx, const Request& request) {
  Run run;
  {
    std::shared_lock lock(mu_);
    auto it = runs_.find(request.Command);
    if (it == runs_.end()) return base::Fail(base::Errorf("%w: %s", ErrNoCommand(), request.Command));
    // Copying the function lets the lock go before the command runs, so a slow command does not
    // hold up Add, and a command may itself use the registry without deadlocking.
    run = it->second;
  }
  // Add accepts an empty function, and calling one would throw std::bad_function_call; such an id
  // is answered as if it were not present.
  if (!run) return base::Fail(base::Errorf("%w: %s", ErrNoCommand(), request.Command));
  return run(ctx, request);
}

Request ReadRequest(const v1::RunCommandRequest& msg) {
  Request request;
  request.Command = msg.command();
  request.Path = msg.path();
  request.Paths.assign(msg.paths().begin(), msg.paths().end());
  Arguments::Values values;
  for (const auto& [name, value] : msg.arguments()) values.emplace(name, value);
  request.Args = Arguments(std::move(values));
  request.ItemID = msg.item_id();
  return request;
}

v1::RunCommandResponse WriteFailure(const base::Error& err) {
  v1::RunCommandResponse answer;
  // base::Is looks through wrapping, so a command may add context to ErrBadArguments and keep its
  // code. An error carrying both known errors is answered as an unknown command, since that test
  // comes first.
  if (base::Is(err, ErrNoCommand())) {
    answer.set_error(v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND);
  } else if (base::Is(err, ErrBadArguments())) {
    answer.set_error(v1::COMMAND_ERROR_CODE_BAD_ARGUMENTS);
  } else {
    answer.set_error(v1::COMMAND_ERROR_CODE_FAILED);
  }
  answer.set_message(err.Message());
  return answer;
}

namespace {

class Service final : public v1::quorlv1connect::PluginCommandServiceHandler {
 public:
  explicit Service(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  base::Result<connect::Response<v1::RunCommandResponse>> RunCommand(
      const base::Context& ctx, const connect::Request<v1::RunCommandRequest>& request) override {
    auto result = handler_->RunCommand(ctx, ReadRequest(request.msg()));
    // Success is tested before the context: a command that finished is answered with its result
    // even when the host gave up in the meantime.
    if (result) {
      v1::RunCommandResponse answer;
      answer.set_message(result->Message);
      answer.set_opened_path(result->OpenedPath);
      return connect::Response<v1::RunCommandResponse>(std::move(answer));
    }
    // The host gave up on the call: nobody reads an answer, and "failed"
    // would tell the window the command itself went wrong.
    if (ctx.Done()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
    return connect::Response<v1::RunCommandResponse>(WriteFailure(result.error()));
  }

 private:
  std::shared_ptr<Handler> handler_;
};

}  // namespace

std::shared_ptr<v1::quorlv1connect::PluginCommandServiceHandler> NewService(std::shared_ptr<Handler> handler) {
  return std::make_shared<Service>(std::move(handler));
}

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewHandler(std::shared_ptr<Handler> handler,
                                                                         std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewPluginCommandServiceHandler(NewService(std::move(handler)), std::move(options));
}

}  // namespace quorl::plugin::sdk::command
