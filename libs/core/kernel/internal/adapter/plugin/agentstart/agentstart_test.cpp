// The coding-agent adapter plugins as the host meets them: each started by
// Processes::Start from a plugin folder below the build tree, its stand-in
// agent program on the path of a fixture home, then a settings push, a
// completion, a task, detection, and a shutdown in the middle of a task
// that leaves no agent process and no temporary folder behind.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "acp/acp.pb.h"
#include "base/testing/eventually.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "llm/llm.pb.h"
#include "plugin/agents/process/lookpath.h"
#include "plugin/agents/testing/program.h"
#include "plugin/agents/testing/testing.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

namespace connect = shared::protocol::connect;
namespace agents = ::quorl::plugin::agents;
namespace v1 = ::quorl::v1;
using base::Context;
using domain::plugin::Holder;
using domain::plugin::LeaseKind;
using nlohmann::json;

struct Adapter {
  std::string id;
  std::string program;
  std::string stand_in;
  std::vector<std::string> installed;  // the stand-in's names on the path
  std::vector<std::string> detected;   // the rows' names, one per installed name
  std::string type;
  std::map<std::string, std::string> fields;
  json answering;  // the scenario of a completion and a task that answer "four"
  json hanging;    // the scenario of a task that never ends
  friend void PrintTo(const Adapter& adapter, std::ostream* out) { *out << adapter.id; }
};

std::vector<Adapter> Adapters() {
  const json claude_text = {
      {"type", "stream_event"},
      {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "four"}}}}}};
  const json claude_done = {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", ""}};
  const json codex_started = {{"type", "thread.started"}, {"thread_id", "t-1"}};
  const json codex_text = {{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", "four"}}}};
  const json codex_done = {{"type", "turn.completed"}, {"usage", {{"input_tokens", 1}, {"cached_input_tokens", 0}, {"output_tokens", 1}}}};
  const json agy_text = {{"event", "step_update"}, {"step_update", {{"step_type", "agent_response"}, {"text_delta", "four"}}}};
  const json agy_done = {{"event", "result"}, {"result", {{"status", "success"}}}};
  const json acp_chunk = {
      {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "four"}}}}}};
  const json hang = {{"$hang", true}};
  return {
      {"agents.claude", QUORL_AGENTS_CLAUDE, "claude/claude.js", {"claude"}, {"Claude Code"}, "claude-code", {},
       {{"lines", {claude_text, claude_done}}}, {{"lines", {claude_text, hang}}}},
      {"agents.codex", QUORL_AGENTS_CODEX, "codex/codex.js", {"codex"}, {"OpenAI Codex"}, "codex", {},
       {{"lines", {codex_started, {{"type", "turn.started"}}, codex_text, codex_done}}}, {{"lines", {codex_started, hang}}}},
      {"agents.antigravity", QUORL_AGENTS_ANTIGRAVITY, "antigravity/antigravity.js", {"agy"}, {"Antigravity"},
       "antigravity", {}, {{"lines", {agy_text, agy_done}}, {"models", json::array()}},
       {{"lines", {agy_text, hang}}, {"models", json::array()}}},
      {"agents.acp", QUORL_AGENTS_ACP, "acp/acp.js", {"gemini", "opencode"}, {"Gemini CLI", "OpenCode"}, "acp",
       {{"program", "gemini"}}, {{"prompts", {json::array({acp_chunk, {{"stop", "end_turn"}}})}}},
       {{"prompts", {json::array({acp_chunk, {{"hang", true}}})}}}},
  };
}

class AgentStartTest : public ::testing::TestWithParam<Adapter> {
 protected:
  void SetUp() override {
    const Adapter& adapter = GetParam();
    home_ = host_.root + "/home";
    tmp_ = host_.root + "/tmp";
    scenario_ = host_.root + "/scenario.json";
    pids_ = host_.root + "/agent.pids";
    std::filesystem::create_directories(home_ + "/bin");
    std::filesystem::create_directories(tmp_);
    auto node = agents::process::LookPath("node");
    ASSERT_TRUE(node) << "node is needed to run the stand-in agents";
    // Each name starts the stand-in through a script that notes the agent's
    // process id first; exec keeps the id.
    for (const auto& name : adapter.installed) {
      const std::string script = home_ + "/bin/" + name;
      std::ofstream(script) << "#!/bin/sh\necho $$ >> '" << pids_ << "'\nQUORL_STUB_SCENARIO='" << scenario_
                            << "' QUORL_ACP_SCENARIO='" << scenario_ << "' exec '" << *node << "' '"
                            << agents::testing::StandIn(adapter.stand_in) << "' \"$@\"\n";
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // The host hands its own PATH, HOME and TMPDIR on to the plugin.
    host_.Set("PATH", home_ + "/bin:/usr/bin:/bin");
    host_.Set("HOME", home_);
    host_.Set("TMPDIR", tmp_);
    host_.InstallProgram(adapter.id, adapter.program);
    Scenario(adapter.answering);
  }

  void Scenario(const json& scenario) { std::ofstream(scenario_) << scenario.dump(); }

  std::vector<int> AgentPids() const {
    std::ifstream in(pids_);
    std::vector<int> pids;
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }

  base::Result<Endpoint> Start() {
    Launch launch = *host_.set.GetLaunch(GetParam().id);
    launch.Lease = Lease{LeaseKind::kUse, Holder{"Agents", "", "", "test"}};
    sup_ = host_.sups->Register(launch.Plugin);
    (void)host_.sups->Begin(GetParam().id, sup_, host_.clock.Now(), launch.Lease);
    auto endpoint = host_.processes->Start(Context::Background(), sup_, launch);
    if (!endpoint) sup_->SetDormant(endpoint.error());
    return endpoint;
  }

  agents::testing::ProviderOutcome Call(const Endpoint& endpoint, const std::string& operation,
                                        const std::string& payload) {
    v1::ProviderCall call;
    call.set_connection_id("row-1");
    call.set_type(GetParam().type);
    for (const auto& [key, value] : GetParam().fields) (*call.mutable_fields())[key] = value;
    return agents::testing::CallProvider(transport::GetBaseURL(endpoint), operation, payload, call, endpoint.Token);
  }

  testing::PluginHost host_;
  std::shared_ptr<supervision::Supervisor> sup_;
  std::string home_, tmp_, scenario_, pids_;
};

TEST_P(AgentStartTest, ServesThroughTheHostsStartAndStopsWithoutATrace) {
  const Adapter& adapter = GetParam();
  auto endpoint = Start();
  ASSERT_TRUE(endpoint) << endpoint.error().Message();
  auto process = sup_->Child.GetProcess();
  ASSERT_NE(process, nullptr);

  auto lifecycle = v1::quorlv1connect::NewPluginLifecycleServiceClient(
      host_.sups->Clients().Get(*endpoint), transport::GetBaseURL(*endpoint),
      {connect::WithInterceptors({transport::AuthInterceptor(endpoint->Token)})});
  connect::Request<v1::ConfigureRequest> push;
  push.mutable_msg()->set_plugin_id(adapter.id);
  (*push.mutable_msg()->mutable_values())["requestTimeout"] = "30";
  auto pushed = lifecycle->Configure(Context::Background(), push);
  ASSERT_TRUE(pushed) << pushed.error().Message();
  EXPECT_TRUE(pushed->msg().success());

  ::quorl::llm::CompleteRequest complete;
  complete.add_messages()->set_text("2+2?");
  auto answered = Call(*endpoint, "llm.complete", complete.SerializeAsString());
  ASSERT_TRUE(answered.done) << answered.err << (answered.failure ? answered.failure->message() : "");
  ::quorl::llm::CompleteResult result;
  ASSERT_TRUE(result.ParseFromString(*answered.done));
  EXPECT_EQ(result.text(), "four");

  ::quorl::acp::TaskRequest task;
  task.set_prompt("go");
  auto ran = Call(*endpoint, "acp.task", task.SerializeAsString());
  ASSERT_TRUE(ran.done) << ran.err << (ran.failure ? ran.failure->message() : "");
  EXPECT_FALSE(ran.data.empty());

  auto detected = Call(*endpoint, "connections.detected", "");
  ASSERT_TRUE(detected.done) << detected.err;
  v1::DetectedConnections rows;
  ASSERT_TRUE(rows.ParseFromString(*detected.done));
  ASSERT_EQ(rows.connections_size(), static_cast<int>(adapter.detected.size()));
  for (int i = 0; i < rows.connections_size(); ++i) {
    EXPECT_EQ(rows.connections(i).name(), adapter.detected[i]);
    EXPECT_EQ(rows.connections(i).path(), "~/bin/" + adapter.installed[i]);
  }

  // A task whose agent never ends is under way when the plugin stops.
  Scenario(adapter.hanging);
  const size_t before = AgentPids().size();
  ::quorl::acp::TaskRequest endless;
  endless.set_prompt("go on");
  endless.set_conversation("kept");
  auto pending = std::async(std::launch::async, [&] { return Call(*endpoint, "acp.task", endless.SerializeAsString()); });
  ASSERT_TRUE(base::testing::Eventually([&] { return AgentPids().size() > before; }));
  const std::vector<int> agents = AgentPids();
  ASSERT_FALSE(agents.empty());

  auto target = host_.sups->TakeTarget(adapter.id);
  ASSERT_TRUE(target);
  // What is checked is a clean stop, not its speed: on a busy machine the
  // stand-in agents can take longer to be reaped than the host's 2 s, after
  // which the host's kill would leave the plugin's folders behind.
  constexpr auto kBusyMachineGrace = std::chrono::seconds(30);
  static_assert(kBusyMachineGrace > supervision::kShutdownGrace);
  ASSERT_TRUE(target->Sup->Teardown(Context::Background(), kBusyMachineGrace));
  auto status = process->Wait(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, 0);
#if defined(__SANITIZE_ADDRESS__)
  // The plugin lets its calls under way end within its own 2 s before it
  // exits, and says so in its status when they do not: under
  // AddressSanitizer on a loaded machine the ACP plugin's stop of an agent
  // can take that long (status 1); what this test is for, that nothing is
  // left behind, is checked below either way.
  EXPECT_TRUE(status->code == 0 || (adapter.id == "agents.acp" && status->code == 1)) << status->code;
#else
  EXPECT_EQ(status->code, 0);
#endif
  const auto stopped = pending.get();
  EXPECT_FALSE(stopped.done);

  for (int pid : agents) {
    EXPECT_TRUE(base::testing::Eventually([&] { return testing::ProcessGone(pid); })) << "agent " << pid << " lives on";
  }
  for (const auto& entry : std::filesystem::directory_iterator(tmp_)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Adapters, AgentStartTest, ::testing::ValuesIn(Adapters()),
                         [](const ::testing::TestParamInfo<Adapter>& info) {
                           std::string name = info.param.id.substr(info.param.id.find('.') + 1);
                           return name;
                         });

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
