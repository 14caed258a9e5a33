/*
 * Implements the calendar, day load, scheduler and day rules that the projection calls, with
 * formulas simple enough to check by hand. One day number, counted from 04:00 UTC, underlies all
 * of them: the calendar turns it back into times, the load counts due cards by it and the
 * allowance takes its weekday from it. The scheduler keeps no state, so many runs can share it,
 * while each run fills a load of its own.
 */
#include "views-flashcards-studio/backend/domain/projection/testing/toy.h"

#include <algorithm>
#include <cmath>

namespace quorl::plugins::views_flashcards_studio::domain::projection::testing {

namespace {

using std::chrono::nanoseconds;

// Integer division cuts toward zero, which would put times just before the first day into day 0.
// FloorDiv(-1, 4) gives -1 where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Taking off 04:00 first leaves the small hours with the day before: 03:00 on 6 March belongs to
// the review day of 5 March.
int64_t DayOf(base::Time t) { return FloorDiv(t.UnixNanos() - kStartsAt, kDay); }

// Due follows from the new stability, so a card always comes back after exactly that many days.
// lapses is what to add to the count, not the new count.
Card Ending(const Card& card, base::Time at, double stability, double difficulty, uint8_t phase, int64_t lapses) {
  Card out = card;
  out.Stability = stability;
  out.Difficulty = difficulty;
  out.Phase = phase;
  out.Reps = card.Reps + 1;
  out.Lapses = card.Lapses + lapses;
  out.Last = at;
  out.Due = at.Add(nanoseconds(static_cast<int64_t>(stability * static_cast<double>(kDay))));
  return out;
}

}  // namespace

base::Time ToyCalendar::GetStart(base::Time t) const { return base::Time::FromUnixNanos(DayOf(t) * kDay + kStartsAt); }
base::Time ToyCalendar::GetDate(base::Time t) const { return base::Time::FromUnixNanos(DayOf(t) * kDay); }
// A review day runs past midnight, so the day of 5 March ends on 6 March at 04:00.
base::Time ToyCalendar::GetEndOfDate(base::Time date) const {
  return base::Time::FromUnixNanos(FloorDiv(date.UnixNanos(), kDay) * kDay + kDay + kStartsAt);
}

int64_t ToyLoad::GetDayNumber(base::Time t) const { return DayOf(t); }

base::Time ToyLoad::PlaceCard(const Settings& settings, base::Time, base::Time due) {
  if (settings.IsEvenLoad) {
    const int64_t n = DayOf(due);
    const auto count = [this](int64_t d) {
      const auto it = on_.find(d);
      return it == on_.end() ? 0 : it->second;
    };
    // Only the next day is looked at, and a tie stays put: with 2 cards on the due day and 1 on
    // the next the card moves, with 2 and 2 it does not.
    if (count(n + 1) < count(n)) due = due.Add(nanoseconds(kDay));
  }
  // Counted after the move, so that later cards see the day actually used.
  Add(due);
  return due;
}

Allowance ToyScheduler::GetAllowance(const Settings& settings, base::Time at, const Spent& spent, int64_t remaining,
                                     int64_t days_to_learn) const {
  Allowance a;
  a.IsPaused = GetShare(settings, WeekdayOfDate(base::Time::FromUnixNanos(DayOf(at) * kDay))) == 0;
  a.New = settings.NewADay - spent.New;
  a.Reviews = settings.ReviewsADay - spent.Reviews;
  a.Minutes = nanoseconds(settings.MinutesADay * 60'000'000'000) - spent.Took;
  a.Backlog = 100;
  switch (settings.Goal) {
    case Goal::kMinutesADay:
      a.Limits = {BudgetName::kNewADay, BudgetName::kReviewsADay, BudgetName::kMinutesADay};
      a.Backlog = settings.Backlog;
      break;
    case Goal::kRetention: a.Limits = {BudgetName::kNewADay, BudgetName::kReviewsADay, BudgetName::kNone}; break;
    case Goal::kByDate:
      a.Limits = {BudgetName::kByDate, BudgetName::kNone, BudgetName::kNone};
      // A negative days_to_learn means a new card never gets there, so everything left is offered
      // at once.
      a.New = days_to_learn < 0 ? remaining : std::min(remaining, settings.NewADay + days_to_learn);
      break;
  }
  return a;
}

std::pair<Card, Card> ToyScheduler::GetEndings(const Card& card, base::Time at) const {
  // A new card returns after 7.2 or 2.4 hours, often within the same review day, and failing it
  // adds no lapse.
  if (card.IsNew()) return {Ending(card, at, 0.3, 5, 1, 0), Ending(card, at, 0.1, 6, 1, 0)};
  return {Ending(card, at, card.Stability * 2.5 + 0.2, std::clamp(card.Difficulty - 0.2, 1.0, 10.0), 2, 0),
          Ending(card, at, std::max(card.Stability * 0.3, 0.05), std::clamp(card.Difficulty + 1, 1.0, 10.0), 3, 1)};
}

double ToyScheduler::GetRecall(const Card& card, base::Time at) const {
  if (card.IsNew() || card.Stability <= 0) return 0;
  // An answer time before Last counts as no time passed, which keeps the recall from going above
  // 1.
  const double elapsed = static_cast<double>(std::max<int64_t>(at.Sub(card.Last).count(), 0)) / static_cast<double>(kDay);
  return std::exp(-elapsed / card.Stability);
}

bool ToyScheduler::IsLearned(const Settings& settings, const Card& card, base::Time at) const {
  if (card.IsNew()) return false;
  if (settings.Rule == Rule::kRetention) return GetRecall(card, at) >= settings.Retention;
  return card.Stability >= static_cast<double>(settings.Interval);
}

double ToyScheduler::GetShare(const Settings& settings, int weekday) const {
  const auto& load = settings.Load[static_cast<size_t>(weekday)];
  return load ? static_cast<double>(*load) / 100 : 1;
}

bool ToyScheduler::IsNextCardDebt(const Allowance& allowance, int64_t observed, int64_t begun, bool due_left,
                                  bool new_left) const {
  // Compares the debt's part of the day, with one more card counted, to the Backlog per cent. At
  // 50 the kinds take turns starting with a due card; at 100 due cards always win, at 0 new ones
  // do.
  return due_left && (!new_left || observed * 100 < allowance.Backlog * (observed + begun + 1));
}

Simulation ToySimulation(const ToyScheduler& by, const ToyCalendar& day) {
  Simulation sim;
  sim.By = &by;
  sim.Rules = &by;
  sim.Day = &day;
  sim.Cost = {std::chrono::seconds(20), std::chrono::seconds(8)};
  return sim;
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::projection::testing
