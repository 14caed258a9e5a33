// The plugin program as a process of its own: it starts, takes
// configuration pushes, and ends cleanly at the host's shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"

namespace quorl::plugins::engines_embeddings::backend {
namespace {

namespace sdk = plugin::sdk::server;
namespace connect = shared::protocol::connect;

TEST(ProgramTest, StartsTakesConfigurationAndStopsCleanly) {
  platform::SpawnOptions options;
  options.program = QUORL_ENGINES_EMBEDDINGS;
  // Port 0 asks the system for a free port, so parallel runs do not collide; the real one is read
  // from the ready line below.
  options.args = {"--port=0"};
  options.env = sdk::hostcall::GetChildEnvironment();
  options.env.push_back("QUORL_TEST_MOCK_ML=true");
  options.capture_stderr = true;
  auto started = platform::Spawn(options);
  ASSERT_TRUE(started) << started.error().Message();
  auto& p = *started;
  // The token goes in as one line on standard input before the test waits for the ready line.
  ASSERT_TRUE(p.stdin_writer.WriteAll(std::string(sdk::testing::kToken) + "\n"));
  std::string line;
  // Reading one byte at a time takes nothing beyond the newline, and a child that exits early
  // fails the test here instead of looping.
  for (char c = 0;;) {
    auto n = p.stdout_reader.Read(&c, 1);
    ASSERT_TRUE(n && *n == 1) << "no ready line";
    if (c == '\n') break;
    line += c;
  }
  ASSERT_NE(line.find("QUORL_READY port="), std::string::npos) << line;
  const std::string base = "http://127.0.0.1:" + line.substr(line.find("port=") + 5);
  auto lifecycle = sdk::testing::Lifecycle(base);

  // The second value is no number, and that push must still report success.
  for (const char* tokens : {"64", "not a number"}) {
    connect::Request<v1::ConfigureRequest> push;
    (*push.mutable_msg()->mutable_values())["chunkTokens"] = tokens;
    (*push.mutable_msg()->mutable_values())["host.performanceProfile"] = "high";
    auto configured = lifecycle->Configure(base::Context::Background(), push);
    ASSERT_TRUE(configured) << configured.error().Message();
    EXPECT_TRUE(configured->msg().success());
  }
  auto stopped = lifecycle->Shutdown(base::Context::Background(), {});
  ASSERT_TRUE(stopped) << stopped.error().Message();
  auto status = p.process->Wait(base::Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->code, 0);
  // The process has ended, so this reads all it wrote; a failed read becomes "?" and fails the
  // comparison too.
  EXPECT_EQ(p.stderr_reader.ReadAll().value_or("?"), "");
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend
