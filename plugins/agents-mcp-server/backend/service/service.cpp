#include "agents-mcp-server/backend/service/service.h"

#include <string>
#include <utility>

#include "agents-mcp-server/backend/internal/adapter/diagnostics/diagnostics.h"
#include "agents-mcp-server/backend/internal/adapter/mcphttp/mcphttp.h"
#include "agents-mcp-server/backend/usecase/exposetools/exposetools.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::agents_mcp_server::backend::service {
namespace {

namespace sdk = plugin::sdk;

// The tool list and its HTTP side, alive as long as the plugin server's
// routes, closers and configuration hook, which all share it.
struct Endpoint {
  std::unique_ptr<usecase::exposetools::Server> host;
  std::unique_ptr<internal::adapter::mcphttp::Server> http;
};

// None without an address or a token: before start-up has read the plugin's
// token the host would refuse every call, so the client waits for the push.
// A pushed endpoint gets hosts of its own over the same HTTP client.
std::shared_ptr<sdk::tools::Client> ClientOf(const sdk::host::Hosts& hosts,
                                             const base::Result<sdk::server::hostcall::Endpoint>& endpoint) {
  if (!endpoint || endpoint->BaseURL.empty() || endpoint->Token.empty()) return nullptr;
  auto client = sdk::host::Hosts::Over(hosts.HTTP(), *endpoint).Tools();
  if (!client) return nullptr;
  return std::shared_ptr<sdk::tools::Client>(std::move(*client));
}

std::shared_ptr<Endpoint> NewEndpoint(std::string token, std::shared_ptr<sdk::tools::Client> client) {
  auto endpoint = std::make_shared<Endpoint>();
  endpoint->host =
      usecase::exposetools::Server::New(std::move(client), internal::adapter::diagnostics::ReportSyncError);
  endpoint->http = std::make_unique<internal::adapter::mcphttp::Server>(endpoint->host->MCP(), std::move(token));
  return endpoint;
}

}  // namespace

base::Result<void> Mount(sdk::server::Server& server, const sdk::host::Hosts& hosts, MountOptions options) {
  auto client = options.tools ? options.tools : ClientOf(hosts, hosts.Endpoint());
  auto endpoint = NewEndpoint("", std::move(client));
  server.OnClose([endpoint] { return endpoint->http->Close(); });
  server.SetConfigure([endpoint, hosts](const base::Context& ctx,
                                        const sdk::server::ConfigValues& values) -> base::Result<void> {
    auto& aggregator = endpoint->host->Aggregator();
    if (!aggregator.HasClient()) {
      auto client = ClientOf(hosts, sdk::server::hostcall::FromVars(values));
      if (!client) client = ClientOf(hosts, hosts.Endpoint());
      if (client) aggregator.SetClient(std::move(client));
    }
    auto token = values.find("token");
    endpoint->http->SetToken(token == values.end() ? std::string() : token->second);
    endpoint->host->Sync(ctx);
    return base::Ok();
  });
  // The handler's own checks stand in front of it there too, not the SDK's.
  server.Register("/mcp", endpoint->http->Handler());
  server.Register("/mcp/", endpoint->http->Handler());
  auto fd = server.OpenListener("mcp");
  if (!fd) return base::Fail(fd.error());
  return endpoint->http->Serve(*fd);
}

}  // namespace quorl::plugins::agents_mcp_server::backend::service
