// The flashcards view API as the host runs the program: installed in a
// plugin folder, started by the activation, reaching a real vault and its
// real index through the host endpoint, and answering the scripted curl
// session of its testing folder with the token the activation gave it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/container/testing/hostnotes/notes.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "platform/process.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
using base::Context;
using internal::adapter::plugin::lifecycle::testing::PluginHost;

constexpr char kID[] = "qx.quorl.views.flashcards.studio";

const fs::path kBackend = fs::path(QUORL_SOURCE_DIR) / "plugins/views-flashcards-studio/backend";

// The path of a program found on PATH; empty when there is none.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(dir / name, ec) && access((dir / name).c_str(), X_OK) == 0) {
      return (dir / name).string();
    }
  }
  return "";
}

// The composition outlives the plugin host, whose stopping plugins still
// reach the endpoint.
struct Host {
  HostComposition c;
  PluginHost host;
  Host() : c(std::make_unique<ActivationIdentity>([this] { return host.activation.get(); }), {}) {
    host.ServeHostEndpoint(c.server);
    host.Install(kID);
    auto plugin = *host.set.GetKnownPlugin(kID);
    plugin.Manifest.Permissions = {"vault:read", "vault:write"};
    host.set.Add(std::move(plugin));
  }
};

TEST(FlashcardsViewAPIInTheHost, AnswersTheScriptedSession) {
  const std::string bash = OnPath("bash");
  if (bash.empty() || OnPath("curl").empty() || OnPath("jq").empty()) GTEST_SKIP() << "needs bash, curl and jq";
  Host h;
  NoteServices services{h.c};
  // The fixture vault, written and then indexed as the host would.
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(kBackend / "testing/api-vault")) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), kBackend / "testing/api-vault").generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    h.c.real.Put(path, std::string(std::istreambuf_iterator<char>(in), {}));
    paths.push_back(path);
  }
  ASSERT_TRUE(h.c.real.Updater()(Context::Background(), h.c.shown, paths));

  auto endpoint = h.host.activation->EnsureActive(Context::Background(), kID,
                                                  domain::plugin::Holder{"Test", "", "", "open the flashcards view"});
  ASSERT_TRUE(endpoint) << endpoint.error().Message();
  platform::SpawnOptions options;
  options.program = bash;
  options.args = {(kBackend / "testing/view_api_session.sh").string(),
                  "http://127.0.0.1:" + std::to_string(endpoint->Port), endpoint->Token, h.c.shown.ID.str()};
  options.env = {std::string("PATH=") + std::getenv("PATH")};
  options.capture_stderr = true;
  auto script = platform::Spawn(options);
  ASSERT_TRUE(script) << script.error().Message();
  (void)script->stdin_writer.Close();
  const std::string out = script->stdout_reader.ReadAll().value_or("");
  const std::string err = script->stderr_reader.ReadAll().value_or("");
  auto status = script->process->Wait(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << out << err;
  EXPECT_NE(out.find("every step answered as expected"), std::string::npos) << out << err;
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
