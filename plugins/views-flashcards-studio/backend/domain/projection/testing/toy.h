// A stand-in for the review domain under the projection: review days of UTC
// that start at 04:00, a scheduler of simple formulas (a recall multiplies
// stability by 2.5 and adds 0.2 day, a lapse keeps 0.3 of it), a load that
// moves a card to the next day when that day holds fewer. The same formulas
// are transcribed in testdata/day_loop.py, which checks the day loop.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "views-flashcards-studio/backend/domain/projection/simulation.h"

namespace quorl::plugins::views_flashcards_studio::domain::projection::testing {

constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kStartsAt = 4 * 3'600'000'000'000;

class ToyCalendar final : public Calendar {
 public:
  base::Time GetStart(base::Time t) const override;
  base::Time GetEnd(base::Time t) const override { return GetStart(t).Add(std::chrono::nanoseconds(kDay)); }
  base::Time GetDate(base::Time t) const override;
  std::string GetName(base::Time t) const override { return DateName(GetDate(t)); }
  base::Time GetEndOfDate(base::Time date) const override;
};

class ToyLoad final : public Load {
 public:
  void Add(base::Time due) override { ++on_[GetDayNumber(due)]; }
  int64_t GetDayNumber(base::Time t) const override;
  base::Time PlaceCard(const Settings& settings, base::Time at, base::Time due) override;

 private:
  std::unordered_map<int64_t, int64_t> on_;
};

class ToyScheduler : public Scheduler, public DayRules {
 public:
  Allowance GetAllowance(const Settings& settings, base::Time at, const Spent& spent, int64_t remaining,
                         int64_t days_to_learn) const override;
  std::pair<Card, Card> GetEndings(const Card& card, base::Time at) const override;
  double GetRecall(const Card& card, base::Time at) const override;
  bool IsLearned(const Settings& settings, const Card& card, base::Time at) const override;
  std::unique_ptr<Load> NewLoad() const override { return std::make_unique<ToyLoad>(); }
  double GetShare(const Settings& settings, int weekday) const override;
  bool IsNextCardDebt(const Allowance& allowance, int64_t observed, int64_t begun, bool due_left,
                      bool new_left) const override;
};

// A simulation over one toy scheduler and calendar that outlive it.
Simulation ToySimulation(const ToyScheduler& by, const ToyCalendar& day);

}  // namespace quorl::plugins::views_flashcards_studio::domain::projection::testing
