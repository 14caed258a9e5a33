/*
 * Pins down the day's allowance, the order of due and new cards, the division of a budget and the
 * typical answer times with hand-computed numbers. The allowance tests start from the default
 * preset, change one or two settings, and ask for the allowance at one fixed Monday morning in
 * UTC, so weekday and date arithmetic have a single known outcome. The table tests run many inputs
 * through one expectation and print the input when a row fails.
 */
#include "views-flashcards-studio/backend/domain/review/allowance.h"

#include <gtest/gtest.h>

#include "views-flashcards-studio/backend/domain/review/testing/utc_day.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const base::Time kMonday = base::Time::FromUnixMillis(1740996000000);  // 2025-03-03T10:00Z

using testing::Utc;

TEST(AllowanceTest, WeekdayShareScalesTheBudget) {
  Preset p = Defaults();
  // Load is indexed by weekday with Monday at 1, and kMonday falls on that entry; a change to any
  // other entry would leave this day's budget alone.
  p.Load[1] = 50;
  const Allowance a = GetAllowance(p, Utc(), kMonday, Spent{}, 0, -1);
  EXPECT_EQ(a.Keeps, (Budget{5, 100, 10}));
  EXPECT_EQ(a.Limits, (Limits{BudgetName::kNone, BudgetName::kNone, BudgetName::kMinutesADay, BudgetName::kBacklog}));
  EXPECT_EQ(a.Minutes, minutes(10));
  EXPECT_FALSE(a.IsPaused());
  // The spent value takes off 7 new cards, 2 reviews and 11 minutes: 5 - 7 = -2, 100 - 2 = 98 and
  // 10 - 11 = -1. Nothing is clamped at zero.
  const Allowance spent = GetAllowance(p, Utc(), kMonday, Spent{9, 7, 2, minutes(11)}, 0, -1);
  EXPECT_EQ(spent.New, -2);  // more was done than allowed
  EXPECT_EQ(spent.Reviews, 98);
  EXPECT_EQ(spent.Minutes, minutes(-1));
}

TEST(AllowanceTest, LimitsAndBacklogByGoal) {
  Preset p = Defaults();
  p.Backlog = 30;
  EXPECT_EQ(GetAllowance(p, Utc(), kMonday, {}, 0, -1).Backlog, 30);
  // Under the retention goal the preset's backlog of 30 no longer counts: the share is back at 100
  // and the two card counts become the limits.
  p.Goal = Goal::kRetention;
  const Allowance r = GetAllowance(p, Utc(), kMonday, {}, 0, -1);
  EXPECT_EQ(r.Backlog, 100);
  EXPECT_EQ(r.Limits, (Limits{BudgetName::kNewADay, BudgetName::kReviewsADay, BudgetName::kNone, BudgetName::kNone}));
  p.Load[1] = 0;
  EXPECT_EQ(GetAllowance(p, Utc(), kMonday, {}, 0, -1).Stops, StopReason::kNoLoad);
}

TEST(AllowanceTest, ByDatePacesTheNewCards) {
  Preset p = Defaults();
  p.Goal = Goal::kByDate;
  p.By = base::Time::FromUnixMillis(1741824000000);  // 2025-03-13: 11 dates from Monday on
  const struct {
    int64_t not_begun, days_to_learn, want;
  } cases[] = {
      {100, -1, 100},  // no estimate: every unbegun card today
      {100, 3, 13},    // 8 dates to begin in: ceil(100 / 8)
      {100, 11, 100},  // no capacity left: every unbegun card today
      {0, 3, 0},
  };
  for (const auto& c : cases) {
    const Allowance a = GetAllowance(p, Utc(), kMonday, {}, c.not_begun, c.days_to_learn);
    EXPECT_EQ(a.Keeps.New, c.want) << c.not_begun << " " << c.days_to_learn;
    EXPECT_EQ(a.Limits.New, BudgetName::kByDate);
  }
  // Once the date has passed the budget is zero, even without an estimate, where a date still
  // ahead would give all 100 cards.
  p.By = base::Time::FromUnixMillis(1740700800000);  // already past
  EXPECT_EQ(GetAllowance(p, Utc(), kMonday, {}, 100, -1).Keeps.New, 0);
}

TEST(AllowanceTest, NextCardDebt) {
  Allowance a;
  a.Backlog = 100;
  EXPECT_TRUE(a.IsNextCardDebt(50, 0, true, true));
  EXPECT_FALSE(a.IsNextCardDebt(0, 0, false, true));
  a.Backlog = 0;
  EXPECT_FALSE(a.IsNextCardDebt(0, 0, true, true));
  EXPECT_TRUE(a.IsNextCardDebt(0, 5, true, false));
  // At 50 per cent the kinds alternate, a due card first: 0 of 0 admitted asks for a due card, 1
  // of 1 for a new one, 1 of 2 for a due one again.
  a.Backlog = 50;
  EXPECT_TRUE(a.IsNextCardDebt(0, 0, true, true));
  EXPECT_FALSE(a.IsNextCardDebt(1, 0, true, true));
  EXPECT_TRUE(a.IsNextCardDebt(1, 1, true, true));
}

TEST(DivideBudgetTest, Shares) {
  const struct {
    int64_t budget;
    std::vector<int64_t> weights, want;
  } cases[] = {
      {10, {5, 3}, {5, 3}}, {2, {1, 1, 1}, {1, 1, 0}}, {5, {4, 2}, {3, 2}}, {0, {4, 2}, {0, 0}},
      {7, {0, 0}, {0, 0}},  {3, {}, {}},               {1, {1, 3}, {0, 1}}, {4, {1, 2, 3}, {1, 1, 2}},
  };
  // For budget 5 over {4, 2} the exact shares are 3.33 and 1.67; rounding down leaves one over,
  // which goes to the larger fraction, giving {3, 2}. Equal fractions favour the earlier weight,
  // as in {1, 1, 0}.
  for (const auto& c : cases) EXPECT_EQ(DivideBudget(c.budget, c.weights), c.want) << c.budget;
}

TEST(AnswerCostTest, MediansOfEnoughAnswers) {
  const FSRS f = NewFSRS();
  auto answers_of = [](std::string card, std::vector<std::chrono::nanoseconds> took) {
    std::vector<Answer> out;
    int64_t i = 0;
    for (auto t : took) {
      // Each answer gets its own id and second, because OrderAnswers keeps just one answer per id.
      out.push_back(Answer{card + std::to_string(i), CardID{card, "Front"},
                           base::Time::FromUnixMillis(1740996000000 + i * 1000), Rating::kAgain, t, {}});
      ++i;
    }
    return out;
  };
  const std::unordered_map<CardID, std::string, CardIDHash> preset_of = {
      {CardID{"nine", "Front"}, "p9"}, {CardID{"ten", "Front"}, "p10"}, {CardID{"fast", "Front"}, "fast"}};
  std::vector<Answer> all;
  for (auto& a : answers_of("nine", std::vector<std::chrono::nanoseconds>(9, seconds(3)))) all.push_back(a);
  for (auto& a : answers_of("ten", {seconds(1), seconds(2), seconds(3), seconds(4), seconds(5), seconds(6), seconds(7),
                                    seconds(8), minutes(5), minutes(5)}))
    all.push_back(a);
  for (auto& a : answers_of("fast", std::vector<std::chrono::nanoseconds>(10, milliseconds(300)))) all.push_back(a);
  const auto got = GetCostUnder(f, all, preset_of);
  // Nine answers are one too few for a median, so both durations stay at the defaults of 20 s and
  // 8 s.
  EXPECT_EQ(got.at("p9"), (AnswerCost{seconds(20), seconds(8), false, false}));
  // Learning answers only ("again" keeps the card learning); 5 minutes count as 60 s.
  EXPECT_EQ(got.at("p10"), (AnswerCost{milliseconds(5500), seconds(8), true, false}));
  // Answers of 300 ms are raised to the floor of one second before they count.
  EXPECT_EQ(got.at("fast"), (AnswerCost{seconds(1), seconds(8), true, false}));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
