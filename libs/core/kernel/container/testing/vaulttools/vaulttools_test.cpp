// The vault tools program as the host runs it: installed with its own
// manifest for the real plugin host beside the programs' own window,
// started with the host endpoint's port, listed and called for agents
// through the host's tool catalog in the window's vault and index, stopped
// by the host when idle and started again on the next call.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace toolbridge = internal::adapter::plugin::toolbridge;
using base::Context;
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

// The vault tools from their own folder, and two agents (copies of the
// test plugin): an editor (reading, writing, the index) and a manager that
// may also change the vault list. The host runs on the test's clock.
window::WindowRoadOptions Installed(base::Clock* clock) {
  return {.installed = {{.id = kID,
                         .program = QUORL_TEST_PLUGIN,
                         .source_folder = QUORL_VAULTTOOLS_FOLDER,
                         .entry = "agents-tools-vault"},
                        {.id = "p.editor",
                         .program = QUORL_AGENT_PLUGIN,
                         .permissions = {"vault:read", "vault:write", "index:read"}},
                        {.id = "p.manager",
                         .program = QUORL_AGENT_PLUGIN,
                         .permissions = {"vault:read", "vault:write", "index:read", "vault:manage"}}},
          .build_dir = QUORL_BINARY_DIR,
          .host_clock = clock,
          .listed = {"Other Notes"}};
}

class VaultToolsInTheHost : public ::testing::Test {
 protected:
  host::PluginRoles& roles() { return *host::RolesOf(road_.host().plugins()); }
  toolbridge::Catalog& catalog() { return *roles().toolCatalog; }
  lifecycle::ProcessState State(const std::string& id) {
    auto sup = roles().sups->Get(id);
    return sup ? sup->GetState() : lifecycle::ProcessState::kDormant;
  }

  v1::CallToolResponse Answer(const std::string& name, const Json& args, const std::string& agent) {
    v1::CallToolRequest request;
    request.set_name(name);
    request.set_arguments(args.dump());
    request.set_vault_id(road_.vault().vault().ID.str());
    auto answer = catalog().CallTool(Context::Background(), agent, request);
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
    for (const auto& t : catalog().ListTools(Context::Background(), agent)) out.push_back(t.name());
    return out;
  }

  fs::path InVault(const std::string& path) const { return road_.vault().Path(path); }

  base::testing::FakeClock clock_;
  window::WindowRoad road_{{base::testing::File("Sea/Tide.md", "# Tide tables\n\nHigh water at noon.\n"),
                            base::testing::File("Sea/Moon.md", "# Moon\n")},
                           Installed(&clock_)};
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
  const std::string vaults = ReadFile(road_.RegistryPath());
  ASSERT_NE(vaults.find("Other Notes"), std::string::npos) << vaults;
  EXPECT_EQ(vaults.find("Renamed"), std::string::npos) << vaults;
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
  host::Plugins& plugins = road_.host().plugins();
  const domain::plugin::Holder who{"Test", "", "", "call a tool"};
  auto first = plugins.Activate(Context::Background(), kID, who);
  ASSERT_TRUE(first) << first.error().Message();
  const std::string token = first->Token;
  plugins.Release(kID, token, who);
  ASSERT_FALSE(Call("note_read", {{"path", "Sea/Moon.md"}}).is_error());

  // The host's own idle stops, on the test's clock: at most 40 eviction
  // intervals pass, each once some timer of the host is set again (an
  // interval passed while a pass runs is lost, which the 40 allow for).
  int ticks = 0;
  EXPECT_TRUE(base::testing::Eventually([&] {
    if (State(kID) == lifecycle::ProcessState::kDormant) return true;
    if (ticks < 40 && clock_.PendingTimers() >= 1) {
      clock_.Advance(lifecycle::kEvictionInterval);
      ++ticks;
    }
    return false;
  })) << ticks << " intervals";
  ASSERT_EQ(State(kID), lifecycle::ProcessState::kDormant);

  auto read = Call("note_read", {{"path", "Sea/Moon.md"}});
  EXPECT_FALSE(read.is_error()) << read.text();
  auto second = plugins.Activate(Context::Background(), kID, who);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_NE(second->Token, token);
  plugins.Release(kID, second->Token, who);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
