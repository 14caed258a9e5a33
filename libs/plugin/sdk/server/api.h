// JSON routes and event streams for a plugin's own pages.
//
//   auto api = server.NewAPI("notes");
//   server::Handle<ListRequest, ListAnswer>(api, "list", [](const base::Context& ctx, const ListRequest& req)
//       -> base::Result<ListAnswer> { ... });
//   server::Stream<WatchRequest, Change>(api, "watch", [](const base::Context& ctx, const WatchRequest& req,
//       const server::Send<Change>& send) -> base::Result<void> { ... });
//   return api.Err();
//
// Requests and answers are types that nlohmann::json converts (to_json and
// from_json). Each method is "POST /<service>/<method>" behind the token
// check. JSON written here escapes "<", ">", "&", U+2028 and U+2029.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::server {

class Server;

// The failure of a JSON route: its code decides the status (ApiStatus), and
// it is written as {"code": ..., "message": ...}. Its text is "code: message".
class APIError final : public base::ErrorNode {
 public:
  APIError(std::string code, std::string message) : Code_(std::move(code)), Message_(std::move(message)) {}
  std::string Message() const override { return Code_ + ": " + Message_; }
  const std::string& code() const { return Code_; }
  const std::string& message() const { return Message_; }

 private:
  std::string Code_;
  std::string Message_;
};

base::Error NewAPIError(std::string code, std::string message);
// The first APIError in err's chain, else "internal" with err's text.
APIError ToAPIError(const base::Error& err);
// 400 invalid_argument, 403 permission_denied, 404 not_found, 409
// already_exists, 412 failed_precondition, 503 unavailable; 500 otherwise.
int ApiStatus(std::string_view code);

// The request headers a handler's context carries; null outside a route.
const shared::protocol::connect::Headers* GetHeader(const base::Context& ctx);
// The vault the calling page shows ("Quorl-Vault"), or "".
std::string GetRequestVault(const shared::protocol::connect::Headers& header);

// The member of a JSON object whose key equals key without regard to ASCII
// case, the first such in the object; null when none or not an object.
// Request records read their keys with it, as pages spell them freely.
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key);

// JSON as routes write it: compact, on one line, HTML-safe.
std::string WriteJson(const nlohmann::json& value);

// Writes one server-sent event ("event: <name>" when named, then "data:
// <json>" and an empty line) and flushes.
base::Result<void> WriteEvent(shared::protocol::connect::ResponseWriter& response, std::string_view name,
                              const nlohmann::json& value);

template <typename Event>
using Send = std::function<base::Result<void>(const Event& event)>;

class API {
 public:
  API(Server* server, std::string service, base::Error err)
      : server_(server), service_(std::move(service)), err_(std::move(err)) {}
  // The first problem met while mounting, for the mount function to return.
  base::Result<void> Err() const { return base::ToResult(err_); }

  // Mounts "POST /<service>/<method>"; a bad method name sets Err instead.
  void Mount(std::string_view method, std::shared_ptr<shared::protocol::connect::HttpHandler> handler);

 private:
  Server* server_;
  std::string service_;
  base::Error err_;
};

namespace api_internal {

// The body decoded into *target, which an empty body leaves as it was.
// Decoding failures are the decoder's text.
base::Result<void> DecodeBody(shared::protocol::connect::HttpRequest& request,
                              const std::function<void(const nlohmann::json&)>& assign);
void WriteFailure(shared::protocol::connect::ResponseWriter& response, const APIError& err);
void WriteAnswer(shared::protocol::connect::ResponseWriter& response, const nlohmann::json& answer);
// Begins the event stream: headers, status 200, flushed.
void BeginStream(shared::protocol::connect::ResponseWriter& response);
// "error" with the failure while the page still listens, else "end" with {}.
void EndStream(shared::protocol::connect::HttpRequest& request, shared::protocol::connect::ResponseWriter& response,
               const base::Result<void>& result);
base::Context CallContext(const shared::protocol::connect::HttpRequest& request);

template <typename T>
base::Result<T> Decode(shared::protocol::connect::HttpRequest& request) {
  T value{};
  QUORL_RETURN_IF_ERROR(DecodeBody(request, [&value](const nlohmann::json& json) { json.get_to(value); }));
  return value;
}

}  // namespace api_internal

template <typename Req, typename Res>
void Handle(API& api, std::string_view method,
            std::function<base::Result<Res>(const base::Context& ctx, const Req& request)> fn) {
  namespace connect = shared::protocol::connect;
  api.Mount(method, connect::HandlerFunc([fn = std::move(fn)](connect::HttpRequest& request,
                                                              connect::ResponseWriter& response) {
              auto decoded = api_internal::Decode<Req>(request);
              if (!decoded) {
                api_internal::WriteFailure(response, APIError("invalid_argument", decoded.error().Message()));
                return;
              }
              auto answer = fn(api_internal::CallContext(request), *decoded);
              if (!answer) {
                api_internal::WriteFailure(response, ToAPIError(answer.error()));
                return;
              }
              nlohmann::json json;
              try {
                json = *answer;
              } catch (const nlohmann::json::exception& e) {
                api_internal::WriteFailure(response, APIError("internal", e.what()));
                return;
              }
              api_internal::WriteAnswer(response, json);
            }));
}

template <typename Req, typename Event>
void Stream(API& api, std::string_view method,
            std::function<base::Result<void>(const base::Context& ctx, const Req& request, const Send<Event>& send)> fn) {
  namespace connect = shared::protocol::connect;
  api.Mount(method, connect::HandlerFunc([fn = std::move(fn)](connect::HttpRequest& request,
                                                              connect::ResponseWriter& response) {
              auto decoded = api_internal::Decode<Req>(request);
              if (!decoded) {
                api_internal::WriteFailure(response, APIError("invalid_argument", decoded.error().Message()));
                return;
              }
              api_internal::BeginStream(response);
              // Writes are not locked: the function sends from its own task.
              const Send<Event> send = [&response](const Event& event) -> base::Result<void> {
                nlohmann::json json;
                try {
                  json = event;
                } catch (const nlohmann::json::exception& e) {
                  return base::Fail(base::NewError(e.what()));
                }
                return WriteEvent(response, "", json);
              };
              api_internal::EndStream(request, response, fn(api_internal::CallContext(request), *decoded, send));
            }));
}

}  // namespace quorl::plugin::sdk::server
