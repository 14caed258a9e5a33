// A plugin's commands: the user runs them from the window (the palette, a
// file's menu, an offered item) and the host calls the plugin's command
// service with the command's id, the files and the named arguments.
//
// A plugin fills a Registry while it mounts its services and hands it to
// Mount, which serves it as the command service behind the server's token
// check. Failures become the command error codes the window reads:
// ErrNoCommand → unknown command, ErrBadArguments → bad arguments, anything
// else → failed, each with the error's full text.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::plugin::sdk::command {

// "no command of that id"
const base::Error& ErrNoCommand();
// "the arguments do not fit the command"; wrap it in the command's own
// words: Errorf("%w: the text layer is extracted from a file", ErrBadArguments()).
const base::Error& ErrBadArguments();
// "a command of that id is already added"
const base::Error& ErrCommandExists();

// Named arguments, name to text.
class Arguments {
 public:
  using Values = std::map<std::string, std::string, std::less<>>;

  Arguments() = default;
  explicit Arguments(Values values) : values_(std::move(values)) {}

  // The value, or "" when the argument is absent.
  std::string GetString(std::string_view name) const;
  const Values& values() const { return values_; }

  friend bool operator==(const Arguments&, const Arguments&) = default;

 private:
  Values values_;
};

struct Request {
  std::string Command;           // the command id
  std::string Path;              // the vault path it acts on; may be empty
  std::vector<std::string> Paths;  // further chosen paths
  Arguments Args;
  std::string ItemID;            // the chosen item; may be empty

  friend bool operator==(const Request&, const Request&) = default;
};

struct Result {
  std::string Message;     // shown to the user; may be empty
  std::string OpenedPath;  // a vault path for the window to open; may be empty

  friend bool operator==(const Result&, const Result&) = default;
};

using Run = std::function<base::Result<Result>(const base::Context& ctx, const Request& request)>;

// What the command service passes requests to.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual base::Result<Result> RunCommand(const base::Context& ctx, const Request& request) = 0;
};

// Command ids to run functions: filled while the plugin mounts, read while
// it serves. Nothing removes a command.
class Registry final : public Handler {
 public:
  // Fails with ErrCommandExists and the id when the id is present; the first
  // run function stays. Plugins return the error from their mount function.
  base::Result<void> Add(std::string id, Run run);

  // Runs the command's function outside the lock, so commands run side by
  // side; an id that is not present fails with ErrNoCommand and the id.
  base::Result<Result> RunCommand(const base::Context& ctx, const Request& request) override;

 private:
  std::shared_mutex mu_;
  std::map<std::string, Run, std::less<>> runs_;
};

// The request the handler sees for a message of the wire.
Request ReadRequest(const v1::RunCommandRequest& msg);

// The answer for a failed command: the code its error stands for, and the
// error's full text. Never the unavailable code: that one is the host's.
v1::RunCommandResponse WriteFailure(const base::Error& err);

// The generated command service over the handler: answers results and
// failures, and fails the call as canceled when the command failed after the
// host gave up on it. The handler is shared with the HTTP handler the
// server keeps, which outlives the mount function.
std::shared_ptr<v1::quorlv1connect::PluginCommandServiceHandler> NewService(std::shared_ptr<Handler> handler);

// The path prefix and HTTP handler of the command service, built with the
// given handler options (the server's token check).
std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> NewHandler(
    std::shared_ptr<Handler> handler, std::vector<shared::protocol::connect::Option> options);

// What Mount needs of the plugin server: its route table and the options
// that put its token check in front of a service. Taken as a concept so that
// this package stays below the server that mounts it.
template <typename S>
concept Mountable = requires(S& server, std::string prefix, std::shared_ptr<shared::protocol::connect::HttpHandler> h) {
  { server.HandlerOptions() } -> std::convertible_to<std::vector<shared::protocol::connect::Option>>;
  server.Register(prefix, h);
};

// Serves the handler as the plugin's command service on the server, behind
// its token check; gives back what the server's Register gives.
template <Mountable S>
decltype(auto) Mount(S& server, std::shared_ptr<Handler> handler) {
  auto [prefix, http] = NewHandler(std::move(handler), server.HandlerOptions());
  return server.Register(std::move(prefix), std::move(http));
}

}  // namespace quorl::plugin::sdk::command
