// The Antigravity adapter's program as the host runs it: the token on
// standard input, the provider calls of the host, a settings push, and a
// clean stop, with the stand-in program installed as "agy" on the path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acp/acp.pb.h"
#include "base/testing/temp_tree.h"
#include "llm/llm.pb.h"
#include "platform/testing/plugin_program.h"
#include "plugin/agents/testing/program.h"
#include "plugin/agents/testing/testing.h"
#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/provider.pb.h"

namespace quorl::agents_antigravity::backend {
namespace {

namespace fs = std::filesystem;
namespace serving = plugin::sdk::server::testing;
using nlohmann::json;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.Path().string();
    home_ = root_ + "/home";
    fs::create_directories(home_ + "/bin");
    fs::create_directories(root_ + "/tmp");
    fs::create_symlink(plugin::agents::testing::StandIn("antigravity/antigravity.js"), home_ + "/bin/agy");
    scenario_ = root_ + "/scenario.json";
    // The environment is fixed at the start, so it carries only the path of the scenario. The file
    // itself is written later by Scenario.
    auto env = plugin::agents::testing::ProgramEnvironment(
        {home_ + "/bin"}, home_, root_ + "/tmp",
        {"QUORL_STUB_SCENARIO=" + scenario_, "QUORL_PLUGIN_CACHE_DIR=" + root_ + "/cache"});
    program_.emplace(QUORL_AGENTS_ANTIGRAVITY, std::move(env));
    // A failure here is fatal in SetUp, so the test body does not run against a program that never
    // started.
    ASSERT_TRUE(program_->Start(serving::kToken));
  }

  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next call can read it.
  void Scenario(json scenario) { std::ofstream(scenario_) << scenario.dump(); }

  plugin::agents::testing::ProviderOutcome Call(const std::string& operation, const std::string& payload) {
    ::quorl::v1::ProviderCall call;
    call.set_connection_id("ag-1");
    call.set_type("antigravity");
    return plugin::agents::testing::CallProvider(program_->Url(), operation, payload, call);
  }

  // Declared before program_, so the program is gone before its directories are removed.
  base::testing::TempTree tree_;
  std::string root_, home_, scenario_;
  // Optional because the paths it needs are known only in SetUp.
  std::optional<platform::testing::PluginProgram> program_;
};

TEST_F(ProgramTest, ServesTheFiveOperationsAndStopsCleanly) {
  shared::protocol::connect::Request<::quorl::v1::ConfigureRequest> push;
  (*push.mutable_msg()->mutable_values())["requestTimeout"] = "30";
  ASSERT_TRUE(serving::Lifecycle(program_->Url())->Configure(base::Context::Background(), push));

  // One scenario serves both calls below: the completion returns "four" as its text, the task
  // sends it as a message frame.
  Scenario({{"lines", {{{"event", "step_update"},
                        {"step_update", {{"step_type", "agent_response"}, {"text_delta", "four"}}}},
                       {{"event", "result"}, {"result", {{"status", "success"}}}}}},
            {"models", {"m-low\tFlash (Low)", "m-high\tFlash (High)"}}});
  ::quorl::llm::CompleteRequest complete;
  auto* m = complete.add_messages();
  m->set_role("user");
  m->set_text("2+2?");
  auto answered = Call("llm.complete", complete.SerializeAsString());
  ASSERT_TRUE(answered.done) << (answered.failure ? answered.failure->message() : "");
  ::quorl::llm::CompleteResult result;
  ASSERT_TRUE(result.ParseFromString(*answered.done));
  EXPECT_EQ(result.text(), "four");

  ::quorl::acp::TaskRequest task;
  task.set_prompt("go");
  auto ran = Call("acp.task", task.SerializeAsString());
  ASSERT_TRUE(ran.done);
  // The scenario has two events but gives one frame, as the closing result event is not shown as
  // one.
  ASSERT_EQ(ran.data.size(), 1u);
  ::quorl::acp::TaskFrame frame;
  ASSERT_TRUE(frame.ParseFromString(ran.data[0]));
  EXPECT_EQ(frame.agent_message_chunk().text(), "four");

  // An operation the program does not have is reported in err, unlike the bad request below, which
  // comes back as a failure with a reason.
  auto chat = Call("llm.chat", "");
  EXPECT_EQ(chat.err, "the operation \"llm.chat\" is not served");

  // These bytes are a field tag that never ends, so they cannot be parsed as a message.
  auto invalid = Call("acp.task", "\xff\xff\xff");
  ASSERT_TRUE(invalid.failure);
  EXPECT_EQ(invalid.failure->reason(), ::quorl::v1::FAILURE_REASON_INVALID_REQUEST);

  auto detected = Call("connections.detected", "");
  ASSERT_TRUE(detected.done);
  ::quorl::v1::DetectedConnections rows;
  ASSERT_TRUE(rows.ParseFromString(*detected.done));
  ASSERT_EQ(rows.connections_size(), 1);
  EXPECT_EQ(rows.connections(0).name(), "Antigravity");
  // The row names the link in the home directory, with the home shortened to "~", and not the file
  // it points to.
  EXPECT_EQ(rows.connections(0).path(), "~/bin/agy");

  const auto ended = program_->Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
  // Checked after the stop, because it is about what the program leaves behind.
  EXPECT_TRUE(fs::is_empty(root_ + "/tmp"));
}

}  // namespace
}  // namespace quorl::agents_antigravity::backend
