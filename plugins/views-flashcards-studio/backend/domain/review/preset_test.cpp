/*
 * Checks how presets are read from settings and how they answer questions about load, stopping and
 * learning. The reading tests build small settings maps and compare both the resulting Preset and
 * the exact problem texts, so a change of wording or order in ReadPreset shows up here. The Preset
 * tests mostly start from Defaults(), change a few fields and ask at fixed moments around
 * kSaturday. Their review day is UTC and starts at 04:00, so noon on Saturday belongs to Saturday.
 */
#include "views-flashcards-studio/backend/domain/review/preset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views-flashcards-studio/backend/domain/review/testing/utc_day.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using shared::note::yaml::Value;
using Settings = std::map<std::string, Value>;
using std::chrono::hours;

// Taking pairs in a vector lets a case list its weekdays out of order and spell one day in two
// ways.
Value Load(std::vector<std::pair<std::string, Value>> entries) { return Value::Map(std::move(entries)); }

using testing::Utc;

// 2025-03-01 (a Saturday) at noon UTC.
const base::Time kSaturday = base::Time::FromUnixMillis(1740830400000);

// Covers both ways a setting can be missing: no key at all, and a key with a null value.
TEST(ReadPresetTest, EmptyIsTheDefaults) {
  const PresetReading r = ReadPreset({});
  EXPECT_EQ(r.Settings, Defaults());
  EXPECT_TRUE(r.Problems.empty());
  EXPECT_EQ(Defaults().GetPlacing(), "even=true sun=100 mon=100 tue=100 wed=100 thu=100 fri=100 sat=100");
  EXPECT_EQ(ReadPreset({{"goal", Value()}, {"minutes_a_day", Value()}}).Settings, Defaults());
}

// Each case reads one setting alone, so the listed problems are the whole output. Several cases
// sit on a bound: 2262-04-11 and 1677-09-22 are read, while the day beyond each is refused. The
// last load case lists wed, tue, funday, thu and expects the problems sorted by key.
TEST(ReadPresetTest, OneSettingEach) {
  const struct {
    const char* key;
    Value value;
    std::vector<std::string> problems;
  } cases[] = {
      {"minutes_a_day", Value::Float(20.0), {}},
      {"minutes_a_day", Value::Float(20.5), {"minutes_a_day is counted in whole numbers"}},
      {"minutes_a_day", Value::Int(2000), {"minutes_a_day 2000 is outside 0 to 1440"}},
      {"minutes_a_day", Value::String("20"), {"minutes_a_day is not a number"}},
      {"new_a_day", Value::Int(1234567), {"new_a_day 1.234567e+06 is outside 0 to 9999"}},
      {"reviews_a_day", Value::Int(123456), {"reviews_a_day 123456 is outside 0 to 9999"}},
      {"backlog", Value::Int(-1), {"backlog -1 is outside 0 to 100"}},
      {"interval", Value::Int(0), {"interval 0 is outside 1 to 365"}},
      {"retention", Value::Float(1e-05), {"retention 1e-05 is outside 0.7 to 0.99"}},
      {"retention", Value::Int(1), {"retention 1 is outside 0.7 to 0.99"}},
      {"retention", Value::Bool(true), {"retention is not a number"}},
      {"goal", Value::String("speed"), {"goal speed is not minutes_a_day, retention or by_date"}},
      {"goal", Value::Int(3), {"goal is not text"}},
      {"learned", Value::String("never"), {"learned never is not interval or retention"}},
      {"counts", Value::List(), {"counts is not text"}},
      {"counts", Value::String("minutes"), {"counts minutes is not cards or shows"}},
      {"by_date", Value::String("2025-13-01"), {"by_date 2025-13-01 is not a day, written as 2006-01-02"}},
      {"by_date", Value::String(" 1.1.2025"), {"by_date  1.1.2025 is not a day, written as 2006-01-02"}},
      {"by_date", Value::Int(20250101), {"by_date is not a day"}},
      // Days a 64-bit count of nanoseconds does not reach.
      {"by_date", Value::String("2262-04-11"), {}},
      {"by_date", Value::String("2262-04-12"), {"by_date 2262-04-12 is not a day, written as 2006-01-02"}},
      {"by_date", Value::String("9999-12-31"), {"by_date 9999-12-31 is not a day, written as 2006-01-02"}},
      {"by_date", Value::String("1677-09-22"), {}},
      {"by_date", Value::String("1677-09-21"), {"by_date 1677-09-21 is not a day, written as 2006-01-02"}},
      {"by_date", Value::String("0000-01-01"), {"by_date 0000-01-01 is not a day, written as 2006-01-02"}},
      {"even_load", Value::String("yes"), {"even_load is neither true nor false"}},
      {"load", Value::Int(50), {"load is a day of the week against a share of a day's load"}},
      {"load",
       Load({{"wed", Value::Float(5.5)}, {"tue", Value::String("a")}, {"funday", Value::Int(5)},
             {"thu", Value::Int(150)}}),
       {"the load of funday is not a day of the week", "the load of thu, 150, is outside 0 to 100",
        "the load of tue is not a number", "the load of wed is counted in whole per cent"}},
  };
  // The key is printed on failure, but several cases share one; the compared problem texts tell
  // them apart.
  for (const auto& c : cases) {
    const PresetReading r = ReadPreset({{c.key, c.value}});
    EXPECT_EQ(r.Problems, c.problems) << c.key;
    // Cases without a problem skip this comparison, because an accepted value may rightly differ
    // from the default, as the two valid dates do.
    if (!c.problems.empty()) {
      // A setting with a problem keeps its default.
      Preset want = Defaults();
      // Holds for the mixed load case too, since none of its four entries is valid and Load stays
      // empty.
      EXPECT_EQ(r.Settings, want) << c.key;
    }
  }
}

// Gives valid values in the less usual forms: a float without a fraction, a date with blanks round
// it, a capitalised weekday and zeros.
TEST(ReadPresetTest, TakenValues) {
  const PresetReading r = ReadPreset({{"goal", Value::String("retention")},
                                      {"retention", Value::Float(0.95)},
                                      {"minutes_a_day", Value::Float(20.0)},
                                      {"new_a_day", Value::Int(0)},
                                      {"learned", Value::String("retention")},
                                      {"counts", Value::String("shows")},
                                      {"by_date", Value::String(" 2025-03-10 ")},
                                      {"even_load", Value::Bool(false)},
                                      {"load", Load({{"Mon", Value::Int(50)}, {"sat", Value::Int(0)}, {"mon", Value::Int(70)}})}});
  EXPECT_TRUE(r.Problems.empty());
  const Preset& p = r.Settings;
  EXPECT_EQ(p.Goal, Goal::kRetention);
  EXPECT_EQ(p.Retention, 0.95);
  EXPECT_EQ(p.MinutesADay, 20);
  // Zero is a value of its own here and must replace the default of 10.
  EXPECT_EQ(p.NewADay, 0);
  EXPECT_EQ(p.Rule, LearnedRule::kRetention);
  EXPECT_EQ(p.Counts, BudgetUnit::kShows);
  // Midnight UTC of 2025-03-10. The date is kept although the goal is retention, so By may be set
  // under any goal.
  EXPECT_EQ(p.By, base::Time::FromUnixMillis(1741564800000));
  EXPECT_FALSE(p.IsEvenLoad);
  EXPECT_EQ(p.Load[1], 70);  // "Mon" then "mon" in byte order: the later wins
  // A stored 0 means no load on Saturday; an absent entry would mean a full day.
  EXPECT_EQ(p.Load[6], 0);
}

// The settings are given in a mixed order and the map sorts them by key, yet the problems follow
// the order of the reads in ReadPreset. The goal is valid, so it adds no problem itself, but
// without a date it causes the third one, ahead of the numbers.
TEST(ReadPresetTest, ProblemsComeInTheirOrder) {
  const PresetReading r = ReadPreset({{"load", Value::Int(1)},
                                      {"even_load", Value::Int(1)},
                                      {"retention", Value::Int(2)},
                                      {"interval", Value::Int(400)},
                                      {"minutes_a_day", Value::Int(-5)},
                                      {"goal", Value::String("by_date")},
                                      {"counts", Value::Int(1)},
                                      {"learned", Value::Int(1)}});
  EXPECT_EQ(r.Problems, (std::vector<std::string>{
                            "learned is not text", "counts is not text",
                            "a preset targeting a day requires the day, under by_date",
                            "minutes_a_day -5 is outside 0 to 1440", "interval 400 is outside 1 to 365",
                            "retention 2 is outside 0.7 to 0.99", "even_load is neither true nor false",
                            "load is a day of the week against a share of a day's load"}));
}

// Follows one load map through both outputs: 50 per cent for Monday becomes mon=50 in the text and
// a share of 0.5, while Tuesday, not listed, stays at 100 and 1.
TEST(PresetTest, PlacingAndShares) {
  const Preset p = ReadPreset({{"load", Load({{"Mon", Value::Int(50)}, {"sat", Value::Int(0)}})}}).Settings;
  EXPECT_EQ(p.GetPlacing(), "even=true sun=100 mon=50 tue=100 wed=100 thu=100 fri=100 sat=0");
  EXPECT_EQ(p.GetShare(1), 0.5);
  EXPECT_EQ(p.GetShare(2), 1);
  // Only the goal changes and IsEvenLoad stays true, so even=false must come from the by_date rule
  // in ShouldBalanceLoad. The first ten characters are exactly that part of the text.
  Preset by = p;
  by.Goal = Goal::kByDate;
  EXPECT_EQ(by.GetPlacing().substr(0, 10), "even=false");
  EXPECT_TRUE(IsCharged(BudgetUnit::kShows, true));
  EXPECT_TRUE(IsCharged(BudgetUnit::kCards, false));
  EXPECT_FALSE(IsCharged(BudgetUnit::kCards, true));
}

// Asks each preset for its overall reason and for today's, both at Saturday noon. The two differ
// in one case, a load of 0 on Saturday alone, where the preset as a whole still gives work.
TEST(PresetTest, StopReasons) {
  const Day day = Utc();
  // Hands each case its own changed copy of the defaults, so no case affects another.
  auto with = [](std::function<void(Preset&)> change) {
    Preset p = Defaults();
    change(p);
    return p;
  };
  // The review day of this date ends on Saturday at 04:00, eight hours before kSaturday, which
  // makes the preset past.
  const base::Time friday_date = base::Time::FromUnixMillis(1740700800000);  // 2025-02-28
  // As a target this date is still running at kSaturday. Its case also sets MinutesADay to 0 to
  // show that by_date does not stop for lack of minutes.
  const base::Time saturday_date = base::Time::FromUnixMillis(1740787200000);  // 2025-03-01
  const struct {
    const char* what;
    Preset preset;
    StopReason overall, today;
  } cases[] = {
      {"defaults", Defaults(), StopReason::kNone, StopReason::kNone},
      {"by_date without a day", with([](Preset& p) { p.Goal = Goal::kByDate; }), StopReason::kNoDay,
       StopReason::kNoDay},
      {"by_date yesterday", with([&](Preset& p) { p.Goal = Goal::kByDate; p.By = friday_date; }),
       StopReason::kPastDay, StopReason::kPastDay},
      {"by_date today", with([&](Preset& p) { p.Goal = Goal::kByDate; p.By = saturday_date; p.MinutesADay = 0; }),
       StopReason::kNone, StopReason::kNone},
      {"retention without cards",
       with([](Preset& p) { p.Goal = Goal::kRetention; p.NewADay = 0; p.ReviewsADay = 0; }), StopReason::kNoCards,
       StopReason::kNoCards},
      {"retention without minutes", with([](Preset& p) { p.Goal = Goal::kRetention; p.MinutesADay = 0; }),
       StopReason::kNone, StopReason::kNone},
      {"no minutes", with([](Preset& p) { p.MinutesADay = 0; }), StopReason::kNoMinutes, StopReason::kNoMinutes},
      {"no week", with([](Preset& p) { p.Load.fill(0); }), StopReason::kNoWeek, StopReason::kNoWeek},
      {"no load on saturdays", with([](Preset& p) { p.Load[6] = 0; }), StopReason::kNone, StopReason::kNoLoad},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.preset.GetOverallStopReason(day, kSaturday), c.overall) << c.what;
    EXPECT_EQ(c.preset.GetStopReason(day, kSaturday), c.today) << c.what;
  }
  EXPECT_EQ(StopReasonName(StopReason::kNoLoad), "no_load");
  EXPECT_EQ(StopReasonName(StopReason::kNone), "");
  // A by-date goal is past only from the start of the next review day.
  Preset p = with([&](Preset& q) { q.Goal = Goal::kByDate; q.By = saturday_date; });
  const base::Time next_start = base::Time::FromUnixMillis(1740801600000 + 86400000);  // 2025-03-02T04:00Z
  // Pins the boundary to the nanosecond: the last instant before 04:00 on Sunday still belongs to
  // the target date, and 04:00 itself does not.
  EXPECT_FALSE(p.IsPast(day, next_start.Add(std::chrono::nanoseconds(-1))));
  EXPECT_TRUE(p.IsPast(day, next_start));
}

// Tests both learned rules exactly at their limits, then the fallbacks for values out of range.
TEST(PresetTest, LearnedRules) {
  Schedule s;
  s.Last = kSaturday;
  s.Stability = 10;
  s.Due = kSaturday.Add(hours(24 * 21));
  Preset p = Defaults();
  // A default Schedule counts as new, and a new card is not learned whatever the rule.
  EXPECT_FALSE(p.IsLearned(Schedule{}, kSaturday));
  EXPECT_TRUE(p.IsLearned(s, kSaturday));
  // The gap from Last to Due was exactly 21 days, which is enough; one nanosecond less is not.
  s.Due = s.Due.Add(std::chrono::nanoseconds(-1));
  EXPECT_FALSE(p.IsLearned(s, kSaturday));
  p.Rule = LearnedRule::kRetention;
  const base::Time later = kSaturday.Add(hours(24 * 10));
  // Using the computed recall as the limit tests equality without a rounding gap. It must lie
  // within 0.7 to 0.99, or GetLearnedRule would put 0.9 in its place.
  p.Retention = Recall(later.Sub(s.Last), s.Stability);  // exactly the retention counts
  EXPECT_TRUE(p.IsLearned(s, later));
  // One more hour lowers the recall below the limit, so the same card is no longer learned.
  EXPECT_FALSE(p.IsLearned(s, later.Add(hours(1))));
  // Set directly, these values bypass the checks of ReadPreset; 0 and 2 are both out of range and
  // each falls back by itself.
  p.Interval = 0;
  p.Retention = 2;
  EXPECT_EQ(p.GetLearnedRule().Interval, 21);
  EXPECT_EQ(p.GetLearnedRule().Retention, 0.9);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
