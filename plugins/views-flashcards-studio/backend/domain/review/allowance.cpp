/*
 * Works out what a preset still allows today, splits a budget over weights, and measures what an
 * answer costs in time. For the allowance, the weekday's share scales the preset's daily budgets,
 * a target date replaces the number of new cards with a pace, and what was already spent is taken
 * off last. The cost functions form a chain that orders the answers, walks the history and takes
 * medians per preset, so a caller can enter it with whatever it already has.
 */
#include "views-flashcards-studio/backend/domain/review/allowance.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kNanosPerDay = 86'400'000'000'000;
constexpr size_t kEnoughTimes = 10;
// A longer answer counts as this much, so no measured cost can exceed a minute.
constexpr nanoseconds kMostTook = seconds(60);
constexpr nanoseconds kDefaultNew = seconds(20);
constexpr nanoseconds kDefaultReview = seconds(8);

int64_t RoundHalfAway(double x) { return static_cast<int64_t>(std::round(x)); }

// Rounds down for times before 1970 too: one nanosecond before the epoch is day -1, not day 0.
int64_t DayNumberOf(base::Time midnight_utc) {
  const int64_t ns = midnight_utc.UnixNanos();
  return ns >= 0 ? ns / kNanosPerDay : -((-ns + kNanosPerDay - 1) / kNanosPerDay);
}

// The sum of the shares of n dates from day number first.
double DaysOfReview(const Preset& p, int64_t first, int64_t n) {
  if (n < 1) return 0;
  double week = 0;
  for (int d = 0; d < 7; ++d) week += p.GetShare(d);
  const int64_t weeks = n / 7;
  double sum = static_cast<double>(weeks) * week;
  for (int64_t k = first + 7 * weeks; k < first + n; ++k) sum += p.GetShare(WeekdayOfDayNumber(k));
  return sum;
}

// Dates from today to the target, both counted; 0 for any other goal.
int64_t DatesLeft(const Preset& p, const Day& day, base::Time now) {
  if (p.Goal != Goal::kByDate || p.By.IsZero()) return 0;
  const int64_t today = day.GetDayNumber(now);
  const int64_t target = DayNumberOf(p.By);
  // A target of today gives 1. One already past gives 0 or less, which DaysOfReview takes as no
  // days.
  return target - today + 1;
}

double CapacityToBegin(const Preset& p, int64_t today, int64_t n, int64_t days_to_learn) {
  int64_t k = days_to_learn;
  // The last k review days before the target are kept for learning the
  // cards begun before them.
  while (k > 0 && n > 0) {
    // Dates are dropped from the target backwards, and a weekday without study is dropped without
    // counting toward k. With 10 study dates and k = 3, the first 7 remain.
    const int64_t last = today + n - 1;
    --n;
    if (p.GetShare(WeekdayOfDayNumber(last)) > 0) --k;
  }
  return DaysOfReview(p, today, n);
}

// New cards to begin on a day with a full share. It is 0 when no study is left before the target,
// and all unbegun cards when they can't be learned in time or no day is left to begin them.
// Otherwise it rounds up, so 50 cards over a capacity of 7 make 8 a day.
double Pace(const Preset& p, const Day& day, base::Time now, int64_t not_begun, int64_t days_to_learn) {
  const int64_t n = DatesLeft(p, day, now);
  const int64_t today = day.GetDayNumber(now);
  if (DaysOfReview(p, today, n) <= 0) return 0;
  if (days_to_learn == -1) return static_cast<double>(not_begun);
  const double capacity = CapacityToBegin(p, today, n, days_to_learn);
  if (capacity <= 0) return static_cast<double>(not_begun);
  return std::ceil(static_cast<double>(not_begun) / capacity);
}

// Of a list that is not empty. Only the middle is put in place, not the
// whole list sorted.
nanoseconds Median(std::vector<nanoseconds>& times) {
  const size_t n = times.size();
  const auto middle = times.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(times.begin(), middle, times.end());
  nanoseconds m = *middle;
  // For an even count, the largest below the middle is the other one.
  if (n % 2 == 0) m = (*std::max_element(times.begin(), middle) + m) / 2;
  return std::max(m, nanoseconds(seconds(1)));
}

}  // namespace

bool Allowance::IsNextCardDebt(int64_t debt, int64_t begun, bool due_left, bool new_left) const {
  if (!due_left) return false;
  // The one added is the card about to be shown. At a Backlog of 25 the first card is a due one,
  // then three new ones follow before 100 < 125 lets the next due card in.
  return !new_left || debt * 100 < Backlog * (debt + begun + 1);
}

Allowance GetAllowance(const Preset& preset, const Day& day, base::Time now, const Spent& spent,
                       int64_t not_begun, int64_t days_to_learn) {
  Allowance a;
  const double share = preset.GetShare(day.GetWeekday(now));
  // Keeps holds the whole day's budget before anything is spent. Half a share of 5 new cards is
  // 2.5 and rounds to 3.
  a.Keeps.New = RoundHalfAway(static_cast<double>(preset.NewADay) * share);
  a.Keeps.Reviews = RoundHalfAway(static_cast<double>(preset.ReviewsADay) * share);
  a.Keeps.Minutes = static_cast<double>(preset.MinutesADay) * share;
  switch (preset.Goal) {
    case Goal::kByDate: a.Limits.New = BudgetName::kByDate; break;
    case Goal::kRetention:
      a.Limits.New = BudgetName::kNewADay;
      a.Limits.Reviews = BudgetName::kReviewsADay;
      break;
    default:
      a.Limits.Minutes = BudgetName::kMinutesADay;
      a.Limits.Backlog = BudgetName::kBacklog;
      break;
  }
  a.Stops = preset.GetStopReason(day, now);
  if (preset.Goal == Goal::kByDate) {
    // Pace is for a full day, so the share scales it here: 8 cards on a half day become 4.
    a.Keeps.New = RoundHalfAway(share * Pace(preset, day, now, not_begun, days_to_learn));
  }
  // Other goals get 100, which makes IsNextCardDebt put every due card before a new one.
  a.Backlog = a.Limits.Backlog == BudgetName::kBacklog ? preset.Backlog : 100;
  // What is left can fall below zero when more was done today than the budget holds.
  a.New = a.Keeps.New - spent.New;
  a.Reviews = a.Keeps.Reviews - spent.Reviews;
  a.Minutes = nanoseconds(static_cast<int64_t>(a.Keeps.Minutes * 60e9)) - spent.Took;
  return a;
}

// Splits by largest remainder. A budget of 5 over weights 3, 3, 4 first gives 1, 1, 2; the unit
// left goes to the largest remainder, where equal ones fall to the larger weight and then the
// earlier place, for 2, 1, 2. A budget that covers the sum returns the weights themselves.
std::vector<int64_t> DivideBudget(int64_t budget, const std::vector<int64_t>& weights) {
  std::vector<int64_t> shares(weights.size(), 0);
  const int64_t sum = std::accumulate(weights.begin(), weights.end(), int64_t{0});
  if (sum <= 0) return shares;
  if (budget >= sum) return weights;
  if (budget <= 0) return shares;
  struct Rest {
    __int128 fraction;  // budget x weight mod sum, exact
    int64_t weight;
    size_t at;
  };
  std::vector<Rest> rests;
  int64_t given = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    // The product of two 64-bit numbers may not fit in 64 bits, so it is formed in 128.
    const __int128 product = static_cast<__int128>(budget) * std::max<int64_t>(weights[i], 0);
    shares[i] = static_cast<int64_t>(product / sum);
    given += shares[i];
    rests.push_back({product % sum, weights[i], i});
  }
  std::stable_sort(rests.begin(), rests.end(), [](const Rest& a, const Rest& b) {
    if (a.fraction != b.fraction) return a.fraction > b.fraction;
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.at < b.at;
  });
  for (size_t k = 0; k < rests.size() && given < budget; ++k, ++given) ++shares[rests[k].at];
  return shares;
}

std::unordered_map<std::string, AnswerCost> GetCostUnder(
    const Scheduler& by, const std::vector<Answer>& answers,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of) {
  return GetCostInHistory(by, OrderAnswers(answers), preset_of);
}

std::unordered_map<std::string, AnswerCost> GetCostInHistory(
    const Scheduler& by, const History& history,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of) {
  return GetCostOfWalk(history, WalkSpaced(by, history), preset_of);
}

// Returns a cost for each preset that has an answer in the history, with the defaults standing in
// for a kind with fewer than ten usable times. When the walk does not fit the history, no times
// are read and only defaults come out.
std::unordered_map<std::string, AnswerCost> GetCostOfWalk(
    const History& history, const SpacedWalk& walk,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of) {
  struct Times {
    std::vector<nanoseconds> fresh, review;
  };
  std::unordered_map<std::string, Times> times;  // nodes stay put as it grows
  const bool fits = FitsHistory(walk, history.size());
  // Each card's preset key is looked up at its first answer only.
  std::vector<Times*> of_card;
  for (size_t i = 0; i < history.size(); ++i) {
    const Answer& a = history[i];
    Times* t = nullptr;
    // An index below the size means the card was met before. This relies on the walk numbering
    // cards in the order they first appear.
    if (fits && walk.Cards[i] < of_card.size()) {
      t = of_card[walk.Cards[i]];
    } else {
      const auto key = preset_of.find(a.ReviewCard);
      if (key != preset_of.end()) t = &times[key->second];  // a preset with any answer gets a cost
      // A card without a preset is stored as null, so that the positions keep matching the walk's
      // card numbers.
      if (fits) of_card.push_back(t);
    }
    if (t == nullptr || !fits || a.Took.count() <= 0) continue;
    (walk.Spaced[i] ? t->review : t->fresh).push_back(std::min(a.Took, kMostTook));
  }
  std::unordered_map<std::string, AnswerCost> out;
  for (auto& [key, t] : times) {
    AnswerCost c{kDefaultNew, kDefaultReview, false, false};
    // The two kinds are judged apart, so a preset can have a measured review cost beside a default
    // one for new cards.
    if (t.fresh.size() >= kEnoughTimes) {
      c.New = Median(t.fresh);
      c.ShouldReadNew = true;
    }
    if (t.review.size() >= kEnoughTimes) {
      c.Review = Median(t.review);
      c.ShouldReadReview = true;
    }
    out.emplace(key, c);
  }
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
