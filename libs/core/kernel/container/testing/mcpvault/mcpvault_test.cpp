// The MCP server plugin as a new user meets it: installed beside the vault
// tools plugin, switched on with a token and a port in the settings file,
// and reached by an outside MCP client through the host's listener. The
// client must see the vault tools and call them in the shown vault.
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/scoped_env.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "platform/testing/free_port.h"
#include "shared/mcp/testing/published_client.h"

namespace quorl::core::kernel::container::testing::mcpvault {
namespace {

namespace fs = std::filesystem;
namespace mcp = ::quorl::shared::mcp;
using base::Context;
using nlohmann::json;

constexpr char kServer[] = "qx.quorl.agents.mcp.server";
constexpr char kVaultTools[] = "qx.quorl.agents.tools.vault";
constexpr char kVaultID[] = "01HZX00000000000000000000B";
// Open writes this value into the server's settings and the test hands the same one to the client,
// so both sides agree on it.
const std::string kToken = "9c4f1e2d3b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

using ::quorl::platform::testing::FreePort;

class McpVault : public ::testing::Test {
 protected:
  // root_ is assigned in the body, not in an initializer list, because MakeHostHome takes env_,
  // which is declared after root_ and would not be constructed yet.
  McpVault() { root_ = editor::testing::MakeHostHome(QUORL_BINARY_DIR, "mcpvault", env_); }
  // The order matters: h_ holds raw pointers to the host and into its roles, so it is dropped
  // while both still exist. The plugins are stopped before the host goes, and the folder they were
  // installed in is removed last. host_ is null when Open failed early or was never reached.
  ~McpVault() override {
    h_.Drop();
    if (host_) (void)host_->plugins().StopPlugins(Context::Background());
    roles_ = nullptr;
    host_.reset();
    // With an error code, remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Installs both plugins and writes the settings before the host opens, then connects the harness
  // to the host and opens the window. A failed ASSERT returns from this method only, so the caller
  // has to check for a fatal failure itself.
  void Open(int port) {
    editor::testing::InstallPluginFolder(root_, kServer, QUORL_MCPSERVER_FOLDER, QUORL_MCPSERVER_PROGRAM, "agents-mcp-server");
    editor::testing::InstallPluginFolder(root_, kVaultTools, QUORL_VAULTTOOLS_FOLDER, QUORL_VAULTTOOLS_PROGRAM,
                                         "agents-tools-vault");
    const fs::path settings = h_.Path("config/quorl.json");
    fs::create_directories(settings.parent_path());
    // For port 40001 the file holds one object under the server plugin's id, with enabled true,
    // the token and "port":40001. The temporary stream closes at the end of this statement, so the
    // file is complete before ApplySettings is given its path.
    std::ofstream(settings) << json{{kServer, {{"enabled", true}, {"token", kToken}, {"port", port}}}}.dump();
    h_.config.paths.settings_path = settings.string();
    auto opened = editor::testing::OpenHostIn(root_);
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    auto applied = host_->ApplySettings(Context::Background(), {.paths = {.settings_path = settings.string()}});
    ASSERT_TRUE(applied) << applied.error().Message();
    roles_ = host::RolesOf(host_->plugins());
    ASSERT_NE(roles_, nullptr);
    // These are borrowed pointers, set before h_.Open() so that the window opens with the host's
    // lender and run lock in place.
    h_.host = host_.get();
    h_.resources.plugins.lender = &roles_->lender;
    h_.resources.plugins.run_lock = &roles_->runLock;
    const auto vault = editor::testing::MakeVault(h_.Path("alpha"), kVaultID, "alpha", {{"a.md", "# Anchor\n\nChain.\n"}});
    h_.Register(vault);
    ASSERT_TRUE(h_.Open());
  }

  fs::path root_;
  base::testing::ScopedEnv env_;
  std::unique_ptr<host::Host> host_;
  host::PluginRoles* roles_ = nullptr;
  editor::testing::Harness h_;
};

TEST_F(McpVault, AnOutsideClientListsAndCallsTheVaultTools) {
  const int port = FreePort();
  ASSERT_GT(port, 0);
  Open(port);
  if (HasFatalFailure()) return;

  auto client = mcp::testing::PublishedClient::Start(QUORL_NODE, QUORL_MCP_CLIENT,
                                                     "http://127.0.0.1:" + std::to_string(port) + "/mcp", kToken);
  ASSERT_TRUE(client) << client.error().Message();
  auto got = client->NextAnswer();
  ASSERT_TRUE(got) << got.error().Message();
  // The loop below checks only what it is given: without this count, an empty list would pass with
  // nothing tested.
  ASSERT_EQ((*got)["sessions"].size(), 4u) << got->dump();
  for (const json& session : (*got)["sessions"]) {
    SCOPED_TRACE(session["offered"].dump());
    std::set<std::string> names;
    for (const json& tool : session["tools"]) names.insert(tool.value("name", ""));
    for (const char* name : {"note_read", "note_search", "note_write", "link_add"}) {
      EXPECT_TRUE(names.contains(name)) << name << " in " << session["tools"].dump();
    }
    // The call reached the vault the window shows.
    const json& read = session["calls"][0];
    EXPECT_NE(read.dump().find("Chain."), std::string::npos) << read.dump();
    // A missing isError counts as false, so only an explicit true fails here.
    EXPECT_NE(read.value("isError", false), true) << read.dump();
    EXPECT_EQ(session["calls"][2]["content"][0]["text"], "unknown tool: no_such_tool");
  }
  // The same client process asks a second time; this answer carries "names" at its top level
  // instead of sessions.
  ASSERT_TRUE(client->AskAgain());
  auto second = client->NextAnswer();
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_NE((*second)["names"].dump().find("note_read"), std::string::npos) << second->dump();
  const auto [code, said] = client->Wait();
  EXPECT_EQ(code, 0) << said;
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::mcpvault
