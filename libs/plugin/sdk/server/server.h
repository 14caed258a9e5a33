// The plugin process's server. A plugin's main hands over at once:
//
//   int main(int argc, char** argv) {
//     return server::Run(argc, argv, [](server::Server& s, const host::Hosts& hosts) -> base::Result<void> {
//       QUORL_ASSIGN_OR_RETURN(host::Client vaults, hosts.Vaults());
//       auto service = std::make_shared<MyService>(std::move(vaults));
//       s.Register(NewMyServiceHandler(service, s.HandlerOptions()));
//       s.OnEvent([service](const base::Context& ctx, std::string_view event) {
//         return service->HandleEvent(ctx, event);
//       });
//       s.OnClose([service] { return service->Close(); });
//       return base::Ok();
//     });
//   }
//
// From then on the process is the server's: it reads the token line from
// standard input (before the mount function, the host's only way to hand it
// over), listens on 127.0.0.1 (the port of "-port"/"--port", else
// QUORL_PLUGIN_PORT, else one the system picks), writes the ready line
// "QUORL_READY port=<p> listener.<name>=<q>..." and serves HTTP/1.1 until the
// first stop cause: the context ends, SIGINT, SIGTERM or SIGHUP (counted as
// terminate), the host's Shutdown, the end of standard input, or a failure of
// serving. Requests in progress get 2 s, then the closers run last to first
// and the process ends: 0 after a clean stop, 1 after a failure, 2 for bad
// flags or when the failure cannot be printed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/server/api.h"
#include "plugin/sdk/server/auth.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/lifecycle.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::shared::protocol::connect {
class LoopbackServer;
}

namespace quorl::plugin::sdk::server {

class Routes;

struct Options {
  // Where the token line is read and whose end stops the server; -1: none
  // (then a token must come some other way and the end never comes).
  int stdin_fd = 0;
  // Where the ready line goes.
  int stdout_fd = 1;
  // SIGINT, SIGTERM and SIGHUP stop the server. Off for servers inside a
  // test program, whose signals are the program's.
  bool watch_signals = true;
  // Grace for requests in progress once a stop cause arrives.
  std::chrono::milliseconds shutdown_timeout{2000};
  // Longest time a request's head may take to arrive.
  std::chrono::milliseconds read_header_timeout{5000};
};

// "the listener is already open"
const base::Error& ErrListenerOpen();

struct ListenerPort {
  std::string name;
  int port = 0;
};

// The port from the arguments after the program's name ("-port 7000",
// "--port=0") and QUORL_PLUGIN_PORT: a non-zero flag wins, else the variable
// when it is a decimal integer, else 0. Fails with base::ErrHelp() for "-h"
// or "-help", else with the parser's message for an unknown flag or a value
// that is no integer.
base::Result<int> ParsePort(std::span<const std::string> args);
std::string Usage(std::string_view program);
// "QUORL_READY port=<port>" and " listener.<name>=<port>" for each, then "\n".
std::string FormatReadyLine(int port, std::span<const ListenerPort> listeners);

class Server {
 public:
  // The mount function gets the host clients the SDK made for the process.
  using MountFunc = std::function<base::Result<void>(Server& server, const host::Hosts& hosts)>;
  using Closer = std::function<base::Result<void>()>;

  // Mounts the lifecycle service behind the token check.
  explicit Server(int port, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Start-up and serving to the end; no error after a clean stop. Close has
  // run on every way out, its error joined to the result.
  base::Result<void> ServeContext(const base::Context& ctx);
  base::Result<void> Serve() { return ServeContext(base::Context::Background()); }

  // Reads the token line now, unless a token is known already; serving does
  // so first in any case. Fails with "read auth token: %w" or "empty auth
  // token".
  base::Result<void> ReadToken();

  // Opens the main listener now (for a mount function that needs its port
  // before serving) and gives its port; requests wait for the token and the
  // ready line all the same.
  base::Result<int> Listen();
  // The main listener's port once open, else the port asked for.
  int Port() const;
  // A listening socket on 127.0.0.1 at a port the system picks, announced in
  // the ready line when opened before it. The plugin serves it itself; the
  // server owns the descriptor and closes it among the closers.
  base::Result<int> OpenListener(std::string_view name);
  std::vector<ListenerPort> Listeners() const;

  // The plugin's handler of host events, replacing one given before; given
  // by the mount function, before serving. The event service is mounted,
  // behind the token check, when serving begins and only when a handler was
  // given by then: a server without one answers events as unimplemented.
  // The server keeps the handler, and what it holds, longer than any other
  // of its hooks and routes, so a plugin may keep there what they borrow.
  void OnEvent(EventHandler handler);
  // Clean-up, run last to first by Close.
  void OnClose(Closer closer);
  // Runs the closers once, every one even when some fail; every call gives
  // the joined errors of that one run.
  base::Result<void> Close();

  // Adds a handler to the route table as it stands, without a check of its
  // own: services pass their path prefix with a handler made with
  // HandlerOptions(), so that the token check stands in front of them.
  void Register(std::string_view pattern, std::shared_ptr<shared::protocol::connect::HttpHandler> handler);
  void Register(std::pair<std::string, std::shared_ptr<shared::protocol::connect::HttpHandler>> service) {
    Register(service.first, std::move(service.second));
  }
  // Exactly one option: the token check in front of every procedure.
  std::vector<shared::protocol::connect::Option> HandlerOptions() const;
  std::shared_ptr<AuthInterceptor> GetAuthInterceptor() const { return auth_; }

  // "GET /plugin/" + pattern behind the token check; "{x}" and a last
  // "{rest...}" are read with PathValue.
  void RegisterRoute(std::string_view pattern, std::shared_ptr<shared::protocol::connect::HttpHandler> handler);
  // JSON methods of one service name (api.h).
  API NewAPI(std::string_view service);

  LifecycleServer& Lifecycle() { return lifecycle_; }
  void SetConfigure(ConfigureHook hook) { lifecycle_.SetConfigure(std::move(hook)); }
  void SetUpdateConfig(std::function<void(const ConfigValues&)> fn) { lifecycle_.SetUpdateConfig(std::move(fn)); }

  // The host endpoint from the environment, read at each call: once the
  // token is read it carries the token from standard input.
  base::Result<hostcall::Endpoint> GetHostEndpoint() const { return hostcall::FromEnv(); }

  // A route behind nothing but what handler does itself (API::Mount's way in).
  void AddRoute(std::string_view pattern, std::shared_ptr<shared::protocol::connect::HttpHandler> handler);

  // Shared with the loopback server's threads, which outlive no request.
  class Gate;
  struct StopState;

 private:
  base::Result<void> WaitAndStop(const base::Context& ctx);
  base::Error CloseListener();

  const int port_;
  Options options_;
  // Before the routes and hooks, so that what the handler holds goes last.
  EventHandler onEvent_;
  std::string token_;
  std::shared_ptr<AuthInterceptor> auth_;
  LifecycleServer lifecycle_;
  std::shared_ptr<Routes> routes_;
  base::Error routeErr_;  // the first bad pattern, returned by ServeContext
  bool eventsMounted_ = false;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<StopState> stop_;

  std::once_flag closeOnce_;
  base::Error closeErr_;
  std::vector<Closer> closers_;

  std::unique_ptr<shared::protocol::connect::LoopbackServer> http_;
  int actualPort_ = 0;
  struct Listener {
    std::string name;
    int port = 0;
    int fd = -1;
  };
  std::vector<std::shared_ptr<Listener>> listeners_;
};

// The program's entry: ParsePort, the Server, the mount function, Serve. main
// returns what Run returns: 0 after a clean stop; 1 after a failure, which is
// written to the host log (when the host endpoint is known) and as "server
// error: <text>" on standard error; 2 for bad flags, or when standard error
// cannot be written. A failed mount function runs no closer. The host
// clients (host::Hosts::OfProcess) are made once the token is read and last
// until Run returns.
int Run(int argc, char** argv, Server::MountFunc mount, Options options = {});

}  // namespace quorl::plugin::sdk::server
