/*
 * Runs the workload projection, the days-to-learn count, the overdue count and the card order
 * against a toy scheduler and calendar whose results can be worked out by hand. Most tests wire a
 * Simulation to the toy pair, change a few settings, run it from a fixed noon and compare lists
 * indexed by day, 0 being the review day that holds that noon. Where the order or state inside a
 * run matters, a Recalls hook records the cards as they are shown. Two small schedulers replace
 * the endings to force repeats within a day or a single showing a day.
 */
#include "views-flashcards-studio/backend/domain/projection/simulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "views-flashcards-studio/backend/domain/projection/testing/toy.h"

namespace quorl::plugins::views_flashcards_studio::domain::projection {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::kDay;
using testing::ToyCalendar;
using testing::ToyScheduler;

// 2025-03-05 (a Wednesday) 12:00 UTC.
const base::Time kSimulationNow = base::Time::FromUnixMillis(1741176000000);
// The start of day 0. Review days open at 04:00 UTC, so noon lies eight hours into one, and whole
// days counted from here are the projection's day indexes.
const base::Time kToday = base::Time::FromUnixNanos(1741176000000'000'000 - 8 * 3'600'000'000'000);  // 04:00

// A time a signed, possibly fractional number of days from noon. Days(-0.1) is 09:36 today, after
// the 04:00 start, so it still falls on day 0.
base::Time Days(double d) { return kSimulationNow.Add(nanoseconds(static_cast<int64_t>(d * static_cast<double>(kDay)))); }

// Last lies exactly one stability before Due, which puts the toy recall at the due moment at
// exp(-1), about 0.37. A stability of 0 makes both times equal.
Card Reviewed(double due_in_days, double stability) {
  Card c;
  c.Due = Days(due_in_days);
  c.Last = Days(due_in_days - stability);
  c.Reps = 3;
  c.Stability = stability;
  c.Difficulty = 5;
  c.Phase = 2;
  return c;
}

// The base settings that tests adjust. A Backlog of 100 puts due cards ahead of new ones for as
// long as both are left.
Settings Minutes20() {
  Settings s;
  s.Goal = Goal::kMinutesADay;
  s.MinutesADay = 20;
  s.NewADay = 10;
  s.ReviewsADay = 200;
  s.Interval = 21;
  s.Backlog = 100;
  return s;
}

// Every answer leaves the card due again a quarter hour later.
class Sticky final : public ToyScheduler {
 public:
  // Recall and lapse end in the same card, so the outcome of a showing cannot change the result.
  // Eight showings a quarter hour apart span 1 h 45 min, well inside one review day.
  std::pair<Card, Card> GetEndings(const Card& card, base::Time at) const override {
    Card c = card;
    c.Last = at;
    c.Reps++;
    c.Stability = 0.01;
    c.Due = at.Add(std::chrono::minutes(15));
    return {c, c};
  }
};

// The simulation points at the two members above it, so they must be declared first, and a copied
// fixture would still point into the one it was copied from.
struct SimulationFixture {
  ToyScheduler by;
  ToyCalendar day;
  Simulation sim = testing::ToySimulation(by, day);
};

// A horizon of 0 or below falls back to 90 days, and the day lists must have that length. Of the
// retention days, -1 and 90 lie just outside 0 to 89 and are dropped, which leaves two. The card
// total of 6 is the two scheduled cards plus the four unbegun.
TEST(SimulationTest, HorizonAndRetentionDays) {
  SimulationFixture f;
  const std::vector<Card> cards = {Reviewed(0, 3), Reviewed(2, 5)};
  for (int64_t days : {0, -3}) {
    f.sim.Days = days;
    f.sim.Retains = {-1, 0, 89, 90};
    auto p = f.sim.Run(base::Context::Background(), kSimulationNow, cards, 4, Minutes20());
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Days, 90);
    for (const auto* list : {&p->Reviewed, &p->Backlog}) EXPECT_EQ(list->size(), 90u);
    EXPECT_EQ(p->Took.size(), 90u);
    EXPECT_EQ(p->Shares.size(), 90u);
    ASSERT_TRUE(p->Retention);
    EXPECT_EQ(p->Retention->ByDay.size(), 2u);
    EXPECT_TRUE(p->Retention->ByDay.contains(0));
    EXPECT_TRUE(p->Retention->ByDay.contains(89));
    EXPECT_EQ(p->Retention->GetShare(5), 0);
    EXPECT_EQ(p->Cards, 6);
  }
}

// Covers a context cancelled before the run and one cancelled in the middle of it. Both must give
// the context's error and no partial projection.
TEST(SimulationTest, CancelledContextGivesItsError) {
  SimulationFixture f;
  const std::vector<Card> cards = {Reviewed(0, 3), Reviewed(1, 1)};
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto p = f.sim.Run(ctx, kSimulationNow, cards, 10, Minutes20());
  ASSERT_FALSE(p);
  EXPECT_TRUE(base::Is(p.error(), base::ErrCanceled()));

  // Cancelled while day 2 is studied: the run ends before day 3.
  auto [mid, stop] = base::WithCancel(base::Context::Background());
  // The highest day index on which a recall was asked for. It has to stay at 2, which shows that
  // no card of day 3 was played after the stop.
  int64_t latest_day = 0;
  f.sim.Recalls = [&, stop = stop](const Card& card, base::Time at) {
    latest_day = std::max<int64_t>(latest_day, at.Sub(kToday).count() / kDay);
    if (at.Sub(kToday).count() >= 2 * kDay) stop();
    return f.by.GetRecall(card, at);
  };
  // The cards fall due on days 2 and 3, so the second would ask for a recall on day 3 if the run
  // went on.
  auto q = f.sim.Run(mid, kSimulationNow, {Reviewed(2, 0.5), Reviewed(3, 0.5)}, 0, Minutes20());
  ASSERT_FALSE(q);
  EXPECT_TRUE(base::Is(q.error(), base::ErrCanceled()));
  EXPECT_EQ(latest_day, 2);
}

// With no cards at all the shares are full rather than a division by zero, learning and clearing
// are done on day 0, and a kept retention day reads 0.
TEST(SimulationTest, NothingToStudy) {
  SimulationFixture f;
  f.sim.Days = 5;
  f.sim.Retains = {0, 4};
  auto p = f.sim.Run(base::Context::Background(), kSimulationNow, {}, 0, Minutes20());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Shares, std::vector<double>(5, 1.0));
  EXPECT_EQ(p->Learns, 0);
  EXPECT_EQ(p->Clears, 0);
  EXPECT_EQ(p->Retention->GetShare(4), 0);
  EXPECT_EQ(p->Reviews, 0);
  EXPECT_EQ(p->Minutes, 0);
}

// A card that keeps coming back is cut off after its eighth showing of the day. Reviewed counts it
// once a day however often it is shown, while Took adds up every showing: 76 s on day 0 and 64 s
// on day 1, when no showing is a new one.
TEST(SimulationTest, AtMostEightShowingsADay) {
  Sticky by;
  ToyCalendar day;
  Simulation sim = testing::ToySimulation(by, day);
  sim.Days = 3;
  Settings s = Minutes20();
  s.NewADay = 1;
  auto p = sim.Run(base::Context::Background(), kSimulationNow, {}, 1, s);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Reviewed[0], 1);
  EXPECT_EQ(p->Took[0], seconds(20) + 7 * seconds(8));  // one new showing and seven repeats
  EXPECT_EQ(p->Reviewed[1], 1);  // the ninth showing waits for tomorrow
  EXPECT_EQ(p->Took[1], 8 * seconds(8));
}

// The hook sees each card before its answer moves Due, so the recorded due times give the order of
// showing. The input lists today's card first, so an order with the older card in front can only
// come from the run itself.
TEST(SimulationTest, OverdueCardsComeFirstOnDayZero) {
  SimulationFixture f;
  std::vector<base::Time> seen;
  f.sim.Recalls = [&](const Card& card, base::Time at) {
    seen.push_back(card.Due);
    return f.by.GetRecall(card, at);
  };
  f.sim.Days = 1;
  Settings s = Minutes20();
  // This goal has no minutes limit in the toy scheduler, which leaves the budget of two reviews as
  // the one that matters.
  s.Goal = Goal::kRetention;
  s.ReviewsADay = 2;
  const Card today = Reviewed(-0.1, 2);
  const Card weeks = Reviewed(-21, 2);
  auto p = f.sim.Run(base::Context::Background(), kSimulationNow, {today, weeks}, 0, s);
  ASSERT_TRUE(p);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], weeks.Due);
  EXPECT_EQ(seen[1], today.Due);
  EXPECT_EQ(p->Clears, 1);
}

// With a budget of one review, uncharged repeats run on to the eighth showing, taking 64 s, and
// close no budget. When every showing is charged, the second is refused after 8 s and the day
// closes on the review budget.
TEST(SimulationTest, RepeatsUnchargedUnlessEveryShowingCounts) {
  const struct {
    bool every;
    nanoseconds took;
    BudgetNames closed;
  } cases[] = {
      {false, 8 * seconds(8), {}},
      {true, seconds(8), {BudgetName::kReviewsADay}},
  };
  for (const auto& c : cases) {
    Sticky by;
    ToyCalendar day;
    Simulation sim = testing::ToySimulation(by, day);
    sim.Days = 1;
    Settings s = Minutes20();
    s.Goal = Goal::kRetention;
    s.ReviewsADay = 1;
    s.IsEveryShowingCharged = c.every;
    auto p = sim.Run(base::Context::Background(), kSimulationNow, {Reviewed(0, 1)}, 0, s);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Took[0], c.took) << c.every;
    EXPECT_EQ(p->Closed[0], c.closed) << c.every;
  }
}

// The 151st card is still due when the time runs out, so it becomes the backlog of 1. With a
// stability of 20 days a recall gives 50.2 days and a lapse 6, so no card returns the same day to
// take time from another.
TEST(SimulationTest, MinutesBudgetRefusesWhatItCannotPayForWhole) {
  // 20 minutes hold 150 reviews of 8 s exactly.
  SimulationFixture f;
  f.sim.Days = 1;
  std::vector<Card> cards;
  for (int i = 0; i < 151; ++i) cards.push_back(Reviewed(-0.01 * i, 20));
  auto p = f.sim.Run(base::Context::Background(), kSimulationNow, cards, 0, Minutes20());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Reviewed[0], 150);
  EXPECT_EQ(p->Took[0], std::chrono::minutes(20));
  EXPECT_EQ(p->Closed[0], BudgetNames{BudgetName::kMinutesADay});
  EXPECT_EQ(p->Backlog[0], 1);
}

// A weekday with a load of 0 is not admitted and shows nothing, but its due cards still count as
// backlog. The second card falls due on that Thursday at 16:48 and has to wait.
TEST(SimulationTest, PausedDayShowsNothing) {
  SimulationFixture f;
  f.sim.Days = 3;
  Settings s = Minutes20();
  s.Load[4] = 0;  // Thursday, day 1
  auto p = f.sim.Run(base::Context::Background(), kSimulationNow, {Reviewed(0.5, 1), Reviewed(1.2, 1)}, 3, s);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Admitted, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(p->Closed[1], BudgetNames{BudgetName::kPaused});
  EXPECT_EQ(p->Reviewed[1], 0);
  EXPECT_EQ(p->Took[1], nanoseconds(0));
  EXPECT_GT(p->Backlog[1], 0);
  EXPECT_EQ(p->CountAdmitted(), 2);
  // The average divides by the two admitted days, not by the three days of the horizon.
  const double minutes = (Minutes(p->Took[0]) + Minutes(p->Took[2])) / 2;
  EXPECT_DOUBLE_EQ(p->Minutes, minutes);
}

// A card with stability 0 is raised to 1/1440 day, one minute, before its recall is asked for.
TEST(SimulationTest, StabilityZeroIsAnsweredAsOneMinute) {
  SimulationFixture f;
  f.sim.Days = 1;
  // A negative value means nothing has been recorded yet. Only the first call is kept, because
  // later showings carry the stability left by an earlier answer.
  double stability = -1;
  f.sim.Recalls = [&](const Card& card, base::Time at) {
    if (stability < 0) stability = card.Stability;
    return f.by.GetRecall(card, at);
  };
  auto p = f.sim.Run(base::Context::Background(), kSimulationNow, {Reviewed(0, 0)}, 0, Minutes20());
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(stability, 1.0 / 1440);
}

// Each case changes one field, so the fields compared before it are equal and that field alone
// decides. Both directions are checked, and a card is never before itself, as a sort needs of a
// strict order.
TEST(SimulationTest, OrderByDueThenLastStabilityDifficulty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Card base;
  base.Due = kSimulationNow;
  base.Last = Days(-1);
  base.Stability = 2;
  base.Difficulty = 5;
  const auto with = [&](auto change) {
    Card c = base;
    change(c);
    return c;
  };
  const struct {
    Card first, second;
  } cases[] = {
      {with([](Card& c) { c.Due = Days(-0.5); }), base},
      {with([](Card& c) { c.Last = Days(-2); }), base},
      {with([](Card& c) { c.Stability = 1; }), base},
      {with([](Card& c) { c.Difficulty = 4; }), base},
      {with([&](Card& c) { c.Stability = nan; }), base},
      {with([&](Card& c) { c.Difficulty = nan; }), base},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CompareByDue(c.first, c.second));
    EXPECT_FALSE(CompareByDue(c.second, c.first));
  }
  EXPECT_FALSE(CompareByDue(base, base));
}

// An ordinary interval is reached. A week without study days, or an interval of a billion days
// against a limit of 3650, gives -1.
TEST(SimulationTest, DaysToLearn) {
  SimulationFixture f;
  Settings s = Minutes20();
  s.Interval = 5;
  const int64_t n = GetDaysToLearn(f.by, f.by, f.day, kSimulationNow, s);
  EXPECT_GT(n, 0);
  Settings never = s;
  never.Load.fill(0);
  EXPECT_EQ(GetDaysToLearn(f.by, f.by, f.day, kSimulationNow, never), -1);
  Settings unreachable = s;
  unreachable.Interval = 1'000'000'000;
  EXPECT_EQ(GetDaysToLearn(f.by, f.by, f.day, kSimulationNow, unreachable), -1);
}

// Each study day shows a card once and leaves it due at the next day's
// start, so its answer count is the study days it has had.
class OneShowingADay final : public ToyScheduler {
 public:
  explicit OneShowingADay(int64_t learned_at) : learned_at_(learned_at) {}
  std::pair<Card, Card> GetEndings(const Card& card, base::Time at) const override {
    Card c = card;
    c.Last = at;
    c.Reps++;
    c.Stability = 1;
    c.Difficulty = 5;
    c.Phase = 2;
    c.Due = at.Add(nanoseconds(kDay));
    return {c, c};
  }
  // Learning depends on the answer count alone, so the settings and the time of day cannot shift
  // the study day that reaches it.
  bool IsLearned(const Settings&, const Card& card, base::Time) const override { return card.Reps >= learned_at_; }

 private:
  int64_t learned_at_;
};

TEST(SimulationTest, DaysToLearnFailsWhenOneStartingWeekdayFallsShort) {
  // No study on Sundays and Tuesdays. 3650 days are 521 weeks and 3 days,
  // the 3 days being the starting weekday and the two after it; only a
  // Sunday start has a single study day among them, so it alone gets
  // 521 * 5 + 1 study days where every other start gets at least one more.
  Settings s = Minutes20();
  s.Load[0] = 0;
  s.Load[2] = 0;
  // This is 2606. A card learned at its 2606th answer has 2605 study days before that one, and
  // asking for one answer more turns the result into -1 for all starts, since the count is the
  // worst over the weekdays.
  constexpr int64_t kStudyDays = 521 * 5 + 1;
  const struct {
    int64_t learned_at;
    int64_t want;
  } cases[] = {
      {kStudyDays, kStudyDays - 1},  // every start gets there; counted are the days before
      {kStudyDays + 1, -1},  // all but the Sunday start get there
  };
  for (const auto& c : cases) {
    const OneShowingADay by(c.learned_at);
    const ToyCalendar day;
    EXPECT_EQ(GetDaysToLearn(by, by, day, kSimulationNow, s), c.want) << c.learned_at;
  }
}

// Short counts the cards that will not be learned by the target date, and is 0 while no date is
// set.
TEST(SimulationTest, ShortOfATargetDate) {
  SimulationFixture f;
  f.sim.Days = 10;
  Settings s = Minutes20();
  s.Goal = Goal::kByDate;
  s.Interval = 3;
  auto zero = f.sim.Run(base::Context::Background(), kSimulationNow, {Reviewed(1, 0.5)}, 5, s);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->Short, 0);
  EXPECT_EQ(zero->Learns, -2);
  // Taking off the 04:00 offset gives midnight UTC of today's date, the form By must have, and one
  // day is added to it.
  s.By = base::Time::FromUnixNanos(kToday.UnixNanos() - testing::kStartsAt + kDay);  // tomorrow
  // The card of stability 40 already passes the 3-day interval. The weak one reaches 0.5 * 2.5 +
  // 0.2 = 1.45 days with its one recall, and a new card gets to 0.3, 0.95 and at best 2.575, so
  // all of these stay short.
  auto tomorrow = f.sim.Run(base::Context::Background(), kSimulationNow, {Reviewed(1, 0.5), Reviewed(1, 40)}, 5, s);
  ASSERT_TRUE(tomorrow);
  EXPECT_EQ(tomorrow->Short, 1 + 5);  // the weak card and every unbegun one
}

// Names come out in the order of the enum, whatever order they were added in. The cases add one in
// front, a duplicate, kNone, and one between two others.
TEST(SimulationTest, BudgetNamesKeepTheirOrder) {
  const struct {
    BudgetNames start;
    BudgetName add;
    std::vector<BudgetName> want;
  } cases[] = {
      {{BudgetName::kNewADay}, BudgetName::kPaused, {BudgetName::kPaused, BudgetName::kNewADay}},
      {{BudgetName::kNewADay}, BudgetName::kNewADay, {BudgetName::kNewADay}},
      {{BudgetName::kNewADay}, BudgetName::kNone, {BudgetName::kNewADay}},
      {{BudgetName::kByDate, BudgetName::kMinutesADay},
       BudgetName::kReviewsADay,
       {BudgetName::kMinutesADay, BudgetName::kReviewsADay, BudgetName::kByDate}},
  };
  for (const auto& c : cases) {
    BudgetNames names = c.start;
    EXPECT_EQ(names.Add(c.add).Names(), c.want);
  }
}

// Only the card due yesterday counts. The one due at 09:36 today came after the day began, one
// lies ahead, and the fresh card was never answered, so its zero due time is ignored.
TEST(SimulationTest, CountOverdue) {
  ToyCalendar day;
  Card fresh;
  EXPECT_EQ(CountOverdue(day, {Reviewed(-1, 2), Reviewed(-0.1, 2), Reviewed(3, 2), fresh}, kSimulationNow), 1);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::projection
