// The review domain as the workload projection sees it: FSRS and the
// preset's rules behind the projection's scheduler and day rules, due-day
// placement behind its load, the review day behind its calendar.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/domain/projection/curve.h"
#include "views-flashcards-studio/backend/domain/projection/simulation.h"
#include "views-flashcards-studio/backend/domain/review/allowance.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/domain/review/placement.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"

namespace quorl::plugins::views_flashcards_studio::usecase::projection {

namespace review = domain::review;
namespace sim = domain::projection;

// "this setting is outside what a preset may hold"
const base::Error& ErrOutsidePreset();

sim::Card ConvertScheduleToCard(const review::Schedule& s);
review::Schedule ConvertCardToSchedule(const sim::Card& c);
sim::Settings ConvertPresetToSettings(const review::Preset& p);
review::Preset ConvertSettingsToPreset(const sim::Settings& s);
sim::BudgetName ConvertBudgetName(review::BudgetName name);

// The review day as the projection's calendar.
class DayCalendar final : public sim::Calendar {
 public:
  explicit DayCalendar(review::Day day) : day_(day) {}
  base::Time GetStart(base::Time t) const override { return day_.GetStart(t); }
  base::Time GetEnd(base::Time t) const override { return day_.GetEnd(t); }
  base::Time GetDate(base::Time t) const override { return day_.GetDate(t); }
  std::string GetName(base::Time t) const override { return day_.GetName(t); }
  base::Time GetEndOfDate(base::Time date) const override { return day_.GetEndOfDate(date); }

 private:
  review::Day day_;
};

// Due-day placement counted per day, for one run.
class ProjectionLoad final : public sim::Load {
 public:
  explicit ProjectionLoad(review::Day day) : table_(day) {}
  void Add(base::Time due) override { table_.Add(due); }
  int64_t GetDayNumber(base::Time t) const override { return table_.GetDayNumber(t); }
  base::Time PlaceCard(const sim::Settings& settings, base::Time at, base::Time due) override;

 private:
  review::DueByDay table_;
};

// A review scheduler and day as the projection's scheduler and day rules.
// Its operations only read, so many runs use one at once.
class ProjectionScheduler final : public sim::Scheduler, public sim::DayRules {
 public:
  // Lends by, which outlives this.
  ProjectionScheduler(const review::Scheduler& by, review::Day day) : by_(&by), day_(day) {}
  ProjectionScheduler(std::unique_ptr<review::Scheduler> by, review::Day day)
      : owned_(std::move(by)), by_(owned_.get()), day_(day) {}

  sim::Allowance GetAllowance(const sim::Settings& settings, base::Time at, const sim::Spent& spent,
                              int64_t remaining, int64_t days_to_learn) const override;
  std::pair<sim::Card, sim::Card> GetEndings(const sim::Card& card, base::Time at) const override;
  double GetRecall(const sim::Card& card, base::Time at) const override;
  bool IsLearned(const sim::Settings& settings, const sim::Card& card, base::Time at) const override;
  std::unique_ptr<sim::Load> NewLoad() const override { return std::make_unique<ProjectionLoad>(day_); }
  double GetShare(const sim::Settings& settings, int weekday) const override;
  bool IsNextCardDebt(const sim::Allowance& allowance, int64_t debt, int64_t begun, bool due_left,
                      bool new_left) const override;

 private:
  std::unique_ptr<review::Scheduler> owned_;
  const review::Scheduler* by_;
  review::Day day_;
};

// FSRS with the published parameters at the retention, unless a factory is given.
using SchedulerFactory = std::function<std::unique_ptr<review::Scheduler>(double retention)>;
std::unique_ptr<review::Scheduler> GetScheduler(const SchedulerFactory& by, double retention);

// Runs work(i) for every i in 0..n-1 on up to cores tasks at once (in order
// on this task when cores is below 2) and gives the error of the lowest
// position that failed. A failing position does not stop the others.
base::Result<void> ComputePlaces(int cores, int64_t n, const std::function<base::Result<void>(int64_t)>& work);

// A retention goal's retention within 0.7 to 0.99, a minutes goal's daily
// minutes within 0 to 1440, both ends allowed; ErrOutsidePreset otherwise.
base::Result<void> CheckGoal(const review::Preset& preset);

// The days a by-date preset needs to learn a new card (-1 when it never
// does), through the projection with that preset's scheduler.
int64_t GetDaysToLearn(const SchedulerFactory& by, const review::Day& day, base::Time now,
                       const review::Preset& preset);

}  // namespace quorl::plugins::views_flashcards_studio::usecase::projection
