// The plugin program as a process of its own: it reads its token, prints
// its ready line, and answers the tool service over loopback, each call
// served by the fake host in the vault the call names.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/note/domain/note.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace connect = quorl::shared::protocol::connect;
namespace servertesting = quorl::plugin::sdk::server::testing;
using quorl::base::Context;
using nlohmann::json;

// The constructor already spawns the process with the given environment; Start only does the
// handshake. A test may therefore skip Start and use the pipes in spawned directly.
struct Program : quorl::platform::testing::PluginProgram {
  explicit Program(std::vector<std::string> env)
      : PluginProgram(QUORL_VAULTTOOLS_PROGRAM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
                      std::move(env)) {}
  // Gives the token and reads the ready line.
  bool Start() { return PluginProgram::Start(servertesting::kToken); }
};

// Calls one tool, with the arguments sent as JSON text and the vault beside them. A failed
// transport is recorded as a test failure and gives an empty response, while a tool's own failure
// arrives as a normal response whose result has is_error set.
quorl::v1::CallToolResponse Call(quorl::v1::quorlv1connect::PluginToolServiceClient& tools, const std::string& name,
                                 const json& args, const std::string& vault) {
  quorl::v1::CallToolRequest request;
  request.set_name(name);
  request.set_arguments(args.dump());
  request.set_vault_id(vault);
  auto response = tools.CallTool(Context::Background(), connect::Request<quorl::v1::CallToolRequest>(request));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_TRUE(response) << name << ": " << (response ? "" : response.error().Message());
  return response ? response->msg() : quorl::v1::CallToolResponse();
}

// One conversation with a single program and a single fake vault. The steps build on each other:
// the read gives the fingerprint, the first write uses it up, and the second write shows that it
// is stale.
TEST(VaultToolsProgram, ServesItsToolsInTheVaultEachCallNames) {
  fakehost::FakeHost host(fakehost::WithPluginToken(
      {.vaults = {{.id = "V1", .name = "One", .files = {quorl::base::testing::File("Notes/Topic.md", "# Topic\n")}}},
       .shown = "V1"},
      servertesting::kToken));
  // The host has to listen before the program is made, since its port goes into the child's
  // environment.
  ASSERT_TRUE(host.Listen());
  Program program({"QUORL_HOST_PORT=" + std::to_string(host.Port())});
  ASSERT_TRUE(program.Start());
  auto tools = quorl::v1::quorlv1connect::NewPluginToolServiceClient(servertesting::Http(), program.Url(),
                                                                     servertesting::WithToken(servertesting::kToken));

  auto listing = tools->ListTools(Context::Background(), connect::Request<quorl::v1::ListToolsRequest>());
  ASSERT_TRUE(listing) << listing.error().Message();
  // The count and the names at both ends, index 0 and 26, pin the size of the list and where it
  // starts and stops. Adding a tool means changing the count here.
  ASSERT_EQ(listing->msg().tools_size(), 27);
  EXPECT_EQ(listing->msg().tools(0).name(), "note_read");
  EXPECT_EQ(listing->msg().tools(26).name(), "vault_open");

  auto read = Call(*tools, "note_read", {{"path", "Notes/Topic.md"}}, "V1");
  ASSERT_FALSE(read.result().is_error()) << read.result().text();
  const json note = json::parse(read.result().structured());
  // The fingerprint must equal the hash of the exact stored bytes, line break included.
  EXPECT_EQ(note["fingerprint"], quorl::shared::note::domain::HashContent("# Topic\n"));
  // The host served the read in the vault the call named.
  auto reads = host.Requests("HostVaultService/ReadFile");
  // Checked before the later calls, which could add reads of their own to the host's record.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].header.Get("Quorl-Vault").value_or(""), "V1");

  // This write changes the content, so the fingerprint from the read no longer describes the file
  // afterwards.
  auto written = Call(*tools, "note_write", {{"path", "Notes/Topic.md"}, {"text", "# Topic\n\nMore.\n"},
                                             {"fingerprint", note["fingerprint"]}}, "V1");
  EXPECT_FALSE(written.result().is_error()) << written.result().text();
  // Sends the same fingerprint again. It is still well formed and passes Parse, so the refusal can
  // only come from the comparison with the changed file.
  auto stale = Call(*tools, "note_write", {{"path", "Notes/Topic.md"}, {"text", "lost"},
                                           {"fingerprint", note["fingerprint"]}}, "V1");
  EXPECT_TRUE(stale.result().is_error());
  // Only part of the message is compared; this is the wording that WrapStale puts around the
  // host's error.
  EXPECT_NE(stale.result().text().find("changed since note_read returned the fingerprint"), std::string::npos);

  // An unknown vault and an empty one both come back as tool results with a text, not as failed
  // calls. The unknown one fails on reading the note and names its path; the empty one is answered
  // without a path.
  auto unknown = Call(*tools, "note_read", {{"path", "Notes/Topic.md"}}, "V9");
  EXPECT_EQ(unknown.result().text(), "note_read: Notes/Topic.md cannot be read: the vault is not on the list");
  auto none = Call(*tools, "note_read", {{"path", "Notes/Topic.md"}}, "");
  EXPECT_EQ(none.result().text(), "note_read: the call names no vault");

  // The tool service stands behind the plugin's token.
  auto stranger = quorl::v1::quorlv1connect::NewPluginToolServiceClient(servertesting::Http(), program.Url(),
                                                                        servertesting::WithToken("wrong"));
  // With a wrong token the call itself fails, so there is no response to look into.
  EXPECT_FALSE(stranger->ListTools(Context::Background(), connect::Request<quorl::v1::ListToolsRequest>()));
}

TEST(VaultToolsProgram, EndsWithoutAHostPort) {
  // The environment lacks the host port. The token is still written by hand, as Start would expect
  // a ready line, so the missing port is what ends the program.
  Program program({});
  (void)program.spawned.stdin_writer.WriteAll(std::string(servertesting::kToken) + "\n");
  (void)program.spawned.stdin_writer.Close();
  // Nothing here stops the process; the test relies on it ending by itself.
  auto status = program.spawned.process->Wait(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  const std::string err = program.spawned.stderr_reader.ReadAll().value_or("");
  EXPECT_NE(err.find("host: QUORL_HOST_PORT is not set"), std::string::npos) << err;
}

}  // namespace
