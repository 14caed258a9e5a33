// A task's endpoint as the published MCP client library (node) sees it,
// once for each protocol version it may offer: the sample tools lent in
// their order with their schemas as written, calls answered as results,
// and every call reaching the host's tools with the task's context, vault
// and connection.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/tools/testing/sample_tools.h"
#include "shared/mcp/testing/published_client.h"

namespace quorl::plugin::sdk::mcpendpoint {
namespace {

namespace mcp = ::quorl::shared::mcp;

// The host's tools (the sample registry), keeping what each call carried.
class RecordingHost final : public tools::Client {
 public:
  explicit RecordingHost(std::shared_ptr<tools::Registry> registry) : registry_(std::move(registry)) {}
  base::Result<tools::CallResponse> InvokeTool(const base::Context& ctx, const tools::Call& call) override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
    }
    return registry_->InvokeTool(ctx, call);
  }
  base::Result<tools::Listing> ListTools(const base::Context& ctx) override { return registry_->ListTools(ctx); }
  std::vector<tools::Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::shared_ptr<tools::Registry> registry_;
  std::mutex mu_;
  std::vector<tools::Call> calls_;
};

TEST(EndpointWithThePublishedClient, ListsAndCallsInEveryVersion) {
  if (std::string(QUORL_NODE).empty()) GTEST_SKIP() << "no node";
  auto registry = tools::testing::SampleRegistry();
  ASSERT_TRUE(registry);
  // A tool that opens addresses in the world.
  ASSERT_TRUE(tools::Add<tools::testing::Empty>(
      *registry, tools::Spec{.Name = "link_open", .Title = "Open Link", .Description = "Opens a link.",
                             .Effect = tools::Effect::kReadOnly, .Requires = {"link:open"}},
      [](const base::Context&, const tools::testing::Empty&) -> base::Result<std::string> { return "opened"; }));
  RecordingHost host(registry);
  auto listing = host.ListTools(base::Context::Background());
  ASSERT_TRUE(listing);
  const TaskCall task{.Context = {{"task", "t-1"}}, .VaultID = "v-1", .ConnectionID = "c-1"};
  Server server;
  auto served = server.Serve(base::Context::Background(), listing->Tools, InvokeHost(host, task));
  ASSERT_TRUE(served) << served.error().Message();

  auto client = mcp::testing::PublishedClient::Start(QUORL_NODE, QUORL_MCP_SDK_CLIENT, (*served)->GetURL(),
                                                     (*served)->GetToken());
  ASSERT_TRUE(client) << client.error().Message();
  auto got = client->NextAnswer();
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(client->AskAgain());
  (void)client->NextAnswer();
  const auto [code, stderr_text] = client->Wait();
  EXPECT_EQ(code, 0) << stderr_text;

  std::vector<std::pair<std::string, std::string>> tools;
  for (const auto& tool : listing->Tools) tools.emplace_back(tool.Name, tool.InputSchema);
  mcp::testing::ExpectSessionsServe(*got, tools);
  // Every call the client made reached the host with the task's own marks.
  const auto calls = host.Calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    EXPECT_EQ(call.Context, task.Context) << call.Name;
    EXPECT_EQ(call.VaultID, "v-1") << call.Name;
    EXPECT_EQ(call.ConnectionID, "c-1") << call.Name;
  }
  ASSERT_TRUE((*served)->Close(base::Context::Background()));
}

}  // namespace
}  // namespace quorl::plugin::sdk::mcpendpoint
