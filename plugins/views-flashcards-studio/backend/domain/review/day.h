// The review day: counts, budgets and streaks go by review days, which begin
// at a time of day the user sets (04:00 unless set, at most 12:00), so that a
// session after midnight still belongs to the evening's day.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"

namespace date {
class time_zone;
}

namespace quorl::plugins::views_flashcards_studio::domain::review {

// "a day of review begins at an hour of the day"
const base::Error& ErrDayStart();

// The start of every review day from the setting's text: 4 hours for an
// empty text; on a bad text the error and 4 hours.
base::Partial<std::chrono::nanoseconds> ParseDayStart(std::string_view text);

// "%02d:%02d" of the whole hours and the remaining whole minutes.
std::string ClockTime(std::chrono::nanoseconds d);

// The weekday number (0 Sunday to 6 Saturday) of "sun" to "sat", trimmed
// and in any case.
std::optional<int> Weekday(std::string_view text);
std::string_view DayName(int weekday);

// A time zone of the system's database by name; an empty name is the
// computer's own zone (TZ or /etc/localtime).
base::Result<const date::time_zone*> LocateZone(std::string_view name);

struct Day {
  std::chrono::nanoseconds Starts = std::chrono::hours(4);
  // The zone of the review days; null is the computer's local zone.
  const date::time_zone* In = nullptr;

  // The instant the review day holding t began, and the instant the next begins.
  base::Time GetStart(base::Time t) const;
  base::Time GetEnd(base::Time t) const;
  // The date of the review day holding t, as midnight UTC of that date.
  base::Time GetDate(base::Time t) const;
  // That date as year-month-day.
  std::string GetName(base::Time t) const;
  // Days from 1970-01-01 to the date of the review day holding t.
  int64_t GetDayNumber(base::Time t) const;
  // The end of the review day named by date's own calendar date (read in UTC).
  base::Time GetEndOfDate(base::Time date) const;
  // A card never answered, or one due before today's review day ends.
  bool IsDue(base::Time now, const Schedule& s) const;
  // t moved by whole calendar days in the zone, keeping its clock time.
  base::Time AddDays(base::Time t, int64_t days) const;
  // The weekday of the review-day date holding t.
  int GetWeekday(base::Time t) const;

  // The pieces of the day arithmetic, for callers that cache them: the
  // start of the review day of a date (by day number), and the calendar
  // date of t in the zone.
  base::Time GetStartOfDate(int64_t day_number) const;
  int64_t GetCalendarDayNumber(base::Time t) const;
  // The stretch of time around t over which the zone keeps one offset from
  // UTC (nanoseconds), so the calendar dates of nearby times need no lookup.
  struct ZoneSpan {
    int64_t Begin = 0, End = 0, Offset = 0;
    bool Holds(base::Time t) const { return t.UnixNanos() >= Begin && t.UnixNanos() < End; }
  };
  ZoneSpan GetZoneSpan(base::Time t) const;

 private:
  const date::time_zone* Zone() const;
  int64_t DateOf(base::Time t) const;
};

// The weekday of a day number (1970-01-01, day 0, was a Thursday).
constexpr int WeekdayOfDayNumber(int64_t n) { return static_cast<int>(((n + 4) % 7 + 7) % 7); }

// Year-month-day of a day number.
std::string DayNumberName(int64_t n);
// The day number DayNumberName writes as name; nullopt for any other text.
std::optional<int64_t> ReadDayNumberName(std::string_view name);

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
