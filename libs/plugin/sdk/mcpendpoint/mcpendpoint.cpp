#include "plugin/sdk/mcpendpoint/mcpendpoint.h"

#include <limits>
#include <mutex>

#include "base/error.h"
#include "base/format.h"
#include "base/random.h"
#include "plugin/sdk/mcptool/mcptool.h"
#include "shared/mcp/handler.h"
#include "shared/mcp/server.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugin::sdk::mcpendpoint {
namespace {

namespace connect = shared::protocol::connect;

constexpr std::chrono::milliseconds kCloseLimit{2000};

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The MCP server and the handler over it, kept together: a connection of
// the loopback server can hold the handler past the endpoint's end, and the
// handler's end reaches into the server, so the server goes only after it
// (members end in reverse order).
struct Mcp {
  std::unique_ptr<shared::mcp::Server> server;
  std::unique_ptr<shared::mcp::StreamableHandler> handler;
};

class Endpoint final : public ServedTools {
 public:
  Endpoint(std::string token, std::shared_ptr<Mcp> mcp) : token_(std::move(token)), mcp_(std::move(mcp)) {}

  ~Endpoint() override { (void)Close(base::Context::Background()); }

  base::Result<void> Start() {
    connect::LoopbackServer::Options options;
    options.host = "127.0.0.1";
    // The MCP handler bounds the body (4 MiB) once the origin and token checks
    // passed; a bound here would answer 413 before them.
    options.max_body_bytes = std::numeric_limits<size_t>::max();
    options.header_timeout = std::chrono::seconds(10);
    options.close_timeout = kCloseLimit;
    std::string token = token_;
    auto guarded = shared::mcp::RequireToken(
        [token](const connect::Headers& header) { return AcceptsToken(header.GetOr("Authorization"), token); },
        connect::HandlerFunc([mcp = mcp_](connect::HttpRequest& request, connect::ResponseWriter& response) {
          if (request.path != "/mcp") return connect::WriteNotFound(response);
          mcp->handler->ServeHTTP(request, response);
        }));
    auto started = connect::LoopbackServer::Start(std::move(guarded), options);
    if (!started) return base::Fail(base::Errorf("listen for the tools of the agent: %w", started.error()));
    http_ = std::move(*started);
    url_ = http_->BaseUrl() + "/mcp";
    return base::Ok();
  }

  std::string GetURL() const override { return url_; }
  std::string GetToken() const override { return token_; }

  base::Result<void> Close(const base::Context&) override {
    // The server cancels the running calls and waits for them at most the
    // close limit; what ignores its cancellation is left behind.
    std::call_once(once_, [this] {
      if (http_) http_->Close();
    });
    return base::Ok();
  }

 private:
  std::string token_;
  std::string url_;
  // Shared with the loopback server's handler, which may outlive this.
  std::shared_ptr<Mcp> mcp_;
  std::unique_ptr<connect::LoopbackServer> http_;
  std::once_flag once_;
};

}  // namespace

bool AcceptsToken(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kPrefix = "Bearer ";
  std::string_view value = Trim(authorization);
  if (token.empty() || !value.starts_with(kPrefix)) return false;
  return connect::ConstantTimeEqual(value.substr(kPrefix.size()), token);
}

Invoke InvokeHost(tools::Client& client, TaskCall task) {
  return [&client, task = std::move(task)](const base::Context& ctx, std::string_view name,
                                           std::string_view arguments) -> base::Result<tools::CallResponse> {
    return client.InvokeTool(ctx, tools::Call{.Name = std::string(name),
                                              .Arguments = std::string(arguments),
                                              .Context = task.Context,
                                              .VaultID = task.VaultID,
                                              .ConnectionID = task.ConnectionID});
  };
}

base::Result<std::unique_ptr<ServedTools>> Server::Serve(const base::Context& ctx,
                                                         std::span<const tools::ToolInfo> tools, Invoke invoke) {
  if (ctx.Done()) return base::Fail(base::Errorf("listen for the tools of the agent: %w", ctx.Err()));
  auto token = base::SecureRandomHex(32);
  if (!token) return base::Fail(base::Errorf("create a token for the tools of the agent: %w", token.error()));
  auto mcp = std::make_unique<shared::mcp::Server>(
      shared::mcp::ServerOptions{.implementation = {.name = "quorl", .version = "1.0.0"}});
  static const mcptool::ErrorTexts kTexts{.bad_arguments = "the arguments are not a JSON object"};
  auto shared_invoke = std::make_shared<const Invoke>(std::move(invoke));
  for (const auto& info : tools) {
    auto handler = [name = info.Name, shared_invoke](const base::Context& call_ctx,
                                                     std::string_view arguments) -> base::Result<shared::mcp::ToolResult> {
      auto response = (*shared_invoke)(call_ctx, name, arguments);
      if (!response) {
        shared::mcp::ToolResult failed;
        failed.is_error = true;
        failed.texts.push_back(response.error().Message());
        return failed;
      }
      return mcptool::NewResult(name, &*response, kTexts);
    };
    // A tool the MCP layer cannot carry (no name) is left out, not the task.
    (void)mcp->AddTool(mcptool::NewTool(info), std::move(handler));
  }
  auto served = std::make_shared<Mcp>();
  served->handler = std::make_unique<shared::mcp::StreamableHandler>(*mcp, shared::mcp::HandlerOptions{});
  served->server = std::move(mcp);
  auto endpoint = std::make_unique<Endpoint>(std::move(*token), std::move(served));
  QUORL_RETURN_IF_ERROR(endpoint->Start());
  return std::unique_ptr<ServedTools>(std::move(endpoint));
}

}  // namespace quorl::plugin::sdk::mcpendpoint
