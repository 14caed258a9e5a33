// MCP over streamable HTTP: JSON-RPC messages POSTed one at a time and
// answered as application/json; GET opens the session's event stream, which
// carries notifications/tools/list_changed; DELETE ends a session. Sessions
// begin at initialize (Mcp-Session-Id) and end at DELETE or after sitting
// idle past the limit; a request naming an unknown session gets 404.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/topic.h"
#include "shared/mcp/server.h"
#include "shared/protocol/connect/http.h"

namespace quorl::shared::mcp {

struct HandlerOptions {
  // A session with no request for this long is dropped; 0: never.
  std::chrono::nanoseconds session_idle_timeout{0};
  // Sessions kept at once: past it a new session pushes out the one unused
  // longest (none running a request), so clients cannot fill the memory.
  size_t max_sessions = 1024;
  // Larger request bodies are refused with 413.
  size_t max_body_bytes = 4u << 20;
  // Reads the time for the idle limit; none: the machine's clock.
  base::Clock* clock = nullptr;
};

// True for a "Host" value that names a loopback host (localhost, 127.0.0.0/8,
// [::1]), with or without a port.
bool IsLoopbackHost(std::string_view host);

// True for an "http" or "https" origin whose host is "localhost" or a
// loopback address.
bool IsLoopbackOrigin(std::string_view origin);

// The checks both of our servers put in front of MCP, in this order: an
// "Origin" header, when present, must be one loopback origin (else 403
// "forbidden"); then accept must take the headers (else 401 "unauthorized"
// with WWW-Authenticate: Bearer realm="quorl").
std::shared_ptr<protocol::connect::HttpHandler> RequireToken(
    std::function<bool(const protocol::connect::Headers&)> accept,
    std::shared_ptr<protocol::connect::HttpHandler> next);

class StreamableHandler final : public protocol::connect::HttpHandler {
 public:
  // server outlives the handler.
  StreamableHandler(Server& server, HandlerOptions options);
  ~StreamableHandler() override;

  void ServeHTTP(protocol::connect::HttpRequest& request, protocol::connect::ResponseWriter& response) override;

  // Sessions open now (after dropping the idle ones).
  size_t SessionCount();

  struct Session;
  // What ends a POST before its dispatch.
  struct Reply;

 private:
  // A POST in its steps: the body read and parsed (in handler.cpp), the
  // session admitted, then a notification's effect or the request
  // dispatched, and its answer.
  void Post(protocol::connect::HttpRequest& request, protocol::connect::ResponseWriter& response);
  // The session a message runs in: opened by an initialize, named by its
  // header otherwise, none for server/discover.
  std::expected<std::shared_ptr<Session>, Reply> Admit(const protocol::connect::HttpRequest& request,
                                                       const std::string& id, const Request& req);
  void Notify(Session* session, const Request& req);
  // Runs the request, cancellable through the session while it runs.
  Outcome Dispatch(const base::Context& context, Session* session, const std::string& id, const Request& req);
  // opened: the request opened the session, which a failure closes again.
  void Answer(protocol::connect::ResponseWriter& response, const std::string& id, bool opened,
              std::shared_ptr<Session> session, const Outcome& outcome);
  void Stream(protocol::connect::HttpRequest& request, protocol::connect::ResponseWriter& response);
  void Delete(protocol::connect::HttpRequest& request, protocol::connect::ResponseWriter& response);
  // The session the request names, touched; none when unknown or idle too long.
  std::shared_ptr<Session> Find(std::string_view id);
  void DropIdle();
  // Under mu_: drops the session unused longest that runs nothing; false
  // when every one is busy.
  bool DropOldestLocked();
  base::Time Now() const;

  Server& server_;
  HandlerOptions options_;
  std::unique_ptr<base::Clock> ownClock_;
  base::Listening toolsWatch_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions_;
};

}  // namespace quorl::shared::mcp
