// Presets, settings, bounds and curves as the view reads and sends them.
#include "views-flashcards-studio/backend/wire/presetwire/presetwire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/sdk/server/api.h"
#include "shared/note/edit/errors.h"

namespace quorl::plugins::views_flashcards_studio::wire::presetwire {
namespace {

using Json = nlohmann::json;
namespace review = domain::review;
namespace sim = domain::projection;
namespace server = plugin::sdk::server;

// Gives a readable word when the error holds no APIError, so a failed comparison shows the cause
// instead of crashing on a null pointer.
std::string CodeOf(const base::Error& err) {
  const auto* api = base::As<server::APIError>(err);
  return api == nullptr ? "not an APIError" : api->code();
}

// Runs the JSON reader and the conversion together, as a request does, and compares the date, the
// load or the exact refusal.
TEST(SettingsFromWireTest, DatesAndLoads) {
  struct Case {
    const char* json;
    std::string error;  // empty: converts
    int64_t by_nanos = 0;
    std::array<std::optional<int64_t>, 7> load{};
  };
  // February 30 has the right form but is no day of the calendar, so it must be refused like plain
  // words. In the load case index 0 is Sunday and index 1 Monday; the share of 0 must stay apart
  // from the empty days.
  const Case cases[] = {
      {R"({"byDate":" 2026-03-01\t"})", "", 1'772'323'200'000'000'000},
      {R"({"byDate":"   "})", ""},
      {R"({"byDate":"2026-02-30"})", R"(byDate "2026-02-30" is not a date, written as 2006-01-02)"},
      {R"({"byDate":"March"})", R"(byDate "March" is not a date, written as 2006-01-02)"},
      {R"({"load":{" MON":50,"sun":0}})", "", 0, {0, 50, {}, {}, {}, {}, {}}},
      // Keys in ascending byte order: "Xyz" comes before "abc".
      {R"({"load":{"abc":1,"Xyz":2,"mon":3}})", "Xyz is not a day of the week"},
      {R"({"load":{"xyz":1}})", "xyz is not a day of the week"},
  };
  for (const Case& c : cases) {
    auto got = ConvertSettingsFromWire(Json::parse(c.json).get<Settings>());
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.json << ": " << got.error().Message();
    // An unset time is mapped to 0 so that a row without by_nanos means no date is expected.
    EXPECT_EQ(got->By.IsZero() ? 0 : got->By.UnixNanos(), c.by_nanos) << c.json;
    EXPECT_EQ(got->Load, c.load) << c.json;
  }
}

TEST(SettingsFromWireTest, WordsOutsideTheirChoicesAndMissingSettingsReadAsEmpty) {
  // No settings at all must convert, with zeros in place of the domain's usual defaults.
  auto none = ConvertSettingsFromWire(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Retention, 0);
  EXPECT_EQ(none->MinutesADay, 0);
  EXPECT_EQ(none->Interval, 0);
  EXPECT_FALSE(none->IsEvenLoad);

  // The words chosen here are not the ones the conversion starts from, so a word that was ignored
  // would show up as the first choice.
  auto words = ConvertSettingsFromWire(Json::parse(R"({"goal":"retention","counts":"shows","learned":"retention",
    "retention":0.85,"newADay":7,"hasEvenLoad":true})").get<Settings>());
  ASSERT_TRUE(words);
  EXPECT_EQ(words->Goal, review::Goal::kRetention);
  EXPECT_EQ(words->Counts, review::BudgetUnit::kShows);
  EXPECT_EQ(words->Rule, review::LearnedRule::kRetention);
  EXPECT_EQ(words->Retention, 0.85);
  EXPECT_EQ(words->NewADay, 7);
  EXPECT_TRUE(words->IsEvenLoad);
}

// Covers what the lenient conversion lets through: wrong words, a missing goal, wrong capitals and
// a load on no weekday.
TEST(CheckChoicesTest, ASaveRefusesWordsOutsideTheirChoices) {
  struct Case {
    const char* json;
    std::string error;  // empty: accepted
  };
  // The words without the outer braces, so that with() can append a load and close the object.
  constexpr std::string_view kGood = R"("goal":"retention","learned":"interval","counts":"shows")";
  const auto with = [&](std::string_view more) { return "{" + std::string(kGood) + std::string(more) + "}"; };
  // These strings are kept in named variables because the cases hold only pointers into them; a
  // temporary would be gone before the loop reads it.
  const std::string fine = with("");
  const std::string day = with(R"(,"load":{" MON":50,"sun":0})");
  const std::string bad_day = with(R"(,"load":{"mon":5,"xyz":1})");
  // The missing goal shows as two spaces in its message, where the empty word was filled in.
  const Case cases[] = {
      {fine.c_str(), ""},
      {day.c_str(), ""},
      {R"({"goal":"by_date","learned":"retention","counts":"cards"})", ""},
      {R"({"goal":"hours","learned":"interval","counts":"cards"})",
       "this setting is outside what a preset may hold: goal hours is not minutes_a_day, retention or by_date"},
      {R"({"learned":"interval","counts":"cards"})",
       "this setting is outside what a preset may hold: goal  is not minutes_a_day, retention or by_date"},
      {R"({"goal":"retention","learned":"never","counts":"cards"})",
       "this setting is outside what a preset may hold: learned never is not interval or retention"},
      {R"({"goal":"retention","learned":"interval","counts":"Cards"})",
       "this setting is outside what a preset may hold: counts Cards is not cards or shows"},
      {bad_day.c_str(), "this setting is outside what a preset may hold: a load is kept on a day of the week"},
  };
  for (const Case& c : cases) {
    const base::Error got = CheckChoices(Json::parse(c.json).get<Settings>());
    if (c.error.empty()) {
      EXPECT_FALSE(got) << c.json << ": " << got.Message();
      continue;
    }
    ASSERT_TRUE(got) << c.json;
    EXPECT_EQ(got.Message(), c.error);
    // The text alone is not enough: NewWritePresetResponse finds this refusal by its wrapped
    // error.
    EXPECT_TRUE(base::Is(got, usecase::presets::ErrOutOfBounds()));
  }
  // An error counts as true, so this expects missing settings to be refused.
  EXPECT_TRUE(CheckChoices(std::nullopt));
}

TEST(SettingsToWireTest, DateLoadAndWords) {
  // Starts from the domain's defaults, so the words not set below, counts and learned, show their
  // default spelling.
  review::Preset p = review::Defaults();
  p.Goal = review::Goal::kByDate;
  p.By = base::Time::FromUnixNanos(1'772'323'200'000'000'000);
  p.Load[1] = 50;
  // A share of 0 on Sunday checks that the entry is written and not taken for a missing one.
  p.Load[0] = 0;
  const Json got = ConvertSettingsToWire(p);
  EXPECT_EQ(got["goal"], "by_date");
  EXPECT_EQ(got["byDate"], "2026-03-01");
  EXPECT_EQ(got["load"], Json::parse(R"({"sun":0,"mon":50})"));
  EXPECT_EQ(got["counts"], "cards");
  EXPECT_EQ(got["learned"], "interval");
  // Back from the wire it is the same preset.
  auto back = ConvertSettingsFromWire(got.get<Settings>());
  ASSERT_TRUE(back);
  // Compares whole presets, so a field forgotten in either direction makes this fail once it
  // differs from what the conversion starts with.
  EXPECT_EQ(*back, p);
  // Without load entries, "load" is an empty object.
  EXPECT_EQ(Json(ConvertSettingsToWire(review::Defaults()))["load"], Json::object());
}

TEST(PresetToWireTest, StopReasons) {
  usecase::schedules::PresetNote note;
  note.Path = "presets/Daily.md";
  note.Problems = {"retention 2 is outside 0.7 to 0.99"};
  // The two reasons differ, so swapping "stops" and "stopsOn" in the conversion would be noticed.
  note.Stops = review::StopReason::kNone;
  note.StopsToday = review::StopReason::kNoLoad;
  const Json got = ConvertPresetToWire("Daily", note);
  EXPECT_EQ(got["stops"], "nothing");
  EXPECT_EQ(got["stopsOn"], "no_load");
  EXPECT_EQ(got["title"], "Daily");
  EXPECT_EQ(got["problems"], Json::parse(R"(["retention 2 is outside 0.7 to 0.99"])"));
  EXPECT_TRUE(got.contains("settings"));
}

TEST(ReadPresetResponseTest, BoundsTravelAlsoWithACode) {
  usecase::schedules::PresetNote note;
  note.Outcome = usecase::schedules::Outcome::kMissing;
  // The title lookup is empty on purpose. With a missing note it is not needed, and the answer is
  // still a success that carries a code.
  auto got = NewReadPresetResponse({}, nullptr, note);
  ASSERT_TRUE(got);
  EXPECT_EQ(Json(*got), Json::parse(R"({"error":"not_found","bounds":{
    "minutesADay":{"min":0.0,"max":1440.0},"newADay":{"min":0.0,"max":9999.0},"reviewsADay":{"min":0.0,"max":9999.0},
    "retention":{"min":0.7,"max":0.99},"backlog":{"min":0.0,"max":100.0},"interval":{"min":1.0,"max":365.0},
    "load":{"min":0.0,"max":100.0}}})"));
  // The review view's answer has neither bounds nor a stat.
  note.Outcome = usecase::schedules::Outcome::kOK;
  // The stat is filled in, so the missing "at" below comes from the kind of answer and not from an
  // empty stat.
  note.Path = "p.md";
  note.FileStat.Path = "p.md";
  note.FileStat.Size = 3;
  // The lookup returns a title built from the path, which proves that it was called with the
  // note's own path.
  auto vault = NewVaultDeckPresetResponse({}, [](const std::string& p) { return "T " + p; }, note);
  ASSERT_TRUE(vault);
  const Json j = *vault;
  EXPECT_FALSE(j.contains("at"));
  EXPECT_FALSE(j.contains("bounds"));
  EXPECT_EQ(j["preset"]["title"], "T p.md");
}

TEST(WritePresetResponseTest, RefusalsAndCodes) {
  // The error is wrapped with more text, so it has to be found through the chain and not by direct
  // comparison.
  auto bounds = NewWritePresetResponse(base::Errorf("%w: retention 2 is outside 0.7 to 0.99",
                                                    usecase::presets::ErrOutOfBounds()),
                                       {});
  ASSERT_FALSE(bounds);
  EXPECT_EQ(CodeOf(bounds.error()), "invalid_argument");

  // Both functions have the same signature and must give the same codes for these errors, so one
  // loop runs them through pointers.
  for (auto* convert : {&NewWritePresetResponse, &NewScheduleDeckResponse}) {
    auto not_one = (*convert)(base::Errorf("point: %w", usecase::presets::ErrNotAPreset()), {});
    ASSERT_TRUE(not_one);
    EXPECT_EQ(Json(*not_one), Json::parse(R"({"error":"not_a_preset","isIndexOutdated":false})"));
    // ErrChanged is not in the pair list of this API, so kConflict comes from the codes
    // ConvertWrite shares between its callers.
    auto stale = (*convert)(shared::note::edit::ErrChanged(), {});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->Error, ErrorCode::kConflict);
  }
  // Only the save refuses settings; pointing has none.
  auto point = NewScheduleDeckResponse(usecase::presets::ErrOutOfBounds(), {});
  // The same error that a save answers with "invalid_argument" has no special meaning here and
  // fails as an internal one.
  ASSERT_FALSE(point);
  EXPECT_EQ(CodeOf(point.error()), "internal");
}

TEST(CurveToWireTest, PointsAndBudgets) {
  sim::Curve curve;
  curve.Goal = sim::Goal::kRetention;
  curve.Grid = {0.8, 0.9};
  sim::Point a;
  // The mark for no value; the key must then be missing. The second point has 4, which must be
  // written.
  a.Learns = -2;
  // Given in the opposite order of the expected output, to show that the budgets come out in a
  // fixed order.
  a.Closed = {sim::BudgetName::kReviewsADay, sim::BudgetName::kPaused};
  a.Backlog = {1, 2};
  a.Share = 0.5;
  sim::Point b;
  b.Learns = 4;
  curve.Points = {a, b};
  curve.Now = {1, 0.9, ""};
  curve.Decks = 2;
  const Json got = ConvertCurveToWire(curve);
  EXPECT_EQ(got["goal"], "retention");
  EXPECT_FALSE(got["at"][0].contains("learns"));
  EXPECT_EQ(got["at"][1]["learns"], 4);
  EXPECT_EQ(got["at"][0]["closed"], Json::parse(R"(["paused","reviews_a_day"])"));
  EXPECT_EQ(got["at"][0]["through"], 0.5);
  // A point without closed budgets must give an empty list and not null.
  EXPECT_EQ(got["at"][1]["closed"], Json::array());
  EXPECT_EQ(got["now"], Json::parse(R"({"at":1,"value":0.9,"day":""})"));
  // Suggested was not set, so this pins what the view receives for a default mark: an index of -1.
  EXPECT_EQ(got["suggested"], Json::parse(R"({"at":-1,"value":0.0,"day":""})"));
  EXPECT_EQ(got["days"], Json::array());
  EXPECT_EQ(got["decks"], 2);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::wire::presetwire
