// The session's records as the view reads them, and which failures of the
// review use cases become which failed calls.
#include <chrono>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "plugin/sdk/server/api.h"
#include "views-flashcards-studio/backend/usecase/budgets/budgets.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/usecase/reloads/reloads.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/wire/reviewwire/reviewwire.h"

namespace quorl::plugins::views_flashcards_studio::wire::reviewwire {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace format = domain::format;

// Covers the zero time against the epoch, a leap day in a century year, and both sides of 1970,
// where rounding in the wrong direction would show.
TEST(FormatTimeTest, Texts) {
  struct Case {
    base::Time at;
    const char* want;
  };
  const Case cases[] = {
      {base::Time(), ""},
      {base::Time::FromUnixNanos(0), "1970-01-01T00:00:00.000Z"},
      // Fractions below a millisecond are dropped, never rounded up.
      {base::Time::FromUnixNanos(1'772'352'309'042'999'999), "2026-03-01T08:05:09.042Z"},
      {base::Time::FromUnixMillis(951'782'400'000), "2000-02-29T00:00:00.000Z"},
      // Before the epoch the millisecond still counts down to the earlier one.
      {base::Time::FromUnixNanos(-1), "1969-12-31T23:59:59.999Z"},
  };
  // The expected text is printed on failure because it is what identifies the case.
  for (const Case& c : cases) EXPECT_EQ(FormatTime(c.at), c.want) << c.want;
}

// Builds one card from a two-template model; the callers vary only the intervals and the last
// review time, and the latter decides whether the card counts as new.
usecase::session::QueuedReviewCard Queued(std::optional<usecase::session::Ahead> ahead, base::Time last) {
  auto model = std::make_shared<format::CardModel>();
  model->Fields = {"Word", "Meaning"};
  model->Templates = {{"Forward", "", "{{Word}}", "{{Meaning}}"}, {"Backward", "", "<b>{{Meaning}}</b>", "{{Word}}"}};
  auto card = std::make_shared<format::Card>();
  card->Heading = "hola";
  card->CardID = "c1";
  // The ampersand is there on purpose: the expected front is "<b>hello & hi</b>", so field values
  // must come through unescaped.
  card->Values = {{"Word", "hola"}, {"Meaning", "hello & hi"}};
  usecase::session::QueuedReviewCard q;
  q.Card.Deck = "Spanish.md";
  q.Card.Section = "Greetings";
  q.Card.ID = {"c1", "Backward"};
  q.Card.Heading = "hola";
  q.Card.CardModel = model;
  // Index 1 has to agree with the name "Backward" in the id above. This template asks for the
  // meaning, so the front shows Meaning and the back shows Word.
  q.Card.Template = 1;
  q.Card.Card = card;
  q.Schedule.Due = base::Time::FromUnixMillis(1'772'352'309'042);
  q.Schedule.Last = last;
  q.Ahead = ahead;
  return q;
}

TEST(NewSessionResponseTest, CardsAsTheViewReadsThem) {
  usecase::session::Queue queue;
  // The first two durations carry fractions that must be dropped: 1500 ms becomes 1 and 10 min 999
  // ms becomes 600. Four days become 345600. The zero last review makes this card new.
  queue.Cards.push_back(Queued(usecase::session::Ahead{1500ms, 10min + 999ms, 86400s, 4 * 86400s}, base::Time()));
  // The counterpart: with a last review set the card is no longer new, and without intervals the
  // "intervals" key must be missing from the expected JSON.
  queue.Cards.push_back(Queued(std::nullopt, base::Time::FromUnixMillis(1)));
  queue.Skipped = 2;
  const Json got = NewSessionResponse("01JABCDEFGHJKMNPQRSTVWXYZ0", queue);
  const Json want = Json::parse(R"({
    "run": "01JABCDEFGHJKMNPQRSTVWXYZ0",
    "cards": [
      {"deck": "Spanish.md", "section": "Greetings", "cardId": "c1", "template": "Backward", "heading": "hola",
       "front": "<b>hello & hi</b>", "back": "hola", "isNew": true, "due": "2026-03-01T08:05:09.042Z",
       "intervals": {"again": 1, "hard": 600, "good": 86400, "easy": 345600}},
      {"deck": "Spanish.md", "section": "Greetings", "cardId": "c1", "template": "Backward", "heading": "hola",
       "front": "<b>hello & hi</b>", "back": "hola", "isNew": false, "due": "2026-03-01T08:05:09.042Z"}
    ],
    "unwritten": [],
    "skipped": 2
  })");
  EXPECT_EQ(got, want) << got.dump(2);
}

TEST(NewSessionResponseTest, AnEmptyQueueWritesEmptyLists) {
  const Json got = NewSessionResponse("r", usecase::session::Queue{});
  // Comparing the dumped text pins down the exact output: [] for the empty lists and no
  // "renumbered" key. nlohmann::json sorts object keys, so the text is stable.
  EXPECT_EQ(got.dump(), R"({"cards":[],"run":"r","skipped":0,"unwritten":[]})");
  usecase::session::Queue renumbered;
  renumbered.Renumbered = {{"decks/a.md", 3}};
  EXPECT_EQ(Json(NewSessionResponse("r", renumbered)).dump(),
            R"({"cards":[],"renumbered":[{"cards":3,"deck":"decks/a.md"}],"run":"r","skipped":0,"unwritten":[]})");
}

TEST(NewDaysResponseTest, DaysSortedWithTheirRecall) {
  // Each tally lists answered, again, hard, good and easy, so {3, 1, 0, 2, 0} is expected as
  // reviewed 3, again 1, good 2.
  usecase::counts::ReviewCounts counts;
  // Unordered maps: the answer's order must not follow theirs.
  counts.Days = {{"2026-03-02", {3, 1, 0, 2, 0}}, {"2026-02-28", {1, 0, 0, 0, 1}}, {"2026-03-01", {2, 0, 1, 1, 0}}};
  // One day matches and one does not. 2026-03-02 must show tested 2 and recalled 1, while
  // 2025-01-01 has no reviews in Days and its nines must not appear anywhere.
  counts.Retained = {{"2026-03-02", {2, 1}}, {"2025-01-01", {9, 9}}};
  counts.Due = {{"2026-03-04", 7}, {"2026-03-03", 5}};
  counts.Streak = 3;
  counts.Reviewed = 6;
  const auto got = NewDaysResponse(counts);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Json(*got), Json::parse(R"({
    "days": [
      {"day": "2026-02-28", "reviewed": 1, "again": 0, "hard": 0, "good": 0, "easy": 1, "tested": 0, "recalled": 0},
      {"day": "2026-03-01", "reviewed": 2, "again": 0, "hard": 1, "good": 1, "easy": 0, "tested": 0, "recalled": 0},
      {"day": "2026-03-02", "reviewed": 3, "again": 1, "hard": 0, "good": 2, "easy": 0, "tested": 2, "recalled": 1}
    ],
    "due": [
      {"day": "2026-03-03", "reviewed": 5, "again": 0, "hard": 0, "good": 0, "easy": 0, "tested": 0, "recalled": 0},
      {"day": "2026-03-04", "reviewed": 7, "again": 0, "hard": 0, "good": 0, "easy": 0, "tested": 0, "recalled": 0}
    ],
    "streak": 3,
    "reviewed": 6
  })"));
  EXPECT_EQ(Json(*NewDaysResponse(usecase::counts::ReviewCounts{})).dump(),
            R"({"days":[],"due":[],"reviewed":0,"streak":0})");
  // A failed result must come back as a failure with its text kept; the message checked below
  // shows the code in front of it.
  const auto failed = NewDaysResponse(base::Fail(base::NewError("the log is unreadable")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "internal: the log is unreadable");
}

TEST(NewNeighborhoodResponseTest, NeighboursWithTheirReadOutcomes) {
  using shared::note::edit::ReadOutcome;
  usecase::neighborhood::Neighborhood hood;
  // Position matters here: codes further down lists the expected error for each note by the same
  // index. Notes with an address are links from the deck, the others are backlinks, and the third
  // has no read outcome at all.
  hood.Notes = {
      {"Verbs", "Verbs.md", "Verbs", "to be", "the verbs", false, false, ReadOutcome::kOK},
      {"", "Diary.md", "Diary", "", "", true, false, ReadOutcome::kMissing},
      {"Gone", "", "", "", "", false, true, std::nullopt},
      {"", "big.md", "Big", "", "", true, false, ReadOutcome::kTooLarge},
      {"", "pic.md", "Pic", "", "", true, false, ReadOutcome::kNotText},
      {"", "x.md", "X", "", "", true, false, ReadOutcome::kNotNote},
      {"", "y.md", "Y", "", "", true, false, ReadOutcome::kUnreadable},
  };
  hood.Unread = 5;
  const auto got = NewNeighborhoodResponse(hood);
  ASSERT_TRUE(got) << got.error().Message();
  const Json j = *got;
  EXPECT_EQ(j["unread"], 5);
  EXPECT_EQ(j["notes"][0], Json::parse(R"({"address":"Verbs","path":"Verbs.md","title":"Verbs","body":"to be",
    "label":"the verbs","isPointedAt":true,"isAmbiguous":false})"));
  // A link that leads to no single note keeps its address and is flagged as ambiguous, with the
  // other texts empty.
  EXPECT_EQ(j["notes"][2], Json::parse(R"({"address":"Gone","path":"","title":"","body":"","label":"",
    "isPointedAt":true,"isAmbiguous":true})"));
  // nullptr stands for a note that must have no "error" key: index 0 was read without trouble and
  // index 2 has no outcome. A note added to hood.Notes needs an entry here too, since the loop
  // runs over this array.
  const char* codes[] = {nullptr, "not_found", nullptr, "too_large", "not_text", "not_a_note", "unreadable"};
  for (size_t i = 0; i < std::size(codes); ++i) {
    if (codes[i] == nullptr) {
      // j is const, and reading a missing key from a const json object with [] is undefined, so
      // absence is tested with contains.
      EXPECT_FALSE(j["notes"][i].contains("error")) << i;
    } else {
      EXPECT_EQ(j["notes"][i]["error"], codes[i]) << i;
    }
  }
  EXPECT_EQ(Json(*NewNeighborhoodResponse(usecase::neighborhood::Neighborhood{})).dump(),
            R"({"notes":[],"unread":0})");
  EXPECT_FALSE(NewNeighborhoodResponse(base::Fail(base::NewError("no host"))));
}

TEST(NewVaultCardsDueTest, CountedIndexingAndUnread) {
  const shared::note::domain::Vault vault{shared::note::domain::VaultID("V1"), "One", "/one"};
  usecase::counts::CardsDue due;
  due.ReviewCards = 10;
  due.Due = 4;
  due.New = 3;
  // The last three numbers are unbegun 2, answered 5 and learned 1, a different order from the
  // record's reviewed, learned, unbegun. As they differ from each other, a swapped pair would show
  // up in the comparison below.
  due.Decks = {{"Spanish.md", 10, 4, 3, 2, 5, 1}};
  usecase::counts::PresetCardsDue preset;
  preset.Preset = "presets/Finals.md";
  preset.Decks = 1;
  preset.Cards = 10;
  preset.Due = 4;
  preset.New = 3;
  preset.Answered = 5;
  // One microsecond short of two seconds: the expected 1999 shows that the duration is cut to
  // whole milliseconds, not rounded to 2000.
  preset.Took = 1999999us;
  preset.Budget = {20, 100, 30.5};
  preset.Limits.New = domain::review::BudgetName::kNewADay;
  preset.Stops = domain::review::StopReason::kNone;
  due.Presets = {preset};
  // Echoes its argument, so the expected title also proves that the lookup was given the preset's
  // path.
  const auto title = [](const std::string& path) { return "title of " + path; };
  const Json counted = NewVaultCardsDue(title, vault, false, "", due);
  EXPECT_EQ(counted["decks"][0], Json::parse(R"({"deck":"Spanish.md","reviewCards":10,"due":4,"new":3,
    "reviewed":5,"learned":1,"unbegun":2})"));
  const Json& p = counted["presets"][0];
  EXPECT_EQ(p["title"], "title of presets/Finals.md");
  EXPECT_EQ(p["durationMs"], 1999);
  EXPECT_EQ(p["pendingReviews"], 4);
  EXPECT_EQ(p["minutes"], 30.5);
  EXPECT_EQ(p["stopsOn"], "nothing");
  EXPECT_EQ(counted["reviewCards"], 10);
  // Neither counted: zero counts and empty lists, whatever due held.
  for (const auto& [indexing, unread] : {std::pair{true, ""}, std::pair{false, "the log is unreadable"}}) {
    // due is the same filled value as above, so any count or list entry in the result would have
    // come from reading it when it should be ignored.
    const Json j = NewVaultCardsDue(title, vault, indexing, unread, due);
    EXPECT_EQ(j, Json({{"id", "V1"}, {"name", "One"}, {"path", "/one"}, {"reviewCards", 0}, {"due", 0}, {"new", 0},
                       {"decks", Json::array()}, {"presets", Json::array()}, {"unread", unread},
                       {"isIndexing", indexing}}));
  }
  // With no counted vault the summary must leave out "counted" and still send an empty "vaults"
  // array.
  WatchCardsDueResponse summary;
  summary.Day = "2026-03-01";
  EXPECT_EQ(Json(summary).dump(), R"({"day":"2026-03-01","vaults":[]})");
}

TEST(ErrorMappingTest, Codes) {
  using Mapper = base::Error (*)(const base::Error&);
  struct Case {
    Mapper map;
    base::Error err;
    const char* code;
  };
  const base::Error plain = base::NewError("the disk is full");
  // Some sentinels are wrapped and some are bare, as both must be recognised. A sentinel that
  // belongs to another mapper has to fall through to "internal": ErrNoRun is "not_found" when
  // recording or undoing, but not when opening a session.
  const Case cases[] = {
      {NewSessionError, base::Wrap(usecase::session::ErrTwoScopes(), "start"), "invalid_argument"},
      {NewSessionError, usecase::reviewcards::ErrNotIndexed(), "failed_precondition"},
      {NewSessionError, base::Wrap(usecase::budgets::ErrNothingToday(), "Finals.md"), "failed_precondition"},
      {NewSessionError, usecase::flashcards::ErrNoRun(), "internal"},
      {NewSessionError, plain, "internal"},
      {NewRecordError, base::Wrap(usecase::flashcards::ErrNoRun(), "01J"), "not_found"},
      {NewRecordError, usecase::flashcards::ErrNotARating(), "invalid_argument"},
      {NewRecordError, usecase::flashcards::ErrNoAnswerNamed(), "internal"},
      {NewRecordError, plain, "internal"},
      {NewUndoError, usecase::flashcards::ErrNoRun(), "not_found"},
      {NewUndoError, usecase::flashcards::ErrNoAnswerNamed(), "invalid_argument"},
      {NewUndoError, usecase::flashcards::ErrNotARating(), "internal"},
      {NewUndoError, plain, "internal"},
  };
  // NewWatchError is tested apart from the table because it passes unknown errors through and so
  // has no fallback code to compare. The wrapped error shows other text than the sentinel, yet
  // must still be matched by identity.
  const auto unavailable = plugin::sdk::server::ToAPIError(
      NewWatchError(base::WrapWithMessage("host: gone", {usecase::reloads::ErrUnavailable()})));
  EXPECT_EQ(unavailable.code(), "unavailable");
  EXPECT_EQ(unavailable.message(), "host: gone");
  EXPECT_EQ(NewWatchError(plain).Message(), plain.Message());
  for (const Case& c : cases) {
    const auto api = plugin::sdk::server::ToAPIError(c.map(c.err));
    EXPECT_EQ(api.code(), c.code) << c.err.Message();
    // The mapping may change only the code; the message, with any context added by wrapping, has
    // to reach the caller as it was.
    EXPECT_EQ(api.message(), c.err.Message());
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::wire::reviewwire
