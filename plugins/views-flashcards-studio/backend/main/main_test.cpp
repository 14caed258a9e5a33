// The flashcards program as the host runs it: spawned with the host's
// variables and its token on standard input, its commands and tools called
// over loopback, and its host calls answered by the SDK's stand-in host.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/temp_tree.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "plugin/sdk/tools/tools.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::views_flashcards_studio::main {
namespace {

namespace connect = shared::protocol::connect;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace tools = plugin::sdk::tools;
using base::Context;
using Json = nlohmann::json;

constexpr char kToken[] = "token-1";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The plugin process; killed at the end when it is still running.
struct Plugin {
  platform::Spawned spawned;
  int port = 0;

  explicit Plugin(std::vector<std::string> env) {
    platform::SpawnOptions options;
    options.program = QUORL_FLASHCARDS_PLUGIN;
    options.env = plugin::sdk::server::hostcall::GetChildEnvironment();
    for (auto& e : env) options.env.push_back(std::move(e));
    options.capture_stderr = true;
    auto started = platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) spawned = std::move(*started);
  }
  ~Plugin() {
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(Context::Background());
    }
  }
  // Gives the token and waits for the ready line.
  bool Start() {
    if (!spawned.process || !spawned.stdin_writer.WriteAll(std::string(kToken) + "\n")) return false;
    std::string line;
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      if (!n || *n == 0) return false;
      if (c == '\n') break;
      line += c;
    }
    const size_t at = line.find("port=");
    if (!line.starts_with("QUORL_READY") || at == std::string::npos) return false;
    port = std::stoi(line.substr(at + 5));
    return true;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
  int Wait() {
    auto status = spawned.process->Wait(Context::Background());
    return status ? status->code : -1;
  }
  std::string Stderr() { return spawned.stderr_reader.ReadAll().value_or(""); }
};

class FlashcardsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Listen());
    plugin_ = std::make_unique<Plugin>(std::vector<std::string>{
        "QUORL_HOST_PORT=" + std::to_string(host_.Port()), std::string("QUORL_PLUGIN_TOKEN=") + kToken});
    ASSERT_TRUE(plugin_->Start()) << plugin_->Stderr();
  }
  void TearDown() override {
    if (!plugin_ || !plugin_->spawned.process) return;
    // The end of standard input is the host's way of stopping a plugin.
    (void)plugin_->spawned.stdin_writer.Close();
    EXPECT_EQ(plugin_->Wait(), 0);
  }

  v1::RunCommandResponse Command(const std::string& id, const std::string& row, const std::string& title) {
    auto client = v1::quorlv1connect::NewPluginCommandServiceClient(
        connect::NewCurlClient(), plugin_->Url(),
        {connect::WithInterceptors({connect::NewBearerTokenSender(kToken)})});
    connect::Request<v1::RunCommandRequest> request;
    request.mutable_msg()->set_command(id);
    request.mutable_msg()->set_path(row);
    if (!title.empty()) (*request.mutable_msg()->mutable_arguments())["title"] = title;
    auto answer = client->RunCommand(Context::Background(), request);
    EXPECT_TRUE(answer) << answer.error().Message();
    return answer ? answer->msg() : v1::RunCommandResponse();
  }

  tools::CallResult Tool(const std::string& name, const std::string& args, const std::string& vault = "V1",
                         std::map<std::string, std::string> context = {}) {
    auto client = tools::NewClient(plugin_->Url(), kToken);
    auto got = client->InvokeTool(Context::Background(), tools::Call{name, args, std::move(context), vault, ""});
    EXPECT_TRUE(got) << got.error().Message();
    if (!got || !got->Result) return {};
    return *got->Result;
  }

  std::filesystem::path VaultFile(const std::string& path) const { return host_.VaultPath("V1") / path; }

  fakehost::FakeHost host_{fakehost::Options{
      .vaults = {{.id = "V1", .name = "One", .files = {base::testing::File("words/x.md", "# x\n")}}}}};
  std::unique_ptr<Plugin> plugin_;
};

TEST_F(FlashcardsProgram, CreateCommandsWriteIntoTheShownVault) {
  auto made = Command("cardModel.create", "words/x.md", "Vocabulary");
  EXPECT_EQ(made.error(), v1::COMMAND_ERROR_CODE_UNSPECIFIED) << made.message();
  EXPECT_EQ(made.opened_path(), "words/Vocabulary.md");
  const std::string bytes = ReadFile(VaultFile("words/Vocabulary.md"));
  EXPECT_TRUE(bytes.starts_with("---\nid: ")) << bytes;
  EXPECT_NE(bytes.find("\ntype: card-model\nfields:\n  - Field 1\n---\n"), std::string::npos) << bytes;

  auto again = Command("cardModel.create", "words/x.md", "Vocabulary");
  EXPECT_NE(again.error(), v1::COMMAND_ERROR_CODE_UNSPECIFIED);
  EXPECT_EQ(again.message(), "something of that name is filed there already, so nothing was written");
  EXPECT_EQ(ReadFile(VaultFile("words/Vocabulary.md")), bytes);

  for (const auto& [id, type] : {std::pair{"deck.create", "deck"}, std::pair{"preset.create", "preset"}}) {
    auto note = Command(id, "words", std::string("New ") + type);
    EXPECT_EQ(note.opened_path(), std::string("words/New ") + type + ".md") << note.message();
    EXPECT_NE(ReadFile(VaultFile(note.opened_path())).find(std::string("\ntype: ") + type + "\n"), std::string::npos);
  }
  // The created paths were handed to the host's index.
  EXPECT_EQ(host_.Requests("HostVaultService/ScanFiles").size(), 3u);

  host_.Show("");
  auto none = Command("deck.create", "", "D");
  EXPECT_EQ(none.message(), "failed_precondition: no vault is open");
}

TEST_F(FlashcardsProgram, ToolsAnswerThroughTheToolService) {
  auto listing = tools::NewClient(plugin_->Url(), kToken)->ListTools(Context::Background());
  ASSERT_TRUE(listing) << listing.error().Message();
  EXPECT_EQ(listing->Tools.size(), 15u);

  auto wide = Tool("card_read", R"({"path":"d.md","limit":51})");
  EXPECT_TRUE(wide.IsError);
  EXPECT_EQ(wide.Text, "card_read: read at most 50 cards at a time");
  auto stranger = Tool("card_read", R"({"path":"d.md"})", "V9");
  EXPECT_EQ(stranger.Text, "card_read: the agent vault is not registered in this installation");

  auto deck = Tool("card_deck_create", R"({"title":"German","folder":"words"})");
  ASSERT_FALSE(deck.IsError) << deck.Text;
  EXPECT_EQ(Json::parse(deck.Structured)["path"], "words/German.md");
  auto read = Tool("card_read", R"({"path":"words/German.md"})");
  ASSERT_FALSE(read.IsError) << read.Text;
  const Json page = Json::parse(read.Structured);
  EXPECT_TRUE(page["cards"].is_null());
  auto section = Tool("card_section_add", R"({"path":"words/German.md","name":"Nouns","fingerprint":")" +
                                              std::string(page["fingerprint"]) + R"("})");
  ASSERT_FALSE(section.IsError) << section.Text;
  EXPECT_NE(ReadFile(VaultFile("words/German.md")).find("# Nouns\n"), std::string::npos);
  // A second write with the first fingerprint is refused.
  auto stale = Tool("card_section_add", R"({"path":"words/German.md","name":"Verbs","fingerprint":")" +
                                            std::string(page["fingerprint"]) + R"("})");
  EXPECT_TRUE(stale.IsError);
  EXPECT_EQ(ReadFile(VaultFile("words/German.md")).find("# Verbs"), std::string::npos);

  auto current = Tool("card_current_get", "{}", "",
                      {{"qx.quorl.views.flashcards.studio/deck", "words/German.md"},
                       {"qx.quorl.views.flashcards.studio/card", "abcdefghjk"},
                       {"qx.quorl.views.flashcards.studio/template", "Forward"}});
  EXPECT_EQ(Json::parse(current.Structured),
            Json::parse(R"({"path":"words/German.md","cardId":"abcdefghjk","templateName":"Forward"})"));
}

TEST(FlashcardsProgramStart, WithoutAHostPortItStopsWithTheReason) {
  Plugin plugin({});
  ASSERT_TRUE(plugin.spawned.process);
  (void)plugin.spawned.stdin_writer.WriteAll(std::string(kToken) + "\n");
  (void)plugin.spawned.stdin_writer.Close();
  EXPECT_EQ(plugin.Wait(), 1);
  EXPECT_NE(plugin.Stderr().find("host: QUORL_HOST_PORT is not set"), std::string::npos);
}

}  // namespace
}  // namespace quorl::views_flashcards_studio::main
