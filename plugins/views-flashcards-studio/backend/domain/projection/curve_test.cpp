/*
 * Checks how MakeCurve turns a preset and a set of cards into a sampled curve with a current and a
 * suggested point, and how the grid helpers behave at their edges. Fixture builds a request over
 * the toy scheduler and calendar and hands it to MakeCurve. CountingScheduler writes into a RunLog
 * instead, so that the number and length of the simulation runs behind one curve can be checked.
 * Expected grids and indexes are literal numbers, so a change in the sampling shows up here.
 */
#include "views-flashcards-studio/backend/domain/projection/curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "views-flashcards-studio/backend/domain/projection/testing/toy.h"

namespace quorl::plugins::views_flashcards_studio::domain::projection {
namespace {

using testing::kDay;
using testing::ToyCalendar;
using testing::ToyScheduler;

// 2025-03-05 12:00 UTC; its review day is dated 2025-03-05.
const base::Time kNow = base::Time::FromUnixMillis(1741176000000);
const base::Time kDate = base::Time::FromUnixMillis(1741132800000);  // 2025-03-05 00:00 UTC

// Stability cycles through 1 to 7 days and the last showing through 1 to 5 days ago, so dues
// spread from four days overdue (stability 1, shown 5 days ago) to six days ahead (stability 7,
// shown yesterday). Because 5 and 7 share no factor, the 30 cards all differ.
std::vector<Card> SomeCards() {
  std::vector<Card> cards;
  for (int i = 0; i < 30; ++i) {
    Card c;
    c.Stability = 1 + i % 7;
    c.Difficulty = 5;
    c.Last = kNow.Add(std::chrono::nanoseconds(-kDay * (1 + i % 5)));
    c.Due = c.Last.Add(std::chrono::nanoseconds(static_cast<int64_t>(c.Stability * kDay)));
    c.Phase = 2;
    cards.push_back(c);
  }
  return cards;
}

Settings Preset(Goal goal) {
  Settings s;
  s.Goal = goal;
  s.MinutesADay = 20;
  s.NewADay = 10;
  s.ReviewsADay = 200;
  s.Retention = 0.9;
  s.Interval = 5;
  s.Backlog = 100;
  return s;
}

struct Fixture {
  // by and day must stay declared before sim: members are built in this order and sim's
  // initializer uses both.
  ToyScheduler by;
  ToyCalendar day;
  Simulation sim = testing::ToySimulation(by, day);
  std::vector<Card> cards = SomeCards();

  base::Result<Curve> Make(const Settings& preset, int64_t unbegun, Places places = nullptr) {
    CurveRequest r;
    r.Now = kNow;
    r.Preset = preset;
    // The request borrows the fixture's cards, so a test can still change f.cards before it calls
    // Make.
    r.Cards = &cards;
    r.Unbegun = unbegun;
    r.Run = std::move(places);
    r.Scheduler = [](double) { return std::make_unique<ToyScheduler>(); };
    return MakeCurve(base::Context::Background(), sim, r);
  }
};

TEST(CurveTest, MinutesGridAndBounds) {
  // The four results fit twice the larger argument, rounded up and held between 60 and 1440: 40.2
  // doubles to 80.4 and gives 81, while 900 doubles to 1800 and is cut to 1440.
  EXPECT_EQ(GetMinutesUpperBound(10, 20), 60);
  EXPECT_EQ(GetMinutesUpperBound(0, 900), 1440);
  EXPECT_EQ(GetMinutesUpperBound(0, 0), 60);
  EXPECT_EQ(GetMinutesUpperBound(40.2, 20), 81);

  Fixture f;
  f.cards.clear();
  auto c = f.Make(Preset(Goal::kMinutesADay), 0);
  ASSERT_TRUE(c) << c.error().Message();
  // These fit multiples of 60 / 25 = 2.4 rounded to whole minutes: 2.4, 4.8 and 7.2 give 2, 5 and
  // 7. The eighth, 19.2, would round to 19 but holds the preset's 20, which is why Now has index
  // 7.
  const std::vector<double> head = {2, 5, 7, 10, 12, 14, 17, 20, 22};
  ASSERT_EQ(c->Grid.size(), 25u);
  EXPECT_EQ(std::vector<double>(c->Grid.begin(), c->Grid.begin() + 9), head);
  EXPECT_EQ(c->Grid.back(), 60);
  EXPECT_EQ(c->Now, (CurvePoint{7, 20, ""}));
  EXPECT_EQ(c->Points.size(), 25u);
}

TEST(CurveTest, MinutesSuggestionFallsBackToTheLastValue) {
  Fixture f;
  Settings s = Preset(Goal::kMinutesADay);
  s.NewADay = 0;  // every sample's first day closes the new cards
  auto c = f.Make(s, 50);
  ASSERT_TRUE(c) << c.error().Message();
  for (const Point& p : c->Points) EXPECT_TRUE(p.Closed.Has(BudgetName::kNewADay));
  EXPECT_EQ(c->Suggested, (CurvePoint{24, c->Grid.back(), ""}));
}

TEST(CurveTest, RetentionOutsideTheBounds) {
  Fixture f;
  Settings s = Preset(Goal::kRetention);
  s.Retention = 0.5;
  auto c = f.Make(s, 3);
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_EQ(c->Grid.size(), 25u);
  EXPECT_DOUBLE_EQ(c->Grid.front(), 0.7);
  EXPECT_DOUBLE_EQ(c->Grid.back(), 0.99);
  EXPECT_EQ(c->Grid[1], 0.5);  // the nearest inner entry
  // 0.5 lies below the first entry, 0.7, so it gets no index although Grid[1] holds that very
  // value. That entry also leaves this grid out of ascending order.
  EXPECT_EQ(c->Now.Index, -1);
  EXPECT_EQ(c->Suggested.Index, -1);
}

TEST(CurveTest, DateCurves) {
  // Samples start at 1 day ahead, so a target of today has index -1 but keeps its date, and a
  // target 10 days ahead sits at index 9. A target 3000 days ahead lies beyond the last sample,
  // 1825, and loses its date as well.
  const struct {
    int64_t days_ahead;  // -1: no target
    int64_t unbegun;
    CurvePoint now;
    size_t samples;
    double first, last;
  } cases[] = {
      {0, 4, {-1, 0, "2025-03-05"}, 4, 1, 4},
      {0, 0, {-1, 0, "2025-03-05"}, 1, 1, 1},
      {3000, 0, {-1, 0, ""}, 25, 1, 1825},
      {10, 0, {9, 10, "2025-03-15"}, 20, 1, 20},
  };
  for (const auto& c : cases) {
    Fixture f;
    Settings s = Preset(Goal::kByDate);
    s.By = AddDays(kDate, c.days_ahead);
    auto curve = f.Make(s, c.unbegun);
    ASSERT_TRUE(curve) << curve.error().Message();
    EXPECT_EQ(curve->Now, c.now) << c.days_ahead;
    ASSERT_EQ(curve->Grid.size(), c.samples) << c.days_ahead;
    EXPECT_EQ(curve->Grid.front(), c.first);
    EXPECT_EQ(curve->Grid.back(), c.last);
    EXPECT_EQ(curve->Days.size(), c.samples);
    EXPECT_EQ(curve->Days.front(), DateName(AddDays(kDate, static_cast<int64_t>(c.first))));
  }
  // A target in the past is not an error: the call succeeds with an empty grid and no current or
  // suggested point.
  Fixture f;
  Settings past = Preset(Goal::kByDate);
  past.By = AddDays(kDate, -1);
  auto c = f.Make(past, 0);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Grid.empty());
  EXPECT_EQ(c->Now.Index, -1);
  EXPECT_EQ(c->Suggested.Index, -1);
}

TEST(CurveTest, AnyOrderOfPlacesGivesTheSameCurve) {
  for (Goal goal : {Goal::kMinutesADay, Goal::kRetention, Goal::kByDate}) {
    Fixture f;
    Settings s = Preset(goal);
    s.By = AddDays(kDate, 30);
    auto in_order = f.Make(s, 20);
    // Works from the last place to the first and stops at the first failure. Equal curves then
    // mean that a result is stored by its place and not by its order of arrival.
    auto backwards = f.Make(s, 20, [](int64_t n, const std::function<base::Result<void>(int64_t)>& work) {
      for (int64_t i = n - 1; i >= 0; --i) {
        if (auto done = work(i); !done) return done;
      }
      return base::Result<void>{};
    });
    ASSERT_TRUE(in_order);
    ASSERT_TRUE(backwards);
    EXPECT_EQ(*in_order, *backwards);
  }
}

// Every run takes one load and asks one allowance a day: the log keeps the
// days of each run, in the order the runs started.
struct RunLog {
  std::vector<int64_t> days;
};

// Opens a log entry when a run takes its load and adds one to the newest entry for each allowance
// asked. The counts are right only while runs do not overlap. Instances share one borrowed log,
// which must outlive them.
class CountingScheduler final : public ToyScheduler {
 public:
  explicit CountingScheduler(RunLog& log) : log_(&log) {}
  std::unique_ptr<Load> NewLoad() const override {
    log_->days.push_back(0);
    return ToyScheduler::NewLoad();
  }
  Allowance GetAllowance(const Settings& settings, base::Time at, const Spent& spent, int64_t remaining,
                         int64_t days_to_learn) const override {
    if (!log_->days.empty()) ++log_->days.back();
    return ToyScheduler::GetAllowance(settings, at, spent, remaining, days_to_learn);
  }

 private:
  RunLog* log_;
};

TEST(CurveTest, ACurveCostsAtMost51RunsOfBoundedLength) {
  const struct {
    Goal goal;
    int64_t minutes;
    int64_t days_ahead;
    size_t runs;
    int64_t longest;
  } cases[] = {
      {Goal::kMinutesADay, 900, 0, 51, 90},  // the widest grid: 1 bound run, 25 points of 2 runs
      {Goal::kRetention, 20, 0, 50, 90},
      {Goal::kByDate, 20, 3000, 25, 1826},  // a target past the last sample
      {Goal::kByDate, 20, 30, 25, 90},
  };
  for (const auto& c : cases) {
    RunLog log;
    const CountingScheduler by(log);
    const ToyCalendar day;
    const Simulation sim = testing::ToySimulation(by, day);
    const std::vector<Card> cards = SomeCards();
    CurveRequest r;
    r.Now = kNow;
    r.Preset = Preset(c.goal);
    r.Preset.MinutesADay = c.minutes;
    r.Preset.By = AddDays(kDate, c.days_ahead);
    r.Cards = &cards;
    r.Unbegun = 40;
    r.Scheduler = [&log](double) { return std::make_unique<CountingScheduler>(log); };
    auto curve = MakeCurve(base::Context::Background(), sim, r);
    ASSERT_TRUE(curve) << curve.error().Message();
    EXPECT_EQ(log.days.size(), c.runs) << static_cast<int>(c.goal) << " " << c.days_ahead;
    ASSERT_FALSE(log.days.empty());
    // Even the shortest run covers 90 days, also where the samples end earlier. A sample 1825 days
    // ahead needs days 0 to 1825, hence 1826.
    EXPECT_GE(*std::min_element(log.days.begin(), log.days.end()), 90);
    EXPECT_EQ(*std::max_element(log.days.begin(), log.days.end()), c.longest);
  }
}

TEST(CurveTest, AFailedPlaceFailsTheCurve) {
  Fixture f;
  const base::Error boom = base::NewError("boom");
  // This callback never calls the work it is given, so the error can only come from the callback
  // itself and must arrive unchanged.
  auto c = f.Make(Preset(Goal::kRetention), 0, [&](int64_t, const auto&) -> base::Result<void> { return base::Fail(boom); });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), boom);
}

TEST(CurveTest, GridOperations) {
  EXPECT_EQ(PickEvenlySpacedDays(5, 25), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  // Both ends are kept: 3 picks out of days 0 to 8 are 4 apart.
  EXPECT_EQ(PickEvenlySpacedDays(9, 3), (std::vector<int64_t>{0, 4, 8}));
  std::vector<int64_t> steps = {0, 4, 8, 12};
  // 7 is 1 away from 8 and 3 away from 4, so it takes the place of 8.
  SetNearestStep(steps, 7);
  EXPECT_EQ(steps, (std::vector<int64_t>{0, 4, 7, 12}));
  SetNearestStep(steps, 12);  // not inside: unchanged
  EXPECT_EQ(steps, (std::vector<int64_t>{0, 4, 7, 12}));
  std::vector<double> grid = {1, 2, 3};
  Snap(grid, 0, 3, 2.4);  // to beyond the grid: unchanged
  EXPECT_EQ(grid, (std::vector<double>{1, 2, 3}));
  Snap(grid, 0, 2, 2.5);  // a tie goes to the first
  EXPECT_EQ(grid, (std::vector<double>{1, 2.5, 3}));
  EXPECT_EQ(FindNearestGridIndex(grid, 0.5), -1);
  EXPECT_EQ(FindNearestGridIndex(grid, 3.5), -1);
  EXPECT_EQ(FindNearestGridIndex(grid, 2.9), 2);
  EXPECT_EQ(FindNearestGridIndex({}, 1), -1);
}

TEST(CurveTest, SuggestedDatePrefersWhatFitsTheMinutes) {
  // All three points have IsEnough set; they differ in minutes (30 or 10) and in whether cards
  // fall short of the goal.
  Point slow;
  slow.IsEnough = true;
  slow.Minutes = 30;
  Point fast = slow;
  fast.Minutes = 10;
  Point short_one = fast;
  short_one.Short = 2;
  const std::vector<double> grid = {1, 2, 3};
  const std::vector<std::string> days = {"a", "b", "c"};
  // With 20 minutes allowed, the later 10-minute point beats the earlier 30-minute one. When none
  // fits, the first point without short cards wins, and when every point has short cards there is
  // no suggestion.
  EXPECT_EQ(FindSuggestedDate({short_one, slow, fast}, grid, days, 20), (CurvePoint{2, 3, "c"}));
  EXPECT_EQ(FindSuggestedDate({short_one, slow, slow}, grid, days, 20), (CurvePoint{1, 2, "b"}));
  EXPECT_EQ(FindSuggestedDate({short_one, short_one, short_one}, grid, days, 20), (CurvePoint{-1, 0, ""}));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::projection
