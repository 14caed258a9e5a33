// The five window tools listed and called by the published MCP client
// library through the MCP server plugin give what the registry gives.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents-tools-window/backend/service/service.h"
#include "base/testing/temp_tree.h"
#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "plugin/sdk/tools/tools.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace host = quorl::plugin::sdk::host;
namespace tools = quorl::plugin::sdk::tools;
namespace service = quorl::plugins::agents_tools_window::backend::service;
using quorl::base::Context;
using Json = nlohmann::json;

// The same value is pushed to the plugin as its configured token and handed to the client on its
// command line, so both sides must use this one constant.
const std::string kMcpToken = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// Runs the client to its end and gives what it printed.
Json RunClient(const std::string& url, const Json& calls) {
  // The calls travel to the client as a file in a temporary tree, which has to outlive the child
  // process; tmp therefore stays in scope until after the wait.
  quorl::base::testing::TempTree tmp({quorl::base::testing::File("calls.json", calls.dump())});
  quorl::platform::SpawnOptions options;
  options.program = QUORL_NODE;
  options.args = {QUORL_WINDOWTOOLS_MCP_CLIENT, url, kMcpToken, tmp.Path("calls.json").string()};
  options.env = quorl::plugin::sdk::server::hostcall::GetChildEnvironment();
  options.capture_stderr = true;
  auto spawned = quorl::platform::Spawn(options);
  EXPECT_TRUE(spawned) << spawned.error().Message();
  // EXPECT_TRUE records the failure but does not stop the function, so this return keeps spawned
  // from being dereferenced when it holds an error. The null Json it gives then fails the caller's
  // is_object check.
  if (!spawned) return Json();
  (void)spawned->stdin_writer.Close();
  // Output is drained before the wait, since a child blocked on a full pipe would never exit.
  const std::string out = spawned->stdout_reader.ReadAll().value_or("");
  const std::string err = spawned->stderr_reader.ReadAll().value_or("");
  auto status = spawned->process->Wait(Context::Background());
  EXPECT_TRUE(status && status->code == 0) << err;
  // With exceptions off, unparsable output becomes a discarded value instead of a throw, and the
  // caller's is_object check reports it.
  return Json::parse(out, nullptr, false);
}

// Builds the chain from the inside out: a fake host, the registry over it, a tool service serving
// that registry, the MCP server program pointed at that service, and last the Node client. The
// registry is then asked directly for the same things, and the two sets of answers are compared.
TEST(WindowToolsMcp, TheMcpClientGetsTheRegistrysAnswers) {
  fakehost::FakeHost fake({.vaults = {{.id = "V1", .name = "One",
                                       .files = {quorl::base::testing::File("notes/a.md", "one\ntwo\n")}}},
                           .shown = "V1"});
  quorl::v1::OpenTab tab;
  tab.set_id("t1");
  tab.set_kind("document");
  tab.set_path("lib/b.pdf");
  tab.set_title("B");
  tab.set_place(R"({"page":4})");
  fake.SetTabs({tab}, "t1");
  auto client = std::make_shared<const host::Client>(
      host::NewClientOver(fake.NewInMemoryClient(), fake.BaseUrl(), "token-1"));
  auto registry = service::Registry(client);
  ASSERT_TRUE(registry);

  // The host's tool service, behind the plugin's token as the host's is.
  servertesting::Serving hostTools([&](quorl::plugin::sdk::server::Server& s) -> quorl::base::Result<void> {
    tools::Mount(s, *registry);
    return quorl::base::Ok();
  });
  ASSERT_TRUE(hostTools.Start());
  // The program learns where the tool service listens from QUORL_HOST_PORT, so hostTools must have
  // started and have its port before this line.
  quorl::platform::testing::PluginProgram mcp(QUORL_MCPSERVER_PROGRAM,
                                              quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
                                              {"QUORL_HOST_PORT=" + std::to_string(hostTools.port)});
  ASSERT_TRUE(mcp.Start(servertesting::kToken));
  // The MCP port is read from the program's ready line. The marker is 13 characters long, hence at
  // + 13, and stoi stops at the first character that is not a digit.
  const size_t at = mcp.ready_line.find("listener.mcp=");
  ASSERT_NE(at, std::string::npos) << mcp.ready_line;
  const std::string url = "http://127.0.0.1:" + std::to_string(std::stoi(mcp.ready_line.substr(at + 13))) + "/mcp";
  auto lifecycle = servertesting::Lifecycle(mcp.Url());
  connect::Request<quorl::v1::ConfigureRequest> push;
  (*push.mutable_msg()->mutable_values())["token"] = kMcpToken;
  // The token has to be configured before the client runs, because the client presents that same
  // token.
  ASSERT_TRUE(lifecycle->Configure(Context::Background(), push));

  // One call per tool, in an order the checks at the end rely on by index: 0 is the tab list, 1
  // names a tab that is not open and so must fail, 4 is the preview.
  const Json calls = Json::array({
      {{"name", "window_tab_list"}, {"arguments", Json::object()}},
      {{"name", "window_tab_activate"}, {"arguments", {{"tabId", "zz"}}}},
      {{"name", "note_focus"}, {"arguments", {{"path", "notes/a.md"}}}},
      {{"name", "source_focus"}, {"arguments", {{"path", "lib/b.pdf"}, {"spans", {{{"start", 1}, {"length", 2}}}}}}},
      {{"name", "note_edit_preview"}, {"arguments", {{"path", "notes/a.md"}, {"proposedText", "one\n2\n"}}}},
  });
  const Json got = RunClient(url, calls);
  ASSERT_TRUE(got.is_object()) << got.dump();

  auto listing = (*registry)->ListTools(Context::Background());
  ASSERT_TRUE(listing);
  // Equal sizes are asserted, not just expected, because the loop indexes both lists with the same
  // i.
  ASSERT_EQ(got["tools"].size(), listing->Tools.size());
  for (size_t i = 0; i < listing->Tools.size(); ++i) {
    EXPECT_EQ(got["tools"][i]["name"], listing->Tools[i].Name);
    EXPECT_EQ(got["tools"][i]["description"], listing->Tools[i].Description);
    // Both schemas are compared as parsed JSON, so key order and spacing in the registry's text do
    // not matter.
    EXPECT_EQ(got["tools"][i]["inputSchema"], Json::parse(listing->Tools[i].InputSchema)) << listing->Tools[i].Name;
  }
  // Each call answers as the registry answers it in-process.
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i]["name"].get<std::string>());
    const Json& result = got["calls"][i];
    ASSERT_FALSE(result.contains("thrown")) << result.dump();
    auto direct = (*registry)->InvokeTool(Context::Background(), {.Name = calls[i]["name"],
                                                                  .Arguments = calls[i]["arguments"].dump(),
                                                                  .Context = {},
                                                                  .VaultID = "V1",
                                                                  .ConnectionID = ""});
    ASSERT_TRUE(direct && direct->Result);
    // A result may leave isError out, which counts as success.
    EXPECT_EQ(result.value("isError", false), direct->Result->IsError) << result.dump();
    if (direct->Result->IsError) {
      EXPECT_EQ(result["content"][0]["text"], direct->Result->Text);
    } else {
      EXPECT_EQ(result["structuredContent"], Json::parse(direct->Result->Structured));
    }
  }
  // The tab's place was set as a string of JSON; it must arrive as an object, not as quoted text.
  EXPECT_EQ(got["calls"][0]["structuredContent"]["tabs"][0]["place"], Json::parse(R"({"page":4})"));
  EXPECT_EQ(got["calls"][1]["content"][0]["text"], "window_tab_activate: no open tab has id \"zz\"");
  // The stored "one\ntwo\n" against the proposed "one\n2\n" replaces one line, which counts as one
  // addition.
  EXPECT_EQ(got["calls"][4]["structuredContent"]["additions"], 1);
}

}  // namespace
