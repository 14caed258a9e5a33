// The plugin program as a process of its own: it reads its token, names its
// listener "mcp" in the ready line, and lends the host's tools (a tool
// service standing in for the host's) to an MCP client once a configuration
// push gives it a token.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/tools/testing/sample_tools.h"
#include "plugin/sdk/tools/tools.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/mcp/testing/client.h"
#include "shared/mcp/testing/guards.h"
#include "shared/mcp/testing/misuse.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace tools = quorl::plugin::sdk::tools;
using quorl::base::Context;
using Json = nlohmann::json;

// 64 characters, above the minimum of 32, and pushed in the clear, so the searches in the standard
// error below look for the very text the program was given.
const std::string kMcpToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The plugin program as a child process, driven through its standard streams. The order is the
// constructor, Start, then Stop where the test needs the standard error; a program that was not
// stopped is killed by the destructor.
struct Program {
  quorl::platform::Spawned spawned;
  int port = 0;
  int mcpPort = 0;

  explicit Program(const std::vector<std::string>& env) {
    quorl::platform::SpawnOptions options;
    options.program = QUORL_MCPSERVER_PROGRAM;
    // Port 0 lets the system choose, so tests can run side by side; Start learns the number from
    // the ready line.
    options.args = {"--port=0"};
    options.env = quorl::plugin::sdk::server::hostcall::GetChildEnvironment();
    for (const auto& e : env) options.env.push_back(e);
    options.capture_stderr = true;
    auto started = quorl::platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    // After a failed spawn the process stays null, which the destructor checks for.
    if (started) spawned = std::move(*started);
  }
  ~Program() {
    // Covers a test that ended early on a failed assertion: no child outlives it.
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(Context::Background());
    }
  }
  // The token has to go first, as a line on standard input, before the ready line is awaited.
  // False means that the program ended or closed its output before a full line, or that the line
  // names no "mcp" listener.
  bool Start() {
    if (!spawned.stdin_writer.WriteAll(std::string(servertesting::kToken) + "\n")) return false;
    std::string line;
    // Read one byte at a time, so that nothing after the line's end is taken from the pipe.
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      if (!n || *n == 0) return false;
      if (c == '\n') break;
      line += c;
    }
    // 5 is the length of "port="; stoi stops at the first character that is not a digit, so the
    // rest of the line does no harm.
    port = std::stoi(line.substr(line.find("port=") + 5));
    const size_t at = line.find("listener.mcp=");
    if (at == std::string::npos) return false;
    // 13 is the length of "listener.mcp=".
    mcpPort = std::stoi(line.substr(at + 13));
    return true;
  }
  // Ends the program by closing its standard input, and gives its standard error.
  std::string Stop() {
    (void)spawned.stdin_writer.Close();
    (void)spawned.process->Wait(Context::Background());
    // Read to the end of the stream once the process has ended, so the text also holds what was
    // written during shutdown.
    std::string err;
    char buffer[4096];
    for (;;) {
      auto n = spawned.stderr_reader.Read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      err.append(buffer, *n);
    }
    return err;
  }
};

// The host's tool service, behind the plugin's token as the host's is, and
// the program started against it.
class McpServerProgram : public ::testing::Test {
 protected:
  // The host starts first, because its port goes into the program's environment.
  void SetUp() override {
    ASSERT_TRUE(registry_);
    ASSERT_TRUE(host_.Start());
    program_ = std::make_unique<Program>(std::vector<std::string>{"QUORL_HOST_PORT=" + std::to_string(host_.port)});
    ASSERT_TRUE(program_->Start());
  }

  // The configuration push that gives the program its MCP token.
  void PushToken() {
    // Configuration goes to the program's main port, not to the MCP listener's.
    auto lifecycle = servertesting::Lifecycle("http://127.0.0.1:" + std::to_string(program_->port));
    connect::Request<quorl::v1::ConfigureRequest> push;
    (*push.mutable_msg()->mutable_values())["token"] = kMcpToken;
    ASSERT_TRUE(lifecycle->Configure(Context::Background(), push));
  }

  std::string McpUrl() const { return "http://127.0.0.1:" + std::to_string(program_->mcpPort) + "/mcp"; }

  // Members are destroyed from the last to the first: the program ends before the host it calls,
  // and the host before the registry it serves.
  std::shared_ptr<tools::Registry> registry_ = tools::testing::SampleRegistry();
  servertesting::Serving host_{[this](quorl::plugin::sdk::server::Server& s) -> quorl::base::Result<void> {
    tools::Mount(s, registry_);
    return quorl::base::Ok();
  }};
  std::unique_ptr<Program> program_;
};

TEST_F(McpServerProgram, LendsTheHostToolsToAnMcpClient) {
  const std::string url = McpUrl();
  quorl::shared::mcp::testing::Client refused(url, kMcpToken);
  // The client already sends the right token, but none is in force before the push, so it is
  // refused all the same.
  EXPECT_EQ(refused.Post(refused.Message("initialize", Json::object()).dump()).status, 401);

  // An ASSERT in PushToken leaves only PushToken; the macro ends the test as well.
  ASSERT_NO_FATAL_FAILURE(PushToken());

  quorl::shared::mcp::testing::Client client(url, kMcpToken);
  Json init = client.Initialize("2025-06-18");
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  // The sentence comes from a host tool, so finding it shows that the push also brought the host's
  // list over before this session began.
  EXPECT_NE(init["result"]["instructions"].get<std::string>().find("Use note_read to read a note by its path."),
            std::string::npos);
  const Json listed = client.Call("tools/list");
  std::vector<std::string> names;
  for (const auto& t : listed["result"]["tools"]) names.push_back(t["name"]);
  // The order counts too: the names come in the order of the host's list.
  EXPECT_EQ(names, (std::vector<std::string>{"note_read", "note_list", "link_check", "vault_ping", "any_args"}));
  EXPECT_EQ(listed["result"]["tools"][0]["annotations"]["destructiveHint"], false);
  // Index 2 is link_check in the list above.
  EXPECT_EQ(listed["result"]["tools"][2]["annotations"]["destructiveHint"], true);

  Json read = client.CallTool("note_read", {{"path", "a.md"}});
  EXPECT_EQ(read["result"]["isError"], false) << read.dump();
  EXPECT_EQ(read["result"]["structuredContent"]["path"], "a.md");
  // The text is compared as parsed JSON, so spacing and the order of keys do not matter.
  EXPECT_EQ(Json::parse(read["result"]["content"][0]["text"].get<std::string>()),
            read["result"]["structuredContent"]);
  // A number where a path is expected: the failure comes back inside a tool result, with isError
  // set, and not as a JSON-RPC error.
  Json bad = client.CallTool("note_read", {{"path", 7}});
  EXPECT_EQ(bad["result"]["isError"], true) << bad.dump();
  // Indexing a missing key of this non-const object yields null, so this holds when the reply has
  // no "error".
  EXPECT_EQ(bad["error"], nullptr);
  Json unknown = client.CallTool("no_such_tool", Json::object());
  EXPECT_EQ(unknown["result"]["content"][0]["text"], "unknown tool: no_such_tool") << unknown.dump();
  EXPECT_EQ(unknown["result"]["isError"], true);

  // The program has to end first, so that the search covers everything it wrote.
  const std::string err = program_->Stop();
  EXPECT_EQ(err.find(kMcpToken), std::string::npos) << err;
  EXPECT_EQ(err.find(servertesting::kToken), std::string::npos) << err;
}

// The requests a streamable-HTTP peer refuses, as an outside client meets
// them on the program's listener.
TEST_F(McpServerProgram, RefusesWhatTheTransportRefuses) {
  ASSERT_NO_FATAL_FAILURE(PushToken());

  quorl::shared::mcp::testing::Client client(McpUrl(), kMcpToken);
  client.Initialize();
  quorl::shared::mcp::testing::ExpectJsonRpcErrors(client);
  quorl::shared::mcp::testing::ExpectTransportRules(client);
  // Takes the bare port instead of the client, so it needs the token and the path handed to it.
  quorl::shared::mcp::testing::ExpectBodyLimitAfterTheChecks(static_cast<uint16_t>(program_->mcpPort), "/mcp",
                                                             kMcpToken);
  // Still serving.
  EXPECT_EQ(client.Call("ping")["result"], Json::object());
  program_->Stop();
}

}  // namespace
