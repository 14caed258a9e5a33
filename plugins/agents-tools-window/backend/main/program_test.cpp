// The plugin program as a process of its own: it reads its token, prints
// its ready line and answers the tool service over loopback, with the fake
// host's window, and also without any host.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace connect = quorl::shared::protocol::connect;
namespace servertesting = quorl::plugin::sdk::server::testing;
using quorl::base::Context;
using nlohmann::json;

// Runs the plugin's built executable as a child process, so these tests cover start-up, the token
// and loopback serving as well as the tools. The env entries are added for one run and use the
// form NAME=value; an empty list starts the program with no host port. The base class does the
// starting and stopping.
struct Program : quorl::platform::testing::PluginProgram {
  explicit Program(std::vector<std::string> env)
      : PluginProgram(QUORL_WINDOWTOOLS_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
                      std::move(env)) {}
  // Hands the child the same token that ToolsOf sends with its calls. If the two differed, the
  // client would no longer present the token the program was started with.
  bool Start() { return PluginProgram::Start(servertesting::kToken); }
};

// Sends one tool call to the program, bound to vault V1. A failed transport is reported here and
// yields an empty response, so the test goes on; a refusal by the tool itself arrives as is_error
// inside the result and is left to the caller to check.
quorl::v1::CallToolResponse Call(quorl::v1::quorlv1connect::PluginToolServiceClient& tools, const std::string& name,
                                 const json& args, std::map<std::string, std::string> context = {}) {
  quorl::v1::CallToolRequest request;
  request.set_name(name);
  request.set_arguments(args.dump());
  request.set_vault_id("V1");
  // The context travels beside the arguments. The tab listing reads its "focus" entry from here,
  // not from the argument JSON.
  for (auto& [k, v] : context) (*request.mutable_context())[k] = v;
  auto response = tools.CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
  EXPECT_TRUE(response) << name << ": " << (response ? "" : response.error().Message());
  return response ? response->msg() : quorl::v1::CallToolResponse();
}

// Builds a client for the program's current address, so call it only after Start has succeeded.
std::unique_ptr<quorl::v1::quorlv1connect::PluginToolServiceClient> ToolsOf(const Program& program) {
  return quorl::v1::quorlv1connect::NewPluginToolServiceClient(servertesting::Http(), program.Url(),
                                                               servertesting::WithToken(servertesting::kToken));
}

TEST(WindowToolsProgram, ServesTheWindowAndThePreviewThroughTheHost) {
  // A string that is unlikely to occur by chance, placed in both the stored note and the proposed
  // text. Finding it in a log later would mean note content had been logged.
  const std::string marker = "secret-marker-7f3a";
  fakehost::FakeHost host(fakehost::WithPluginToken(
      {.vaults = {{.id = "V1",
                   .name = "One",
                   .files = {quorl::base::testing::File("notes/a.md", "one\n" + marker + "\n")}}},
       .shown = "V1"},
      servertesting::kToken));
  // The place is JSON held in a string on the host's side; the listing below must return it as a
  // nested object.
  quorl::v1::OpenTab tab;
  tab.set_id("t1");
  tab.set_kind("document");
  tab.set_path("lib/b.pdf");
  tab.set_place(R"({"page":2})");
  host.SetTabs({tab}, "t1");
  // The host has to listen before the program is created, because its port is written into the
  // child's environment on the next line.
  ASSERT_TRUE(host.Listen());
  Program program({"QUORL_HOST_PORT=" + std::to_string(host.Port())});
  ASSERT_TRUE(program.Start());
  auto tools = ToolsOf(program);

  auto listing = tools->ListTools(Context::Background(), connect::Request<quorl::v1::ListToolsRequest>());
  ASSERT_TRUE(listing) << listing.error().Message();
  // Adding or removing a tool changes this count, and the checks on the first and last name pin
  // the ends of the registry order.
  ASSERT_EQ(listing->msg().tools_size(), 5);
  EXPECT_EQ(listing->msg().tools(0).name(), "window_tab_list");
  EXPECT_EQ(listing->msg().tools(4).name(), "note_edit_preview");

  auto tabs = Call(*tools, "window_tab_list", json::object());
  ASSERT_FALSE(tabs.result().is_error()) << tabs.result().text();
  EXPECT_EQ(json::parse(tabs.result().structured())["tabs"][0]["place"], json::parse(R"({"page":2})"));

  // The first line is unchanged and the second gains an exclamation mark. A line diff counts that
  // as one line removed and one added, hence 1 and 1 below.
  auto preview = Call(*tools, "note_edit_preview", {{"path", "notes/a.md"}, {"proposedText", "one\n" + marker + "!\n"}});
  ASSERT_FALSE(preview.result().is_error()) << preview.result().text();
  const json out = json::parse(preview.result().structured());
  EXPECT_EQ(out["additions"], 1);
  EXPECT_EQ(out["deletions"], 1);
  // A preview must not write: the host has seen no WriteFile request after it.
  EXPECT_TRUE(host.Requests("HostVaultService/WriteFile").empty());

  // No note text reaches the plugin's log.
  const auto ended = program.Stop();
  // The program is stopped first, so that its stderr text is complete when it is searched.
  EXPECT_EQ(ended.stderr_text.find(marker), std::string::npos) << ended.stderr_text;
  for (const auto& entry : host.Logs()) EXPECT_EQ(entry.message.find(marker), std::string::npos);
}

// With no host port in the environment the program must still start. The listing falls back to the
// focus named in the context, the focus tool refuses, and the preview compares with an empty
// baseline, so the single line "x" counts as one addition.
TEST(WindowToolsProgram, StartsWithoutAHost) {
  Program program({});
  ASSERT_TRUE(program.Start());
  auto tools = ToolsOf(program);
  auto front = Call(*tools, "window_tab_list", json::object(), {{"focus", "notes/Plan.md"}});
  ASSERT_FALSE(front.result().is_error()) << front.result().text();
  EXPECT_EQ(json::parse(front.result().structured())["activeTabId"], "front-tab");
  auto focus = Call(*tools, "note_focus", {{"path", "notes/Plan.md"}});
  EXPECT_EQ(focus.result().text(), "note_focus: host: the host has no window");
  auto preview = Call(*tools, "note_edit_preview", {{"path", "notes/Plan.md"}, {"proposedText", "x\n"}});
  ASSERT_FALSE(preview.result().is_error()) << preview.result().text();
  EXPECT_EQ(json::parse(preview.result().structured())["additions"], 1);
}

}  // namespace
