// The plugin's program as the host starts it: the token on standard input,
// the ready line, a settings push, and a clean stop.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"

namespace quorl::connections_llm::backend {
namespace {

namespace testing = plugin::sdk::server::testing;

// Owns one child process for the length of a test case. Start must succeed before port and Base()
// mean anything.
struct Program {
  platform::Spawned spawned;
  int port = 0;

  explicit Program(std::vector<std::string> env) {
    platform::SpawnOptions options;
    options.program = QUORL_CONNECTIONS_LLM;
    // Port 0 leaves the choice to the child; Start reads the real port from the ready line.
    options.args = {"--port=0"};
    options.env = plugin::sdk::server::hostcall::GetChildEnvironment();
    for (auto& entry : env) options.env.push_back(std::move(entry));
    // Captured so that the test can require an empty error stream after the stop.
    options.capture_stderr = true;
    auto started = platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) spawned = std::move(*started);
  }
  // An ASSERT that fails returns early from the test, so a child still running is killed and
  // reaped here.
  ~Program() {
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(base::Context::Background());
    }
  }
  // The token goes out first, then one line is read back. Reading byte by byte takes nothing
  // beyond the newline from the pipe.
  bool Start() {
    if (!spawned.stdin_writer.WriteAll(std::string(testing::kToken) + "\n")) return false;
    std::string line;
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      // A read error or a closed output means the child ended before it was ready.
      if (!n || *n == 0) return false;
      if (c == '\n') break;
      line += c;
    }
    if (line.find("port=") == std::string::npos) return false;
    // Skips the five characters of "port="; stoi stops at the first character after the digits.
    port = std::stoi(line.substr(line.find("port=") + 5));
    return true;
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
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
    auto configured = testing::Lifecycle(program.Base())->Configure(base::Context::Background(), push);
    ASSERT_TRUE(configured) << c.name << ": " << configured.error().Message();
    // The host's way out when it goes away: standard input closes.
    ASSERT_TRUE(program.spawned.stdin_writer.Close()) << c.name;
    // The exit status is collected first, then whatever the child left on its error stream is
    // read.
    auto status = program.spawned.process->Wait(base::Context::Background());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << c.name;
    EXPECT_EQ(program.spawned.stderr_reader.ReadAll().value_or("?"), "") << c.name;
  }
  // The list-key secret of the granted folder, owner-only.
  struct stat st{};
  // Both cases have run by now, but only the first one was given this folder.
  ASSERT_EQ(::stat((cache + "/list-key").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quorl::connections_llm::backend
