/*
 * Lets the workload projection ask the review domain its questions without knowing that domain's
 * types. A call comes in with the projection's settings and card, which are turned into a preset
 * and a schedule, answered by review code, and the answer is turned back. The conversion functions
 * are therefore used in pairs, and a field added to one direction has to be added to the other.
 * Alongside them, ComputePlaces spreads independent computations over threads, and CheckGoal vets
 * a preset's steering value.
 */
#include "views-flashcards-studio/backend/usecase/projection/projection.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/format.h"

namespace quorl::plugins::views_flashcards_studio::usecase::projection {

QUORL_DEFINE_ERROR(ErrOutsidePreset, kInvalidArgument, "this setting is outside what a preset may hold")

namespace {

sim::Goal ConvertGoal(review::Goal g) {
  switch (g) {
    case review::Goal::kByDate: return sim::Goal::kByDate;
    case review::Goal::kRetention: return sim::Goal::kRetention;
    case review::Goal::kMinutesADay: break;
  }
  return sim::Goal::kMinutesADay;
}

review::Goal ConvertGoal(sim::Goal g) {
  switch (g) {
    case sim::Goal::kByDate: return review::Goal::kByDate;
    case sim::Goal::kRetention: return review::Goal::kRetention;
    case sim::Goal::kMinutesADay: break;
  }
  return review::Goal::kMinutesADay;
}

}  // namespace

// The values are matched to sim::Card by position, so their order must follow its member order.
// Reps and Lapses, or Stability and Difficulty, could be swapped here without a type error.
sim::Card ConvertScheduleToCard(const review::Schedule& s) {
  return {s.Due, s.Last, s.Reps, s.Lapses, s.Stability, s.Difficulty, static_cast<uint8_t>(s.Phase)};
}

review::Schedule ConvertCardToSchedule(const sim::Card& c) {
  review::Schedule s;
  s.Due = c.Due;
  s.Last = c.Last;
  s.Reps = c.Reps;
  s.Lapses = c.Lapses;
  s.Stability = c.Stability;
  s.Difficulty = c.Difficulty;
  // The card carries its phase as a bare number, so it is checked before the cast: 3 is cast, 4
  // becomes kNew.
  s.Phase = c.Phase <= 3 ? static_cast<review::Phase>(c.Phase) : review::Phase::kNew;
  return s;
}

sim::Settings ConvertPresetToSettings(const review::Preset& p) {
  // The learned rule is read through GetLearnedRule instead of the raw fields, so the simulation
  // gets the interval in force: a stored 400 arrives as 21.
  const review::Preset::Learned learned = p.GetLearnedRule();
  sim::Settings s;
  s.Goal = ConvertGoal(p.Goal);
  s.By = p.By;
  s.MinutesADay = p.MinutesADay;
  s.NewADay = p.NewADay;
  s.ReviewsADay = p.ReviewsADay;
  s.Retention = p.Retention;
  s.Rule = learned.Rule == review::LearnedRule::kRetention ? sim::Rule::kRetention : sim::Rule::kInterval;
  s.Interval = learned.Interval;
  s.IsEveryShowingCharged = p.Counts == review::BudgetUnit::kShows;
  s.Backlog = p.Backlog;
  s.Load = p.Load;
  s.IsEvenLoad = p.IsEvenLoad;
  return s;
}

// Not an exact inverse of ConvertPresetToSettings: Interval comes back as the value in force, not
// the one first stored. Preset fields that are not set here keep their defaults.
review::Preset ConvertSettingsToPreset(const sim::Settings& s) {
  review::Preset p;
  p.Goal = ConvertGoal(s.Goal);
  p.By = s.By;
  p.MinutesADay = s.MinutesADay;
  p.NewADay = s.NewADay;
  p.ReviewsADay = s.ReviewsADay;
  p.Retention = s.Retention;
  p.Rule = s.Rule == sim::Rule::kRetention ? review::LearnedRule::kRetention : review::LearnedRule::kInterval;
  p.Interval = s.Interval;
  p.Counts = s.IsEveryShowingCharged ? review::BudgetUnit::kShows : review::BudgetUnit::kCards;
  p.Backlog = s.Backlog;
  p.Load = s.Load;
  p.IsEvenLoad = s.IsEvenLoad;
  return p;
}

sim::BudgetName ConvertBudgetName(review::BudgetName name) {
  switch (name) {
    case review::BudgetName::kMinutesADay: return sim::BudgetName::kMinutesADay;
    case review::BudgetName::kNewADay: return sim::BudgetName::kNewADay;
    case review::BudgetName::kReviewsADay: return sim::BudgetName::kReviewsADay;
    case review::BudgetName::kByDate: return sim::BudgetName::kByDate;
    // The projection gets no name for a backlog limit, so it ends as kNone, the same as no limit.
    case review::BudgetName::kBacklog:
    case review::BudgetName::kNone: break;
  }
  return sim::BudgetName::kNone;
}

base::Time ProjectionLoad::PlaceCard(const sim::Settings& settings, base::Time at, base::Time due) {
  return review::AssignDueDay(ConvertSettingsToPreset(settings), &table_, at, due);
}

sim::Allowance ProjectionScheduler::GetAllowance(const sim::Settings& settings, base::Time at,
                                                 const sim::Spent& spent, int64_t remaining,
                                                 int64_t days_to_learn) const {
  // Filled by position as well: answered, new, reviews, then time taken.
  const review::Spent used{spent.Answered, spent.New, spent.Reviews, spent.Took};
  const review::Allowance a =
      review::GetAllowance(ConvertSettingsToPreset(settings), day_, at, used, remaining, days_to_learn);
  sim::Allowance out;
  out.New = a.New;
  out.Reviews = a.Reviews;
  out.Minutes = a.Minutes;
  out.Limits = {ConvertBudgetName(a.Limits.New), ConvertBudgetName(a.Limits.Reviews),
                ConvertBudgetName(a.Limits.Minutes)};
  out.Backlog = a.Backlog;
  // A method on the review side but a stored value here, so it is worked out once, from the
  // finished allowance.
  out.IsPaused = a.IsPaused();
  return out;
}

// The recalled ending comes first and the forgotten one second; both have the same type, so
// callers depend on this order.
std::pair<sim::Card, sim::Card> ProjectionScheduler::GetEndings(const sim::Card& card, base::Time at) const {
  const auto [recalled, forgotten] = by_->Endings(ConvertCardToSchedule(card), at);
  return {ConvertScheduleToCard(recalled), ConvertScheduleToCard(forgotten)};
}

// Recall comes from the model function and not from by_, so a scheduler supplied by a factory has
// no effect on it.
double ProjectionScheduler::GetRecall(const sim::Card& card, base::Time at) const {
  return review::GetModeledRecall(ConvertCardToSchedule(card), at);
}

bool ProjectionScheduler::IsLearned(const sim::Settings& settings, const sim::Card& card, base::Time at) const {
  return ConvertSettingsToPreset(settings).IsLearned(ConvertCardToSchedule(card), at);
}

double ProjectionScheduler::GetShare(const sim::Settings& settings, int weekday) const {
  return ConvertSettingsToPreset(settings).GetShare(weekday);
}

bool ProjectionScheduler::IsNextCardDebt(const sim::Allowance& allowance, int64_t debt, int64_t begun,
                                         bool due_left, bool new_left) const {
  // Just the backlog share is carried over into an otherwise default allowance. If the review rule
  // came to read another field, that field would have to be copied here too.
  review::Allowance a;
  a.Backlog = allowance.Backlog;
  return a.IsNextCardDebt(debt, begun, due_left, new_left);
}

std::unique_ptr<review::Scheduler> GetScheduler(const SchedulerFactory& by, double retention) {
  if (by) return by(retention);
  return std::make_unique<review::FSRS>(review::NewFSRSAt(retention));
}

base::Result<void> ComputePlaces(int cores, int64_t n, const std::function<base::Result<void>(int64_t)>& work) {
  // Returns before a negative n could be cast to size_t and ask for an enormous vector.
  if (n <= 0) return {};
  std::vector<base::Error> slots(static_cast<size_t>(n));
  const auto run = [&](int64_t i) {
    if (auto done = work(i); !done) slots[static_cast<size_t>(i)] = done.error();
  };
  // At least one task and never more than there are positions: 0 cores give 1 task, 16 cores with
  // n of 5 give 5.
  const int64_t tasks = std::min<int64_t>(cores < 2 ? 1 : cores, n);
  if (tasks <= 1) {
    for (int64_t i = 0; i < n; ++i) run(i);
  } else {
    // Each task takes the next position until none is left, so no more than
    // `tasks` points are computed at once and each slot has one writer.
    std::atomic<int64_t> next{0};
    // A jthread joins when destroyed. The vector is declared after next, so the threads end before
    // the counter goes away and before the slots are read below.
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<size_t>(tasks));
    for (int64_t t = 0; t < tasks; ++t) {
      threads.emplace_back([&] {
        // The increment is atomic and yields the old value, so no two threads get the same
        // position. Each thread stops on its first value past the end: 3 tasks over 40 positions
        // leave next at 43.
        for (int64_t i = next++; i < n; i = next++) run(i);
      });
    }
  }
  for (const base::Error& err : slots) {
    if (err) return base::Fail(err);
  }
  return {};
}

base::Result<void> CheckGoal(const review::Preset& preset) {
  const auto outside = [](const char* name, double value, double lo, double hi) -> base::Result<void> {
    // Phrased as being inside the range, so a NaN, which fails both comparisons, is refused.
    if (value >= lo && value <= hi) return {};
    return base::Fail(base::Errorf("%w: %s %g is outside %g to %g", ErrOutsidePreset(), name, value, lo, hi));
  };
  switch (preset.Goal) {
    case review::Goal::kRetention: return outside("retention", preset.Retention, 0.7, 0.99);
    case review::Goal::kMinutesADay:
      return outside("minutes_a_day", static_cast<double>(preset.MinutesADay), 0, 1440);
    case review::Goal::kByDate: break;
  }
  return {};
}

int64_t GetDaysToLearn(const SchedulerFactory& by, const review::Day& day, base::Time now,
                       const review::Preset& preset) {
  // Built at the preset's own retention and owning its scheduler. The one object then serves as
  // both the scheduler and the day rules in the call below.
  const ProjectionScheduler scheduler(GetScheduler(by, preset.Retention), day);
  const DayCalendar calendar(day);
  return sim::GetDaysToLearn(scheduler, scheduler, calendar, now, ConvertPresetToSettings(preset));
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::projection
