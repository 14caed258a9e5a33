// The flashcards program as the host runs it: installed with its own
// manifest for the real plugin host beside the programs' own window,
// started with the host endpoint's port, answering the host's command
// bridge and agents' tool calls through the host's tool catalog, and
// reaching the window's vault and index through the endpoint.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/internal/adapter/plugin/commands/commands.h"
#include "core/kernel/internal/adapter/plugin/toolbridge/toolbridge.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
namespace tools = quorl::plugin::sdk::tools;
using base::Context;
using Json = nlohmann::json;

// The same id installs the program, addresses each command and direct tool call, and is written
// out again as the prefix of the context keys in the last test, so these must change together.
constexpr char kID[] = "qx.quorl.views.flashcards.studio";

// A file that can't be opened gives an empty string, not an error: the iterator over its stream is
// at the end from the start. A missing note therefore shows up as a failed comparison in the
// caller.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program from its own folder, and an agent that may read and write
// the vault (a copy of the test plugin).
window::WindowRoadOptions Installed() {
  return {.installed = {{.id = kID,
                         .program = QUORL_TEST_PLUGIN,
                         .source_folder = fs::path(QUORL_SOURCE_DIR) / "plugins/views-flashcards-studio",
                         .entry = "views-flashcards-studio"},
                        {.id = "p.agent", .program = QUORL_AGENT_PLUGIN, .permissions = {"vault:read", "vault:write"}}},
          .build_dir = QUORL_BINARY_DIR};
}

// Each test gets its own fixture, so its own host, window and vault, and can count on finding only
// the one seeded note. Command goes through the activation and Tool goes straight to the program's
// port; the last test takes the agent's road through the catalog instead.
class FlashcardsInTheHost : public ::testing::Test {
 protected:
  host::PluginRoles& roles() { return *host::RolesOf(road_.host().plugins()); }
  std::string Shown() const { return road_.vault().vault().ID.str(); }

  // The row is where the new note is to be filed: a note stands for its folder, a folder for
  // itself. With the title "Vocabulary", the row "words/x.md" gives "words/Vocabulary.md".
  base::Result<domain::plugin::CommandResult> Command(const std::string& id, const std::string& row,
                                                      const std::string& title) {
    internal::adapter::plugin::commands::Commands bridge(roles().activation.get());
    domain::plugin::CommandCall call;
    call.PluginID = kID;
    call.Command = id;
    call.Path = row;
    call.Arguments = {{"title", title}};
    return bridge.RunCommand(Context::Background(), call);
  }

  // Asks the program directly with its own token, past the catalog and its agent. A call that
  // fails is recorded as a test failure but still returns a default result, and port 0 returns one
  // without asking, so callers go on to check what the result holds.
  tools::CallResult Tool(const std::string& name, const std::string& args) {
    const auto endpoint = road_.PluginEndpoint(kID);
    if (endpoint.Port == 0) return {};
    auto client = tools::NewClient("http://127.0.0.1:" + std::to_string(endpoint.Port), endpoint.Token);
    auto got = client->InvokeTool(Context::Background(), tools::Call{name, args, {}, Shown(), ""});
    EXPECT_TRUE(got) << got.error().Message();
    return got && got->Result ? *got->Result : tools::CallResult{};
  }

  fs::path InVault(const std::string& path) const { return road_.vault().Path(path); }

  // The one note is there to make the folder "words", which the commands and tools below file
  // into.
  window::WindowRoad road_{{base::testing::File("words/x.md", "# x\n")}, Installed()};
};

TEST_F(FlashcardsInTheHost, CommandsCreateNotesBesideTheRow) {
  auto made = Command("cardModel.create", "words/x.md", "Vocabulary");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->OpenedPath, "words/Vocabulary.md");
  const std::string bytes = ReadFile(InVault("words/Vocabulary.md"));
  // The id is made at creation and can't be foretold, so only the text before it and the lines
  // after it are compared.
  EXPECT_TRUE(bytes.starts_with("---\nid: ")) << bytes;
  EXPECT_NE(bytes.find("\ntype: card-model\nfields:\n  - Field 1\n---\n"), std::string::npos) << bytes;

  auto again = Command("cardModel.create", "words/x.md", "Vocabulary");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Message().find("something of that name is filed there already, so nothing was written"),
            std::string::npos)
      << again.error().Message();
  // The refused create left the first note as it was, down to its id.
  EXPECT_EQ(ReadFile(InVault("words/Vocabulary.md")), bytes);

  for (const auto& [id, type] : {std::pair{"deck.create", "deck"}, std::pair{"preset.create", "preset"}}) {
    auto note = Command(id, "words", std::string("New ") + type);
    ASSERT_TRUE(note) << note.error().Message();
    EXPECT_EQ(note->OpenedPath, std::string("words/New ") + type + ".md");
    // The newlines on both sides make the type a whole line, so a longer type that merely starts
    // with "deck" would not pass.
    EXPECT_NE(ReadFile(InVault(note->OpenedPath)).find(std::string("\ntype: ") + type + "\n"), std::string::npos);
  }
}

TEST_F(FlashcardsInTheHost, ToolsReadWhatTheIndexHolds) {
  // The model has to exist before the card is added, since card_add names it by its title,
  // "Words".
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
  // card_add takes the fingerprint a read gave out, so the deck is read after it is created and
  // before the card is added.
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
  // Stops the test here when the count is off, because indexing a const Json array past its end is
  // undefined.
  ASSERT_EQ(cards["cards"].size(), 1u);
  EXPECT_EQ(cards["cards"][0]["cardId"], id);
  EXPECT_EQ(cards["cards"][0]["cardModel"], "Words");
  // The link resolved through the index to a card model: no problem.
  EXPECT_FALSE(cards.contains("problems")) << page.Structured;
  // The card is stored as a heading made of its Front text and the id card_add returned.
  EXPECT_NE(ReadFile(InVault("words/German.md")).find("## Hund ^" + id), std::string::npos);

  auto wide = Tool("card_read", R"({"path":"words/German.md","limit":51})");
  EXPECT_EQ(wide.Text, "card_read: read at most 50 cards at a time");
}

TEST_F(FlashcardsInTheHost, AgentsReachTheToolsThroughTheHostsToolBridge) {
  internal::adapter::plugin::toolbridge::Catalog& catalog = *roles().toolCatalog;
  const auto listed = catalog.ListTools(Context::Background(), "p.agent");
  // An assertion rather than an expectation, since front and back of an empty list are undefined.
  // Adding or removing a tool changes this number.
  ASSERT_EQ(listed.size(), 15u);
  EXPECT_EQ(listed.front().name(), "card_current_get");
  EXPECT_EQ(listed.back().name(), "card_field_rename");

  // An empty vault stands for the window's own. A tool's refusal comes back as an ordinary answer
  // with its reason in the text, so only a call that got no answer fails the expectation here.
  auto call = [&](const std::string& name, const std::string& args, std::map<std::string, std::string> context = {},
                  std::string vault = "") {
    v1::CallToolRequest request;
    request.set_name(name);
    request.set_arguments(args);
    request.set_vault_id(vault.empty() ? Shown() : vault);
    for (auto& [k, v] : context) (*request.mutable_context())[k] = v;
    auto answer = catalog.CallTool(Context::Background(), "p.agent", request);
    EXPECT_TRUE(answer) << answer.error().Message();
    return answer ? answer->result() : v1::ToolResult();
  };
  // The vault has no d.md, yet the answer is about the limit: the arguments are judged before the
  // deck is missed. The next two refusals rely on the same order.
  EXPECT_EQ(call("card_read", R"({"path":"d.md","limit":51})").text(), "card_read: read at most 50 cards at a time");
  // One byte more than 1048576, which is 1024 times 1024. The field name is left empty so that the
  // size reported is exactly that of this text.
  const std::string big(1048577, 'x');
  auto sized = call("card_add", R"({"path":"d.md","cardModel":"M","values":[{"field":"","text":")" + big +
                                    R"("}],"fingerprint":"X"})");
  EXPECT_EQ(sized.text(), "card_add: a card of 1048577 bytes is more than this writes at once, which is 1048576");
  auto upper = call("card_remove", R"({"path":"d.md","cardId":"abcdefghjk","fingerprint":")" + std::string(64, 'F') +
                                       R"("})");
  EXPECT_EQ(upper.text(), "card_remove: \"" + std::string(64, 'F') + "\" is not a fingerprint a read gave out");
  // The answer is built from the request's context alone: deck becomes path, card becomes cardId
  // and template becomes templateName, and d.md need not exist.
  auto current = call("card_current_get", "{}",
                      {{"qx.quorl.views.flashcards.studio/deck", "d.md"},
                       {"qx.quorl.views.flashcards.studio/card", "abcdefghjk"},
                       {"qx.quorl.views.flashcards.studio/template", "Forward"}});
  EXPECT_EQ(Json::parse(current.structured()),
            Json::parse(R"({"path":"d.md","cardId":"abcdefghjk","templateName":"Forward"})"));
  EXPECT_EQ(call("card_read", R"({"path":"d.md"})", {}, "01J000000000000000000NOPE0").text(),
            "card_read: the agent vault is not registered in this installation");
  // With no folder given, the note is filed at the top of the vault, and the file on disk shows
  // that the agent's call really wrote.
  auto deck = call("card_deck_create", R"({"title":"Bridged"})");
  EXPECT_FALSE(deck.is_error()) << deck.text();
  EXPECT_TRUE(fs::exists(InVault("Bridged.md")));
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
