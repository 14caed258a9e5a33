// Due-day placement: a preset that asks for an even load moves a card's due
// by a few days, to the day of its window with the most room left.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/time.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {

// Cards placed due per review day, for one replay or one projection.
class DueByDay {
 public:
  explicit DueByDay(Day day) : day_(day) {}

  const Day& day() const { return day_; }
  // Day::GetDayNumber, with the starts of review days kept: a replay asks
  // for the same few hundred days again and again.
  int64_t GetDayNumber(base::Time t) const;
  void Add(base::Time t) { ++on_[GetDayNumber(t)]; }
  int64_t CountOn(base::Time t) const { return CountOnDay(GetDayNumber(t)); }
  int64_t CountOnDay(int64_t day_number) const {
    const auto it = on_.find(day_number);
    return it == on_.end() ? 0 : it->second;
  }

 private:
  base::Time StartOf(int64_t day_number) const;

  Day day_;
  std::unordered_map<int64_t, int64_t> on_;
  // Caches only; one task uses a counter.
  mutable std::unordered_map<int64_t, base::Time> starts_;
  mutable Day::ZoneSpan span_;
};

// The lowest and highest day offsets of the window for an interval, when
// one exists.
std::optional<std::pair<int64_t, int64_t>> PlacementWindow(std::chrono::nanoseconds interval);

// The placed due time, without counting it; counter may be null.
base::Time ComputeDueDay(const Preset& preset, const DueByDay* counter, base::Time now, base::Time due);
// The placed due time, counted on its day when a counter is given.
base::Time AssignDueDay(const Preset& preset, DueByDay* counter, base::Time now, base::Time due);

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
