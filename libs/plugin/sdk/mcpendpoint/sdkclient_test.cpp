// A task's endpoint as the published MCP client library (node) sees it,
// once for each protocol version it may offer: the sample tools lent in
// their order with their schemas as written, calls answered as results,
// and every call reaching the host's tools with the task's context, vault
// and connection.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/tools/testing/sample_tools.h"
#include "platform/process.h"

namespace quorl::plugin::sdk::mcpendpoint {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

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

std::string ReadLine(platform::File& from) {
  std::string line;
  for (char c = 0;;) {
    auto n = from.Read(&c, 1);
    if (!n || *n == 0 || c == '\n') return line;
    line += c;
  }
}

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

  platform::SpawnOptions options;
  options.program = QUORL_NODE;
  options.args = {QUORL_MCP_SDK_CLIENT, (*served)->GetURL(), (*served)->GetToken()};
  options.capture_stderr = true;
  auto client = platform::Spawn(options);
  ASSERT_TRUE(client) << client.error().Message();
  const std::string first = ReadLine(client->stdout_reader);
  ASSERT_TRUE(Json::accept(first)) << first << client->stderr_reader.ReadAll().value_or("");
  const Json got = Json::parse(first);
  ASSERT_TRUE(client->stdin_writer.WriteAll("next\n"));
  (void)ReadLine(client->stdout_reader);
  auto exited = client->process->Wait(base::Context::Background());
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 0) << client->stderr_reader.ReadAll().value_or("");

  ASSERT_EQ(got["sessions"].size(), 4u);
  const char* negotiated[] = {"2025-03-26", "2025-06-18", "2025-11-25", "2025-11-25"};
  for (size_t i = 0; i < 4; ++i) {
    const Json& session = got["sessions"][i];
    SCOPED_TRACE(session["offered"].get<std::string>());
    EXPECT_EQ(session["negotiated"], negotiated[i]);
    ASSERT_EQ(session["tools"].size(), listing->Tools.size());
    for (size_t t = 0; t < listing->Tools.size(); ++t) {
      const auto& want = listing->Tools[t];
      EXPECT_EQ(session["tools"][t]["name"], want.Name);
      EXPECT_EQ(session["tools"][t]["inputSchemaText"], OrderedJson::parse(want.InputSchema).dump()) << want.Name;
    }
    EXPECT_EQ(session["tools"][0]["annotations"]["destructiveHint"], false);
    const Json& opener = session["tools"].back();
    EXPECT_EQ(opener["name"], "link_open");
    EXPECT_EQ(opener["annotations"]["openWorldHint"], true) << opener.dump();
    EXPECT_EQ(opener["annotations"]["destructiveHint"], false) << opener.dump();
    const Json& read = session["calls"][0];
    EXPECT_EQ(read["isError"], false) << read.dump();
    ASSERT_EQ(read["content"].size(), 1u) << read.dump();
    EXPECT_EQ(Json::parse(read["content"][0]["text"].get<std::string>()), read["structuredContent"]);
    EXPECT_EQ(session["calls"][1]["isError"], true) << session["calls"][1].dump();
    EXPECT_FALSE(session["calls"][1].contains("thrown"));
    EXPECT_EQ(session["calls"][2]["isError"], true) << session["calls"][2].dump();
    EXPECT_FALSE(session["calls"][2].contains("thrown"));
  }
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
