/*
 * Moves a due time to the day of its window with the most room, which is the day's share divided
 * by the cards already placed there plus one. AssignDueDay also counts the card on its day, so
 * each placement influences later ones and the order of cards matters.
 */
#include "views-flashcards-studio/backend/domain/review/placement.h"

#include <algorithm>
#include <cmath>

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

// The length of d that lies between lower and upper: Part(10, 7, 20) is 3.
double Part(double d, double lower, double upper) { return std::max(std::min(d, upper) - lower, 0.0); }

}  // namespace

base::Time DueByDay::StartOf(int64_t day_number) const {
  const auto [it, added] = starts_.try_emplace(day_number);
  if (added) it->second = day_.GetStartOfDate(day_number);
  return it->second;
}

int64_t DueByDay::GetDayNumber(base::Time t) const {
  // As Day::GetDayNumber: the date whose start is the latest at or before t.
  if (!span_.Holds(t)) span_ = day_.GetZoneSpan(t);
  constexpr int64_t kNanosPerDay = 86'400'000'000'000;
  int64_t local;
  int64_t n;
  if (__builtin_add_overflow(t.UnixNanos(), span_.Offset, &local)) {
    n = day_.GetCalendarDayNumber(t);
  } else {
    // Rounds down for times before 1970 too: -1 ns gives day -1, not 0.
    n = local / kNanosPerDay - (local % kNanosPerDay < 0 ? 1 : 0);
  }
  // A time before its date's review day starts belongs to an earlier one: with days from 04:00,
  // 03:00 steps back once.
  for (int i = 0; i < 4 && StartOf(n) > t; ++i) --n;
  return n;
}

std::optional<std::pair<int64_t, int64_t>> PlacementWindow(std::chrono::nanoseconds interval) {
  const double d = std::chrono::duration<double, std::ratio<86400>>(interval).count();
  if (!(d >= 2.5 && d <= 90)) return std::nullopt;
  // For 10 days the fuzz is 1 + 0.675 + 0.3 = 1.975, giving 8 to 12.
  const double fuzz = 1 + 0.15 * Part(d, 2.5, 7) + 0.1 * Part(d, 7, 20) + 0.05 * Part(d, 20, 1e300);
  const int64_t lo = std::max<int64_t>(2, static_cast<int64_t>(std::round(d - fuzz)));
  const int64_t hi = static_cast<int64_t>(std::round(d + fuzz));
  if (hi <= lo) return std::nullopt;
  return std::pair{lo, hi};
}

base::Time ComputeDueDay(const Preset& preset, const DueByDay* counter, base::Time now, base::Time due) {
  if (counter == nullptr || !preset.IsEvenLoad || preset.Goal == Goal::kByDate) return due;
  const auto window = PlacementWindow(due.Sub(now));
  if (!window) return due;
  const Day& day = counter->day();
  const int64_t due_day = counter->GetDayNumber(due);
  const int64_t lowest = counter->GetDayNumber(day.AddDays(now, window->first));
  const int64_t highest = counter->GetDayNumber(day.AddDays(now, window->second));
  auto room = [&](int64_t n) {
    return preset.GetShare(WeekdayOfDayNumber(n)) / static_cast<double>(counter->CountOnDay(n) + 1);
  };
  // A due day outside the window gets -1, so any day inside beats it. Inside, it wins ties,
  // because the loop replaces it only for strictly more room.
  double best = due_day >= lowest && due_day <= highest ? room(due_day) : -1;
  int64_t chosen = due_day;
  for (int64_t n = lowest; n <= highest; ++n) {
    const double r = room(n);
    if (r > best) {
      best = r;
      chosen = n;
    }
  }
  if (chosen == due_day) return due;
  // Moves by calendar days, which keeps the clock time when the offset changes.
  return day.AddDays(due, chosen - due_day);
}

base::Time AssignDueDay(const Preset& preset, DueByDay* counter, base::Time now, base::Time due) {
  const base::Time placed = ComputeDueDay(preset, counter, now, due);
  if (counter != nullptr) counter->Add(placed);
  return placed;
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
