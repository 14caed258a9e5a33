// The Claude adapter's program as the host runs it: the token on standard
// input, the provider calls of the host, a settings push, and a clean
// stop, with the stand-in program installed as "claude" on the path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "acp/acp.pb.h"
#include "base/testing/temp_tree.h"
#include "llm/llm.pb.h"
#include "platform/testing/plugin_program.h"
#include "plugin/agents/testing/program.h"
#include "plugin/agents/testing/testing.h"
#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/provider.pb.h"

namespace quorl::agents_claude::backend {
namespace {

namespace fs = std::filesystem;
namespace serving = plugin::sdk::server::testing;
namespace agents = plugin::agents::testing;
using nlohmann::json;

TEST(ProgramTest, ServesTheFiveOperationsAndStopsCleanly) {
  base::testing::TempTree tree;
  const std::string root = tree.Path().string(), home = root + "/home", scenario = root + "/scenario.json";
  fs::create_directories(home + "/bin");
  fs::create_directories(root + "/tmp");
  // The link's directory is the one search directory handed to the program, and its place under
  // the home is why the detected path reads "~/bin/claude" below.
  fs::create_symlink(agents::StandIn("claude/claude.js"), home + "/bin/claude");
  const json text = {{"type", "stream_event"},
                     {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "four"}}}}}};
  // The closing line has an empty result, so the "four" expected from the completion has to come
  // from the text delta.
  const json done = {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", ""}};
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program starts.
  std::ofstream(scenario) << json({{"lines", {text, done}}}).dump();
  platform::testing::PluginProgram program(
      QUORL_AGENTS_CLAUDE, agents::ProgramEnvironment({home + "/bin"}, home, root + "/tmp",
                                                      {"QUORL_STUB_SCENARIO=" + scenario,
                                                       "QUORL_PLUGIN_CACHE_DIR=" + root + "/cache"}));
  ASSERT_TRUE(program.Start(serving::kToken));
  shared::protocol::connect::Request<::quorl::v1::ConfigureRequest> push;
  (*push.mutable_msg()->mutable_values())["requestTimeout"] = "30";
  ASSERT_TRUE(serving::Lifecycle(program.Url())->Configure(base::Context::Background(), push));
  ::quorl::v1::ProviderCall call;
  call.set_connection_id("claude-1");

  ::quorl::llm::CompleteRequest complete;
  complete.add_messages()->set_text("2+2?");
  auto answered = agents::CallProvider(program.Url(), "llm.complete", complete.SerializeAsString(), call);
  ASSERT_TRUE(answered.done) << answered.err << (answered.failure ? answered.failure->message() : "");
  ::quorl::llm::CompleteResult result;
  ASSERT_TRUE(result.ParseFromString(*answered.done));
  EXPECT_EQ(result.text(), "four");

  ::quorl::acp::TaskRequest task;
  task.set_prompt("go");
  auto ran = agents::CallProvider(program.Url(), "acp.task", task.SerializeAsString(), call);
  ASSERT_TRUE(ran.done) << ran.err;
  // One text delta gives one piece of streamed data; the closing line with its empty result adds
  // none.
  ASSERT_EQ(ran.data.size(), 1u);

  // An operation that is not served comes back as a plain error text, while a request that cannot
  // be read, as in the next call, comes back as a failure with a reason.
  EXPECT_EQ(agents::CallProvider(program.Url(), "llm.chat", "", call).err, "the operation \"llm.chat\" is not served");
  // Each 0xFF byte says that another byte of the number follows, so the input ends inside the
  // first protobuf tag and cannot be parsed.
  auto invalid = agents::CallProvider(program.Url(), "acp.task", "\xff\xff\xff", call);
  ASSERT_TRUE(invalid.failure);
  EXPECT_EQ(invalid.failure->reason(), ::quorl::v1::FAILURE_REASON_INVALID_REQUEST);

  auto detected = agents::CallProvider(program.Url(), "connections.detected", "", call);
  ASSERT_TRUE(detected.done) << detected.err;
  ::quorl::v1::DetectedConnections rows;
  ASSERT_TRUE(rows.ParseFromString(*detected.done));
  ASSERT_EQ(rows.connections_size(), 1);
  EXPECT_EQ(rows.connections(0).name(), "Claude Code");
  EXPECT_EQ(rows.connections(0).path(), "~/bin/claude");

  const auto ended = program.Stop();
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
  // Runs after Stop, when the program can no longer be using its files; each remaining entry is
  // reported by its own path.
  for (const auto& entry : fs::directory_iterator(root + "/tmp")) ADD_FAILURE() << "left behind: " << entry.path();
}

}  // namespace
}  // namespace quorl::agents_claude::backend
