// The session against the stand-in agent on the published ACP library,
// through the real launcher.
#include "agents-acp/backend/internal/adapter/launcher/launcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "agents-acp/backend/domain/agents/agents.h"
#include "agents-acp/backend/testing/stub.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/lookpath.h"

namespace quorl::plugins::agents_acp::backend::internal::adapter::launcher {
namespace {

namespace acp = domain::acp;
using nlohmann::json;

// Records what a turn delivers. Chunks are counted apart from the stored updates, so a test can
// check a large burst without keeping it.
class Counting final : public acp::Handler {
 public:
  std::vector<acp::Update> updates;
  size_t chunks = 0;
  bool keep = true;
  base::Result<void> HandleUpdate(const acp::Update& update) override {
    if (update.Chunk) {
      ++chunks;
      // With keep off a chunk is only counted; an update without a chunk is stored either way.
      if (!keep) return base::Ok();
    }
    updates.push_back(update);
    return base::Ok();
  }
  // The bare tool name is compared, while the agent's request carries "mcp__quorl__search": the
  // permission test gets its approval only if the prefix is gone by the time this is asked.
  bool IsAllowed(std::string_view tool) const override { return tool == "search"; }
};

// One turn of the stand-in: its steps in order.
json Steps(std::vector<json> steps) { return json(std::move(steps)); }
// The outer list of a scenario: one element per turn, each itself a list of steps.
json Prompts(std::vector<json> turns) { return json(std::move(turns)); }

// One entry of "configOptions". The id doubles as the display name; the category ("model" or
// "thought_level") differs from the id for the effort choice, so the tests can tell which of the
// two the session goes by.
json Select(std::string id, std::string category, std::string current, json options) {
  return {{"id", id}, {"name", id}, {"category", category}, {"type", "select"}, {"currentValue", current}, {"options", options}};
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : stub_(tree_.Path().string()) {}

  // Setting env replaces the child's whole environment, so the variables of the computer running
  // the tests do not come through the launcher.
  std::unique_ptr<Launcher> MakeLauncher() {
    return std::make_unique<Launcher>(Options{.env = stub_.Environment(), .temp_root = tree_.Path().string()});
  }

  // The scenario is written before the child starts. A second call in the same test replaces both
  // the scenario and the launcher.
  base::Result<std::unique_ptr<acp::Session>> Open(json scenario, std::vector<acp::Server> servers = {}) {
    stub_.Write(std::move(scenario));
    launcher_ = MakeLauncher();
    return acp::Session::Open(base::Context::Background(), *launcher_, {testing::StubProgram()}, servers);
  }

  // Every message our client wrote fits the protocol's schema.
  void ExpectValidMessages() {
    auto received = stub_.Received();
    // Without this an empty log would pass, as the loop below would check nothing.
    EXPECT_FALSE(received.empty());
    for (const json& r : received) EXPECT_TRUE(r["schemaErrors"].empty()) << r.dump();
  }

  // Only entries with "argv" are considered, and the first one wins; 0 means that no such entry
  // was logged.
  static int Pid(const std::vector<json>& entries) {
    for (const json& e : entries) {
      if (e.contains("argv")) return e["pid"];
    }
    return 0;
  }

  // Declared first because stub_ is built from its path; members are destroyed in reverse, so the
  // folder also outlasts the stub and the launcher.
  base::testing::TempTree tree_;
  testing::Stub stub_;
  // Session::Open takes the launcher by reference. Held here, it outlives the sessions, which are
  // locals of the test bodies.
  std::unique_ptr<Launcher> launcher_;
};

// Walks a whole session with the newer "configOptions" choices, then compares the logged requests
// with the exact JSON expected.
TEST_F(SessionTest, HandshakeSessionChoicesAndClose) {
  json models = Select("model", "model", "a", {{{"value", "a"}, {"name", "Alpha"}}, {{"value", "b"}, {"name", "Beta"}}});
  // The levels sit inside a named group while the models above are a flat list; the listing is
  // expected to flatten the group and drop its name.
  json levels = Select("effort", "thought_level", "low",
                       {{{"group", "g"}, {"name", "Levels"}, {"options", {{{"value", "low"}, {"name", "Low"}}, {{"value", "high"}, {"name", "High"}}}}}});
  auto session = Open({{"configOptions", {models, levels}}}, {{"quorl", "http://127.0.0.1:9/mcp", "tok-1"}});
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ((*session)->GetListing(),
            (acp::Listing{{{"a", "Alpha"}, {"b", "Beta"}}, "a", {{"low", "Low"}, {"high", "High"}}, "low"}));
  ASSERT_TRUE((*session)->SetModel(base::Context::Background(), "b"));
  ASSERT_TRUE((*session)->SetReasoning(base::Context::Background(), "high"));
  ASSERT_TRUE((*session)->SetReasoning(base::Context::Background(), "extreme"));  // not offered: nothing sent
  // An unknown model is an error, unlike the unknown level above, which is accepted and ignored.
  auto unknown = (*session)->SetModel(base::Context::Background(), "c");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "acp offers no model \"c\"");
  ASSERT_TRUE((*session)->Close(base::Context::Background()));

  auto init = stub_.Calls("initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]["id"], 1);
  // The whole object is compared, so offering the agent one more capability, such as file reading,
  // fails here.
  EXPECT_EQ(init[0]["params"], json::parse(R"({"protocolVersion":1,
      "clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},
      "clientInfo":{"name":"quorl","title":"Quorl","version":"1.0.0"}})"));
  auto created = stub_.Calls("session/new");
  ASSERT_EQ(created.size(), 1u);
  // Only the marker in the folder's name is checked, since the rest of the path differs from run
  // to run.
  EXPECT_TRUE(created[0]["params"]["cwd"].get<std::string>().find("quorl-acp-") != std::string::npos);
  EXPECT_EQ(created[0]["params"]["mcpServers"], json::parse(R"([{"type":"http","name":"quorl","url":"http://127.0.0.1:9/mcp",
      "headers":[{"name":"Authorization","value":"Bearer tok-1"}]}])"));
  auto set = stub_.Calls("session/set_config_option");
  // Four choices were made but two requests went out: neither "extreme" nor "c" reached the agent.
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0]["params"], (json{{"sessionId", "s-1"}, {"configId", "model"}, {"value", "b"}}));
  EXPECT_EQ(set[1]["params"], (json{{"sessionId", "s-1"}, {"configId", "effort"}, {"value", "high"}}));
  EXPECT_EQ(stub_.Calls("session/close").size(), 1u);
  ExpectValidMessages();
}

// An agent that lists its models in a "models" block gets session/set_model with a modelId, not
// session/set_config_option. Its lack of HTTP support does no harm here because no server is
// passed.
TEST_F(SessionTest, OlderModelsBlockAndNoClose) {
  auto session = Open({{"agentCapabilities", {{"mcpCapabilities", {{"http", false}}}}},
                       {"models", {{"availableModels", {{{"modelId", "x"}, {"name", "X"}}, {{"modelId", "y"}, {"name", "Y"}}}},
                                   {"currentModelId", "x"}}}});
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ((*session)->GetListing().Models.size(), 2u);
  EXPECT_TRUE((*session)->GetListing().Levels.empty());
  ASSERT_TRUE((*session)->SetModel(base::Context::Background(), "y"));
  ASSERT_TRUE((*session)->Close(base::Context::Background()));
  auto set = stub_.Calls("session/set_model");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["params"], (json{{"sessionId", "s-1"}, {"modelId", "y"}}));
  // The capabilities given above mention no way to close a session, so Close succeeds without
  // sending the request.
  EXPECT_TRUE(stub_.Calls("session/close").empty());
  ExpectValidMessages();
}

// Empty capabilities together with one server make Open fail, rather than start a session whose
// tools would silently be missing.
TEST_F(SessionTest, ServersNeedAnAgentThatTakesThemOverHttp) {
  auto session = Open({{"agentCapabilities", json::object()}}, {{"quorl", "http://127.0.0.1:9/mcp", "t"}});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().Message(), "the agent takes no MCP server over HTTP: acp");
}

// One turn mixes a real update with stray lines, two permission questions and two requests from
// the agent; the prompt must survive them all and end on its own answer.
TEST_F(SessionTest, TurnUpdatesPermissionsAndRequestsOfTheAgent) {
  json search = {{"toolCallId", "c1"}, {"_meta", {{"claudeCode", {{"toolName", "mcp__quorl__search"}}}}}};
  // The lasting approval is listed first on purpose: picking the first option, or any approving
  // one, would give "always" instead of the expected "once".
  json options = {{{"optionId", "always"}, {"name", "Always"}, {"kind", "allow_always"}},
                  {{"optionId", "once"}, {"name", "Once"}, {"kind", "allow_once"}},
                  {{"optionId", "no"}, {"name", "No"}, {"kind", "reject_once"}}};
  // A tool of the agent's own, with no "_meta" tool name to match against the handler; the
  // expected answer is "no".
  json own = {{"toolCallId", "x1"}, {"kind", "execute"}, {"title", "rm -rf"}};
  json steps = json::array();
  steps.push_back({{"update", {{"sessionUpdate", "agent_message_chunk"}, {"messageId", "m-1"},
                               {"content", {{"type", "text"}, {"text", "Hi"}}}}}});
  steps.push_back({{"raw", "this line is no JSON"}});
  // In quotes the id is a JSON string, while the client numbers its requests (initialize has id
  // 1). Taken as the answer, this line would end the turn with "refusal".
  steps.push_back({{"raw", R"({"jsonrpc":"2.0","id":"$ID","result":{"stopReason":"refusal"}})"}});
  // A numeric id this time, but not the one of the prompt under way; accepting it would end the
  // turn with "max_tokens".
  steps.push_back({{"raw", R"({"jsonrpc":"2.0","id":$OLD,"result":{"stopReason":"max_tokens"}})"}});
  steps.push_back({{"permission", {{"toolCall", search}, {"options", options}}}});
  steps.push_back({{"permission", {{"toolCall", own}, {"options", options}}}});
  steps.push_back({{"request", {{"method", "fs/read_text_file"}, {"params", {{"sessionId", "s-1"}, {"path", "/etc/passwd"}}}}}});
  steps.push_back({{"request", {{"method", "terminal/create"}, {"params", {{"sessionId", "s-1"}, {"command", "ls"}}}}}});
  steps.push_back({{"stop", "end_turn"}});
  auto session = Open({{"prompts", Prompts({steps})}});
  ASSERT_TRUE(session) << session.error().Message();
  Counting handler;
  auto reason = (*session)->Prompt(base::Context::Background(), {"", "hello"}, handler);
  ASSERT_TRUE(reason) << reason.error().Message();
  EXPECT_EQ(reason->Text, "end_turn");
  // The stray lines, permission questions and requests are handled without reaching the handler as
  // updates.
  ASSERT_EQ(handler.updates.size(), 1u);
  EXPECT_EQ(handler.updates[0].Chunk, (acp::Chunk{"m-1", "Hi"}));

  auto prompt = stub_.Calls("session/prompt");
  ASSERT_EQ(prompt.size(), 1u);
  // The empty first string passed to Prompt leaves no empty text block on the wire.
  EXPECT_EQ(prompt[0]["params"]["prompt"], json::parse(R"([{"type":"text","text":"hello"}])"));
  auto permissions = stub_.Events("permission");
  ASSERT_EQ(permissions.size(), 2u);
  EXPECT_EQ(permissions[0]["outcome"]["outcome"]["optionId"], "once");
  EXPECT_EQ(permissions[1]["outcome"]["outcome"]["optionId"], "no");
  auto requests = stub_.Events("request");
  ASSERT_EQ(requests.size(), 2u);
  // -32601 is JSON-RPC's "method not found". The agent gets an answer to each request it may be
  // waiting on, even for methods that are not served.
  EXPECT_EQ(requests[0]["error"]["code"], -32601);
  EXPECT_EQ(requests[0]["error"]["message"], "quorl serves no fs/read_text_file");
  EXPECT_EQ(requests[1]["error"]["message"], "quorl serves no terminal/create");
  ExpectValidMessages();
}

// Of the two stderr lines the error one is chosen and its "error: " prefix cut, which leaves "x".
TEST_F(SessionTest, TheAgentsFailureLineIsTheError) {
  auto session = Open({{"exitOn", {{"initialize", {{"code", 1}, {"stderr", "warning: slow start\nerror: x\n"}}}}}});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().Message(), "x");
  // With nothing on stderr, the message names the request that was left unanswered instead.
  auto quiet = Open({{"exitOn", {{"session/new", {{"code", 1}}}}}});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().Message(), "acp exited before answering session/new");
}

// The agent ends its turn when told to cancel, so Prompt returns a result with a cancelled stop
// reason, not an error, and the session stays usable.
TEST_F(SessionTest, CancelledTurnKeepsAnAgentThatAnswers) {
  auto session = Open({{"prompts", Prompts({Steps({{{"waitCancel", true}}}), Steps({{{"stop", "end_turn"}}})})}});
  ASSERT_TRUE(session) << session.error().Message();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Prompt blocks this thread, so another one cancels. It first waits until the agent has logged
  // the prompt; cancelling earlier could end the context before anything was sent.
  std::thread canceller([&, cancel = cancel] {
    base::testing::Eventually([&] { return !stub_.Calls("session/prompt").empty(); });
    cancel();
  });
  Counting handler;
  auto reason = (*session)->Prompt(ctx, {"wait"}, handler);
  canceller.join();
  ASSERT_TRUE(reason) << reason.error().Message();
  EXPECT_TRUE(reason->IsCanceled());
  EXPECT_EQ(stub_.Calls("session/cancel").size(), 1u);
  // The agent is alive and takes the next turn.
  auto next = (*session)->Prompt(base::Context::Background(), {"again"}, handler);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->Text, "end_turn");
  ExpectValidMessages();
}

// The opposite of the test above: the cancel is sent but not heeded, so Prompt fails with
// ErrCanceled and the session is finished.
TEST_F(SessionTest, AnAgentThatIgnoresTheCancelIsStoppedWithItsTree) {
  // The agent is a shell that runs the stand-in as its child.
  std::string bin = tree_.Path().string() + "/bin";
  std::filesystem::create_directories(bin);
  std::string wrapper = stub_.Install(bin, "agent", false);
  stub_.Write({{"prompts", Prompts({Steps({{{"waitCancel", true}, {"ignore", true}}})})}});
  launcher_ = MakeLauncher();
  auto session = acp::Session::Open(base::Context::Background(), *launcher_, {wrapper}, {});
  ASSERT_TRUE(session) << session.error().Message();
  int pid = Pid(stub_.Entries());
  // Signalling pid 0 addresses the test's own process group, so the wait for the agent's end below
  // could never succeed with it.
  ASSERT_GT(pid, 0);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    base::testing::Eventually([&] { return !stub_.Calls("session/prompt").empty(); });
    cancel();
  });
  Counting handler;
  auto reason = (*session)->Prompt(ctx, {"wait"}, handler);
  canceller.join();
  ASSERT_FALSE(reason);
  EXPECT_TRUE(base::Is(reason.error(), base::ErrCanceled())) << reason.error().Message();
  EXPECT_EQ(stub_.Calls("session/cancel").size(), 1u);
  // Signal 0 delivers nothing and only asks whether the process exists. It is polled because a
  // killed process takes a moment to disappear.
  EXPECT_TRUE(base::testing::Eventually([&] { return ::kill(pid, 0) != 0; }));
  // Stopped: later calls fail and Close sends nothing.
  EXPECT_FALSE((*session)->Prompt(base::Context::Background(), {"again"}, handler));
  EXPECT_TRUE((*session)->Close(base::Context::Background()));
  EXPECT_TRUE(stub_.Calls("session/close").empty());
}

// A call other than a prompt cannot be cancelled on the wire: ending its
// context while the agent holds it stops the agent.
TEST_F(SessionTest, CancellingAnotherCallStopsTheAgent) {
  auto session = Open({{"configOptions", {Select("model", "model", "a", {{{"value", "a"}}, {{"value", "b"}}})}},
                       {"hangOn", {"session/set_config_option"}},
                       {"hangOnClose", true}});
  ASSERT_TRUE(session) << session.error().Message();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // The call must be in the agent's hands before the cancel; a context that ended earlier would
    // leave the agent running, as the next test shows.
    base::testing::Eventually([&] { return !stub_.Calls("session/set_config_option").empty(); });
    cancel();
  });
  auto set = (*session)->SetModel(ctx, "b");
  canceller.join();
  ASSERT_FALSE(set);
  EXPECT_TRUE(base::Is(set.error(), base::ErrCanceled())) << set.error().Message();
  Counting handler;
  EXPECT_FALSE((*session)->Prompt(base::Context::Background(), {"x"}, handler));
}

// A call whose context ended before it began is not sent, and the agent
// goes on.
TEST_F(SessionTest, ACallWithAnEndedContextIsNotSent) {
  auto session = Open({{"configOptions", {Select("model", "model", "a", {{{"value", "a"}}, {{"value", "b"}}})}}});
  ASSERT_TRUE(session) << session.error().Message();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto set = (*session)->SetModel(ctx, "b");
  ASSERT_FALSE(set);
  EXPECT_TRUE(base::Is(set.error(), base::ErrCanceled())) << set.error().Message();
  EXPECT_TRUE(stub_.Calls("session/set_config_option").empty());
  ASSERT_TRUE((*session)->SetModel(base::Context::Background(), "b"));
  // One call in all: the agent still serves the second SetModel, and the first was not sent late
  // either.
  EXPECT_EQ(stub_.Calls("session/set_config_option").size(), 1u);
  ASSERT_TRUE((*session)->Close(base::Context::Background()));
}

// The context passed to Close has no deadline, so the expected ErrDeadlineExceeded comes from a
// limit set below this call. The process must be gone even though Close reports a failure.
TEST_F(SessionTest, CloseWaitsForTheAgentOnlySoLong) {
  auto session = Open({{"hangOnClose", true}});
  ASSERT_TRUE(session) << session.error().Message();
  int pid = Pid(stub_.Entries());
  auto closed = (*session)->Close(base::Context::Background());
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), base::ErrDeadlineExceeded())) << closed.error().Message();
  EXPECT_EQ(stub_.Calls("session/close").size(), 1u);
  EXPECT_TRUE(base::testing::Eventually([&] { return ::kill(pid, 0) != 0; }));
}

// A single line of 5 * 1024 * 1024 = 5242880 bytes exceeds the reader's limit. The valid
// "end_turn" after it must not rescue the turn, and a later prompt meets the same read error.
TEST_F(SessionTest, AnOverlongLineEndsThisAndEveryLaterCall) {
  auto session = Open({{"prompts", Prompts({Steps({{{"rawSize", 5 * 1024 * 1024}}, {{"stop", "end_turn"}}})})}});
  ASSERT_TRUE(session) << session.error().Message();
  Counting handler;
  auto reason = (*session)->Prompt(base::Context::Background(), {"x"}, handler);
  ASSERT_FALSE(reason);
  EXPECT_TRUE(reason.error().Message().starts_with("read acp: ")) << reason.error().Message();
  auto later = (*session)->Prompt(base::Context::Background(), {"y"}, handler);
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Message().starts_with("read acp: ")) << later.error().Message();
}

TEST_F(SessionTest, ABurstOfUpdatesArrivesWhole) {
  auto session = Open({{"prompts", Prompts({Steps({{{"burst", 10000}}, {{"stop", "end_turn"}}})})}});
  ASSERT_TRUE(session) << session.error().Message();
  Counting handler;
  // Chunks are only counted, so 10000 of them are not held in memory; the exact count below
  // catches a lost or doubled one.
  handler.keep = false;
  auto reason = (*session)->Prompt(base::Context::Background(), {"x"}, handler);
  ASSERT_TRUE(reason) << reason.error().Message();
  EXPECT_EQ(handler.chunks, 10000u);
}

TEST_F(SessionTest, KnownAgentsStartWithTheirTableArgumentsOnly) {
  std::string bin = tree_.Path().string() + "/bin";
  std::filesystem::create_directories(bin);
  stub_.Write(json::object());
  launcher_ = MakeLauncher();
  for (const domain::agents::Known& known : domain::agents::ListKnown()) {
    stub_.Install(bin, known.Program);
    auto agent = domain::agents::Find("acp", known.Program,
                                      [&](std::string_view name) { return plugin::agents::process::LookPathIn(name, bin); });
    ASSERT_TRUE(agent) << known.Program;
    // Clears what the previous round logged, so that entries[0] below belongs to this agent. On
    // the first round there may be no file, which remove accepts.
    std::filesystem::remove(stub_.Log());
    auto session = acp::Session::Open(base::Context::Background(), *launcher_, agent->Command, {});
    ASSERT_TRUE(session) << known.Program << ": " << session.error().Message();
    ASSERT_TRUE((*session)->Close(base::Context::Background()));
    auto entries = stub_.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0]["argv"], json(known.Arguments)) << known.Program;
  }
}

// The one test that leaves env unset, so the launcher derives the child's environment from this
// process, as it does in production.
TEST_F(SessionTest, TheChildDoesNotSeeTheHostsVariables) {
  stub_.Write(json::object());
  ::setenv("QUORL_PLUGIN_TOKEN", "secret-of-the-host", 1);
  ::setenv("QUORL_HOST_PORT", "4242", 1);
  // The environment is read in Launch, not here, which is why the scenario variable can still be
  // set after this line.
  Launcher launcher(Options{.temp_root = tree_.Path().string()});
  ::setenv("QUORL_ACP_SCENARIO", stub_.Scenario().c_str(), 1);
  auto session = acp::Session::Open(base::Context::Background(), launcher, {testing::StubProgram()}, {});
  ::unsetenv("QUORL_PLUGIN_TOKEN");
  ::unsetenv("QUORL_HOST_PORT");
  ::unsetenv("QUORL_ACP_SCENARIO");
  // Checked only after the variables are unset: a failing ASSERT leaves the test at once and would
  // let them leak into later tests.
  ASSERT_TRUE(session) << session.error().Message();
  ASSERT_TRUE((*session)->Close(base::Context::Background()));
  json env = stub_.Entries().at(0)["env"];
  for (const char* name : {"QUORL_PLUGIN_TOKEN", "QUORL_HOST_PORT"}) {
    EXPECT_EQ(std::find(env.begin(), env.end(), name), env.end()) << name;
  }
  // Guards against a filter that is too broad: this variable shares the QUORL_ prefix but must
  // still reach the child.
  EXPECT_NE(std::find(env.begin(), env.end(), "QUORL_ACP_SCENARIO"), env.end());
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::internal::adapter::launcher
