// The credentials of a coding-agent plugin against an agent that repeats
// them: each plugin started with a host endpoint that lends one tool, its
// stand-in agent given a task's tool endpoint, calling it, then printing the
// endpoint's bearer token in its answer and on its error output and failing.
// Neither that token nor the plugin's own host token may reach the host in
// a frame or an error, the plugin's log, or the agent's command line, and
// the host token never reaches the agent's environment.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "acp/acp.pb.h"
#include "base/testing/temp_tree.h"
#include "platform/testing/plugin_program.h"
#include "plugin/agents/testing/program.h"
#include "plugin/agents/testing/testing.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace tokens {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
namespace agents = ::quorl::plugin::agents;
namespace serving = ::quorl::plugin::sdk::server::testing;
namespace sdktools = ::quorl::plugin::sdk::tools;
using nlohmann::json;

// Fields ties the member to its JSON name, which is how the path in the scenarios' arguments
// reaches the tool.
struct ReadArgs {
  std::string path;
  static constexpr auto Fields() { return std::tuple{sdktools::Describe(&ReadArgs::path, "path", "the note")}; }
};
struct ReadResult {
  std::string text;
  static constexpr auto Fields() { return std::tuple{sdktools::Describe(&ReadResult::text, "text", "its text")}; }
};

// A host endpoint that lends one read-only tool to the plugin with the test
// token.
class ToolHost {
 public:
  // The tool's answer is built from its argument, so a call with a.md returns "text of a.md", the
  // very words the test later looks for in the agent's log.
  ToolHost() {
    auto registry = std::make_shared<sdktools::Registry>();
    EXPECT_TRUE(sdktools::Add<ReadArgs>(*registry,
                                        {.Name = "note_read", .Title = "Read note", .Description = "Reads a note.",
                                         .Effect = sdktools::Effect::kReadOnly},
                                        [](const base::Context&, const ReadArgs& args) -> base::Result<ReadResult> {
                                          return ReadResult{.text = "text of " + args.path};
                                        }));
    auto router = std::make_shared<connect::Router>();
    // The check takes the same serving::kToken that the test puts into the plugin's environment. A
    // plugin that sent another token would be refused, and the tool's text would not appear in the
    // agent's log.
    router->Mount(sdktools::NewHandler(
        registry, {connect::WithInterceptors({connect::NewBearerTokenCheck(serving::kToken, "wrong token")})}));
    auto started = connect::LoopbackServer::Start(router);
    EXPECT_TRUE(started);
    if (started) server_ = std::move(*started);
  }
  std::string Port() const {
    const std::string url = server_ ? server_->BaseUrl() : "";
    return url.substr(url.rfind(':') + 1);
  }

 private:
  std::unique_ptr<connect::LoopbackServer> server_;
};

struct Adapter {
  std::string name;
  std::string program;
  std::string stand_in;
  std::string installed;
  std::string type;
  std::map<std::string, std::string> fields;
  std::string scenario_variable;
  json scenario;  // without its log files
  // GoogleTest finds this by argument-dependent lookup and prints the adapter's name for a failing
  // parameter, where it would otherwise dump the object's bytes.
  friend void PrintTo(const Adapter& adapter, std::ostream* out) { *out << adapter.name; }
};

constexpr char kLeak[] = "Error: the key is $TOKEN\n";

// The scenarios share one course, each in its own agent's output format: call note_read on a.md,
// say the token in the answer, then write kLeak to the error output and exit with 1. A new adapter
// needs all of these steps, or the checks that the leak was provoked will fail.
std::vector<Adapter> Adapters() {
  const json read = {{"name", "note_read"}, {"arguments", {{"path", "a.md"}}}};
  const json claude_text = {
      {"type", "stream_event"},
      {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "token $TOKEN"}}}}}};
  const json codex_text = {{"type", "item.completed"},
                           {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", "token $TOKEN"}}}};
  const json agy_text = {{"event", "step_update"},
                         {"step_update", {{"step_type", "agent_response"}, {"text_delta", "token $TOKEN"}}}};
  const json acp_text = {
      {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "token $TOKEN"}}}}}};
  // nlohmann reads a braced list as an object when every element is a pair that starts with a
  // string. The empty model list is spelled json::array() because bare braces would not make an
  // array.
  return {
      {"claude", QUORL_AGENTS_CLAUDE, "claude/claude.js", "claude", "claude-code", {}, "QUORL_STUB_SCENARIO",
       {{"lines", {{{"$call", read}}, claude_text}}, {"stderr", kLeak}, {"exit", 1}}},
      {"codex", QUORL_AGENTS_CODEX, "codex/codex.js", "codex", "codex", {}, "QUORL_STUB_SCENARIO",
       {{"lines",
         {{{"type", "thread.started"}, {"thread_id", "t-1"}},
          {{"$call", {{"id", "i1"}, {"name", "note_read"}, {"arguments", {{"path", "a.md"}}}}}},
          codex_text}},
        {"stderr", kLeak},
        {"exit", 1}}},
      {"antigravity", QUORL_AGENTS_ANTIGRAVITY, "antigravity/antigravity.js", "agy", "antigravity", {},
       "QUORL_STUB_SCENARIO",
       {{"lines", {{{"$call", read}}, agy_text}}, {"stderr", kLeak}, {"exit", 1}, {"models", json::array()}}},
      {"acp", QUORL_AGENTS_ACP, "acp/acp.js", "gemini", "acp", {{"program", "gemini"}}, "QUORL_ACP_SCENARIO",
       {{"prompts",
         {json::array({{{"mcp", {{"tool", "note_read"}, {"arguments", {{"path", "a.md"}}}}}},
                       acp_text,
                       {{"exit", 1}, {"stderr", kLeak}}})}}}},
  };
}

class TokenScanTest : public ::testing::TestWithParam<Adapter> {};

TEST_P(TokenScanTest, NoTokenLeavesThePluginOrReachesTheAgentsCommandLine) {
  const Adapter& adapter = GetParam();
  base::testing::TempTree tree;
  const std::string root = tree.Path().string(), home = root + "/home", tmp = root + "/tmp";
  // The agent reads its scenario and writes its records in the one folder of
  // the user's home that a sandboxed agent reaches.
  const std::string scenario = home + "/.gemini/scenario.json", log = home + "/.gemini/agent.log",
                    handed = home + "/.gemini/tokens";
  fs::create_directories(home + "/bin");
  fs::create_directories(home + "/.gemini");
  fs::create_directories(tmp);
  fs::create_symlink(agents::testing::StandIn(adapter.stand_in), home + "/bin/" + adapter.installed);
  // The log paths lie in this run's temporary tree, so they can be added to the shared scenario
  // only here. The first file takes the records of the agent's starts and calls, the second the
  // token it was handed.
  json plan = adapter.scenario;
  plan["log"] = log;
  plan["tokenLog"] = handed;
  // The temporary stream is destroyed at the end of the statement, so the scenario is flushed and
  // closed before the plugin starts.
  std::ofstream(scenario) << plan.dump();

  // Declared before the program, so it is destroyed after it and the plugin's host endpoint lasts
  // as long as the plugin.
  ToolHost host;
  platform::testing::PluginProgram program(
      adapter.program,
      agents::testing::ProgramEnvironment({home + "/bin"}, home, tmp,
                                          {adapter.scenario_variable + "=" + scenario,
                                           "QUORL_PLUGIN_CACHE_DIR=" + root + "/cache",
                                           "QUORL_HOST_PORT=" + host.Port(),
                                           std::string("QUORL_PLUGIN_TOKEN=") + serving::kToken}));
  ASSERT_TRUE(program.Start(serving::kToken));

  ::quorl::v1::ProviderCall call;
  call.set_connection_id("row-1");
  call.set_type(adapter.type);
  for (const auto& [key, value] : adapter.fields) (*call.mutable_fields())[key] = value;
  ::quorl::acp::TaskRequest task;
  task.set_prompt("go");
  task.set_conversation("talk");
  // The result is not checked yet: the scenario ends in a failure, so an error is the expected
  // outcome here.
  const auto ran = agents::testing::CallProvider(program.Url(), "acp.task", task.SerializeAsString(), call);
  // Stopping first completes the plugin's error output and lets the agent's files be read at rest.
  // The exit code must be 0, since a failing agent may not take the plugin down with it.
  const auto ended = program.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;

  // The agent was handed an endpoint, reached the host's tool through it,
  // and repeated its token.
  const std::string log_text = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::string answered;
  for (const auto& data : ran.data) {
    ::quorl::acp::TaskFrame frame;
    ASSERT_TRUE(frame.ParseFromString(data));
    // A newline follows each chunk, so the words looked for below are found only if they arrive
    // within a single chunk.
    if (frame.has_agent_message_chunk()) answered += frame.agent_message_chunk().text() + "\n";
  }
  std::ifstream tokens(handed);
  std::string token;
  // These checks stop the test, because an empty token would be found at position 0 of every text
  // and make each search below fail misleadingly.
  ASSERT_TRUE(std::getline(tokens, token)) << "the agent was lent no tool: " << answered << ran.err << log_text;
  ASSERT_GE(token.size(), 32u);
  ASSERT_FALSE(ran.done) << "the agent's failure ended the task well";
  // The replacement text shows that the token was in the answer and was masked. Its mere absence
  // would also hold for an answer that never arrived.
  EXPECT_NE(answered.find("token [secret]"), std::string::npos) << answered;
  EXPECT_NE(log_text.find("text of a.md"), std::string::npos) << "the tool was not called: " << log_text;

  // Each text is paired with the name of its source, which appears in the failure message and
  // decides below which tokens are looked for. Frames go in as raw bytes, so their other fields
  // are searched along with the message chunks.
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& data : ran.data) seen.emplace_back("a frame", data);
  seen.emplace_back("the call's error", ran.err);
  if (ran.failure) seen.emplace_back("the failure", ran.failure->SerializeAsString());
  seen.emplace_back("the plugin's log", ended.stderr_text);
  std::vector<json> starts;
  for (const json& entry : agents::testing::ReadLog(log)) {
    if (entry.contains("argv")) starts.push_back(entry);
  }
  // With no recorded start the loop below would do nothing and the command line would go
  // unchecked.
  ASSERT_FALSE(starts.empty());
  for (const json& start : starts) {
    seen.emplace_back("the agent's arguments", start["argv"].dump());
    if (start.contains("cmdline")) seen.emplace_back("the agent's arguments", start["cmdline"].dump());
    // The plugin's host connection is its own, never its agents'.
    seen.emplace_back("the agent's environment", start["env"].dump());
    // The variable names are searched as well as the token's value, since the port's value is not
    // looked for anywhere.
    EXPECT_EQ(start["env"].dump().find("QUORL_PLUGIN_TOKEN"), std::string::npos);
    EXPECT_EQ(start["env"].dump().find("QUORL_HOST_PORT"), std::string::npos);
  }
  for (const auto& [where, text] : seen) {
    // The environment is the one place where the endpoint's token may appear, as the agent needs
    // it to call the tool. The host token is forbidden there too.
    if (where != "the agent's environment") {
      EXPECT_EQ(text.find(token), std::string::npos) << "the endpoint token in " << where;
    }
    EXPECT_EQ(text.find(serving::kToken), std::string::npos) << "the host token in " << where;
  }
}

// The adapter's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Adapters, TokenScanTest, ::testing::ValuesIn(Adapters()),
                         [](const ::testing::TestParamInfo<Adapter>& info) { return info.param.name; });

}  // namespace
}  // namespace tokens
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
