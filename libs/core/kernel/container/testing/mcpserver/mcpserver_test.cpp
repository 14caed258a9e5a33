// The MCP server plugin as the host meets it: found by discovery in its
// plugin folder, started by the host's launch (its listener "mcp" read from
// the ready line), its host a stand-in of the host's tool service, its token
// pushed as the host pushes settings. The published MCP client library is
// the peer, once for each protocol version it may offer.
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "plugin/catalog/manifestjson/discover.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/tools/testing/sample_tools.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/mcp/testing/published_client.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::container::testing::mcpserver {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
namespace mcp = ::quorl::shared::mcp;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace transport = internal::adapter::plugin::transport;
namespace serving = plugin::sdk::server::testing;
namespace tools = plugin::sdk::tools;
using base::Context;
using domain::plugin::Holder;
using domain::plugin::LeaseKind;
using Json = nlohmann::json;

constexpr char kID[] = "qx.quorl.agents.mcp.server";
const std::string kMcpToken = "5f0e3c2a9b8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f";

// The host's tool service over a registry, from which a tool can also be
// taken away while serving.
class ToolHost final : public ::quorl::v1::quorlv1connect::PluginToolServiceHandler {
 public:
  explicit ToolHost(std::shared_ptr<tools::Registry> registry) : registry_(std::move(registry)) {}
  void Remove(const std::string& name) {
    std::lock_guard lock(mu_);
    removed_.insert(name);
  }
  base::Result<connect::Response<::quorl::v1::ListToolsResponse>> ListTools(
      const Context& ctx, const connect::Request<::quorl::v1::ListToolsRequest>&) override {
    ::quorl::v1::ListToolsResponse listed = registry_->Describe(ctx), kept;
    std::lock_guard lock(mu_);
    for (const auto& tool : listed.tools()) {
      if (!removed_.contains(tool.name())) *kept.add_tools() = tool;
    }
    return connect::Response<::quorl::v1::ListToolsResponse>(std::move(kept));
  }
  base::Result<connect::Response<::quorl::v1::CallToolResponse>> CallTool(
      const Context& ctx, const connect::Request<::quorl::v1::CallToolRequest>& request) override {
    return connect::Response<::quorl::v1::CallToolResponse>(registry_->Answer(ctx, request.msg()));
  }

 private:
  std::shared_ptr<tools::Registry> registry_;
  std::mutex mu_;
  std::set<std::string> removed_;
};

TEST(McpServerInTheHost, ThePublishedClientSeesTheHostsToolsInEveryVersion) {
  // The host's tool service. The plugin sends the token the launch gave it.
  auto registry = tools::testing::SampleRegistry();
  ASSERT_TRUE(registry);
  // A tool that opens addresses in the world.
  ASSERT_TRUE(tools::Add<tools::testing::Empty>(
      *registry, tools::Spec{.Name = "link_open", .Title = "Open Link", .Description = "Opens a link.",
                             .Effect = tools::Effect::kReadOnly, .Requires = {"link:open"}},
      [](const base::Context&, const tools::testing::Empty&) -> base::Result<std::string> { return "opened"; }));
  auto router = std::make_shared<connect::Router>();
  auto toolService = std::make_shared<ToolHost>(registry);
  router->Mount(::quorl::v1::quorlv1connect::NewPluginToolServiceHandler(toolService, {}));
  auto toolHost = connect::LoopbackServer::Start(router);
  ASSERT_TRUE(toolHost) << toolHost.error().Message();

  lifecycle::testing::PluginHost host;
  host.ServeHostPort((*toolHost)->port());
  const fs::path dir = fs::path(host.root) / "plugins" / kID;
  fs::create_directories(dir / "bin");
  fs::copy_file(fs::path(QUORL_MCPSERVER_FOLDER) / "manifest.json", dir / "manifest.json");
  fs::copy_file(QUORL_TEST_PLUGIN, dir / "bin/agents-mcp-server");
  auto discovery = plugin::catalog::manifestjson::Discover({(fs::path(host.root) / "plugins").string()});
  ASSERT_EQ(discovery.Plugins.size(), 1u);
  host.set.Add(discovery.Plugins[0]);

  lifecycle::Launch launch = *host.set.GetLaunch(kID);
  launch.Lease = lifecycle::Lease{LeaseKind::kUse, Holder{"Agents", "", "", "test"}};
  auto sup = host.sups->Register(launch.Plugin);
  (void)host.sups->Begin(kID, sup, host.clock.Now(), launch.Lease);
  auto endpoint = host.processes->Start(Context::Background(), sup, launch);
  ASSERT_TRUE(endpoint) << endpoint.error().Message();
  auto process = sup->Child.GetProcess();
  const auto port = host.sups->GetListenerPort(kID, "mcp");
  ASSERT_TRUE(port);

  connect::Request<::quorl::v1::ConfigureRequest> push;
  (*push.mutable_msg()->mutable_values())["token"] = kMcpToken;
  auto configured =
      serving::Lifecycle(transport::GetBaseURL(*endpoint), endpoint->Token)->Configure(Context::Background(), push);
  ASSERT_TRUE(configured) << configured.error().Message();

  auto client = mcp::testing::PublishedClient::Start(
      QUORL_NODE, QUORL_MCPSERVER_CLIENT, "http://127.0.0.1:" + std::to_string(*port) + "/mcp", kMcpToken);
  ASSERT_TRUE(client) << client.error().Message();
  auto got = client->NextAnswer();
  ASSERT_TRUE(got) << got.error().Message();

  // What the host lists, in its order, schemas as it wrote them.
  const auto listed = registry->Describe(Context::Background());
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> tools;
  for (const auto& tool : listed.tools()) {
    names.push_back(tool.name());
    tools.emplace_back(tool.name(), tool.input_schema());
  }
  mcp::testing::ExpectSessionsServe(*got, tools);
  for (const Json& session : (*got)["sessions"]) {
    SCOPED_TRACE(session["offered"].dump());
    const std::string instructions = session["instructions"].is_string() ? session["instructions"].get<std::string>() : "";
    const std::string line = "Use note_read to read a note by its path.";
    ASSERT_NE(instructions.find(line), std::string::npos) << instructions;
    EXPECT_EQ(instructions.find(line), instructions.rfind(line)) << instructions;
    // note_read is read-only, said explicitly; the third tool writes.
    EXPECT_EQ(session["tools"][0]["annotations"]["readOnlyHint"], true);
    EXPECT_EQ(session["tools"][2]["annotations"]["destructiveHint"], true);
    EXPECT_EQ(session["calls"][0]["structuredContent"]["path"], "a.md");
    EXPECT_EQ(session["calls"][2]["content"][0]["text"], "unknown tool: no_such_tool");
  }

  // A tool the host gains while serving is listed on the next ask; one it
  // lost is gone.
  ASSERT_TRUE(tools::Add<tools::testing::Empty>(
      *registry, tools::Spec{.Name = "vault_pong", .Title = "Pong", .Description = "Answers ping."},
      [](const Context&, const tools::testing::Empty&) -> base::Result<std::string> { return "ping"; }));
  toolService->Remove("note_list");
  ASSERT_TRUE(client->AskAgain());
  auto second = client->NextAnswer();
  ASSERT_TRUE(second) << second.error().Message();
  names.push_back("vault_pong");
  std::erase(names, "note_list");
  EXPECT_EQ((*second)["names"], Json(names));
  const auto [code, stderr_text] = client->Wait();
  EXPECT_EQ(code, 0) << stderr_text;

  auto target = host.sups->TakeTarget(kID);
  ASSERT_TRUE(target);
  ASSERT_TRUE(target->Sup->Teardown(Context::Background(), internal::adapter::plugin::supervision::kShutdownGrace));
  auto status = process->Wait(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::mcpserver
