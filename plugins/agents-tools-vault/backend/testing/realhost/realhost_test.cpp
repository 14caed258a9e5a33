// The vault tools program served by the real host endpoint: the vault's
// files on disk and every write under the host's own fingerprint check.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/note/domain/note.h"

namespace {

namespace he = quorl::core::kernel::adapter::plugin::hostendpoint;
namespace hosttesting = quorl::core::kernel::container::testing::hostendpoint;
namespace connect = quorl::shared::protocol::connect;
namespace servertesting = quorl::plugin::sdk::server::testing;
using quorl::base::Context;
using nlohmann::json;

constexpr char kPlugin[] = "qx.quorl.agents.tools.vault";
// The host knows the plugin by the token it hands over on standard input.
constexpr std::string_view kHostToken = servertesting::kToken;

// The plugin's token and the permissions of its manifest.
class Fixed final : public he::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (token == kHostToken) return std::string(kPlugin);
    return std::nullopt;
  }
  quorl::base::Result<void> CheckPluginPermission(const std::string& id, std::string_view permission) const override {
    static const std::set<std::string, std::less<>> granted = {"vault:read", "vault:write", "vault:manage", "index:read"};
    if (id == kPlugin && granted.contains(permission)) return quorl::base::Ok();
    return quorl::base::Fail(quorl::base::NewError("plugin permission denied"));
  }
};

struct Program {
  quorl::platform::Spawned spawned;
  int port = 0;

  explicit Program(int host_port) {
    quorl::platform::SpawnOptions options;
    options.program = QUORL_VAULTTOOLS_PROGRAM;
    options.args = {"--port=0"};
    options.env = quorl::plugin::sdk::server::hostcall::GetChildEnvironment();
    options.env.push_back("QUORL_HOST_PORT=" + std::to_string(host_port));
    auto started = quorl::platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (!started) return;
    spawned = std::move(*started);
    EXPECT_TRUE(spawned.stdin_writer.WriteAll(std::string(servertesting::kToken) + "\n"));
    std::string line;
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      if (!n || *n == 0) break;
      if (c == '\n') break;
      line += c;
    }
    const size_t at = line.find("port=");
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) port = std::stoi(line.substr(at + 5));
  }
  ~Program() {
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(Context::Background());
    }
  }
};

class RealHostTest : public ::testing::Test {
 protected:
  RealHostTest() : c(callers, {}) {
    c.real.Put("Notes/Topic.md", "---\ntitle: Topic\n---\n# Topic\n\nThe tide turns.\n");
    c.real.Put("Sea/Tidal pools.md", "# Tidal pools\n\nSmall seas.\n");
    auto port = c.server->Open(Context::Background());
    EXPECT_TRUE(port) << port.error().Message();
    program = std::make_unique<Program>(port ? *port : 0);
    tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
        servertesting::Http(), "http://127.0.0.1:" + std::to_string(program->port),
        servertesting::WithToken(servertesting::kToken));
  }

  quorl::v1::ToolResult Call(const std::string& name, const json& args) {
    quorl::v1::CallToolRequest request;
    request.set_name(name);
    request.set_arguments(args.dump());
    request.set_vault_id(c.shown.ID.str());
    auto response = tools->CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
    EXPECT_TRUE(response) << name << ": " << (response ? "" : response.error().Message());
    return response ? response->msg().result() : quorl::v1::ToolResult();
  }
  json Ok(const std::string& name, const json& args) {
    auto result = Call(name, args);
    EXPECT_FALSE(result.is_error()) << name << ": " << result.text();
    return result.is_error() ? json() : json::parse(result.structured());
  }

  Fixed callers;
  hosttesting::HostComposition c;
  std::unique_ptr<Program> program;
  std::unique_ptr<quorl::v1::quorlv1connect::PluginToolServiceClient> tools;
};

TEST_F(RealHostTest, ReadsAndWritesUnderTheHostsFingerprintCheck) {
  json read = Ok("note_read", {{"path", "Notes/Topic.md"}});
  EXPECT_EQ(read["path"], "Notes/Topic.md");
  EXPECT_EQ(read["title"], "Topic");
  EXPECT_EQ(read["fingerprint"], quorl::shared::note::domain::HashContent(c.real.Read("Notes/Topic.md")));

  const std::string text = "---\ntitle: Topic\n---\n# Topic\n\nThe tide turns twice.\n";
  json written = Ok("note_write", {{"path", "Notes/Topic.md"}, {"text", text}, {"fingerprint", read["fingerprint"]}});
  EXPECT_EQ(c.real.Read("Notes/Topic.md"), text);
  auto stale = Call("note_write", {{"path", "Notes/Topic.md"}, {"text", "lost"}, {"fingerprint", read["fingerprint"]}});
  EXPECT_TRUE(stale.is_error());
  EXPECT_NE(stale.text().find("changed since note_read returned the fingerprint"), std::string::npos) << stale.text();
  EXPECT_EQ(c.real.Read("Notes/Topic.md"), text);

  EXPECT_EQ(written["fingerprint"], quorl::shared::note::domain::HashContent(text));
}

TEST_F(RealHostTest, ReadsAndCreatesFilesAndKnowsTheVaults) {
  json file = Ok("file_read", {{"path", "Sea/Tidal pools.md"}, {"start", 2}, {"length", 5}});
  EXPECT_EQ(file["text"], "Tidal");
  EXPECT_EQ(file["size"], 27);
  EXPECT_EQ(Ok("file_create", {{"path", "Data/new.csv"}, {"text", "a,b\n"}})["size"], 4);
  EXPECT_EQ(c.real.Read("Data/new.csv"), "a,b\n");
  EXPECT_NE(Call("file_create", {{"path", "Data/new.csv"}, {"text", "x"}}).text().find("the file already exists"),
            std::string::npos);
  json vaults = Ok("vault_list", json::object());
  ASSERT_EQ(vaults["vaults"].size(), 2u) << vaults;
  for (const auto& v : vaults["vaults"]) EXPECT_EQ(v["isCurrent"], v["id"] == c.shown.ID.str()) << v;
  EXPECT_EQ(Call("vault_remove", {{"vault", c.shown.ID.str()}}).text(),
            "vault_remove: " + c.shown.ID.str() + " is the current vault");
}

}  // namespace
