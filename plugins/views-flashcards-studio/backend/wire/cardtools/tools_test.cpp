// The card tools called as the tool service calls them, over a vault in
// memory and a stand-in vault selector.
#include "views-flashcards-studio/backend/wire/cardtools/tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/domain/errors.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::tools {
namespace {

namespace sdk = plugin::sdk::tools;
namespace note = shared::note::domain;
using ports::testing::CountingEntropy;
using ports::testing::MemoryVault;
using Json = nlohmann::json;

// Knows the vault "V1" only, and counts the questions.
class Selector final : public plugin::sdk::host::VaultSelector {
 public:
  // Keeps a reference to the fixture's counter, so every selector the tools ask for adds to the
  // same count.
  Selector(note::VaultID id, std::atomic<int>& asked) : id_(std::move(id)), asked_(asked) {}
  base::Result<note::Vault> GetVault(const base::Context&) const override {
    // Counted before the id is judged, so a refused vault still counts as asked.
    // ChecksComeBeforeTheVaultAndTheFile needs this for its "V9" case.
    ++asked_;
    if (id_.str() != "V1") return base::Fail(plugin::sdk::host::domain::ErrVaultNotListed());
    return note::Vault{id_, "One", "/v"};
  }
  // Goes through GetVault, so listing also counts as one question and fails the same way for an
  // unknown vault.
  base::Result<std::vector<note::Vault>> GetVaults(const base::Context& ctx) const override {
    QUORL_ASSIGN_OR_RETURN(auto v, GetVault(ctx));
    return std::vector<note::Vault>{v};
  }

 private:
  note::VaultID id_;
  std::atomic<int>& asked_;
};

// A card model with two fields and one template. The file name "Words" matters, since the cards of
// kDeck name their model by the link [[Words]].
const std::string kModel = "---\nid: 01HZZZZZZZZZZZZZZZZZZZZZZZ\ntype: card-model\nfields: [Front, Back]\n---\n"
                           "## Forward\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";
// The first card stands before any "# " heading and so belongs to no section, which a read gives
// as sectionIndex -1. The second stands under "# Animals", which is section 0. The ten characters
// after "^" are the card ids the tests use.
const std::string kDeck = "---\nid: 01HYYYYYYYYYYYYYYYYYYYYYYY\ntype: deck\n---\n"
                          "## hund ^abcdefghjk\n\n[[Words]]\n\n### Front\n\nhund\n\n### Back\n\ndog\n\n"
                          "# Animals\n\n## katze ^bcdefghjkm\n\n[[Words]]\n\n### Front\n\nkatze\n\n### Back\n\ncat\n";

// Builds a fresh vault and registry for each test, so a write in one test can't reach the next.
// Tests go through Call when a refusal is expected and through Ok when the tool has to succeed.
class CardTools : public ::testing::Test {
 protected:
  CardTools() {
    vault_.Put("m/Words.md", kModel);
    vault_.Put("decks/de.md", kDeck);
    Options o;
    // Each question for a vault gets a new Selector. The lambda captures the fixture, which
    // therefore has to live as long as the registry.
    o.Vaults = [this](const note::VaultID& id) { return std::make_unique<Selector>(id, asked_); };
    // The ports are lent as plain pointers into vault_ and entropy_, so both members have to
    // outlive the registry.
    o.Cards.Readers = &vault_.readers();
    o.Cards.Writers = &vault_.writers();
    o.Cards.Notes = &vault_.types();
    o.Cards.CardModels = &vault_.card_models();
    o.Cards.Links = &vault_.links();
    o.Cards.Index = vault_.Updater();
    o.Cards.Now = std::make_shared<base::testing::FakeClock>();
    o.Cards.Entropy = &entropy_;
    auto made = Registry(std::move(o));
    EXPECT_TRUE(made) << made.error().Message();
    registry_ = *made;
  }

  // Separates two kinds of failure. The expectations here cover the service: the tool was found
  // and gave a result. A refusal by the tool itself arrives as IsError with a text and is left for
  // the caller to judge.
  sdk::CallResult Call(std::string name, std::string args, std::string vault = "V1",
                       std::map<std::string, std::string> context = {}) {
    auto got = registry_->InvokeTool(ctx_, sdk::Call{std::move(name), std::move(args), std::move(context),
                                                     std::move(vault), ""});
    EXPECT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Error, sdk::ErrorCode::kNone);
    return got->Result.value_or(sdk::CallResult{});
  }
  // The structured result of a call that must succeed.
  Json Ok(std::string name, std::string args) {
    // The name is copied into the call because the failure message below still needs it. The
    // arguments aren't used again and can be moved.
    auto r = Call(name, std::move(args));
    EXPECT_FALSE(r.IsError) << name << ": " << r.Text;
    // An empty structured result becomes a null Json, since parsing an empty string would throw.
    return r.Structured.empty() ? Json() : Json::parse(r.Structured);
  }
  // Asks the vault at the moment of the call, so the same path gives a new value after a write.
  // Tests that need the old one keep it in a variable.
  std::string Fingerprint(const std::string& path) { return vault_.Stat(path).Hash; }

  base::Context ctx_ = base::Context::Background();
  std::atomic<int> asked_ = 0;
  MemoryVault vault_;
  CountingEntropy entropy_;
  // Declared after vault_ and entropy_, so it is destroyed before them and doesn't outlive the
  // ports it was lent.
  std::shared_ptr<sdk::Registry> registry_;
};

TEST_F(CardTools, TheFifteenInTheirOrder) {
  auto listing = registry_->ListTools(ctx_);
  ASSERT_TRUE(listing);
  // The position counts as well as the name. The checks further down pick tools by index, such as
  // 3 for card_read and 14 for card_field_rename.
  const std::vector<std::pair<std::string, sdk::Effect>> want = {
      {"card_current_get", sdk::Effect::kReadOnly}, {"card_model_list", sdk::Effect::kReadOnly},
      {"card_model_read", sdk::Effect::kReadOnly},  {"card_read", sdk::Effect::kReadOnly},
      {"card_add", sdk::Effect::kReadWrite},        {"card_edit", sdk::Effect::kReadWrite},
      {"card_value_remove", sdk::Effect::kReadWrite}, {"card_remove", sdk::Effect::kReadWrite},
      {"card_section_add", sdk::Effect::kReadWrite}, {"card_section_rename", sdk::Effect::kReadWrite},
      {"card_section_remove", sdk::Effect::kReadWrite}, {"card_deck_create", sdk::Effect::kReadWrite},
      {"card_model_create", sdk::Effect::kReadWrite}, {"card_model_edit", sdk::Effect::kReadWrite},
      {"card_field_rename", sdk::Effect::kReadWrite}};
  // An assertion and not an expectation, because the loop below indexes the listing by the size of
  // want.
  ASSERT_EQ(listing->Tools.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& tool = listing->Tools[i];
    EXPECT_EQ(tool.Name, want[i].first);
    EXPECT_EQ(tool.Effect, want[i].second) << tool.Name;
    EXPECT_FALSE(tool.Title.empty()) << tool.Name;
    EXPECT_TRUE(tool.Instructions.empty() && tool.Requires.empty()) << tool.Name;
    EXPECT_FALSE(tool.OutputSchema.empty()) << tool.Name;
  }
  // Index 14 is card_field_rename. The 200 in its description has to agree with kMaxRenameDecks,
  // so a change of that limit shows up here.
  EXPECT_NE(listing->Tools[14].Description.find("more than 200 decks; rename the field in the window then."),
            std::string::npos);
  // Index 11 is card_deck_create, whose description has to mention the tool `note_write`.
  EXPECT_NE(listing->Tools[11].Description.find("`note_write`"), std::string::npos);
  auto read = Json::parse(listing->Tools[3].InputSchema);
  EXPECT_EQ(read["required"], Json::array({"path"}));
  EXPECT_EQ(read["properties"]["cardId"]["description"],
            "the id of one card to read alone; offset and limit are ignored when it is set");
  // sectionIndex isn't among the required keys of card_add, so a card can be added without naming
  // a section.
  auto add = Json::parse(listing->Tools[4].InputSchema);
  EXPECT_EQ(add["required"], Json::array({"path", "cardModel", "values", "fingerprint"}));
}

// Writes the input and output schema of each tool to its own file, 30 files for fifteen tools, and
// hands them all to two validators run as separate programs. A validator that isn't installed
// leads to a skip, while one that runs and objects fails the test.
TEST_F(CardTools, EverySchemaPassesBothOutsideValidators) {
  base::testing::TempTree tree;
  auto listing = registry_->ListTools(ctx_);
  ASSERT_TRUE(listing);
  std::string files;
  for (const auto& tool : listing->Tools) {
    for (const auto& [kind, schema] : {std::pair{"in", tool.InputSchema}, std::pair{"out", tool.OutputSchema}}) {
      auto path = tree.Path(tool.Name + "." + kind + ".json");
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before a validator opens it.
      std::ofstream(path) << schema;
      // Quoted because the paths go through a shell in std::system.
      files += " '" + path.string() + "'";
    }
  }
  // Both output streams go to one file. The second validator overwrites what the first one wrote,
  // so log() has to be read right after a run, as the expectations below do.
  const std::string out = " > '" + tree.Path("out.txt").string() + "' 2>&1";
  auto log = [&] {
    std::ifstream in(tree.Path("out.txt"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string tools_dir = std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/tools/testing/";
  int judged = 0;
  // Tries the import first, so a missing Python library counts as an absent validator and not as a
  // rejected schema.
  if (std::system("/usr/bin/python3 -c 'from jsonschema import Draft202012Validator' 2>/dev/null") == 0) {
    const std::string py = "/usr/bin/python3 '" + tools_dir + "jsonschema_oracle.py' schemas" + files + out;
    EXPECT_EQ(std::system(py.c_str()), 0) << log();
    ++judged;
  }
  const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/ajv-node/node_modules";
  // Needs both the ajv module in the source tree and a node program that starts. With either one
  // absent this half is passed over.
  if (std::filesystem::exists(modules + "/ajv") && std::system("node --version >/dev/null 2>&1") == 0) {
    const std::string node = "node '" + tools_dir + "ajv_check.cjs' '" + modules + "'" + files + out;
    EXPECT_EQ(std::system(node.c_str()), 0) << log();
    ++judged;
  }
  // Comes last so that whichever validator is present has already judged the schemas. A failure
  // recorded above still stands, as gtest doesn't let a skip hide it.
  if (judged < 2) GTEST_SKIP() << "an outside validator is missing (scripts/setup installs both)";
}

// Several cases break more than one rule at once, and the expected text shows which rule is judged
// first. The order that follows is size, then the fingerprint, then whether a vault is named, and
// last the vault selector.
TEST_F(CardTools, ChecksComeBeforeTheVaultAndTheFile) {
  const std::string big(1048576, 'x');  // with the field name one byte over
  // 64 lowercase letters have the form of a fingerprint, so the case using it gets past that check
  // and is stopped by the empty vault name instead.
  const std::string fp(64, 'a');
  struct Case {
    std::string tool;
    std::string args;
    std::string vault;
    std::string want;
    bool asks;  // whether the vault selector is asked
  };
  // The two card_add cases sit on either side of the size limit. Field "F" plus 1048576 bytes of
  // text makes 1048577 and is refused for size, although its fingerprint and vault are bad too.
  // With an empty field name the card is exactly 1048576 bytes, which passes, and the empty
  // fingerprint is reported. The next two show that 64 uppercase letters and 63 lowercase ones are
  // both refused.
  const std::vector<Case> cases = {
      {"card_read", R"({"path":"decks/de.md","limit":51})", "V1", "card_read: read at most 50 cards at a time", false},
      {"card_model_list", R"({"limit":51})", "V1", "card_model_list: ask for at most 50 card models at a time",
       false},
      {"card_add", R"({"path":"d.md","cardModel":"Words","values":[{"field":"F","text":")" + big + R"("}],)"
                   R"("fingerprint":"NOPE"})",
       "", "card_add: a card of 1048577 bytes is more than this writes at once, which is 1048576", false},
      {"card_add", R"({"path":"d.md","cardModel":"Words","values":[{"field":"","text":")" + big + R"("}],)"
                   R"("fingerprint":""})",
       "",
       "card_add: present the fingerprint the read gave you: card_read for a deck, card_model_read for a card model",
       false},
      {"card_remove", R"({"path":"d.md","cardId":"abcdefghjk","fingerprint":")" + std::string(64, 'A') + R"("})",
       "V1", "card_remove: \"" + std::string(64, 'A') + "\" is not a fingerprint a read gave out", false},
      {"card_model_edit", R"({"path":"m.md","fields":[],"templates":[],"fingerprint":")" + std::string(63, 'a') +
                              R"("})",
       "V1", "card_model_edit: \"" + std::string(63, 'a') + "\" is not a fingerprint a read gave out", false},
      {"card_remove", R"({"path":"d.md","cardId":"abcdefghjk","fingerprint":")" + fp + R"("})", "",
       "card_remove: the call names no vault", false},
      {"card_read", R"({"path":"decks/de.md"})", "V9",
       "card_read: the agent vault is not registered in this installation", true},
  };
  for (const Case& c : cases) {
    // The counter runs on across the cases, so each one compares it with its own starting value.
    const int before = asked_;
    auto r = Call(c.tool, c.args, c.vault);
    EXPECT_TRUE(r.IsError) << c.want;
    EXPECT_EQ(r.Text, c.want);
    EXPECT_EQ(asked_ > before, c.asks) << c.want;
  }
  // Checked once after the loop, since no case may write, whichever check stopped it.
  EXPECT_TRUE(vault_.Writes().empty());
}

// Both calls name no vault and still succeed, as the answer is made from the call context alone. A
// key the tool doesn't know, here "other/key", leaves no trace in the result.
TEST_F(CardTools, TheCurrentCardComesFromTheCallContext) {
  auto shown = Call("card_current_get", "{}", "", {{std::string(kDeckKey), "decks/de.md"},
                                                   {std::string(kCardKey), "abcdefghjk"},
                                                   {std::string(kTemplateKey), "Forward"},
                                                   {"other/key", "x"}});
  EXPECT_EQ(Json::parse(shown.Structured),
            Json::parse(R"({"path":"decks/de.md","cardId":"abcdefghjk","templateName":"Forward"})"));
  // Without context keys this is an answer and not an error: the path is empty, and cardId and
  // templateName are left out. Empty arguments are accepted like "{}".
  auto between = Call("card_current_get", "", "");
  EXPECT_FALSE(between.IsError) << between.Text;
  EXPECT_EQ(Json::parse(between.Structured), Json::parse(R"({"path":""})"));
}

TEST_F(CardTools, ReadPagesAndOneCard) {
  // A limit of 0 doesn't mean no cards, as both cards of the deck come back.
  auto all = Ok("card_read", R"({"path":"decks/de.md","limit":0})");
  EXPECT_EQ(all["total"], 2);
  EXPECT_EQ(all["fingerprint"], Fingerprint("decks/de.md"));
  EXPECT_EQ(all["sections"], Json::array({"Animals"}));
  ASSERT_EQ(all["cards"].size(), 2u);
  EXPECT_EQ(all["cards"][0], Json::parse(R"({"cardId":"abcdefghjk","sectionIndex":-1,"cardModel":"Words",)"
                                         R"("values":[{"field":"Front","text":"hund"},{"field":"Back","text":"dog"}]})"));
  EXPECT_EQ(all["cards"][1]["sectionIndex"], 0);
  // The key is left out when the deck has no problems, so a reader has to allow for its absence.
  EXPECT_FALSE(all.contains("problems"));

  // A limit of 51 would be refused on a page read, but with a cardId it is ignored. The field list
  // narrows the values to Back.
  auto one = Ok("card_read", R"({"path":"decks/de.md","cardId":"bcdefghjkm","limit":51,"fields":["Back"]})");
  ASSERT_EQ(one["cards"].size(), 1u);
  EXPECT_EQ(one["cards"][0]["values"], Json::parse(R"([{"field":"Back","text":"cat"}])"));

  // Offset 5 lies past the two cards. That gives no cards but isn't an error, and the total still
  // counts the whole deck.
  auto past = Ok("card_read", R"({"path":"decks/de.md","offset":5})");
  EXPECT_TRUE(past["cards"].is_null());
  EXPECT_EQ(past["total"], 2);

  auto model = Call("card_read", R"({"path":"m/Words.md"})");
  EXPECT_TRUE(model.IsError);
  EXPECT_NE(model.Text.find("this note is not a deck"), std::string::npos) << model.Text;
}

// Follows one deck through a chain of writes. Each write presents the fingerprint returned by the
// one before it, so no read is needed in between, and a fingerprint from further back is refused.
TEST_F(CardTools, WritesFollowTheirFingerprint) {
  const std::string read = Fingerprint("decks/de.md");
  auto added = Ok("card_add", R"({"path":"decks/de.md","cardModel":"Words","sectionIndex":0,)"
                              R"("values":[{"field":"Front","text":"maus"},{"field":"Back","text":"mouse"}],)"
                              R"("fingerprint":")" + read + R"("})");
  EXPECT_EQ(added["total"], 3);
  EXPECT_EQ(added["path"], "decks/de.md");
  EXPECT_EQ(added["fingerprint"], Fingerprint("decks/de.md"));
  const std::string id = added["cardId"];
  // The id is new on each add, so the test checks its length and then looks for it in the file,
  // behind the Front text that became the card's heading.
  EXPECT_EQ(id.size(), 10u);
  EXPECT_NE(vault_.Bytes("decks/de.md").find("## maus ^" + id), std::string::npos) << vault_.Bytes("decks/de.md");

  // The first fingerprint is stale now: nothing is written.
  const std::string after_add = vault_.Bytes("decks/de.md");
  // Presents the fingerprint from before the add. The card id is a real one, so the stale
  // fingerprint is the reason left for the refusal.
  auto stale = Call("card_remove", R"({"path":"decks/de.md","cardId":")" + id + R"(","fingerprint":")" + read +
                                       R"("})");
  EXPECT_TRUE(stale.IsError);
  EXPECT_NE(stale.Text.find("the note changed since it was read"), std::string::npos) << stale.Text;
  EXPECT_EQ(vault_.Bytes("decks/de.md"), after_add);

  // Names only the Back field. The read below finds the new text at index 1, so the value in front
  // of it kept its place.
  auto edited = Ok("card_edit", R"({"path":"decks/de.md","cardId":")" + id +
                                    R"(","values":[{"field":"Back","text":"a mouse"}],"fingerprint":")" +
                                    std::string(added["fingerprint"]) + R"("})");
  EXPECT_FALSE(edited.contains("cardId"));
  EXPECT_FALSE(edited.contains("warning"));
  auto page = Ok("card_read", R"({"path":"decks/de.md","cardId":")" + id + R"("})");
  EXPECT_EQ(page["cards"][0]["values"][1]["text"], "a mouse");

  // From here on the index update fails while the vault itself can still be written. The tool
  // reports success with a warning, because the deck has in fact changed and the new fingerprint
  // is the valid one.
  vault_.SetIndexFault(base::NewError("index down"));
  auto section = Ok("card_section_rename", R"({"path":"decks/de.md","sectionIndex":0,"name":"Tiere",)"
                                           R"("fingerprint":")" + std::string(edited["fingerprint"]) + R"("})");
  EXPECT_EQ(section["warning"], "the vault was written and the index was not updated");
  EXPECT_NE(vault_.Bytes("decks/de.md").find("# Tiere\n"), std::string::npos);
}

TEST_F(CardTools, CardModels) {
  // This model has no id and no title in its front matter. It can still be read, and its title
  // comes from the file name.
  vault_.Put("m/Untitled.md", "---\ntype: card-model\nfields: [A]\n---\n## T\n\n### Front\n\n{{A}}\n\n### Back\n\n"
                              "{{A}}\n");
  auto read = Ok("card_model_read", R"({"path":"m/Untitled.md"})");
  EXPECT_EQ(read["title"], "Untitled");
  EXPECT_EQ(read["fields"], Json::array({"A"}));
  EXPECT_EQ(read["templates"], Json::parse(R"([{"name":"T","front":"{{A}}","back":"{{A}}"}])"));
  struct Case {
    std::string path;
    std::string want;
  };
  for (const Case& c : {Case{"decks/de.md", "card_model_read: this note is not a card model"},
                        Case{"m/gone.md", "card_model_read: the vault has no note at this path"}}) {
    auto r = Call("card_model_read", R"({"path":")" + c.path + R"("})");
    EXPECT_TRUE(r.IsError);
    EXPECT_EQ(r.Text, c.want);
  }

  // Fields and templates replace the old lists as a whole: template T isn't mentioned, and T2 then
  // stands at index 0.
  auto edited = Ok("card_model_edit", R"({"path":"m/Untitled.md","fields":["A","B"],)"
                                      R"("templates":[{"name":"T2","front":"{{B}}","back":"{{A}}"}],)"
                                      R"("fingerprint":")" + std::string(read["fingerprint"]) + R"("})");
  EXPECT_EQ(edited["total"], 0);
  auto again = Ok("card_model_read", R"({"path":"m/Untitled.md"})");
  EXPECT_EQ(again["fields"], Json::array({"A", "B"}));
  EXPECT_EQ(again["templates"][0]["name"], "T2");
  // The fingerprint an edit returns equals that of a fresh read, so it can be presented for the
  // next write directly.
  EXPECT_EQ(again["fingerprint"], edited["fingerprint"]);

  // Creating takes no fingerprint, as there is no earlier read to follow. The path is made from
  // the folder and the title.
  auto made = Ok("card_model_create", R"({"title":"Verbs","fields":["Infinitive"],"folder":"m",)"
                                      R"("templates":[{"name":"Ask","front":"{{Infinitive}}","back":"-"}]})");
  EXPECT_EQ(made["path"], "m/Verbs.md");
  EXPECT_EQ(made["title"], "Verbs");
  // Three models exist by now: Words, Untitled and Verbs. The limit cuts the list to two, while
  // total still counts all three.
  auto list = Ok("card_model_list", R"({"limit":2})");
  EXPECT_EQ(list["total"], 3);
  ASSERT_EQ(list["cardModels"].size(), 2u);
  for (const auto& m : list["cardModels"]) EXPECT_EQ(m["name"], note::Basename(std::string(m["path"])));

  // Without a folder the deck lands at the top of the vault.
  auto deck = Ok("card_deck_create", R"({"title":"Empty deck"})");
  EXPECT_EQ(deck["path"], "Empty deck.md");
  EXPECT_TRUE(vault_.Bytes("Empty deck.md").find("type: deck") != std::string::npos);
}

// Builds its own registry with just the ports that listing needs. The vault is declared before the
// registry, so it outlives it.
TEST_F(CardTools, NoCardModelsIsANullList) {
  MemoryVault empty;
  Options o;
  o.Vaults = [this](const note::VaultID& id) { return std::make_unique<Selector>(id, asked_); };
  o.Cards.Readers = &empty.readers();
  o.Cards.CardModels = &empty.card_models();
  auto registry = Registry(std::move(o));
  ASSERT_TRUE(registry);
  auto got = (*registry)->InvokeTool(ctx_, sdk::Call{"card_model_list", "{}", {}, "V1", ""});
  ASSERT_TRUE(got && got->Result);
  EXPECT_EQ(Json::parse(got->Result->Structured), Json::parse(R"({"cardModels":null,"total":0})"));
}

TEST_F(CardTools, FieldRenameIsBoundedTo200Decks) {
  // These decks have front matter but no cards. Together with decks/de.md they make 201, one more
  // than kMaxRenameDecks.
  for (int i = 0; i < 200; ++i) vault_.Put(base::Sprintf("many/%d.md", i), "---\ntype: deck\n---\n");
  // 201 decks with decks/de.md: refused before the card model or any deck is read.
  auto refused = Call("card_field_rename", R"({"path":"m/Words.md","from":"Back","to":"Meaning"})");
  EXPECT_TRUE(refused.IsError);
  EXPECT_NE(refused.Text.find("201"), std::string::npos) << refused.Text;
  // Zero reads of the card model and of two sample decks show that the count is taken without
  // opening them.
  EXPECT_EQ(vault_.Reads("decks/de.md") + vault_.Reads("many/7.md") + vault_.Reads("m/Words.md"), 0);
  EXPECT_EQ(vault_.Locks(), 0);
  EXPECT_EQ(vault_.Bytes("decks/de.md"), kDeck);

  // Overwriting one deck with plain text brings the count to exactly 200, which is still allowed.
  vault_.Put("many/0.md", "gone\n");  // no deck any more: 200 left
  auto renamed = Ok("card_field_rename", R"({"path":"m/Words.md","from":"Back","to":"Meaning"})");
  // Only the deck that holds the field is reported, not the 199 others that were looked at. Its
  // two cards each have one "### Back" heading, hence 2 below.
  EXPECT_EQ(renamed["updatedDecks"], Json::array({"decks/de.md"}));
  EXPECT_EQ(renamed["updatedHeadings"], 2);
  EXPECT_NE(vault_.Bytes("decks/de.md").find("### Meaning\n\ndog"), std::string::npos);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::tools
