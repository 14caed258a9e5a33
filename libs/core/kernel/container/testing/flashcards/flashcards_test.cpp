// The flashcards program as the host runs it: installed in a plugin folder,
// started by the activation with the host endpoint's port, answering the
// command bridge and agents' tool calls, and reaching a real vault and its
// real index through the endpoint.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/container/testing/hostnotes/notes.h"
#include "core/kernel/internal/adapter/plugin/commands/commands.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
namespace tools = quorl::plugin::sdk::tools;
using base::Context;
using internal::adapter::plugin::lifecycle::testing::PluginHost;
using Json = nlohmann::json;

constexpr char kID[] = "qx.quorl.views.flashcards.studio";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

class FlashcardsInTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::path(h_.c.shown.Path) / "words");
    std::ofstream(fs::path(h_.c.shown.Path) / "words/x.md") << "# x\n";
  }

  base::Result<domain::plugin::CommandResult> Command(const std::string& id, const std::string& row,
                                                      const std::string& title) {
    internal::adapter::plugin::commands::Commands bridge(h_.host.activation.get());
    domain::plugin::CommandCall call;
    call.PluginID = kID;
    call.Command = id;
    call.Path = row;
    call.Arguments = {{"title", title}};
    return bridge.RunCommand(Context::Background(), call);
  }

  tools::CallResult Tool(const std::string& name, const std::string& args) {
    auto endpoint = h_.host.activation->EnsureActive(Context::Background(), kID,
                                                     domain::plugin::Holder{"Test", "", "", "call a tool"});
    EXPECT_TRUE(endpoint) << endpoint.error().Message();
    if (!endpoint) return {};
    auto client = tools::NewClient("http://127.0.0.1:" + std::to_string(endpoint->Port), endpoint->Token);
    auto got = client->InvokeTool(Context::Background(), tools::Call{name, args, {}, h_.c.shown.ID.str(), ""});
    EXPECT_TRUE(got) << got.error().Message();
    return got && got->Result ? *got->Result : tools::CallResult{};
  }

  fs::path InVault(const std::string& path) const { return fs::path(h_.c.shown.Path) / path; }

  Host h_;
  // The index's lookups, lent as the program lends them.
  NoteServices services_{h_.c};
};

TEST_F(FlashcardsInTheHost, CommandsCreateNotesBesideTheRow) {
  auto made = Command("cardModel.create", "words/x.md", "Vocabulary");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->OpenedPath, "words/Vocabulary.md");
  const std::string bytes = ReadFile(InVault("words/Vocabulary.md"));
  EXPECT_TRUE(bytes.starts_with("---\nid: ")) << bytes;
  EXPECT_NE(bytes.find("\ntype: card-model\nfields:\n  - Field 1\n---\n"), std::string::npos) << bytes;

  auto again = Command("cardModel.create", "words/x.md", "Vocabulary");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Message().find("something of that name is filed there already, so nothing was written"),
            std::string::npos)
      << again.error().Message();
  EXPECT_EQ(ReadFile(InVault("words/Vocabulary.md")), bytes);

  for (const auto& [id, type] : {std::pair{"deck.create", "deck"}, std::pair{"preset.create", "preset"}}) {
    auto note = Command(id, "words", std::string("New ") + type);
    ASSERT_TRUE(note) << note.error().Message();
    EXPECT_EQ(note->OpenedPath, std::string("words/New ") + type + ".md");
    EXPECT_NE(ReadFile(InVault(note->OpenedPath)).find(std::string("\ntype: ") + type + "\n"), std::string::npos);
  }
}

TEST_F(FlashcardsInTheHost, ToolsReadWhatTheIndexHolds) {
  auto model = Tool("card_model_create", R"({"title":"Words","fields":["Front","Back"],"folder":"words",)"
                                         R"("templates":[{"name":"Forward","front":"{{Front}}","back":"{{Back}}"}]})");
  ASSERT_FALSE(model.IsError) << model.Text;
  // The create asked the host to index the new note, so the index lists it.
  auto list = Tool("card_model_list", "{}");
  ASSERT_FALSE(list.IsError) << list.Text;
  const Json models = Json::parse(list.Structured);
  EXPECT_EQ(models["total"], 1);
  EXPECT_EQ(models["cardModels"][0]["path"], "words/Words.md");
  EXPECT_EQ(models["cardModels"][0]["name"], "Words");
  EXPECT_EQ(models["cardModels"][0]["fields"], Json::array({"Front", "Back"}));

  auto deck = Tool("card_deck_create", R"({"title":"German","folder":"words"})");
  ASSERT_FALSE(deck.IsError) << deck.Text;
  auto read = Tool("card_read", R"({"path":"words/German.md"})");
  ASSERT_FALSE(read.IsError) << read.Text;
  auto added = Tool("card_add", R"({"path":"words/German.md","cardModel":"Words",)"
                                R"("values":[{"field":"Front","text":"Hund"},{"field":"Back","text":"dog"}],)"
                                R"("fingerprint":")" + std::string(Json::parse(read.Structured)["fingerprint"]) +
                                    R"("})");
  ASSERT_FALSE(added.IsError) << added.Text;
  const std::string id = Json::parse(added.Structured)["cardId"];
  auto page = Tool("card_read", R"({"path":"words/German.md"})");
  const Json cards = Json::parse(page.Structured);
  ASSERT_EQ(cards["cards"].size(), 1u);
  EXPECT_EQ(cards["cards"][0]["cardId"], id);
  EXPECT_EQ(cards["cards"][0]["cardModel"], "Words");
  // The link resolved through the index to a card model: no problem.
  EXPECT_FALSE(cards.contains("problems")) << page.Structured;
  EXPECT_NE(ReadFile(InVault("words/German.md")).find("## Hund ^" + id), std::string::npos);

  auto wide = Tool("card_read", R"({"path":"words/German.md","limit":51})");
  EXPECT_EQ(wide.Text, "card_read: read at most 50 cards at a time");
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
