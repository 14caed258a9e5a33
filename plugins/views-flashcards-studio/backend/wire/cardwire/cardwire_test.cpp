// Decks and card models as the view reads and sends them, and which read
// and write outcomes reach it as codes, which as failed calls.
#include "views-flashcards-studio/backend/wire/cardwire/cardwire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/server/api.h"
#include "shared/note/edit/errors.h"

namespace quorl::plugins::views_flashcards_studio::wire::cardwire {
namespace {

using Json = nlohmann::json;
namespace format = domain::format;
namespace edit = shared::note::edit;
namespace server = plugin::sdk::server;
using usecase::cards::Outcome;

// Looks through the wrapping for the APIError. Without one it returns a text that equals no code,
// so the comparison in the test fails with a readable message instead of reading through null.
std::string CodeOf(const base::Error& err) {
  const auto* api = base::As<server::APIError>(err);
  return api == nullptr ? "not an APIError" : api->code();
}
std::string MessageOf(const base::Error& err) {
  const auto* api = base::As<server::APIError>(err);
  return api == nullptr ? "not an APIError" : api->message();
}

TEST(ProblemKindTest, EveryFaultOfTheFormatHasItsKindAndOthersNone) {
  // A null kind means that no kind may come back: "too-large" because a code tells it,
  // "something-new" and the empty fault because the converter does not know them.
  const std::pair<std::string_view, const char*> cases[] = {
      {"no-fields", "card_model_without_fields"},  {"two-fields", "field_declared_twice"},
      {"two-values", "field_written_twice"},       {"not-written", "field_not_renamed"},
      {"placeholder", "placeholder_undeclared"},   {"no-card-model", "card_without_a_card_model"},
      {"template-side", "template_missing_a_side"}, {"not-a-card-model", "card_model_is_not_one"},
      {"duplicate-card-id", "card_id_carried_twice"}, {"too-large", nullptr},
      {"something-new", nullptr},                  {"", nullptr},
  };
  for (const auto& [fault, kind] : cases) {
    const auto got = GetProblemKind(fault);
    if (kind == nullptr) {
      EXPECT_FALSE(got) << fault;
    } else {
      // With value_or a kind that is missing fails as "none" against the expected text, where
      // reading an empty optional would be undefined.
      EXPECT_EQ(got.value_or("none"), kind) << fault;
    }
  }
}

TEST(WireProblemsTest, KeepOrderDropUnknownAndLeaveOutMissingIndices) {
  // In the card format -1 marks an index that does not apply. The first problem has card 2 and
  // template -1, so only "card" may appear on the wire; the third is the reverse. The second has
  // no wire kind and drops out, so three problems become two.
  const std::vector<format::Problem> problems = {
      {"two-values", 2, -1, "Front", "Front is written twice"},
      {"too-large", -1, -1, "", "big"},
      {"placeholder", -1, 1, "Back", "{{Back}} is not declared"},
  };
  const Json got = NewWireProblems(problems);
  EXPECT_EQ(got, Json::parse(R"([
    {"kind":"field_written_twice","card":2,"field":"Front","text":"Front is written twice"},
    {"kind":"placeholder_undeclared","template":1,"field":"Back","text":"{{Back}} is not declared"}])"));
}

// The first card stands before every section (index -1), has no values and links to a model that
// the test's map lacks. The second lies in section 0 and has everything filled in. Neither
// problems nor a stat are set, because NewDeck restores neither and the comparison after the round
// trip would fail.
format::Deck TwoCardDeck() {
  format::Deck deck;
  deck.Preamble = "intro\n";
  deck.Tail = "\n";
  deck.Sections = {{"Greetings", "said often\n"}};
  deck.Cards = {{"loose", "aaaaaaaaaa", "[[Gone]]", "", -1, {}},
                {"hola", "bbbbbbbbbb", "[[Vocabulary]]", "note\n", 0, {{"Word", "hola"}, {"Meaning", "<b>hi</b>"}}}};
  return deck;
}

// A card before the first section has no "sectionIndex", a link that
// resolves to nothing no "cardModelPath"; both come back as they went.
TEST(WireDeckTest, SectionIndexAndCardModelPathAreLeftOutWhenAbsentAndReadBack) {
  const std::map<std::string, std::string, std::less<>> models = {{"[[Vocabulary]]", "models/Vocabulary.md"}};
  const Json wire = NewWireDeck("Spanish.md", "Spanish", models, TwoCardDeck());
  ASSERT_EQ(wire["cards"].size(), 2u);
  EXPECT_FALSE(wire["cards"][0].contains("sectionIndex"));
  EXPECT_FALSE(wire["cards"][0].contains("cardModelPath"));
  // An empty list must travel as [] and not be left out, so the view can loop over it without a
  // check.
  EXPECT_EQ(wire["cards"][0]["values"], Json::array());
  // Section 0 is a real index. It has to be present, unlike the -1 of the first card, so a test
  // for "above 0" in the converter would lose it.
  EXPECT_EQ(wire["cards"][1]["sectionIndex"], 0);
  EXPECT_EQ(wire["cards"][1]["cardModelPath"], "models/Vocabulary.md");
  EXPECT_EQ(wire["problems"], Json::array());

  // What the view sends back: its "cardModelPath" is never taken.
  Json sent = wire;
  // The path now differs from the one that was sent out; if it reached the deck in any form, the
  // comparison below would show it.
  sent["cards"][1]["cardModelPath"] = "elsewhere.md";
  const auto request = sent.get<WriteDeckRequest>();
  const format::Deck back = NewDeck(request);
  // Equality covers the whole deck: the absent "sectionIndex" has to become -1 again, and the
  // markup in "<b>hi</b>" and the line breaks in the preambles and the tail have to survive
  // unchanged.
  EXPECT_EQ(back, TwoCardDeck());
}

TEST(ReadDeckResponseTest, OutcomesBecomeCodes) {
  struct Case {
    Outcome outcome;
    std::string type;
    std::optional<ErrorCode> want;
    int64_t bound;
  };
  // The type counts only once the outcome is kOK; the other outcomes leave it empty and still get
  // their own code. Only the deck that is too large names a bound, 8388608 bytes, which is 8 *
  // 1024 * 1024.
  const Case cases[] = {
      {Outcome::kTooLarge, "", ErrorCode::kDeckTooLarge, 8388608},
      {Outcome::kOK, "card-model", ErrorCode::kNotADeck, 0},
      {Outcome::kOK, "", ErrorCode::kNotADeck, 0},
      {Outcome::kMissing, "", ErrorCode::kNotFound, 0},
      {Outcome::kNotText, "", ErrorCode::kNotText, 0},
      {Outcome::kNotNote, "", ErrorCode::kNotANote, 0},
      {Outcome::kUnreadable, "", ErrorCode::kUnreadable, 0},
      {Outcome::kOK, "deck", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    usecase::cards::DeckContents contents;
    contents.Path = "Spanish.md";
    contents.Outcome = c.outcome;
    contents.Type = c.type;
    // The stat is filled in because a zero stat is left out of answers anyway. Only with a real
    // one does the check on At show that the code is what holds it back.
    contents.FileStat.Path = "Spanish.md";
    contents.FileStat.Size = 12;
    // The error is empty in every case, so the code can come only from the outcome and the type
    // inside the contents.
    auto got = NewReadDeckResponse({}, [](const std::string& p) { return "title of " + p; }, contents);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Error, c.want) << static_cast<int>(c.outcome) << c.type;
    EXPECT_EQ(got->Bound, c.bound);
    // An answer with a code carries neither the deck nor its stat.
    EXPECT_EQ(got->Deck.has_value(), !c.want);
    EXPECT_EQ(got->At.has_value(), !c.want);
    if (got->Deck) {
      EXPECT_EQ(got->Deck->Title, "title of Spanish.md");
    }
  }
}

// A list asks for its first rows before the whole deck: it gets those cards
// and the deck's count; none asked (or none above 0) is every card.
TEST(ReadDeckResponseTest, FirstCardsAreThatManyOfTheDeckAndTheCountIsTheDeck) {
  usecase::cards::DeckContents contents;
  contents.Path = "Spanish.md";
  contents.Outcome = Outcome::kOK;
  contents.Type = "deck";
  contents.Body = TwoCardDeck();
  // The deck has two cards: 1 cuts it, 5 asks for more than there are and gets both, and -3 counts
  // as not asked, like the missing key.
  const struct {
    std::string request;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({"path":"Spanish.md","firstCards":1})", {"aaaaaaaaaa"}},
      {R"({"path":"Spanish.md","firstCards":5})", {"aaaaaaaaaa", "bbbbbbbbbb"}},
      {R"({"path":"Spanish.md","firstCards":-3})", {"aaaaaaaaaa", "bbbbbbbbbb"}},
      {R"({"path":"Spanish.md"})", {"aaaaaaaaaa", "bbbbbbbbbb"}},
  };
  for (const auto& c : cases) {
    const auto request = Json::parse(c.request).get<ReadRequest>();
    // The null title becomes an empty std::function, which throws when called, so the converter
    // has to check it first.
    auto got = NewReadDeckResponse({}, nullptr, contents, request.FirstCards);
    ASSERT_TRUE(got) << got.error().Message();
    const Json wire = *got;
    std::vector<std::string> ids;
    for (const auto& card : wire["deck"]["cards"]) ids.push_back(card["cardId"].get<std::string>());
    EXPECT_EQ(ids, c.ids) << c.request;
    // The count stays 2 even where only one card is sent; a count taken from the shortened list
    // would give 1.
    EXPECT_EQ(wire["cardCount"], 2) << c.request;
  }
}

TEST(ReadCardModelResponseTest, ADeckReadAsACardModelIsNotOne) {
  usecase::cards::CardModelContents contents;
  contents.Outcome = Outcome::kOK;
  contents.Type = "deck";
  auto got = NewReadCardModelResponse({}, nullptr, contents);
  ASSERT_TRUE(got);
  // Comparing the whole object also proves that "cardModel" and "at" are absent, not null.
  EXPECT_EQ(Json(*got), Json::parse(R"({"error":"not_a_card_model"})"));
  // A too large card model is only "too_large".
  contents.Outcome = Outcome::kTooLarge;
  // The type is still "deck" here, so this also shows that the outcome is looked at before the
  // type.
  EXPECT_EQ(Json(*NewReadCardModelResponse({}, nullptr, contents)), Json::parse(R"({"error":"too_large"})"));
}

TEST(ReadResponseTest, UseCaseFailuresAreFailedCalls) {
  // The %w keeps the host's error inside the new one, so it is still recognised beneath the added
  // text.
  const auto outside = base::Errorf("read x: %w", plugin::sdk::host::domain::ErrOutsideVault());
  auto deck = NewReadDeckResponse(outside, nullptr, {});
  ASSERT_FALSE(deck);
  EXPECT_EQ(CodeOf(deck.error()), "invalid_argument");
  // An error that matches nothing known becomes "internal" and keeps its message.
  auto model = NewReadCardModelResponse(base::NewError("the host went away"), nullptr, {});
  ASSERT_FALSE(model);
  EXPECT_EQ(CodeOf(model.error()), "internal");
  EXPECT_EQ(MessageOf(model.error()), "the host went away");
}

// ModTime stays unset, which is why the answers below carry "mtime" as "0".
shared::note::domain::FileStat Written() {
  shared::note::domain::FileStat s;
  s.Path = "Spanish.md";
  s.Size = 40;
  s.Hash = "ab";
  s.Version = 3;
  return s;
}

TEST(WriteDeckResponseTest, TooLargeIsTheDecksCodeWithItsBoundAndOnlyThere) {
  // One error goes through both converters, so the different codes come from the converters alone.
  // The full comparison also shows that the card model's answer has no "bound" key at all.
  const auto big = base::Errorf("write Spanish.md: %w", edit::ErrTooLarge());
  auto deck = NewWriteDeckResponse(big, {});
  ASSERT_TRUE(deck);
  EXPECT_EQ(Json(*deck), Json::parse(R"({"error":"deck_too_large","bound":8388608,"isIndexOutdated":false})"));
  auto model = NewWriteCardModelResponse(big, {});
  ASSERT_TRUE(model);
  EXPECT_EQ(Json(*model), Json::parse(R"({"error":"too_large","isIndexOutdated":false})"));
}

TEST(WriteDeckResponseTest, WrittenWithTheIndexBehindIsASuccess) {
  // The error is set although the file was written, so the answer has to carry the new stat and no
  // "error". "bound" is still sent, as 0.
  auto got = NewWriteDeckResponse(edit::ErrIndexOutdated(), Written());
  ASSERT_TRUE(got);
  EXPECT_EQ(Json(*got), Json::parse(R"({"bound":0,"isIndexOutdated":true,
    "at":{"path":"Spanish.md","size":40,"mtime":"0","hash":"ab","version":"3"}})"));
  // Written() is not a zero stat, so At is empty here because of the conflict and not for lack of
  // a stat.
  auto conflict = NewWriteDeckResponse(base::Errorf("write: %w", edit::ErrChanged()), Written());
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->Error, ErrorCode::kConflict);
  EXPECT_FALSE(conflict->At);
}

TEST(ConvertRenameTest, OutcomesInOrder) {
  usecase::cards::FieldRenameResult result;
  result.FileStat = Written();
  result.Decks = {"a.md", "b.md"};
  result.Cards = 7;
  // The fault of d.md has no wire kind. Its entry must stay in the list with the path alone, or
  // the view would not learn that this deck was left as it was.
  result.NotWritten = {{"c.md", {"not-written", -1, -1, "Word", "c.md changed"}}, {"d.md", {"too-large", -1, -1, "", ""}}};

  auto done = ConvertRename(edit::ErrIndexOutdated(), result);
  ASSERT_TRUE(done);
  EXPECT_EQ(Json(*done), Json::parse(R"({"decks":["a.md","b.md"],"cards":7,"isIndexOutdated":true,
    "notWritten":[{"path":"c.md","problem":{"kind":"field_not_renamed","field":"Word","text":"c.md changed"}},
                  {"path":"d.md"}],
    "at":{"path":"Spanish.md","size":40,"mtime":"0","hash":"ab","version":"3"}})"));

  // These two refusals fail the call even though the result is filled in, and the message keeps
  // the text put around the error.
  for (const base::Error& refused : {format::ErrNoSuchField(), format::ErrFieldExists()}) {
    auto got = ConvertRename(base::Errorf("rename: %w", refused), result);
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), "invalid_argument");
    EXPECT_EQ(MessageOf(got.error()), "rename: " + refused.Message());
  }

  // The same filled result goes in, yet the conflict answer reports no decks and 0 cards: none of
  // its numbers may leak out beside a code.
  auto conflict = ConvertRename(edit::ErrChanged(), result);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(Json(*conflict), Json::parse(R"({"decks":[],"cards":0,"notWritten":[],"error":"conflict",
    "isIndexOutdated":false})"));

  auto broken = ConvertRename(base::NewError("disk on fire"), result);
  ASSERT_FALSE(broken);
  EXPECT_EQ(CodeOf(broken.error()), "internal");
}

TEST(ListResponseTest, SummariesInOrderWithTheTotal) {
  usecase::cards::CardModelList list;
  // The paths are deliberately out of alphabetical order, so sorting in the converter would show.
  // The total of 5 is more than the two models listed and has to be passed on, not counted.
  list.CardModels = {{"b.md", "B", {"Front"}}, {"a.md", "A", {}}};
  list.Total = 5;
  auto got = NewListResponse(list);
  ASSERT_TRUE(got);
  EXPECT_EQ(Json(*got), Json::parse(R"({"cardModels":[{"path":"b.md","title":"B","fields":["Front"]},
    {"path":"a.md","title":"A","fields":[]}],"total":5})"));
  auto failed = NewListResponse(base::Fail(base::NewError("no index")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(CodeOf(failed.error()), "internal");
}

// Keys match exactly, else without regard to case; a bare number where a
// stat wants digits is refused.
TEST(WriteRequestTest, KeysAndBaseline) {
  // "PATH" and "NAME" match without regard to case, "extra" is ignored, and keys left out, such as
  // the baseline's "size", raise no error.
  const auto req = Json::parse(R"({"PATH":"x.md","Fields":["A"],"templates":[{"NAME":"t","front":"f"}],
    "baseline":{"path":"x.md","mtime":"5","version":"2"},"extra":1})")
                       .get<WriteCardModelRequest>();
  EXPECT_EQ(req.Path, "x.md");
  EXPECT_EQ(req.Fields, std::vector<std::string>{"A"});
  ASSERT_EQ(req.Templates.size(), 1u);
  EXPECT_EQ(req.Templates[0].Name, "t");
  ASSERT_TRUE(req.Baseline);
  EXPECT_EQ(req.Baseline->Mtime, 5);
  EXPECT_THROW((void)Json::parse(R"({"baseline":{"mtime":5}})").get<RenameCardModelFieldRequest>(),
               nlohmann::json::type_error);
  // A JSON null reads as a request with nothing set instead of throwing.
  EXPECT_FALSE(Json(nullptr).get<WriteDeckRequest>().Baseline);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::wire::cardwire
