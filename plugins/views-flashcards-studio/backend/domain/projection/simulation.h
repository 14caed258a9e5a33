// The workload projection: the coming review days of one preset's cards
// played one by one, each shown card answered with its expected outcome.
// Pure: no clock, no I/O, no randomness. Everything that depends on the
// scheduler, the preset or the calendar comes through the interfaces below,
// which the caller implements.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"

namespace quorl::plugins::views_flashcards_studio::domain::projection {

// A card's schedule as the projection moves it.
struct Card {
  base::Time Due;
  base::Time Last;  // zero for a card never answered
  int64_t Reps = 0;
  int64_t Lapses = 0;
  double Stability = 0;  // days
  double Difficulty = 0;
  uint8_t Phase = 0;

  bool IsNew() const { return Last.IsZero(); }
  friend bool operator==(const Card&, const Card&) = default;
};

enum class Goal : uint8_t { kMinutesADay, kByDate, kRetention };
// Only the interval rule carries a learned flag per card through a run.
enum class Rule : uint8_t { kInterval, kRetention };

// A preset as the projection sees it.
struct Settings {
  projection::Goal Goal = projection::Goal::kMinutesADay;
  base::Time By;  // target date (midnight UTC of it); zero when none
  int64_t MinutesADay = 0;
  int64_t NewADay = 0;
  int64_t ReviewsADay = 0;
  double Retention = 0.9;
  projection::Rule Rule = projection::Rule::kInterval;
  int64_t Interval = 0;  // days
  bool IsEveryShowingCharged = false;
  int64_t Backlog = 0;  // per cent
  // Per cent of a day's load by weekday number (0 Sunday); absent is a whole day.
  std::array<std::optional<int64_t>, 7> Load{};
  bool IsEvenLoad = false;

  // Whether a showing counts against the count budgets.
  bool IsCharged(int64_t shown_today) const { return IsEveryShowingCharged || shown_today == 0; }
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct Cost {
  std::chrono::nanoseconds New{0};
  std::chrono::nanoseconds Review{0};
};

struct Spent {
  int64_t Answered = 0;
  int64_t New = 0;
  int64_t Reviews = 0;
  std::chrono::nanoseconds Took{0};
};

// The budgets that can close a day's work, in their fixed order.
enum class BudgetName : uint8_t { kNone, kPaused, kMinutesADay, kNewADay, kReviewsADay, kByDate };
std::string_view BudgetNameText(BudgetName name);

// A set of closing budgets, always listed in the fixed order.
class BudgetNames {
 public:
  BudgetNames() = default;
  BudgetNames(std::initializer_list<BudgetName> names) {
    for (BudgetName n : names) Add(n);
  }
  // kNone, or a name already held, changes nothing.
  BudgetNames& Add(BudgetName name) {
    if (name != BudgetName::kNone) bits_ |= Bit(name);
    return *this;
  }
  bool Has(BudgetName name) const { return name != BudgetName::kNone && (bits_ & Bit(name)) != 0; }
  bool empty() const { return bits_ == 0; }
  std::vector<BudgetName> Names() const;
  friend bool operator==(const BudgetNames&, const BudgetNames&) = default;

 private:
  static uint8_t Bit(BudgetName n) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(n)); }
  uint8_t bits_ = 0;
};

// The budgets that limit each quantity today; kNone is no limit.
struct Limits {
  BudgetName New = BudgetName::kNone;
  BudgetName Reviews = BudgetName::kNone;
  BudgetName Minutes = BudgetName::kNone;
};

// One day's budgets.
struct Allowance {
  int64_t New = 0;
  int64_t Reviews = 0;  // charged review showings
  std::chrono::nanoseconds Minutes{0};
  projection::Limits Limits;
  int64_t Backlog = 0;
  bool IsPaused = false;
};

// The day's due-card load of one run; one run uses it alone.
class Load {
 public:
  virtual ~Load() = default;
  virtual void Add(base::Time due) = 0;
  // Consecutive days have consecutive numbers.
  virtual int64_t GetDayNumber(base::Time t) const = 0;
  // The due time to use for a card answered at `at`, counted in the load.
  virtual base::Time PlaceCard(const Settings& settings, base::Time at, base::Time due) = 0;
};

// Every implementation is called by many runs at once.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual Allowance GetAllowance(const Settings& settings, base::Time at, const Spent& spent, int64_t remaining,
                                 int64_t days_to_learn) const = 0;
  // The schedule after a recall, then after a lapse.
  virtual std::pair<Card, Card> GetEndings(const Card& card, base::Time at) const = 0;
  virtual double GetRecall(const Card& card, base::Time at) const = 0;
  virtual bool IsLearned(const Settings& settings, const Card& card, base::Time at) const = 0;
  virtual std::unique_ptr<Load> NewLoad() const = 0;
};

class DayRules {
 public:
  virtual ~DayRules() = default;
  // The weekday's share of study (0 Sunday); 0 is no study.
  virtual double GetShare(const Settings& settings, int weekday) const = 0;
  // Must be false with no due card left, true with due cards and no new one.
  virtual bool IsNextCardDebt(const Allowance& allowance, int64_t observed, int64_t begun, bool due_left,
                              bool new_left) const = 0;
};

// The review days.
class Calendar {
 public:
  virtual ~Calendar() = default;
  virtual base::Time GetStart(base::Time t) const = 0;
  virtual base::Time GetEnd(base::Time t) const = 0;
  // The date of the review day holding t, as midnight UTC of that date.
  virtual base::Time GetDate(base::Time t) const = 0;
  virtual std::string GetName(base::Time t) const = 0;
  // The end of the review day of the date (midnight UTC of it).
  virtual base::Time GetEndOfDate(base::Time date) const = 0;
};

// A date (midnight UTC) as "2006-01-02", and a date moved by whole days.
std::string DateName(base::Time date);
base::Time AddDays(base::Time date, int64_t days);
// The weekday (0 Sunday) of a date.
int WeekdayOfDate(base::Time date);

using RecallChance = std::function<double(const Card& card, base::Time at)>;
double GetFullRecall(const Card& card, base::Time at);

// Average recall by day index.
struct RetentionByDay {
  std::map<int64_t, double> ByDay;
  double GetShare(int64_t day) const {
    const auto it = ByDay.find(day);
    return it == ByDay.end() ? 0 : it->second;
  }
};

// A duration as minutes with their fraction.
double Minutes(std::chrono::nanoseconds d);

struct Projection {
  int64_t Days = 0;
  double Reviews = 0;
  double Minutes = 0;
  std::optional<RetentionByDay> Retention;
  int64_t Cards = 0;
  int64_t Due = 0;
  int64_t Clears = 0;
  int64_t Learned = 0;
  int64_t Learns = 0;
  int64_t Short = 0;
  std::vector<int64_t> Reviewed;
  std::vector<std::chrono::nanoseconds> Took;
  std::vector<bool> Admitted;
  std::vector<BudgetNames> Closed;
  std::vector<int64_t> Backlog;
  std::vector<double> Shares;

  int64_t CountAdmitted() const;
  // The first admitted day.
  std::optional<int64_t> Session() const;
  // Average minutes of the admitted days among days 0 to d.
  double MinutesADay(int64_t d) const;
  bool IsAllLearned(int64_t d) const;
};

struct Simulation {
  const Scheduler* By = nullptr;
  const DayRules* Rules = nullptr;
  const Calendar* Day = nullptr;
  projection::Cost Cost;
  int64_t Days = 0;  // horizon; 90 when not above zero
  std::vector<int64_t> Retains;  // day indexes (0 today) whose average recall is kept
  RecallChance Recalls;  // replaces By's GetRecall when set
  projection::Spent Spent;  // already done today

  int64_t GetDurationDays() const { return Days > 0 ? Days : 90; }

  // Plays the days from the review day holding now. cards are the scheduled
  // cards; unbegun counts cards never studied. Fails only with the context's error.
  base::Result<Projection> Run(const base::Context& ctx, base::Time now, const std::vector<Card>& cards,
                               int64_t unbegun, const Settings& settings) const;
};

// Study days a new card needs before the one at whose end it counts as
// learned, the most over the seven weekdays to start on; -1 when some start
// never gets there within 3650 days.
int64_t GetDaysToLearn(const Scheduler& by, const DayRules& rules, const Calendar& day, base::Time now,
                       const Settings& settings);

// Answered cards due before the review day holding now began.
int64_t CountOverdue(const Calendar& day, const std::vector<Card>& cards, base::Time now);

// Due, then Last, Stability, Difficulty; a NaN before every number.
bool CompareByDue(const Card& a, const Card& b);

}  // namespace quorl::plugins::views_flashcards_studio::domain::projection
