/*
 * Tests the agent server from its constructor to its shutdown. One test builds it from nothing and
 * reads the collected errors. The other two mount a machine on a serving harness with a
 * one-millisecond sweep interval, start it, close its input and wait for a successful end. The
 * last of them also runs a real child process as the agent, with a fake clock to make the
 * conversation idle and a callback to catch the sweep's error.
 */
#include "agents-acp/backend/service/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "acp/acp.pb.h"
#include "agents-acp/backend/internal/adapter/launcher/launcher.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/lookpath.h"
#include "plugin/agents/testing/program.h"
#include "plugin/agents/testing/testing.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/server/testing/serving.h"

namespace quorl::plugins::agents_acp::backend::service {
namespace {

// The whole message is compared, so the wording, the line breaks and the order (listing,
// completion, task) are all fixed by this test. One missing dependency must not hide the checks
// after it.
TEST(AgentServerTest, EveryFailedCheckIsToldInOrder) {
  auto built = AgentServer::New({});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().Message(),
            "listing: a launcher and a clock are required\n"
            "completion: every dependency is required\n"
            "task: a launcher, a tool server, a clock and the settings are required");
}

TEST(AgentServerTest, MountsWithoutAHostAndStopsCleanlyWhileSweeping) {
  // Declared before the serving harness because the machine keeps a pointer to it: locals are
  // destroyed in reverse order, so the launcher outlives the server that uses it.
  internal::adapter::launcher::Launcher launcher;
  plugin::sdk::server::testing::Serving serving([&](plugin::sdk::server::Server& server,
                                                    const plugin::sdk::host::Hosts& hosts) {
    Machine machine;
    machine.Launcher = &launcher;
    machine.Clock = &plugin::sdk::clock::System();
    // Every lookup fails, so the server has to mount and stop on a machine with no agent
    // installed.
    machine.LookPath = [](std::string_view) -> base::Result<std::string> {
      return base::Fail(base::NewError("not found"));
    };
    // Sweeps as often as they come: none may fail the shutdown.
    return MountMachine(server, hosts, std::move(machine), std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(serving.mounted);
  ASSERT_TRUE(serving.Start());
  // Closing the input is the only stop signal the test gives, so it has to come before Wait.
  serving.in.CloseWriter();
  auto ended = serving.Wait();
  EXPECT_TRUE(ended) << ended.error().Message();
}

// A conversation whose agent fails to close makes the sweep that closes it
// fail; that failure is told then, and the shutdown later succeeds.
TEST(AgentServerTest, AFailedSweepIsToldAndTheShutdownStillSucceeds) {
  namespace fs = std::filesystem;
  using nlohmann::json;
  auto node = plugin::agents::process::LookPath("node");
  ASSERT_TRUE(node) << "node is needed to run the stand-in agent";
  base::testing::TempTree tree;
  const std::string root = tree.Path().string(), log = root + "/agent.log", scenario = root + "/scenario.json";
  const json chunk = {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "hi"}}}}}};
  // The agent answers its one turn with "hi" and ends it normally, then exits with code 1 when
  // asked to close the session. The temporary stream is destroyed at the end of the statement, so
  // the file is complete before the agent starts.
  std::ofstream(scenario) << json({{"log", log},
                                   {"prompts", {json::array({chunk, {{"stop", "end_turn"}}})}},
                                   {"exitOn", {{"session/close", {{"code", 1}, {"stderr", "cannot close\n"}}}}}})
                                 .dump();
  const std::string gemini = root + "/gemini";
  // The launcher here is given no environment of its own, so the script itself names the scenario.
  // With exec, node replaces the shell and its exit code is the one the launcher sees.
  std::ofstream(gemini) << "#!/bin/sh\nQUORL_ACP_SCENARIO='" << scenario << "' exec '" << *node << "' '"
                        << plugin::agents::testing::StandIn("acp/acp.js") << "' \"$@\"\n";
  // The script is started by its path and needs the execute bit, which a newly written file lacks.
  fs::permissions(gemini, fs::perms::owner_all);

  // The clock, the mutex and the vector of messages are all used by the running server through
  // pointers or references, so they too are declared before the harness.
  base::testing::FakeClock clock;
  internal::adapter::launcher::Launcher launcher;
  std::mutex mu;
  std::vector<std::string> reported;
  plugin::sdk::server::testing::Serving serving([&](plugin::sdk::server::Server& server,
                                                    const plugin::sdk::host::Hosts& hosts) {
    Machine machine;
    machine.Launcher = &launcher;
    machine.Clock = &clock;
    machine.LookPath = [gemini](std::string_view name) -> base::Result<std::string> {
      if (name == "gemini") return gemini;
      return base::Fail(base::NewError("not found"));
    };
    // The server reports while the test polls the same vector below, so both sides take the lock.
    machine.ReportSweep = [&](const base::Error& err) {
      std::lock_guard lock(mu);
      reported.push_back(err.Message());
    };
    return MountMachine(server, hosts, std::move(machine), std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(serving.mounted);
  ASSERT_TRUE(serving.Start());

  ::quorl::v1::ProviderCall call;
  call.set_connection_id("row-1");
  call.set_type("acp");
  (*call.mutable_fields())["program"] = "gemini";
  ::quorl::acp::TaskRequest task;
  task.set_prompt("go");
  // A named conversation keeps its session after the task is done, which leaves the sweep
  // something to close.
  task.set_conversation("kept");
  auto ran = plugin::agents::testing::CallProvider(serving.BaseUrl(), "acp.task", task.SerializeAsString(), call);
  ASSERT_TRUE(ran.done) << ran.err;

  // Idle past its limit: the next sweep closes it, and the agent fails.
  clock.Advance(std::chrono::minutes(31));
  // The sweep runs apart from the test, so its report is polled for. Closing the input before it
  // arrived could end the server without a failed sweep.
  ASSERT_TRUE(base::testing::Eventually([&] {
    std::lock_guard lock(mu);
    return !reported.empty();
  }));
  serving.in.CloseWriter();
  auto ended = serving.Wait();
  EXPECT_TRUE(ended) << ended.error().Message();
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::service
