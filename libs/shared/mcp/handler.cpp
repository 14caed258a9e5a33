/*
 * Serves MCP over HTTP: POST carries one JSON-RPC message, GET holds an event stream open, and
 * DELETE ends a session. A POST runs through ReadBody, ParseMessage and Admit, any of which can
 * end it with a Reply, and then through Notify, or Dispatch and Answer. Sessions live in sessions_
 * under mu_, and each has its own mutex for its counters and cancel functions. Where both locks
 * are needed, mu_ is taken first. Handlers hold a shared_ptr, so a session dropped from the map
 * stays valid until its last request or stream returns.
 */
#include "shared/mcp/handler.h"

#include <condition_variable>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/io.h"
#include "base/ip_address.h"
#include "base/json.h"
#include "base/random.h"
#include "base/unicode.h"

namespace quorl::shared::mcp {

namespace connect = protocol::connect;

// One client's state. id and version are set before the session enters sessions_ and are read
// without a lock afterwards; the other fields are guarded by mu. cv wakes the event stream when
// pending, closed or the request's context changes. While active is above 0, neither DropIdle nor
// DropOldestLocked removes the session.
struct StreamableHandler::Session {
  std::string id;
  std::string version;
  std::mutex mu;
  std::condition_variable cv;
  base::Time last_used;
  int active = 0;             // requests and streams running
  bool has_stream = false;    // one event stream at a time
  bool closed = false;
  size_t pending = 0;         // list changes the stream has not sent yet
  std::map<std::string, base::CancelFunc> inflight;  // by the request id's JSON
};

namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";

// Compact output, with invalid UTF-8 replaced where dump would otherwise throw. Request ids pass
// through here both when stored and when cancelled, so equal ids give equal map keys.
std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void WritePlain(connect::ResponseWriter& response, int status, std::string_view body) {
  response.header().Set("Content-Type", "text/plain; charset=utf-8");
  // Keeps a browser from guessing another type for the body, which can repeat text from the
  // request, such as the Host value.
  response.header().Set("X-Content-Type-Options", "nosniff");
  response.WriteHeader(status);
  (void)response.Write(body);
}

void WriteJson(connect::ResponseWriter& response, int status, std::string_view body) {
  response.header().Set("Content-Type", "application/json");
  response.WriteHeader(status);
  (void)response.Write(body);
}

std::string ErrorMessage(std::string_view id, const RpcError& error) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  // The id is already JSON and goes in as it is: 7 stays 7 and a text id brings its own quotes.
  // The message is plain text and needs the escaping below.
  out += id.empty() ? "null" : id;
  out += ",\"error\":{\"code\":";
  out += std::to_string(error.code);
  out += ",\"message\":";
  base::AppendJsonString(out, error.message);
  out += "}}";
  return out;
}

void WriteRpcError(connect::ResponseWriter& response, int status, std::string_view id, RpcError error) {
  WriteJson(response, status, ErrorMessage(id, error));
}

// The host part of a Host value or URL authority, without port or brackets.
std::optional<std::string_view> HostPart(std::string_view authority) {
  if (authority.empty()) return std::nullopt;
  // A bracketed IPv6 address: in "[::1]:8080" the bracket closes at index 4, so the result is the
  // 3 characters "::1". After the bracket only a port may follow, so "[::1]x" gives nothing.
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    return authority.substr(1, close - 1);
  }
  const size_t colon = authority.find(':');
  if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) {
    return authority;  // a bare IPv6 address
  }
  // "localhost:8080" gives "localhost"; without a colon, colon is npos and the whole text is
  // returned.
  return authority.substr(0, colon);
}

// The media type of a Content-Type or Accept entry, without its parameters
// and the blanks around it.
std::string_view MediaType(std::string_view entry) {
  // "application/json; charset=utf-8" gives "application/json"; without a semicolon the whole
  // entry is kept, trimmed.
  return base::TrimRight(base::TrimLeft(entry.substr(0, entry.find(';')), " \t"), " \t");
}

bool IsJsonContent(const connect::Headers& header) {
  auto type = header.Get("Content-Type");
  return type && connect::EqualFold(MediaType(*type), "application/json");
}

struct Accepted {
  bool json = false;
  bool events = false;
};

// What the Accept values take, wildcards included, as the transport's peers
// read them (parameters such as q are not weighed).
Accepted ReadAccept(const connect::Headers& header) {
  Accepted out;
  for (const std::string& value : header.Values("Accept")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view type = MediaType(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const bool any = connect::EqualFold(type, "*/*");
      out.json = out.json || any || connect::EqualFold(type, "application/json") ||
                 connect::EqualFold(type, "application/*");
      out.events = out.events || any || connect::EqualFold(type, "text/event-stream") ||
                   connect::EqualFold(type, "text/*");
    }
  }
  return out;
}

// Takes a bare host, without port or brackets. Names other than localhost are not resolved; they
// pass only if they parse as a loopback address.
bool IsLoopbackName(std::string_view host) {
  if (host == "localhost") return true;
  auto ip = base::ParseIP(host);
  return ip && base::ClassifyIP(*ip) == base::AddressClass::kLoopback;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  auto part = HostPart(host);
  return part && IsLoopbackName(*part);
}

bool IsLoopbackOrigin(std::string_view origin) {
  auto url = connect::ParseUrl(origin);
  if (!url) return false;
  if (url->scheme != "http" && url->scheme != "https") return false;
  return IsLoopbackName(url->host);
}

std::shared_ptr<connect::HttpHandler> RequireToken(std::function<bool(const connect::Headers&)> accept,
                                                   std::shared_ptr<connect::HttpHandler> next) {
  return connect::HandlerFunc(
      [accept = std::move(accept), next = std::move(next)](connect::HttpRequest& request,
                                                           connect::ResponseWriter& response) {
        // Origin first: a page of another site is refused before the token
        // is even looked at.
        if (request.header.Has("Origin")) {
          auto origins = request.header.Values("Origin");
          if (origins.size() != 1 || !IsLoopbackOrigin(origins.front())) {
            WritePlain(response, 403, "forbidden");
            return;
          }
        }
        if (!accept(request.header)) {
          // HTTP requires a 401 to name the scheme the client should use.
          response.header().Set("WWW-Authenticate", "Bearer realm=\"quorl\"");
          WritePlain(response, 401, "unauthorized");
          return;
        }
        next->ServeHTTP(request, response);
      });
}

StreamableHandler::StreamableHandler(Server& server, HandlerOptions options)
    : server_(server), options_(options) {
  // options_.clock is a raw pointer, so the handler's own clock is kept in ownClock_ for as long
  // as the handler lives.
  if (options_.clock == nullptr) {
    ownClock_ = std::make_unique<base::RealClock>();
    options_.clock = ownClock_.get();
  }
  // Runs when the tool list changes. Only sessions with an open stream count the change; a client
  // without one gets no notice of it later.
  toolsWatch_ = server_.WatchTools([this] {
    std::lock_guard lock(mu_);
    for (const auto& [id, session] : sessions_) {
      std::lock_guard slock(session->mu);
      if (session->has_stream) ++session->pending;
      session->cv.notify_all();
    }
  });
}

StreamableHandler::~StreamableHandler() {
  // The watch goes first, because its callback uses this and sessions_. Then the streams are woken
  // with closed set, so that their loops end.
  toolsWatch_.Stop();
  std::lock_guard lock(mu_);
  for (const auto& [id, session] : sessions_) {
    std::lock_guard slock(session->mu);
    session->closed = true;
    session->cv.notify_all();
  }
}

base::Time StreamableHandler::Now() const { return options_.clock->Now(); }

// Takes mu_ itself, so callers must not hold it. A timeout of zero or less turns expiry off. A
// session idle for exactly the timeout is dropped, one with a request or stream running is kept
// however old its last use.
void StreamableHandler::DropIdle() {
  if (options_.session_idle_timeout.count() <= 0) return;
  const base::Time now = Now();
  std::lock_guard lock(mu_);
  std::erase_if(sessions_, [&](const auto& entry) {
    auto& s = *entry.second;
    std::lock_guard slock(s.mu);
    if (s.active > 0 || now.Sub(s.last_used) < options_.session_idle_timeout) return false;
    s.closed = true;
    s.cv.notify_all();
    return true;
  });
}

// The caller holds mu_. Picks the session with the earliest last_used among those with nothing
// running, and returns false if there is none, which includes an empty map.
bool StreamableHandler::DropOldestLocked() {
  auto oldest = sessions_.end();
  std::optional<base::Time> when;
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    std::lock_guard slock(it->second->mu);
    if (it->second->active > 0) continue;
    if (!when || it->second->last_used < *when) {
      when = it->second->last_used;
      oldest = it;
    }
  }
  if (oldest == sessions_.end()) return false;
  {
    std::lock_guard slock(oldest->second->mu);
    // A request may still hold the session through its shared_ptr; closed tells it that the map no
    // longer does.
    oldest->second->closed = true;
    oldest->second->cv.notify_all();
  }
  sessions_.erase(oldest);
  return true;
}

size_t StreamableHandler::SessionCount() {
  DropIdle();
  std::lock_guard lock(mu_);
  return sessions_.size();
}

// Expired sessions are dropped before the lookup, so a session past its timeout is not revived by
// the request that asks for it. A hit counts as a use and restarts the idle time.
std::shared_ptr<StreamableHandler::Session> StreamableHandler::Find(std::string_view id) {
  DropIdle();
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  std::lock_guard slock(it->second->mu);
  it->second->last_used = Now();
  return it->second;
}

void StreamableHandler::ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) {
  // A page that resolved some name to 127.0.0.1 (DNS rebinding) sends its
  // own name as Host.
  const std::string_view host = request.header.GetOr("Host");
  // Runs before any method is looked at. An empty Host is refused as well, since HostPart gives
  // nothing for it.
  if (!IsLoopbackHost(host)) {
    WritePlain(response, 403, base::Sprintf("Forbidden: invalid Host header %q", host));
    return;
  }
  if (request.method == "POST") return Post(request, response);
  if (request.method == "GET") return Stream(request, response);
  if (request.method == "DELETE") return Delete(request, response);
  // HTTP requires a 405 to list the methods that are allowed.
  response.header().Set("Allow", "GET, POST, DELETE");
  WritePlain(response, 405, "method not allowed");
}

// What ends a POST before its request is dispatched: a refusal, in plain
// text or as a JSON-RPC error answering id, or 202 for a message nothing
// answers.
struct StreamableHandler::Reply {
  int status = 0;
  std::string text;               // a plain-text refusal, when no error
  std::optional<RpcError> error;  // a JSON-RPC error ...
  std::string id;                 // ... answering this id (JSON; empty: null)
};

namespace {

using Reply = StreamableHandler::Reply;

Reply Refuse(int status, std::string text) { return {.status = status, .text = std::move(text)}; }
Reply RefuseRpc(int status, std::string id, RpcError error) {
  return {.status = status, .error = std::move(error), .id = std::move(id)};
}
Reply NothingToAnswer() { return {.status = 202}; }

void WriteReply(connect::ResponseWriter& response, const Reply& reply) {
  // The error wins over the text, and with neither the status goes out without a body, as for the
  // 202 of NothingToAnswer.
  if (reply.error) {
    WriteRpcError(response, reply.status, reply.id, *reply.error);
  } else if (!reply.text.empty()) {
    WritePlain(response, reply.status, reply.text);
  } else {
    response.WriteHeader(reply.status);
  }
}

// The transport's demands on a POST, then its body, bounded.
std::expected<std::string, Reply> ReadBody(connect::HttpRequest& request, size_t max_body_bytes) {
  // The client must take both forms of an answer, and send JSON.
  const Accepted accepted = ReadAccept(request.header);
  // The header checks come first, so a request refused for its form costs no reading of the body.
  if (!accepted.json || !accepted.events) {
    return std::unexpected(
        Refuse(406, "not acceptable: the Accept header must list application/json and text/event-stream"));
  }
  if (!IsJsonContent(request.header)) {
    return std::unexpected(Refuse(415, "unsupported media type: the Content-Type must be application/json"));
  }
  // Refused before a byte of it is read; a length that is no plain count
  // leaves the read itself to bound the body.
  if (auto declared = connect::ContentLengthOf(request.header); declared && *declared > max_body_bytes) {
    return std::unexpected(Refuse(413, "request body too large"));
  }
  std::string body;
  if (request.body) {
    // The limit applies here again, because the declared length may be absent or unreadable. A
    // request without a body leaves the string empty, which ParseMessage then refuses as no JSON.
    auto read = base::ReadAll(*request.body, max_body_bytes);
    if (!read) return std::unexpected(Refuse(413, "request body too large"));
    body = std::move(*read);
  }
  return body;
}

// One JSON-RPC message of a POST.
struct Message {
  std::string id;  // as JSON; empty for a notification
  Request request;
};

// The body as one JSON-RPC request or notification; a client's answer to a
// request of ours ends here, answered with 202.
std::expected<Message, Reply> ParseMessage(const std::string& body) {
  // Bounded in depth, so that nothing below recurses past the stack.
  auto parsed = base::ParseJson(body);
  if (!parsed) return std::unexpected(RefuseRpc(400, "", {kParseError, "parse error: " + parsed.error().Message()}));
  nlohmann::json message = std::move(*parsed);
  if (message.is_array()) {
    return std::unexpected(RefuseRpc(400, "", {kInvalidRequest, "invalid request: batches are not supported"}));
  }
  if (!message.is_object()) {
    return std::unexpected(RefuseRpc(400, "", {kInvalidRequest, "invalid request: not a JSON-RPC message"}));
  }
  Message out;
  // The id is read before the other members so that the refusals below can answer it. An id that
  // is null, a fraction or an object is refused, and that refusal carries a null id.
  if (auto it = message.find("id"); it != message.end()) {
    if (!it->is_string() && !it->is_number_integer() && !it->is_number_unsigned()) {
      return std::unexpected(
          RefuseRpc(400, "", {kInvalidRequest, "invalid request: the id is neither text nor integer"}));
    }
    // Kept as JSON text, so the empty text id becomes two quote characters. An empty out.id
    // therefore means only that the message had no id.
    out.id = Dump(*it);
  }
  auto jsonrpc = message.find("jsonrpc");
  if (jsonrpc == message.end() || *jsonrpc != "2.0") {
    return std::unexpected(RefuseRpc(400, out.id, {kInvalidRequest, "invalid request: jsonrpc must be \"2.0\""}));
  }
  auto method_it = message.find("method");
  if (method_it == message.end()) {
    // A client's answer to a server request: we send none, so nothing waits.
    if (!out.id.empty() && (message.contains("result") || message.contains("error"))) {
      return std::unexpected(NothingToAnswer());
    }
    return std::unexpected(RefuseRpc(400, out.id, {kInvalidRequest, "invalid request: no method"}));
  }
  if (!method_it->is_string()) {
    return std::unexpected(RefuseRpc(400, out.id, {kInvalidRequest, "invalid request: the method is not text"}));
  }
  // Copied out before params is moved from the same message.
  out.request.method = method_it->get<std::string>();
  // Moved, not copied: the message is not read again.
  if (auto params = message.find("params"); params != message.end()) out.request.params = std::move(*params);
  return out;
}

// An initialize that waits for its answer opens a session; one sent as a
// notification does not.
bool OpensSession(std::string_view id, const Request& request) {
  return request.method == "initialize" && !id.empty();
}

}  // namespace

// Runs the steps in order and stops at the first one that yields a Reply. The shared_ptr held here
// keeps the session alive for the raw pointers given to Notify and Dispatch, even if a DELETE
// removes it meanwhile.
void StreamableHandler::Post(connect::HttpRequest& request, connect::ResponseWriter& response) {
  auto body = ReadBody(request, options_.max_body_bytes);
  if (!body) return WriteReply(response, body.error());
  auto message = ParseMessage(*body);
  if (!message) return WriteReply(response, message.error());
  auto session = Admit(request, message->id, message->request);
  if (!session) return WriteReply(response, session.error());
  // Null for a request that needs no session. Otherwise the server sees the version settled at
  // initialize, not the one in this request's header.
  if (*session) message->request.protocol_version = (*session)->version;
  if (message->id.empty()) {
    // A notification: nothing answers it.
    Notify(session->get(), message->request);
    response.WriteHeader(202);
    return;
  }
  Outcome outcome = Dispatch(request.context, session->get(), message->id, message->request);
  // The session is moved into Answer, which may take it out of the map again.
  Answer(response, message->id, OpensSession(message->id, message->request), std::move(*session), outcome);
}

// Finds the session a message belongs to, or opens one for an initialize. A null pointer is a
// success too: the request may run without a session. Each refusal carries the request's id, so
// the client can match it.
std::expected<std::shared_ptr<StreamableHandler::Session>, Reply> StreamableHandler::Admit(
    const connect::HttpRequest& request, const std::string& id, const Request& req) {
  if (OpensSession(id, req)) {
    // Drawn before anything is stored, so a failure leaves nothing to undo.
    auto sid = base::SecureRandomHex(16);
    if (!sid) return std::unexpected(RefuseRpc(500, id, {kInternalError, "cannot make a session id"}));
    auto session = std::make_shared<Session>();
    session->id = std::move(*sid);
    session->last_used = Now();
    // The latest version stands unless the client asks for a supported one; a missing, non-text or
    // unsupported protocolVersion is not an error.
    std::string version(LatestVersion());
    if (req.params.is_object()) {
      auto asked = req.params.find("protocolVersion");
      if (asked != req.params.end() && asked->is_string() && IsSupportedVersion(asked->get<std::string>())) {
        version = asked->get<std::string>();
      }
    }
    session->version = version;
    // Before the lock, since DropIdle takes mu_ itself. Expired sessions leave first, so a live
    // one is pushed out only if the map is still full.
    DropIdle();
    std::lock_guard lock(mu_);
    // Counting, making room and inserting happen under one hold of mu_, so two initializes at once
    // cannot both take the last place. With a limit of 2 and two idle sessions, the one used
    // longest ago goes; if both are busy, the client gets 503.
    if (sessions_.size() >= options_.max_sessions && !DropOldestLocked()) {
      return std::unexpected(
          RefuseRpc(503, id, {kInternalError, "too many sessions: every one is running a request"}));
    }
    sessions_.emplace(session->id, session);
    return session;
  }
  // Answered without a session, whatever session header the request carries. Dispatch then
  // registers no cancel function for it, and Answer sends no session header.
  if (req.method == "server/discover") return nullptr;
  auto sid = request.header.Get(kSessionHeader);
  if (!sid) {
    return std::unexpected(
        RefuseRpc(400, id, {kInvalidRequest, "bad request: the Mcp-Session-Id header is missing"}));
  }
  auto session = Find(*sid);
  if (!session) return std::unexpected(RefuseRpc(404, id, {-32001, "session not found"}));
  // The header may be absent. If present it must name a supported version, but it does not change
  // the session's own.
  if (auto version = request.header.Get(kVersionHeader); version && !IsSupportedVersion(*version)) {
    return std::unexpected(RefuseRpc(
        400, id, {kInvalidRequest, base::Sprintf("bad request: unsupported protocol version %q", *version)}));
  }
  return session;
}

// Acts only on notifications/cancelled; other notifications are dropped silently. A request id
// that is not running, perhaps because it has just finished, is ignored too.
void StreamableHandler::Notify(Session* session, const Request& req) {
  if (!session || req.method != "notifications/cancelled" || !req.params.is_object()) return;
  auto rid = req.params.find("requestId");
  if (rid == req.params.end()) return;
  base::CancelFunc cancel;
  {
    std::lock_guard slock(session->mu);
    // Looked up by the same JSON text that Dispatch stored, so cancelling 7 does not touch a
    // request whose id is the text "7".
    auto it = session->inflight.find(Dump(*rid));
    if (it != session->inflight.end()) cancel = it->second;
  }
  // Called after the lock is released, so that whatever the cancellation sets off can take the
  // session's mutex.
  if (cancel) cancel();
}

Outcome StreamableHandler::Dispatch(const base::Context& context, Session* session, const std::string& id,
                                    const Request& req) {
  auto [ctx, cancel] = base::WithCancel(context);
  if (session) {
    std::lock_guard slock(session->mu);
    // Registered before the server starts, so that a cancellation arriving on another connection
    // finds the request. The raised count also keeps the session from being dropped while it runs.
    ++session->active;
    session->inflight[id] = cancel;
  }
  // Runs without the session's lock; holding it would block Notify and Delete, the two that can
  // cancel this request.
  Outcome outcome = server_.Handle(ctx, req);
  if (session) {
    std::lock_guard slock(session->mu);
    --session->active;
    session->inflight.erase(id);
    // The idle time counts from the end of the request, so a long call does not use it up.
    session->last_used = Now();
  }
  // Also on the normal path, so that the derived context is released once the work is done.
  cancel();
  return outcome;
}

// Sends a result or a JSON-RPC error, both with status 200, because the HTTP exchange itself
// worked. The session header goes along whenever a session remains, which is how a client learns
// the id after initialize.
void StreamableHandler::Answer(connect::ResponseWriter& response, const std::string& id, bool opened,
                               std::shared_ptr<Session> session, const Outcome& outcome) {
  if (!outcome && opened) {
    // A refused initialize opens no session.
    std::lock_guard lock(mu_);
    // Another request may have removed the session already, so the entry is erased only if it is
    // still this very session.
    if (auto it = sessions_.find(session->id); it != sessions_.end() && it->second == session) sessions_.erase(it);
    session = nullptr;
  }
  if (session) response.header().Set(std::string(kSessionHeader), session->id);
  if (!outcome) {
    WriteRpcError(response, 200, id, outcome.error());
    return;
  }
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  // The id and the outcome are both JSON already and are joined in without quoting: id 7 and
  // outcome {} give {"jsonrpc":"2.0","id":7,"result":{}}.
  out += id;
  out += ",\"result\":";
  out += *outcome;
  out += '}';
  WriteJson(response, 200, out);
}

// Holds the GET open and writes a notice when the tool list changes, until the session closes, the
// request's context ends or a write fails. It occupies its thread for all that time.
void StreamableHandler::Stream(connect::HttpRequest& request, connect::ResponseWriter& response) {
  if (!ReadAccept(request.header).events) {
    WritePlain(response, 406, "not acceptable: the Accept header must list text/event-stream");
    return;
  }
  auto sid = request.header.Get(kSessionHeader);
  if (!sid) {
    WritePlain(response, 400, "bad request: the Mcp-Session-Id header is missing");
    return;
  }
  auto session = Find(*sid);
  if (!session) {
    WritePlain(response, 404, "session not found");
    return;
  }
  {
    std::lock_guard slock(session->mu);
    // Tested and set under one lock, so of two GETs at once only one gets the stream and the other
    // a 409.
    if (session->has_stream) {
      WritePlain(response, 409, "conflict: the session has an event stream already");
      return;
    }
    session->has_stream = true;
    // An open stream counts as activity, so a session with one does not expire, however quiet it
    // is.
    ++session->active;
  }
  response.header().Set("Content-Type", "text/event-stream");
  response.header().Set("Cache-Control", "no-cache");
  response.header().Set(std::string(kSessionHeader), session->id);
  response.WriteHeader(200);
  auto done = request.context.OnDone([session] {
    // Taking the mutex matters: without it the wake-up could fall between the wait's check of
    // Done() and its sleep, and be lost.
    std::lock_guard slock(session->mu);
    session->cv.notify_all();
  });
  // Sends the headers at once, since the first event may be long in coming. If this fails the loop
  // is skipped, but the clean-up below still runs.
  bool ok = response.Flush().has_value();
  while (ok) {
    size_t changes = 0;
    {
      std::unique_lock slock(session->mu);
      session->cv.wait(slock, [&] { return session->pending > 0 || session->closed || request.context.Done(); });
      // An end of the session wins over pending changes: no last notice is sent.
      if (session->closed || request.context.Done()) break;
      // Three changes since the last turn are taken together and the count returns to 0. One that
      // arrives during the write below raises it again and brings another turn.
      changes = std::exchange(session->pending, 0);
    }
    // Several changes in a row need one notice: the client lists anew.
    (void)changes;
    // Written without the lock, so a slow client does not hold up the tool watch, which takes each
    // session's mutex in turn.
    ok = response.Write("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n")
             .has_value() &&
         response.Flush().has_value();
  }
  // Before the lock below, because the callback takes the same mutex.
  done.Stop();
  std::lock_guard slock(session->mu);
  // Undoes what was set at the start, on every way out of the loop, so that the client can open a
  // new stream and the session can expire again.
  session->has_stream = false;
  --session->active;
  session->last_used = Now();
}

void StreamableHandler::Delete(connect::HttpRequest& request, connect::ResponseWriter& response) {
  auto sid = request.header.Get(kSessionHeader);
  if (!sid) {
    WritePlain(response, 400, "bad request: the Mcp-Session-Id header is missing");
    return;
  }
  std::shared_ptr<Session> session;
  {
    // Looks in sessions_ directly, not through Find, so that lookup and removal share one lock: of
    // two DELETEs for one session, the second gets 404.
    std::lock_guard lock(mu_);
    auto it = sessions_.find(*sid);
    if (it != sessions_.end()) {
      session = it->second;
      sessions_.erase(it);
    }
  }
  if (!session) {
    WritePlain(response, 404, "session not found");
    return;
  }
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard slock(session->mu);
    session->closed = true;
    // Copied out so they can be called without the lock. Dispatch needs that mutex to finish and
    // erases its entry from inflight, which would disturb a loop over the map.
    for (auto& [id, cancel] : session->inflight) cancels.push_back(cancel);
    session->cv.notify_all();
  }
  for (auto& cancel : cancels) cancel();
  // Answers once the cancellations are signalled, without waiting for the requests to return.
  response.WriteHeader(200);
}

}  // namespace quorl::shared::mcp
