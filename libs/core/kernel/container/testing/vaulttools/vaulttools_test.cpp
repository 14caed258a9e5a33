// The vault tools program as the host runs it: found by discovery in its
// plugin folder, started by the activation with the host endpoint's port,
// listed and called through the host's tool bridge in a real vault over a
// real index, stopped when idle and started again on the next call.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/container/testing/hostnotes/notes.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/testing/infos.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"
#include "plugin/catalog/manifestjson/discover.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace toolbridge = internal::adapter::plugin::toolbridge;
using base::Context;
using lifecycle::testing::PluginHost;
using Json = nlohmann::json;

constexpr char kID[] = "qx.quorl.agents.tools.vault";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::istringstream in(ReadFile(path));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The composition outlives the plugin host, whose stopping plugins still
// reach the endpoint. The plugin folder is laid out as an installation lays
// it out (its manifest, its program under bin/) and found by discovery.
// The plugins start with the composition's endpoint, whose callers are the
// plugin host's activation; they are stopped before the endpoint goes.
struct Host {
  PluginHost host{[this] { return c.server; }};
  HostComposition c{*host.activation, {}};
  plugin::catalog::manifestjson::Discovery discovery;
  Host() {
    const fs::path plugins = fs::path(host.root) / "plugins";
    const fs::path dir = plugins / kID;
    fs::create_directories(dir / "bin");
    fs::copy_file(fs::path(QUORL_VAULTTOOLS_FOLDER) / "manifest.json", dir / "manifest.json");
    std::error_code ec;
    fs::create_hard_link(QUORL_TEST_PLUGIN, dir / "bin/agents-tools-vault", ec);
    if (ec) fs::copy_file(QUORL_TEST_PLUGIN, dir / "bin/agents-tools-vault");
    discovery = plugin::catalog::manifestjson::Discover({plugins.string()});
    for (auto& found : discovery.Plugins) host.set.Add(found);
  }
  ~Host() { host.StopPlugins(); }
};

// The vault tools and two agents: an editor (reading, writing, the index)
// and a manager that may also change the vault list.
toolbridge::testing::Infos Agents() {
  toolbridge::testing::Infos infos;
  infos.Add("p.editor", {"vault:read", "vault:write", "index:read"}, false);
  infos.Add("p.manager", {"vault:read", "vault:write", "index:read", "vault:manage"}, false);
  infos.Add(kID, {"vault:read", "vault:write", "vault:manage", "index:read"});
  return infos;
}

class VaultToolsInTheHost : public ::testing::Test {
 protected:
  VaultToolsInTheHost()
      : catalog_({.Activator = h_.host.activation.get(),
                  .Host = &infos_,
                  .Files = nullptr,
                  .Revision = {},
                  .Clock = &clock_,
                  .Out = [this](const std::string& line) { log_.push_back(line); }}) {}

  void SetUp() override {
    ASSERT_TRUE(h_.discovery.Problems.empty()) << h_.discovery.Problems[0].Err.Message();
    ASSERT_EQ(h_.discovery.Plugins.size(), 1u);
    fs::create_directories(InVault("Sea"));
    std::ofstream(InVault("Sea/Tide.md")) << "# Tide tables\n\nHigh water at noon.\n";
    std::ofstream(InVault("Sea/Moon.md")) << "# Moon\n";
  }

  v1::CallToolResponse Answer(const std::string& name, const Json& args, const std::string& agent) {
    v1::CallToolRequest request;
    request.set_name(name);
    request.set_arguments(args.dump());
    request.set_vault_id(h_.c.shown.ID.str());
    auto answer = catalog_.CallTool(Context::Background(), agent, request);
    EXPECT_TRUE(answer) << name << ": " << answer.error().Message();
    return answer ? *answer : v1::CallToolResponse();
  }
  v1::ToolResult Call(const std::string& name, const Json& args, const std::string& agent = "p.editor") {
    return Answer(name, args, agent).result();
  }
  Json Ok(const std::string& name, const Json& args) {
    auto result = Call(name, args);
    EXPECT_FALSE(result.is_error()) << name << ": " << result.text();
    return result.is_error() ? Json() : Json::parse(result.structured());
  }

  std::vector<std::string> Names(const std::string& agent) {
    std::vector<std::string> out;
    for (const auto& t : catalog_.ListTools(Context::Background(), agent)) out.push_back(t.name());
    return out;
  }

  fs::path InVault(const std::string& path) const { return fs::path(h_.c.shown.Path) / path; }

  Host h_;
  NoteServices services_{h_.c};
  toolbridge::testing::Infos infos_ = Agents();
  base::testing::FakeClock clock_;
  std::vector<std::string> log_;
  toolbridge::Catalog catalog_;
};

TEST_F(VaultToolsInTheHost, TheBridgeListsTheToolsEachAgentMayUse) {
  const std::vector<std::string> editor = ReadLines(QUORL_VAULTTOOLS_LISTING);
  EXPECT_EQ(Names("p.editor"), editor);
  std::vector<std::string> manager = editor;
  for (const char* name : {"vault_add", "vault_rename", "vault_remove", "vault_open"}) manager.push_back(name);
  EXPECT_EQ(Names("p.manager"), manager);
  // A manage tool the editor may not see is not run for it either.
  auto listed = Call("vault_list", Json::object(), "p.editor");
  EXPECT_FALSE(listed.is_error()) << listed.text();
  auto hidden = Answer("vault_rename", {{"vault", "Other Notes"}, {"name", "Renamed"}}, "p.editor");
  EXPECT_EQ(hidden.error(), v1::TOOL_ERROR_CODE_UNKNOWN_TOOL);
  auto vaults = h_.c.registry->List();
  ASSERT_TRUE(vaults);
  for (const auto& v : *vaults) EXPECT_NE(v.Name, "Renamed");
}

TEST_F(VaultToolsInTheHost, ReadsWritesAndLinksNotesInTheRealVault) {
  Json read = Ok("note_read", {{"path", "Sea/Tide.md"}});
  ASSERT_TRUE(read.contains("fingerprint")) << read.dump();

  const std::string text = "# Tide tables\n\nHigh water at noon, low water at six.\n";
  Json written = Ok("note_write", {{"path", "Sea/Tide.md"}, {"text", text}, {"fingerprint", read["fingerprint"]}});
  EXPECT_EQ(ReadFile(InVault("Sea/Tide.md")), text);
  // The read's fingerprint is stale now: nothing is written.
  auto stale = Call("note_write", {{"path", "Sea/Tide.md"}, {"text", "lost"}, {"fingerprint", read["fingerprint"]}});
  EXPECT_TRUE(stale.is_error());
  EXPECT_NE(stale.text().find("changed since note_read returned the fingerprint"), std::string::npos) << stale.text();
  EXPECT_EQ(ReadFile(InVault("Sea/Tide.md")), text);

  Json again = Ok("note_read", {{"path", "Sea/Tide.md"}});
  Json linked = Ok("link_add", {{"links", {{{"from", "Sea/Tide.md"},
                                            {"address", "Sea/Moon.md"},
                                            {"role", "ref"},
                                            {"fingerprint", again["fingerprint"]}}}}});
  const std::string after = ReadFile(InVault("Sea/Tide.md"));
  EXPECT_TRUE(after.starts_with("---\n")) << after;
  EXPECT_NE(after.find("Moon"), std::string::npos) << after << linked.dump();
  EXPECT_NE(after.find("High water at noon, low water at six."), std::string::npos) << after;
}

TEST_F(VaultToolsInTheHost, ReadsTheTextOfAFileWithoutVersionsThroughTheHostsTextService) {
  Json read = Ok("library_read", {{"path", "Sea/Tide.md"}, {"length", 10}});
  EXPECT_EQ(read["text"], "# Tide tab");
  EXPECT_EQ(read["start"], 0);
  EXPECT_EQ(read["nextStart"], 10);
  EXPECT_FALSE(read.contains("version"));
  auto missing = Call("library_read", {{"path", "Sea/None.md"}});
  EXPECT_TRUE(missing.is_error());
  EXPECT_TRUE(missing.text().starts_with("library_read: ")) << missing.text();
}

TEST_F(VaultToolsInTheHost, StopsWhenIdleAndStartsAgainWithANewToken) {
  auto first = h_.host.activation->EnsureActive(Context::Background(), kID,
                                                domain::plugin::Holder{"Test", "", "", "call a tool"});
  ASSERT_TRUE(first) << first.error().Message();
  const std::string token = first->Token;
  h_.host.activation->Release(kID, token, domain::plugin::Holder{"Test", "", "", "call a tool"});
  ASSERT_FALSE(Call("note_read", {{"path", "Sea/Moon.md"}}).is_error());

  lifecycle::Evictor evictor(h_.host.stopper, &h_.host.clock);
  for (int tick = 0; tick < 40 && h_.host.State(kID) != lifecycle::ProcessState::kDormant; ++tick) {
    ASSERT_TRUE(base::testing::Eventually([&] { return h_.host.clock.PendingTimers() == 1; }));
    h_.host.clock.Advance(lifecycle::kEvictionInterval);
    ASSERT_TRUE(base::testing::Eventually([&] { return h_.host.clock.PendingTimers() == 1; }));
  }
  evictor.Stop();
  ASSERT_EQ(h_.host.State(kID), lifecycle::ProcessState::kDormant);

  auto read = Call("note_read", {{"path", "Sea/Moon.md"}});
  EXPECT_FALSE(read.is_error()) << read.text();
  auto second = h_.host.activation->EnsureActive(Context::Background(), kID,
                                                 domain::plugin::Holder{"Test", "", "", "call a tool"});
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_NE(second->Token, token);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
