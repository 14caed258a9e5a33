// The plugin's program as the host starts it: the token on standard input,
// the ready line, a settings push, and a clean stop.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"
#include "connections-llm/backend/testing/road/road.h"
#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/host.h"
#include "plugin/sdk/server/testing/serving.h"

namespace quorl::plugins::connections_llm::backend {
namespace {

namespace serving = plugin::sdk::server::testing;

struct Program : platform::testing::PluginProgram {
  explicit Program(std::vector<std::string> env)
      : PluginProgram(QUORL_CONNECTIONS_LLM, plugin::sdk::server::hostcall::GetChildEnvironment(), std::move(env)) {}
  bool Start() { return PluginProgram::Start(serving::kToken); }
};

TEST(ProgramTest, StartsTakesSettingsAndStopsCleanly) {
  base::testing::TempTree tree;
  const std::string cache = tree.Path("cache").string();
  struct Case {
    std::string name;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"with a granted cache folder", {"QUORL_PLUGIN_CACHE_DIR=" + cache}},
      {"without a cache folder or host", {}},
  };
  for (const auto& c : cases) {
    Program program(c.env);
    ASSERT_TRUE(program.Start()) << c.name;
    shared::protocol::connect::Request<::quorl::v1::ConfigureRequest> push;
    (*push.mutable_msg()->mutable_values())["requestTimeout"] = "5";
    auto configured = serving::Lifecycle(program.Url())->Configure(base::Context::Background(), push);
    ASSERT_TRUE(configured) << c.name << ": " << configured.error().Message();
    // The host's way out when it goes away: standard input closes.
    ASSERT_TRUE(program.spawned.stdin_writer.Close()) << c.name;
    auto status = program.spawned.process->Wait(base::Context::Background());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << c.name;
    EXPECT_EQ(program.spawned.stderr_reader.ReadAll().value_or("?"), "") << c.name;
  }
  // The list-key secret of the granted folder, owner-only.
  struct stat st{};
  ASSERT_EQ(::stat((cache + "/list-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace fake = backend::testing::fakeopenai;
namespace road = backend::testing::road;

// The host's road: a caller plugin's client of the host's connection
// service, the host running each call on its row against this program's
// provider service, and the program asking the fake service.
TEST(ProgramTest, ServesEveryOperationThroughTheHost) {
  auto started = fake::FakeOpenAI::Start();
  ASSERT_TRUE(started);
  auto& openai = **started;
  base::testing::TempTree tree;
  serving::StandInHost log_host;
  Program program({"QUORL_PLUGIN_CACHE_DIR=" + tree.Path("cache").string(), "QUORL_HOST_PORT=" + log_host.Port(),
                   std::string("QUORL_PLUGIN_TOKEN=") + serving::kToken});
  ASSERT_TRUE(program.Start());
  const auto ctx = base::Context::Background();
  road::ServeEveryOperation(openai, program.Url(), serving::kToken, log_host, [&](const auto& push) {
    return bool(serving::Lifecycle(program.Url())->Configure(ctx, push));
  });
  const std::string marker = road::kMarker;

  ASSERT_TRUE(program.spawned.stdin_writer.Close());
  auto status = program.spawned.process->Wait(ctx);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const std::string err = program.spawned.stderr_reader.ReadAll().value_or("");
  EXPECT_EQ(err.find(marker), std::string::npos) << err;
  for (const auto& entry : std::filesystem::directory_iterator(tree.Path("cache"))) {
    std::ifstream in(entry.path());
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find(marker), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend
