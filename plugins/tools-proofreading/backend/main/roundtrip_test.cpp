// A real model round trip: the proofreading program's call goes through the
// fake host's connection service to the model connection plugin's program,
// which asks the pinned mock model service (installed by scripts/setup)
// over loopback.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
using quorl::base::Context;

// The folder hangs off the source tree's path, so the mock is found whatever working directory the
// test runs in.
const std::filesystem::path kMockFolder =
    std::filesystem::path(QUORL_SOURCE_DIR) / "plugins/tools-proofreading/backend/testing/mockllm";

// Tries the PATH entries in order and returns the first one that holds the name. Empty entries are
// skipped, an unset PATH counts as an empty one, and "" means the name was not found.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && std::filesystem::exists(candidate)) return candidate.string();
  }
  return "";
}

// The mock model service, until its standard input closes.
class MockModels {
 public:
  // Blocks until the service has printed its port. ASSERT macros cannot return from a constructor,
  // so each failed step records an EXPECT failure and returns with port_ still 0, which the test
  // then catches through IsReady.
  MockModels() {
    const std::string node = FindOnPath("node");
    EXPECT_FALSE(node.empty()) << "node is missing: run scripts/setup";
    EXPECT_TRUE(std::filesystem::exists(kMockFolder / "node_modules/@dwmkerr/mock-llm"))
        << "the mock model service is not installed: run scripts/setup";
    if (node.empty()) return;
    quorl::platform::SpawnOptions options;
    options.program = node;
    options.args = {(kMockFolder / "serve.js").string(), (kMockFolder / "proofread.yaml").string()};
    options.env = quorl::plugin::sdk::server::hostcall::GetChildEnvironment();
    options.dir = kMockFolder.string();
    auto started = quorl::platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (!started) return;
    spawned_ = std::move(*started);
    // Its summary comes first; the port line once it listens.
    std::string line;
    // Reading a byte at a time takes nothing past the line feed that ends the port line. A read
    // error or the end of the output also ends the loop, and port_ stays 0.
    for (char c = 0;;) {
      auto n = spawned_.stdout_reader.Read(&c, 1);
      if (!n || *n == 0) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      // A line "port=5005" leaves "5005" after the five characters of the prefix. Any other line
      // is dropped and the buffer starts again.
      if (line.starts_with("port=")) {
        port_ = std::stoi(line.substr(5));
        break;
      }
      line.clear();
    }
  }
  // Closing standard input is what tells the service to end, so it must come before the wait,
  // which would otherwise have nothing to wait for. The process is null when nothing was spawned.
  ~MockModels() {
    if (!spawned_.process) return;
    (void)spawned_.stdin_writer.Close();
    (void)spawned_.process->Wait(Context::Background());
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  bool IsReady() const { return port_ > 0; }

 private:
  quorl::platform::Spawned spawned_;
  int port_ = 0;
};

TEST(ProofreadingRoundTrip, TheModelConnectionPluginAsksTheMockModel) {
  // Locals are destroyed in reverse order, so the mock declared first outlives both plugin
  // programs that depend on it.
  MockModels models;
  ASSERT_TRUE(models.IsReady());
  quorl::platform::testing::PluginProgram llm(QUORL_CONNECTIONS_LLM_PROGRAM,
                                              quorl::plugin::sdk::server::hostcall::GetChildEnvironment(), {});
  ASSERT_TRUE(llm.Start(servertesting::kToken));

  // The command names no vault, so the test relies on the host resolving that to V1, the one
  // shown. The text is stored there and the result is looked for there.
  fakehost::FakeHost host({.vaults = {{.id = "V1", .name = "One", .files = {}}},
                           .shown = "V1",
                           .plugins = {{.token = servertesting::kToken,
                                        .id = "qx.quorl.tools.proofreading",
                                        .permissions = {"vault:read", "vault:write"}}}});
  fakehost::ConnectionHostOptions options{
      .token = servertesting::kToken, .rows = {}, .provider_url = llm.Url(), .provider_token = servertesting::kToken};
  // The connection row points its base URL at the mock's port, which is why the mock has to be
  // listening before the options are built.
  options.rows["llm.complete"] = {{.id = "c1",
                                   .name = "Mock",
                                   .type = "openai-compatible",
                                   .options = {{"model", "m1"}},
                                   .fields = {{"baseUrl", models.BaseUrl()}},
                                   .secrets = {{"apiKey", "sk-test"}},
                                   .row_fields = {}}};
  fakehost::ConnectionHost connections(options);
  // The proofreading program is given a single host port, so both handlers share one server: the
  // connection service under its own prefix, the fake host for the rest.
  auto router = std::make_shared<connect::Router>();
  router->Mount("/quorl.v1.HostConnectionService/", connections.Handler());
  router->Mount("/", host.Handler());
  auto server = connect::LoopbackServer::Start(router);
  ASSERT_TRUE(server);
  const std::string base = (*server)->BaseUrl();

  {
    // The block ends the lock before the command runs. The test locks the same mutex again below,
    // which would hang if this guard were still alive.
    auto& texts = host.Texts();
    std::lock_guard lock(texts.mu);
    // Texts are keyed by path, a line feed and the version id, and the id is the plugin id, a
    // slash and the key. The lookup at the end builds its key the same way.
    auto& stored = texts.texts["V1"][std::string("talk.mp3\nqx.quorl.engines.transcription/h")];
    stored.version.set_id("qx.quorl.engines.transcription/h");
    stored.version.set_path("talk.mp3");
    stored.version.set_plugin_id("qx.quorl.engines.transcription");
    stored.version.set_key("h");
    stored.version.set_kind("transcript");
    stored.version.set_create_time_unix_ms(1);
    quorl::v1::TextSegment seg;
    // One segment makes one line, which gives the counts of 1 and 1 in the expected message once
    // this misreading is corrected.
    seg.set_text("Tbe cat sat");
    seg.set_selector(R"({"t":[0,1]})");
    stored.segments.push_back(seg);
  }

  quorl::platform::testing::PluginProgram program(
      QUORL_PROOFREADING_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
      {"QUORL_HOST_PORT=" + base.substr(base.rfind(':') + 1),
       std::string("QUORL_PLUGIN_TOKEN=") + servertesting::kToken});
  ASSERT_TRUE(program.Start(servertesting::kToken));
  auto commands = quorl::v1::quorlv1connect::NewPluginCommandServiceClient(
      servertesting::Http(), program.Url(), servertesting::WithToken(servertesting::kToken));
  quorl::v1::RunCommandRequest run;
  // Only the command and path are set. Without a version-id the use case takes the live version of
  // the listing.
  run.set_command("proofreading.create");
  run.set_path("talk.mp3");
  auto ran = commands->RunCommand(Context::Background(), connect::Request<quorl::v1::RunCommandRequest>(run));
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->msg().message(), "proofread 1 lines of talk.mp3 and corrected 1");

  // Repeats what MakeKey does, the first 16 hex digits of the source id's SHA-256, so a change to
  // the key's form fails here.
  const std::string key = "proofread-" + quorl::base::Sha256Hex("qx.quorl.engines.transcription/h").substr(0, 16);
  auto& texts = host.Texts();
  std::lock_guard lock(texts.mu);
  auto it = texts.texts["V1"].find("talk.mp3\nqx.quorl.tools.proofreading/" + key);
  ASSERT_NE(it, texts.texts["V1"].end());
  ASSERT_EQ(it->second.segments.size(), 1u);
  EXPECT_EQ(it->second.segments[0].text(), "The cat sat.");
  // One call in all shows that the single line was asked for once, with no second pass after it.
  ASSERT_EQ(connections.Calls().size(), 1u);
  EXPECT_EQ(connections.Calls()[0].priority(), quorl::v1::PRIORITY_INTERACTIVE);
}

}  // namespace
