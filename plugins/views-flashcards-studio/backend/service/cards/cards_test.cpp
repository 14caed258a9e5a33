// The card-model and deck methods over an in-memory vault: the answers the
// view reads, the codes inside them and the failed calls.
#include "views-flashcards-studio/backend/service/cards/cards.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/fake_clock.h"
#include "plugin/sdk/host/domain/errors.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::service::cards {
namespace {

using Json = nlohmann::json;
using ports::testing::CountingEntropy;
using ports::testing::MemoryVault;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
namespace server = plugin::sdk::server;
namespace uc = usecase::cards;

// Has two fields and one template, and its file name, Vocabulary, is what the cards of kDeck link
// to.
constexpr std::string_view kModel =
    "---\ntype: card-model\nfields: [Front, Back]\n---\n"
    "## Forward\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";
// Holds two cards, both linking to Vocabulary. The rename test counts on that number, so adding a
// card here changes its expected total.
constexpr std::string_view kDeck =
    "---\ntype: deck\n---\n"
    "## one ^aaaaaaaaaa\n\n[[Vocabulary]]\n\n### Front\n\nf1\n\n### Back\n\nb1\n\n"
    "## two ^bbbbbbbbbb\n\n[[Vocabulary]]\n\n### Front\n\nf2\n\n### Back\n\nb2\n";

// Splits a failed call into code and message so that a test can compare both at once. An error of
// another type gives a pair that matches no real code but still shows its message in the test
// output.
std::pair<std::string, std::string> Failed(const base::Error& err) {
  const auto* api = base::As<server::APIError>(err);
  if (api == nullptr) return {"not an APIError", err.Message()};
  return {api->code(), api->message()};
}

// Turns a successful answer into the JSON the view would get, so tests also cover which keys are
// left out. It uses EXPECT since ASSERT needs a void function; after a failure the test goes on
// with a null Json.
template <typename T>
Json Answer(const base::Result<T>& got) {
  EXPECT_TRUE(got) << got.error().Message();
  return got ? Json(*got) : Json();
}

// Wires a real handler and real use cases to the vault in memory. Members are initialized in
// declaration order, which matters here: config_ takes pointers into vault_ and entropy_, cards_
// is built from config_, and handler_ refers to session_ and cards_.
class CardsHandlerTest : public ::testing::Test {
 protected:
  CardsHandlerTest() {
    vault_.Put("models/Vocabulary.md", std::string(kModel));
    vault_.Put("decks/Spanish.md", std::string(kDeck));
    vault_.Put("notes/plain.md", "# plain\n");
    // Reads shown_ through this at call time, so a test can take the vault away after the fixture
    // is built.
    const commands::CurrentVault shown = [this](const base::Context&) -> base::Result<Vault> {
      if (!shown_) return base::Fail(plugin::sdk::host::domain::ErrNoVault());
      return vault_id_;
    };
    // Converts the error the way the backend's own session does; the code failed_precondition and
    // its message come from that conversion.
    session_.Current = [shown](const base::Context& ctx) -> base::Result<Vault> {
      auto v = shown(ctx);
      if (!v) return base::Fail(commands::NewCurrentVaultError(v.error()));
      return *v;
    };
    // Takes the unconverted lookup, not session_.Current, so the create path has to turn a missing
    // vault into the same failure by itself.
    session_.Create = commands::NewCreateNote(shown);
    // The prefix shows that a title in an answer came through the session's lookup and not from
    // the file name.
    session_.Title = [](const base::Context&, const VaultID&, const std::string& path) { return "T:" + path; };
  }

  // Runs while config_ is being initialized, so it may use just the members declared above
  // config_.
  uc::Config MakeConfig() {
    uc::Config config;
    config.Readers = &vault_.readers();
    config.Writers = &vault_.writers();
    config.Notes = &vault_.types();
    config.CardModels = &vault_.card_models();
    config.Links = &vault_.links();
    config.Index = vault_.Updater();
    config.Now = std::make_shared<base::testing::FakeClock>();
    config.Entropy = &entropy_;
    return config;
  }

  base::Context ctx_ = base::Context::Background();
  Vault vault_id_{VaultID("V1"), "One", "/v"};
  bool shown_ = true;
  MemoryVault vault_;
  CountingEntropy entropy_;
  uc::Config config_ = MakeConfig();
  vaultsession::VaultSession session_;
  uc::UseCases cards_ = uc::NewUseCases(config_);
  CardsHandler handler_{session_, cards_};
};

TEST_F(CardsHandlerTest, WithoutAShownVaultEveryMethodFailsBeforeLookingAtTheRequest) {
  shown_ = false;
  cardwire::WriteDeckRequest refusable;
  refusable.Path = "decks/Spanish.md";
  // This deck would fail as invalid_argument if its body were built first, so getting
  // failed_precondition from WriteDeck proves that the vault is checked earlier.
  refusable.Cards = {{"", std::nullopt, "one\ntwo", "", "", {}, ""}};  // a heading over two lines
  const std::vector<std::pair<const char*, base::Error>> calls = {
      {"ListCardModels", handler_.ListCardModels(ctx_, {}).error()},
      {"CreateCardModel", handler_.CreateCardModel(ctx_, {"M", "", {"F"}}).error()},
      {"ReadCardModel", handler_.ReadCardModel(ctx_, {"models/Vocabulary.md"}).error()},
      {"WriteCardModel", handler_.WriteCardModel(ctx_, {"models/Vocabulary.md", {"F"}, {}, {}, "", ""}).error()},
      {"RenameCardModelField", handler_.RenameCardModelField(ctx_, {"models/Vocabulary.md", "Front", "W", {}}).error()},
      {"CreateDeck", handler_.CreateDeck(ctx_, {"Spanish", "", {}}).error()},
      {"ReadDeck", handler_.ReadDeck(ctx_, {"decks/Spanish.md"}).error()},
      {"WriteDeck", handler_.WriteDeck(ctx_, refusable).error()},
  };
  for (const auto& [method, err] : calls) {
    EXPECT_EQ(Failed(err), std::make_pair(std::string("failed_precondition"), std::string("no vault is open")))
        << method;
  }
  // The notes the fixture puts in place don't count as writes, so an empty list means that none of
  // the eight calls wrote.
  EXPECT_TRUE(vault_.Writes().empty());
}

TEST_F(CardsHandlerTest, ListCardModelsBoundsItsLimit) {
  // With the fixture's own model this makes 201, one more than the largest limit, so a list cut at
  // 200 can be told from a complete one.
  for (int i = 0; i < 200; ++i) vault_.Put("m/" + std::to_string(1000 + i) + ".md", std::string(kModel));
  struct Case {
    int32_t limit;
    size_t listed;
  };
  for (const Case& c : {Case{0, 200}, Case{-5, 200}, Case{500, 200}, Case{1, 1}, Case{200, 200}}) {
    const Json got = Answer(handler_.ListCardModels(ctx_, {c.limit}));
    EXPECT_EQ(got["cardModels"].size(), c.listed) << c.limit;
    // The total counts all models whatever the limit: a limit of 1 lists one model and still
    // answers 201.
    EXPECT_EQ(got["total"], 201) << c.limit;
  }
}

TEST_F(CardsHandlerTest, CreatesAnswerThePathOrTheCode) {
  // An empty folder puts the note at the vault's root, so it doesn't collide with the fixture's
  // decks/Spanish.md. The second, equal request does collide, and that comes back as a code in the
  // answer, not as a failed call.
  EXPECT_EQ(Answer(handler_.CreateDeck(ctx_, {"Spanish", "", {}})),
            Json::parse(R"({"path":"Spanish.md","isIndexOutdated":false})"));
  EXPECT_TRUE(vault_.Has("Spanish.md"));
  EXPECT_EQ(Answer(handler_.CreateDeck(ctx_, {"Spanish", "", {}})),
            Json::parse(R"({"path":"","error":"already_exists","isIndexOutdated":false})"));

  // The index failing after the write: the note is there all the same.
  vault_.SetIndexFault(base::NewError("index down"));
  EXPECT_EQ(Answer(handler_.CreateCardModel(ctx_, {"Words", "models", {"Word", "Meaning"}})),
            Json::parse(R"({"path":"models/Words.md","isIndexOutdated":true})"));

  // A card model without fields fails the call itself, and the check below shows that no file is
  // left behind.
  auto none = handler_.CreateCardModel(ctx_, {"Empty", "", {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(Failed(none.error()).first, "invalid_argument");
  EXPECT_FALSE(vault_.Has("Empty.md"));
}

TEST_F(CardsHandlerTest, ReadDeckAnswersTheDeckOrItsCode) {
  const Json deck = Answer(handler_.ReadDeck(ctx_, {"decks/Spanish.md"}));
  EXPECT_EQ(deck["deck"]["title"], "T:decks/Spanish.md");
  EXPECT_EQ(deck["deck"]["cards"].size(), 2u);
  EXPECT_EQ(deck["deck"]["cards"][0]["cardModelPath"], "models/Vocabulary.md");
  EXPECT_EQ(deck["at"]["path"], "decks/Spanish.md");
  EXPECT_EQ(deck["bound"], 0);

  // The frontmatter takes 19 bytes (4 + 11 + 4), so the file is 8388609 bytes long, one over the
  // bound of 8388608. The assertion after it guards this sum if the header text is ever changed.
  vault_.Put("decks/Huge.md", "---\ntype: deck\n---\n" + std::string(8388609 - 19, 'x'));
  ASSERT_EQ(vault_.Bytes("decks/Huge.md").size(), 8388609u);
  // Comparing the whole object also proves that deck and at are absent from a refusal. The bound
  // is filled in for the size refusal and is 0 in the other answers checked here.
  EXPECT_EQ(Answer(handler_.ReadDeck(ctx_, {"decks/Huge.md"})),
            Json::parse(R"({"error":"deck_too_large","bound":8388608})"));
  EXPECT_EQ(Answer(handler_.ReadDeck(ctx_, {"notes/plain.md"})), Json::parse(R"({"error":"not_a_deck","bound":0})"));
  EXPECT_EQ(Answer(handler_.ReadDeck(ctx_, {"decks/None.md"})), Json::parse(R"({"error":"not_found","bound":0})"));
  EXPECT_EQ(Answer(handler_.ReadCardModel(ctx_, {"decks/Spanish.md"})), Json::parse(R"({"error":"not_a_card_model"})"));
}

TEST_F(CardsHandlerTest, WriteDeckChecksItsBaselineAndItsSize) {
  const Json read = Answer(handler_.ReadDeck(ctx_, {"decks/Spanish.md"}));
  // Built from JSON holding the path alone, which also checks that the request's other keys may be
  // missing.
  auto request = Json{{"path", "decks/Spanish.md"}}.get<cardwire::WriteDeckRequest>();
  // The cards go from the read answer straight into the write request, as the view would send
  // them, so the two wire forms must agree.
  request.Cards = read["deck"]["cards"].get<std::vector<cardwire::Card>>();
  request.Cards[0].Values[0].Text = "changed";
  request.Baseline = read["at"].get<cardwire::FileStat>();

  // Someone else wrote the deck since it was read.
  const std::string theirs = std::string(kDeck) + "\n";
  // One more newline is enough to make the baseline stale. The write must then answer conflict and
  // leave the other writer's bytes as they are.
  vault_.Put("decks/Spanish.md", theirs);
  EXPECT_EQ(Answer(handler_.WriteDeck(ctx_, request)),
            Json::parse(R"({"error":"conflict","bound":0,"isIndexOutdated":false})"));
  EXPECT_EQ(vault_.Bytes("decks/Spanish.md"), theirs);

  // Reading again gives a baseline that matches the file, so the same edited cards now go through.
  request.Baseline = Answer(handler_.ReadDeck(ctx_, {"decks/Spanish.md"}))["at"].get<cardwire::FileStat>();
  const Json written = Answer(handler_.WriteDeck(ctx_, request));
  EXPECT_FALSE(written.contains("error"));
  EXPECT_EQ(written["at"]["size"], vault_.Stat("decks/Spanish.md").Size);
  EXPECT_NE(vault_.Bytes("decks/Spanish.md").find("changed"), std::string::npos);

  const std::string before = vault_.Bytes("decks/Spanish.md");
  // The write above made this baseline stale; keeping it could give a conflict instead of the size
  // refusal wanted here.
  request.Baseline.reset();
  // The value alone fills the bound of 8388608 bytes, so the headings, links and other card around
  // it push the deck over.
  request.Cards[0].Values[0].Text = std::string(8388608, 'y');
  EXPECT_EQ(Answer(handler_.WriteDeck(ctx_, request)),
            Json::parse(R"({"error":"deck_too_large","bound":8388608,"isIndexOutdated":false})"));
  EXPECT_EQ(vault_.Bytes("decks/Spanish.md"), before);
}

TEST_F(CardsHandlerTest, WriteCardModelWithoutABaselineOverwrites) {
  vault_.Put("models/Vocabulary.md", std::string(kModel) + "edited elsewhere\n");
  cardwire::WriteCardModelRequest request;
  request.Path = "models/Vocabulary.md";
  request.Fields = {"Front", "Back"};
  request.Templates = {{"Forward", "{{Front}}", "{{Back}}", ""}};
  const Json got = Answer(handler_.WriteCardModel(ctx_, request));
  EXPECT_FALSE(got.contains("error"));
  // The text added elsewhere is gone: without a baseline there is no conflict check and the new
  // body replaces the old one.
  EXPECT_EQ(vault_.Bytes("models/Vocabulary.md").find("edited elsewhere"), std::string::npos);
}

// The view's rename has no bound on the decks it rewrites (the agent tool's
// stops at 200).
TEST_F(CardsHandlerTest, RenameCardModelFieldRewritesEveryDeck) {
  // Adding 1000 keeps the names at one length, d1000 to d1199. With the fixture's deck 201 decks
  // use the model, one past the agent tool's bound, and at two cards each that makes 402 cards.
  for (int i = 0; i < 200; ++i) vault_.Put("decks/d" + std::to_string(1000 + i) + ".md", std::string(kDeck));
  const Json got = Answer(handler_.RenameCardModelField(ctx_, {"models/Vocabulary.md", "Front", "Word", {}}));
  EXPECT_EQ(got["decks"].size(), 201u);
  EXPECT_EQ(got["cards"], 402);
  EXPECT_EQ(got["notWritten"], Json::array());
  // Looks into the last deck added, since the counts in the answer alone wouldn't prove that its
  // file was rewritten.
  EXPECT_NE(vault_.Bytes("decks/d1199.md").find("### Word"), std::string::npos);

  // An unknown field fails the call with a message naming the model and the field, where the
  // rename above reported its result in the answer.
  auto missing = handler_.RenameCardModelField(ctx_, {"models/Vocabulary.md", "Nothing", "X", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(Failed(missing.error()),
            std::make_pair(std::string("invalid_argument"),
                           std::string("models/Vocabulary.md: this card model declares no field of that name: Nothing")));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::service::cards
