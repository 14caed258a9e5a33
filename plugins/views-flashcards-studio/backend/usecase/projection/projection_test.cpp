/*
 * Exercises the adapters between review and projection, from single conversions up to whole curves
 * built by sim::MakeCurve. The small tests pin down bounds, messages, field mapping and how
 * ComputePlaces hands out positions. The curve tests then plug the same pieces together and run
 * them through ComputePlaces, where the result must not depend on the number of threads. Inputs
 * are derived from the fixed instant kNow or from literal times, so runs do not depend on the
 * clock.
 */
#include "views-flashcards-studio/backend/usecase/projection/projection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace quorl::plugins::views_flashcards_studio::usecase::projection {
namespace {

using std::chrono::hours;

review::Day Utc() {
  auto zone = review::LocateZone("UTC");
  // EXPECT and not ASSERT, because ASSERT needs a function returning void; hence the null fallback
  // on the next line.
  EXPECT_TRUE(zone);
  return review::Day{hours(4), zone ? *zone : nullptr};
}

// 2025-03-05 (a Wednesday) 12:00 UTC.
const base::Time kNow = base::Time::FromUnixMillis(1741176000000);

// The rows also show that a setting the goal does not steer by is ignored: retention 0.5 passes
// under a minutes goal, and 0.2 with 5000 minutes passes under a by-date goal.
TEST(CheckGoalTest, BoundsOfTheSteeringSetting) {
  const struct {
    review::Goal goal;
    double retention;
    int64_t minutes;
    const char* error;  // null: passes
  } cases[] = {
      {review::Goal::kRetention, 0.7, 20, nullptr},
      {review::Goal::kRetention, 0.99, 20, nullptr},
      {review::Goal::kRetention, 0.699, 20,
       "this setting is outside what a preset may hold: retention 0.699 is outside 0.7 to 0.99"},
      {review::Goal::kMinutesADay, 0.5, 0, nullptr},
      {review::Goal::kMinutesADay, 0.5, 1440, nullptr},
      {review::Goal::kMinutesADay, 0.9, 2000,
       "this setting is outside what a preset may hold: minutes_a_day 2000 is outside 0 to 1440"},
      {review::Goal::kByDate, 0.2, 5000, nullptr},
  };
  for (const auto& c : cases) {
    review::Preset p = review::Defaults();
    p.Goal = c.goal;
    p.Retention = c.retention;
    p.MinutesADay = c.minutes;
    auto done = CheckGoal(p);
    if (c.error == nullptr) {
      EXPECT_TRUE(done) << done.error().Message();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().Message(), c.error);
      // The text alone would not prove that the error wraps the sentinel callers test for.
      EXPECT_TRUE(base::Is(done.error(), ErrOutsidePreset()));
    }
  }
}

TEST(ComputePlacesTest, OneCoreRunsInOrder) {
  for (int cores : {0, 1}) {
    // A plain vector without a lock is enough, since with fewer than two cores the work runs on
    // the calling thread.
    std::vector<int64_t> order;
    auto done = ComputePlaces(cores, 5, [&](int64_t i) -> base::Result<void> {
      order.push_back(i);
      return {};
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  }
  bool called = false;
  EXPECT_TRUE(ComputePlaces(16, 0, [&](int64_t) -> base::Result<void> {
    called = true;
    return {};
  }));
  EXPECT_FALSE(called);
}

TEST(ComputePlacesTest, EveryPlaceOnceAndTheLowestFailure) {
  const base::Error low = base::NewError("low"), high = base::NewError("high");
  // With several threads position 31 may fail before position 7 does, yet the error returned must
  // still be the one from 7.
  for (int cores : {1, 3, 16}) {
    std::mutex mu;
    // A multiset keeps duplicates, so a position handed out twice would show in the counts below.
    std::multiset<int64_t> seen;
    auto done = ComputePlaces(cores, 40, [&](int64_t i) -> base::Result<void> {
      {
        std::lock_guard lock(mu);
        seen.insert(i);
      }
      if (i == 31) return base::Fail(high);
      if (i == 7) return base::Fail(low);
      return {};
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), low) << cores;
    // Two positions fail, and still all 40 must have been visited.
    EXPECT_EQ(seen.size(), 40u);
    for (int64_t i = 0; i < 40; ++i) EXPECT_EQ(seen.count(i), 1u);
  }
}

TEST(ComputePlacesTest, NoMoreThanCoresAtOnce) {
  std::atomic<int> running{0}, most{0};
  auto done = ComputePlaces(3, 30, [&](int64_t) -> base::Result<void> {
    const int now = ++running;
    int seen = most.load();
    // Raises most to now unless another thread has already stored as much. A failed exchange
    // reloads seen, so with now at 3 and seen refreshed to 3 the loop ends.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Volatile keeps the compiler from dropping the loop, which gives the calls time to overlap.
    volatile double x = 0;
    for (int k = 0; k < 100000; ++k) x = x + k;
    --running;
    return {};
  });
  EXPECT_TRUE(done);
  // An upper bound only, because the machine may never actually run three at once.
  EXPECT_LE(most.load(), 3);
}

TEST(ProjectionSchedulerTest, DayRules) {
  // The scheduler below borrows fsrs, so fsrs is declared first and outlives it.
  const review::FSRS fsrs = review::NewFSRS();
  const ProjectionScheduler s(fsrs, Utc());
  sim::Settings settings = ConvertPresetToSettings(review::Defaults());
  // Loads are percentages indexed by weekday: 150 gives a share of 1.5, 0 gives 0, and the
  // untouched weekday 1 gives 1.
  settings.Load[2] = 150;
  settings.Load[3] = 0;
  EXPECT_EQ(s.GetShare(settings, 1), 1);
  EXPECT_EQ(s.GetShare(settings, 2), 1.5);
  EXPECT_EQ(s.GetShare(settings, 3), 0);
  sim::Allowance a;
  a.Backlog = 50;
  EXPECT_FALSE(s.IsNextCardDebt(a, 0, 0, false, false));
  // With no new card left the debt comes next even at 5 to 0, whereas 1 to 0 with both kinds left
  // goes to a new card.
  EXPECT_TRUE(s.IsNextCardDebt(a, 5, 0, true, false));
  EXPECT_TRUE(s.IsNextCardDebt(a, 0, 0, true, true));  // 0 < 50
  EXPECT_FALSE(s.IsNextCardDebt(a, 1, 0, true, true));  // 100 >= 100
}

TEST(ConversionTest, PresetAndSettings) {
  review::Preset p = review::Defaults();
  p.Goal = review::Goal::kByDate;
  p.By = base::Time::FromUnixMillis(1741132800000);
  p.Rule = review::LearnedRule::kRetention;
  p.Interval = 400;  // outside 1 to 365: the default interval stands
  p.Counts = review::BudgetUnit::kShows;
  p.Load[0] = 40;
  const sim::Settings s = ConvertPresetToSettings(p);
  EXPECT_EQ(s.Goal, sim::Goal::kByDate);
  EXPECT_EQ(s.By, p.By);
  EXPECT_EQ(s.Rule, sim::Rule::kRetention);
  EXPECT_EQ(s.Interval, 21);
  EXPECT_TRUE(s.IsEveryShowingCharged);
  EXPECT_EQ(s.Load[0], 40);
  review::Preset back = ConvertSettingsToPreset(s);
  EXPECT_EQ(back.Counts, review::BudgetUnit::kShows);
  // The trip replaced 400 with 21, so the original is put back to let the comparison cover the
  // remaining fields.
  back.Interval = p.Interval;
  EXPECT_EQ(back, p);
  EXPECT_FALSE(ConvertPresetToSettings(review::Defaults()).IsEveryShowingCharged);

  const struct {
    review::BudgetName in;
    sim::BudgetName out;
  } names[] = {
      {review::BudgetName::kMinutesADay, sim::BudgetName::kMinutesADay},
      {review::BudgetName::kNewADay, sim::BudgetName::kNewADay},
      {review::BudgetName::kReviewsADay, sim::BudgetName::kReviewsADay},
      {review::BudgetName::kByDate, sim::BudgetName::kByDate},
      {review::BudgetName::kBacklog, sim::BudgetName::kNone},
      {review::BudgetName::kNone, sim::BudgetName::kNone},
  };
  for (const auto& n : names) EXPECT_EQ(ConvertBudgetName(n.in), n.out);

  // Neighbouring fields get different values, so a swap in the positional conversion would be
  // caught. The phase is not kNew, which is also what an out-of-range phase falls back to.
  review::Schedule sch;
  sch.Due = kNow;
  sch.Last = base::Time::FromUnixMillis(1741000000000);
  sch.Reps = 4;
  sch.Lapses = 1;
  sch.Stability = 3.5;
  sch.Difficulty = 6.25;
  sch.Phase = review::Phase::kRelearning;
  EXPECT_EQ(ConvertCardToSchedule(ConvertScheduleToCard(sch)), sch);
}

std::vector<sim::Card> Cards(int n) {
  std::vector<sim::Card> cards;
  const review::FSRS fsrs = review::NewFSRS();
  for (int i = 0; i < n; ++i) {
    review::Schedule s;
    // First answers lie 1 to 40 days before kNow, then repeat: i of 0 and 40 both give 1 day, so
    // 120 cards cover each distance three times.
    const base::Time first = kNow.Add(-hours(24 * (1 + i % 40)));
    s = fsrs.Next(s, first, review::Rating::kGood);
    // Every third card is forgotten an hour later, which mixes lapsed and recalled cards in the
    // deck.
    s = fsrs.Next(s, first.Add(hours(1)), i % 3 == 0 ? review::Rating::kAgain : review::Rating::kGood);
    cards.push_back(ConvertScheduleToCard(s));
  }
  return cards;
}

TEST(CurveOnCoresTest, OneCoreEqualsSixteen) {
  const review::Day day = Utc();
  const review::FSRS fsrs = review::NewFSRS();
  const ProjectionScheduler by(fsrs, day);
  const DayCalendar calendar(day);
  sim::Simulation simulation;
  simulation.By = &by;
  simulation.Rules = &by;
  simulation.Day = &calendar;
  simulation.Cost = {std::chrono::seconds(20), std::chrono::seconds(8)};
  const std::vector<sim::Card> cards = Cards(120);
  for (review::Goal goal : {review::Goal::kMinutesADay, review::Goal::kRetention, review::Goal::kByDate}) {
    review::Preset preset = review::Defaults();
    preset.Goal = goal;
    // Forty days after midnight UTC on 2025-03-05, so 2025-04-14. The LL matters because 40 times
    // 86400000 does not fit in 32 bits.
    preset.By = base::Time::FromUnixMillis(1741132800000 + 40LL * 86400000);
    sim::CurveRequest r;
    r.Now = kNow;
    r.Preset = ConvertPresetToSettings(preset);
    // The request holds a pointer, so cards must outlive the MakeCurve calls.
    r.Cards = &cards;
    r.Unbegun = 30;
    // Each scheduler made here owns its review scheduler, unlike by above, which borrows fsrs.
    r.Scheduler = [&](double retention) -> std::unique_ptr<sim::Scheduler> {
      return std::make_unique<ProjectionScheduler>(GetScheduler(nullptr, retention), day);
    };
    r.Bounds = {0.7, 0.99};
    std::vector<sim::Curve> curves;
    for (int cores : {1, 16}) {
      // Only the runner changes between the two passes, so a difference in the curves can come
      // only from how the points were spread over threads.
      r.Run = [cores](int64_t n, const std::function<base::Result<void>(int64_t)>& work) {
        return ComputePlaces(cores, n, work);
      };
      auto c = sim::MakeCurve(base::Context::Background(), simulation, r);
      ASSERT_TRUE(c) << c.error().Message();
      curves.push_back(*c);
    }
    // Two empty curves would also be equal, so this keeps the comparison below meaningful.
    EXPECT_FALSE(curves[0].Points.empty());
    EXPECT_TRUE(curves[0] == curves[1]) << static_cast<int>(goal);
  }
}

TEST(CurveOnCoresTest, ACancelledRequestStopsEveryPoint) {
  const review::Day day = Utc();
  const review::FSRS fsrs = review::NewFSRS();
  const ProjectionScheduler by(fsrs, day);
  const DayCalendar calendar(day);
  sim::Simulation simulation;
  simulation.By = &by;
  simulation.Rules = &by;
  simulation.Day = &calendar;
  const std::vector<sim::Card> cards = Cards(20);
  sim::CurveRequest r;
  r.Now = kNow;
  r.Preset = ConvertPresetToSettings(review::Defaults());
  r.Cards = &cards;
  r.Run = [](int64_t n, const std::function<base::Result<void>(int64_t)>& work) { return ComputePlaces(4, n, work); };
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the curve is started, so the outcome does not hang on timing.
  cancel();
  auto c = sim::MakeCurve(ctx, simulation, r);
  ASSERT_FALSE(c);
  EXPECT_TRUE(base::Is(c.error(), base::ErrCanceled()));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::projection
