/*
 * Mounts the whole plugin in this process with a fake in place of the host's tools and follows it
 * from start-up to a refused token. The ready line gives the listener's port, a configuration push
 * sets the token, and MCP clients then see the fake's tools and instructions. The test changes the
 * fake's list and pushes again along the way, so the order of its steps matters.
 */
#include "agents-mcp-server/backend/service/service.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/mcp/testing/client.h"

namespace quorl::plugins::agents_mcp_server::backend::service {
namespace {

namespace tools = plugin::sdk::tools;
namespace st = plugin::sdk::server::testing;
using Json = nlohmann::json;
using shared::mcp::testing::Client;

// 48 characters, above the minimum of 32.
const std::string kMcpToken = "fedcba9876543210fedcba9876543210fedcba9876543210";

// The test replaces the list while server threads may be reading it, so both sides take mu.
class FakeTools final : public tools::Client {
 public:
  void Set(std::vector<tools::ToolInfo> list) {
    std::lock_guard lock(mu);
    listing = std::move(list);
  }
  base::Result<tools::Listing> ListTools(const base::Context&) override {
    std::lock_guard lock(mu);
    return tools::Listing{listing};
  }
  base::Result<tools::CallResponse> InvokeTool(const base::Context&, const tools::Call& call) override {
    // The arguments are pasted in as raw JSON: {"a":1} becomes {"echo":{"a":1}}. They must be
    // valid JSON for the result to be.
    return tools::CallResponse{.Result = tools::CallResult{.Structured = R"({"echo":)" + call.Arguments + "}"}};
  }
  std::mutex mu;
  std::vector<tools::ToolInfo> listing;
};

// Keeps the order of the reply, so comparisons also check the order of the tools.
std::vector<std::string> Names(Client& client) {
  const Json listed = client.Call("tools/list");
  std::vector<std::string> out;
  for (const auto& t : listed["result"]["tools"]) out.push_back(t["name"]);
  return out;
}

TEST(Service, ServesTheHostToolsOnTheListenerOnceATokenIsPushed) {
  auto host = std::make_shared<FakeTools>();
  // "zeta" stands before "alpha" to show that the list is not sorted, and both carry the same
  // instruction to show that it is given once.
  host->Set({{.Name = "zeta", .InputSchema = R"({"type":"object"})", .Effect = tools::Effect::kReadOnly,
              .Instructions = {"Read first."}},
             {.Name = "alpha", .InputSchema = "{}", .Instructions = {"Read first."}}});
  // With tools set, Mount uses the fake and does not build a client from the hosts.
  st::Serving serving([&](plugin::sdk::server::Server& s, const plugin::sdk::host::Hosts& hosts) {
    return Mount(s, hosts, {.tools = host});
  });
  ASSERT_TRUE(serving.mounted) << serving.mounted.error().Message();
  ASSERT_TRUE(serving.Start());
  const size_t at = serving.ready.find("listener.mcp=");
  ASSERT_NE(at, std::string::npos) << serving.ready;
  // 13 is the length of "listener.mcp="; stoi stops after the digits.
  const std::string url = "http://127.0.0.1:" + std::to_string(std::stoi(serving.ready.substr(at + 13))) + "/mcp";

  Client early(url, kMcpToken);
  EXPECT_EQ(early.Post(early.Message("initialize", Json::object()).dump()).status, 401);

  auto lifecycle = st::Lifecycle(serving.BaseUrl());
  auto push = [&](std::string token) {
    shared::protocol::connect::Request<v1::ConfigureRequest> request;
    (*request.mutable_msg()->mutable_values())["token"] = std::move(token);
    ASSERT_TRUE(lifecycle->Configure(base::Context::Background(), request));
  };
  // The blanks must be trimmed, or the client's bare token would not match.
  push(" " + kMcpToken + " ");

  Client client(url, kMcpToken);
  Json init = client.Initialize();
  EXPECT_EQ(init["result"]["serverInfo"]["title"], "Quorl MCP Server");
  EXPECT_NE(init["result"]["instructions"].get<std::string>().find("same folder.\n\nRead first."), std::string::npos);
  EXPECT_EQ(init["result"]["instructions"].get<std::string>().find("Read first. Read first."), std::string::npos);
  EXPECT_EQ(Names(client), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(client.CallTool("alpha", {{"a", 1}})["result"]["structuredContent"], Json::parse(R"({"echo":{"a":1}})"));

  host->Set({{.Name = "zeta", .InputSchema = "{}"}, {.Name = "beta", .InputSchema = "{}"}});
  // No push comes between the change and this call, so listing the tools has to fetch the host's
  // current list.
  EXPECT_EQ(Names(client), (std::vector<std::string>{"zeta", "beta"}));

  // The same handler on the plugin's main server, with its own checks.
  Client main(serving.BaseUrl() + "/mcp", kMcpToken);
  EXPECT_EQ(main.Initialize()["result"]["serverInfo"]["name"], "quorl");

  // A short token is refused, and the line that says so does not show it.
  std::fflush(stderr);
  // The plugin runs in this process and writes to the same stderr, so descriptor 2 is pointed at a
  // temporary file during the push and put back afterwards. The flushes keep earlier output out of
  // the file and the push's own output in it.
  std::FILE* captured = std::tmpfile();
  const int saved = ::dup(2);
  ::dup2(::fileno(captured), 2);
  push("short-secret-8c1f");
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // The writes through descriptor 2 moved the file's shared position to its end.
  std::rewind(captured);
  std::string lines;
  for (int c; (c = std::fgetc(captured)) != EOF;) lines += static_cast<char>(c);
  std::fclose(captured);
  EXPECT_NE(lines.find("shorter than 32"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("short-secret-8c1f"), std::string::npos) << lines;
  // The refused push does not leave the former token in force: the client that was served before
  // gets 401 too.
  EXPECT_EQ(client.Post(client.Message("ping", Json::object()).dump()).status, 401);
  Client guessing(url, "short-secret-8c1f");
  // The 17-character token does not work either, although it is the one that was pushed.
  EXPECT_EQ(guessing.Post(guessing.Message("initialize", Json::object()).dump()).status, 401);
}

}  // namespace
}  // namespace quorl::plugins::agents_mcp_server::backend::service
