// The vault tools program installed for the real plugin host beside the
// programs' own window: started by the host with its token and the host
// endpoint's port, the vault's files on disk and every write under the
// host's own fingerprint check.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "plugin/sdk/server/testing/serving.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/note/domain/note.h"

namespace {

namespace windowtesting = quorl::core::kernel::container::testing::window;
namespace connect = quorl::shared::protocol::connect;
namespace servertesting = quorl::plugin::sdk::server::testing;
using quorl::base::Context;
using quorl::base::testing::File;
using nlohmann::json;

// Installs the program and later looks up its endpoint, so both uses must name the same id.
constexpr char kPlugin[] = "qx.quorl.agents.tools.vault";

// Googletest builds a new fixture for each test, so files written by one test are not seen by
// another.
class RealHostTest : public ::testing::Test {
 protected:
  RealHostTest()
      : road({File("Notes/Topic.md", "---\ntitle: Topic\n---\n# Topic\n\nThe tide turns.\n"),
              File("Sea/Tidal pools.md", "# Tidal pools\n\nSmall seas.\n")},
             {.installed = {{.id = kPlugin,
                             .program = QUORL_VAULTTOOLS_PROGRAM,
                             .source_folder = QUORL_VAULTTOOLS_FOLDER,
                             .entry = "agents-tools-vault"}},
              .build_dir = QUORL_BINARY_DIR,
              .listed = {"Other Notes"}}) {
    // The host starts the program and calls it with its token, as the
    // tool bridge does.
    const auto endpoint = road.PluginEndpoint(kPlugin);
    tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(
        servertesting::Http(), "http://127.0.0.1:" + std::to_string(endpoint.Port),
        servertesting::WithToken(endpoint.Token));
  }

  // Tells two failures apart: a call that does not get through is recorded here, while a tool's
  // refusal comes back as a result with is_error set. EXPECT is used because ASSERT cannot return
  // from a function that has a value.
  quorl::v1::ToolResult Call(const std::string& name, const json& args) {
    quorl::v1::CallToolRequest request;
    request.set_name(name);
    request.set_arguments(args.dump());
    request.set_vault_id(road.vault().vault().ID.str());
    auto response = tools->CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
    EXPECT_TRUE(response) << name << ": " << (response ? "" : response.error().Message());
    return response ? response->msg().result() : quorl::v1::ToolResult();
  }
  // For calls that must succeed: a refusal is recorded with the tool's text and yields a null
  // json, otherwise the structured part is parsed.
  json Ok(const std::string& name, const json& args) {
    auto result = Call(name, args);
    EXPECT_FALSE(result.is_error()) << name << ": " << result.text();
    return result.is_error() ? json() : json::parse(result.structured());
  }
  // Goes through the fixture, not through a tool, so what a write left behind is checked apart
  // from what the tool replied.
  std::string Read(const std::string& path) const { return road.vault().Read(path); }
  std::string Shown() const { return road.vault().vault().ID.str(); }

  // Declared before the client so that the client is destroyed first, while the road still stands.
  windowtesting::WindowRoad road;
  std::unique_ptr<quorl::v1::quorlv1connect::PluginToolServiceClient> tools;
};

TEST_F(RealHostTest, ReadsAndWritesUnderTheHostsFingerprintCheck) {
  json read = Ok("note_read", {{"path", "Notes/Topic.md"}});
  EXPECT_EQ(read["path"], "Notes/Topic.md");
  EXPECT_EQ(read["title"], "Topic");
  // The fingerprint covers the whole file, front matter included, not only the body.
  EXPECT_EQ(read["fingerprint"], quorl::shared::note::domain::HashContent(Read("Notes/Topic.md")));

  const std::string text = "---\ntitle: Topic\n---\n# Topic\n\nThe tide turns twice.\n";
  json written = Ok("note_write", {{"path", "Notes/Topic.md"}, {"text", text}, {"fingerprint", read["fingerprint"]}});
  EXPECT_EQ(Read("Notes/Topic.md"), text);
  // Sends the first fingerprint again. The write above has changed the content it was made from,
  // so this one must be refused and "lost" must not reach the file.
  auto stale = Call("note_write", {{"path", "Notes/Topic.md"}, {"text", "lost"}, {"fingerprint", read["fingerprint"]}});
  EXPECT_TRUE(stale.is_error());
  EXPECT_NE(stale.text().find("changed since note_read returned the fingerprint"), std::string::npos) << stale.text();
  EXPECT_EQ(Read("Notes/Topic.md"), text);

  // The reply carries the fingerprint of the new text.
  EXPECT_EQ(written["fingerprint"], quorl::shared::note::domain::HashContent(text));
}

TEST_F(RealHostTest, ReadsAndCreatesFilesAndKnowsTheVaults) {
  // Start and length count bytes: "# " takes bytes 0 and 1, so five bytes from 2 are "Tidal". The
  // size is still that of the whole file, 27.
  json file = Ok("file_read", {{"path", "Sea/Tidal pools.md"}, {"start", 2}, {"length", 5}});
  EXPECT_EQ(file["text"], "Tidal");
  EXPECT_EQ(file["size"], 27);
  // No seeded file lies in Data, so the create has to work for a folder that is new to the vault.
  EXPECT_EQ(Ok("file_create", {{"path", "Data/new.csv"}, {"text", "a,b\n"}})["size"], 4);
  EXPECT_EQ(Read("Data/new.csv"), "a,b\n");
  EXPECT_NE(Call("file_create", {{"path", "Data/new.csv"}, {"text", "x"}}).text().find("the file already exists"),
            std::string::npos);
  json vaults = Ok("vault_list", json::object());
  // The shown vault and the listed "Other Notes". This must be an ASSERT, since the loop below
  // would pass on an empty list.
  ASSERT_EQ(vaults["vaults"].size(), 2u) << vaults;
  for (const auto& v : vaults["vaults"]) EXPECT_EQ(v["isCurrent"], v["id"] == Shown()) << v;
  // Uses Call because the refusal's text is what is compared.
  EXPECT_EQ(Call("vault_remove", {{"vault", Shown()}}).text(),
            "vault_remove: " + Shown() + " is the current vault");
}

}  // namespace
