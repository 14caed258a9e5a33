// A small MCP client over real HTTP for tests of our MCP servers: raw
// requests (status, headers, body) and the JSON-RPC calls of a session.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/io.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/http.h"

namespace quorl::shared::mcp::testing {

// A status of 0 leaves header and body empty and error set. Once a response has come, error stays
// empty whatever its status, so a refusal such as 401 shows in status and body.
struct Reply {
  int status = 0;  // 0: the request failed on the way
  protocol::connect::Headers header;
  std::string body;
  std::string error;
  // The body read as JSON; discarded when it is none.
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Send reads session without a lock and Initialize rewrites it, so Initialize must not overlap
// other calls on the same object. Threads that share a session can each use a Client of their own
// with session copied over, as CallAtOnce does.
class Client {
 public:
  // url: the MCP address ("http://127.0.0.1:PORT/mcp"); token: sent as
  // "Authorization: Bearer <token>" unless empty.
  Client(std::string url, std::string token)
      : url_(std::move(url)), token_(std::move(token)), http_(protocol::connect::NewCurlClient()) {}

  // Sent as Mcp-Session-Id when not empty. Callers may set it to join a session that another
  // Client opened.
  std::string session;

  // The headers passed in win: the defaults below fill only names that are absent. A test can thus
  // send Accept as "application/json" alone and see how the server answers.
  Reply Send(const base::Context& ctx, std::string method, std::string body,
             protocol::connect::Headers header = {}, std::string url = {}) {
    protocol::connect::HttpClientRequest request;
    request.method = std::move(method);
    request.url = url.empty() ? url_ : std::move(url);
    request.header = std::move(header);
    if (!token_.empty() && !request.header.Has("Authorization")) {
      request.header.Set("Authorization", "Bearer " + token_);
    }
    if (!session.empty() && !request.header.Has("Mcp-Session-Id")) request.header.Set("Mcp-Session-Id", session);
    if (!request.header.Has("Content-Type")) request.header.Set("Content-Type", "application/json");
    if (!request.header.Has("Accept")) request.header.Set("Accept", "application/json, text/event-stream");
    request.body = std::move(body);
    Reply reply;
    auto response = http_->Do(ctx, std::move(request));
    if (!response) {
      reply.error = response.error().Message();
      return reply;
    }
    reply.status = (*response)->status;
    reply.header = (*response)->header;
    // A body that cannot be read becomes empty, while status and header are kept and error stays
    // unset.
    reply.body = base::ReadAll(**response, 64u << 20).value_or("");
    return reply;
  }
  Reply Post(std::string body, protocol::connect::Headers header = {}) {
    return Send(base::Context::Background(), "POST", std::move(body), std::move(header));
  }

  // initialize and notifications/initialized; keeps the session id.
  nlohmann::json Initialize(std::string version = "2025-11-25") {
    nlohmann::json params = {{"protocolVersion", version},
                             {"capabilities", nlohmann::json::object()},
                             {"clientInfo", {{"name", "test"}, {"version", "1"}}}};
    // Cleared first, or Send would put the old session's id on the request that opens the new one.
    session.clear();
    Reply reply = Post(Message("initialize", params).dump());
    // Must be stored before the notification below, which needs the new id in its header. When the
    // server sends none, session stays empty.
    if (auto sid = reply.header.Get("Mcp-Session-Id")) session = std::string(*sid);
    version_ = version;
    (void)Post(nlohmann::json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump());
    return reply.Json();
  }

  // One request on the session: the whole JSON-RPC answer.
  nlohmann::json Call(const base::Context& ctx, std::string method, nlohmann::json params = nlohmann::json::object(),
                      int64_t* id_out = nullptr) {
    nlohmann::json message = Message(std::move(method), std::move(params));
    // Written before the request goes out, so another thread can name this id while the call is
    // still waiting.
    if (id_out) *id_out = message["id"].get<int64_t>();
    return Send(ctx, "POST", message.dump()).Json();
  }
  nlohmann::json Call(std::string method, nlohmann::json params = nlohmann::json::object()) {
    return Call(base::Context::Background(), std::move(method), std::move(params));
  }
  nlohmann::json CallTool(std::string name, nlohmann::json arguments) {
    return Call("tools/call", {{"name", std::move(name)}, {"arguments", std::move(arguments)}});
  }

  // Takes a fresh id at each call, even if the message is never sent. Ids start at 1 and run on
  // across Initialize, so one Client does not repeat them.
  nlohmann::json Message(std::string method, nlohmann::json params) {
    return {{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", std::move(method)}, {"params", std::move(params)}};
  }

 private:
  std::string url_;
  std::string token_;
  std::string version_;
  std::shared_ptr<protocol::connect::HttpClient> http_;
  std::atomic<int64_t> next_id_{1};
};

}  // namespace quorl::shared::mcp::testing
