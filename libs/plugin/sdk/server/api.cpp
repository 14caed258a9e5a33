/*
 * Does the untemplated work behind Handle and Stream: it mounts a method behind the token check,
 * decodes its body, and writes one JSON answer or a series of events. A route decodes first, while
 * its status is still open; once BeginStream has sent 200, a failure can only travel as an "error"
 * event. Failed writes of answers and closing events are logged and dropped, while WriteEvent
 * returns its failure to the caller.
 */
#include "plugin/sdk/server/api.h"

#include <any>

#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "plugin/sdk/server/logs/logs.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugin::sdk::server {
namespace connect = shared::protocol::connect;

namespace {

// Only its address serves, as the context key shared by CallContext and GetHeader; the value is
// never read.
const int kHeaderKey = 0;

void LogWriteError(const base::Result<void>& written) {
  if (!written) logs::Log(logs::Level::kDebug, "server: write response", {{"error", written.error().Message()}});
}

// The name becomes part of the pattern "POST /<service>/<method>", where a slash would add a path
// segment and a space would split the pattern.
bool GoodName(std::string_view name) { return !name.empty() && name.find_first_of("/ {}") == std::string_view::npos; }

}  // namespace

base::Error NewAPIError(std::string code, std::string message) {
  return base::MakeError<APIError>(std::move(code), std::move(message));
}

APIError ToAPIError(const base::Error& err) {
  // Text wrapped around the APIError is dropped: the page gets the inner code and message only.
  if (const auto* found = base::As<APIError>(err)) return *found;
  return APIError("internal", err.Message());
}

int ApiStatus(std::string_view code) {
  if (code == "invalid_argument") return 400;
  if (code == "permission_denied") return 403;
  if (code == "not_found") return 404;
  if (code == "already_exists") return 409;
  if (code == "failed_precondition") return 412;
  if (code == "unavailable") return 503;
  return 500;
}

const connect::Headers* GetHeader(const base::Context& ctx) {
  const std::any* any = ctx.Value(&kHeaderKey);
  // The pointer form of any_cast gives null on another type instead of throwing. The result points
  // into the value the context holds, so it must not outlive it.
  return any ? std::any_cast<connect::Headers>(any) : nullptr;
}

std::string GetRequestVault(const connect::Headers& header) { return std::string(header.GetOr("Quorl-Vault")); }

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& name = it.key();
    // Equal lengths keep name[i] within bounds below and stop "pat" from matching "Path".
    if (name.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = lower(name[i]) == lower(key[i]);
    if (same) return &it.value();
  }
  return nullptr;
}

std::string WriteJson(const nlohmann::json& value) {
  // nlohmann writes the structure; CompactJson writes every string again with
  // the escapes a web page needs.
  const std::string dumped = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto safe = base::CompactJson(dumped);
  return safe ? *safe : dumped;
}

base::Result<void> WriteEvent(connect::ResponseWriter& response, std::string_view name, const nlohmann::json& value) {
  std::string block;
  if (!name.empty()) block += "event: " + std::string(name) + "\n";
  // One data line is enough because WriteJson leaves no raw line break: a newline inside a string
  // is written as an escape.
  block += "data: " + WriteJson(value) + "\n\n";
  QUORL_RETURN_IF_ERROR(response.Write(block));
  return response.Flush();
}

void API::Mount(std::string_view method, std::shared_ptr<connect::HttpHandler> handler) {
  // The first error stays and later methods are not mounted. An error given to the constructor
  // therefore stops every method of this API.
  if (err_) return;
  if (!GoodName(method)) {
    err_ = base::Errorf("server: invalid API method name %q", method);
    return;
  }
  server_->AddRoute("POST /" + service_ + "/" + std::string(method),
                    server_->GetAuthInterceptor()->RequireToken(std::move(handler)));
}

namespace api_internal {

base::Result<void> DecodeBody(connect::HttpRequest& request, const std::function<void(const nlohmann::json&)>& assign) {
  std::string body;
  if (request.body) {
    // The loopback server caps bodies; this is only what is left to read.
    QUORL_ASSIGN_OR_RETURN(body, base::ReadAll(*request.body));
  }
  // A body of nothing but white space counts as empty: for two spaces the skip ends at 2, the
  // body's size. assign is then not called, and Decode returns its value-initialized T.
  if (base::SkipJsonSpace(body, 0) == body.size()) return base::Ok();
  auto parsed = base::ParseJson(body);
  if (!parsed) return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, parsed.error().Message()));
  try {
    // Valid JSON can still misfit the request type: "three" for an int throws here and becomes an
    // invalid argument like a parse failure.
    assign(*parsed);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, e.what()));
  }
  return base::Ok();
}

void WriteFailure(connect::ResponseWriter& response, const APIError& err) {
  response.header().Set("Content-Type", "application/json");
  response.WriteHeader(ApiStatus(err.code()));
  LogWriteError(response.Write(WriteJson({{"code", err.code()}, {"message", err.message()}}) + "\n"));
}

void WriteAnswer(connect::ResponseWriter& response, const nlohmann::json& answer) {
  response.header().Set("Content-Type", "application/json");
  response.WriteHeader(200);
  LogWriteError(response.Write(WriteJson(answer) + "\n"));
}

void BeginStream(connect::ResponseWriter& response) {
  response.header().Set("Content-Type", "text/event-stream");
  response.header().Set("Cache-Control", "no-cache");
  response.WriteHeader(200);
  // Flushing now lets the page see the stream open before the first event, which may be long in
  // coming.
  LogWriteError(response.Flush());
}

void EndStream(connect::HttpRequest& request, connect::ResponseWriter& response, const base::Result<void>& result) {
  if (result) {
    LogWriteError(WriteEvent(response, "end", nlohmann::json::object()));
    return;
  }
  // A page that went away hears nothing more.
  if (request.context.Done()) return;
  const APIError err = ToAPIError(result.error());
  LogWriteError(WriteEvent(response, "error", {{"code", err.code()}, {"message", err.message()}}));
}

base::Context CallContext(const connect::HttpRequest& request) {
  // GetHeader casts this value back to connect::Headers, so key and stored type must change in
  // both places together.
  return base::WithValue(request.context, &kHeaderKey, request.header);
}

}  // namespace api_internal

}  // namespace quorl::plugin::sdk::server
