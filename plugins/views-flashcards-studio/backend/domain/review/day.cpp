/*
 * Maps instants to review days and back, in a time zone whose clocks may jump. DateOf finds the
 * day number that holds an instant, and the names, weekdays, starts and ends are built on it.
 * GetStartOfDate goes the other way, from a day number through a local clock reading to an
 * instant. A null zone pointer in the conversion helpers means UTC, while a null zone in a Day
 * first falls back to the computer's own zone. The free functions parse and print the settings and
 * dates used with it.
 */
#include "views-flashcards-studio/backend/domain/review/day.h"

#include <date/date.h>
#include <date/tz.h>

#include <array>
#include <cctype>
#include <exception>
#include <limits>

#include "base/format.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using LocalNanos = date::local_time<nanoseconds>;
using SysNanos = date::sys_time<nanoseconds>;

// The index is the weekday number, Sunday first, as in WeekdayOfDayNumber. Weekday and DayName
// both rely on this order.
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// Has the same value as the default of Day::Starts; the two must be changed together.
constexpr nanoseconds kDefaultStart = hours(4);

// The result is a view into the caller's characters, valid only as long as they are. The cast to
// unsigned char matters because std::isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "H:MM" or "HH:MM" of a 24-hour clock; nothing else.
std::optional<nanoseconds> ReadClock(std::string_view s) {
  const size_t colon = s.find(':');
  // One or two characters must stand before the colon and exactly two after it. "7:5" has its
  // colon at 1 but only 3 characters instead of 4, and "007:00" has its colon at 3. A second colon
  // fails the digit check below.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || s.size() != colon + 3) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != colon && !IsDigit(s[i])) return std::nullopt;
  }
  const int h = colon == 1 ? s[0] - '0' : (s[0] - '0') * 10 + (s[1] - '0');
  const int m = (s[colon + 1] - '0') * 10 + (s[colon + 2] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return hours(h) + minutes(m);
}

SysNanos ToSys(base::Time t) { return SysNanos(nanoseconds(t.UnixNanos())); }
base::Time FromSys(SysNanos t) { return base::Time::FromUnixNanos(t.time_since_epoch().count()); }

LocalNanos ToLocal(const date::time_zone* zone, base::Time t) {
  // Without a zone the local reading is the UTC reading, so the count is carried over as it is.
  if (zone == nullptr) return LocalNanos(nanoseconds(t.UnixNanos()));
  return zone->to_local(ToSys(t));
}

// The instant of a clock reading in the zone. A reading that the clocks
// jump over is read with the offset before the jump, so it lands that much
// later (02:30 on a night that jumps from 02:00 to 03:00 is 03:30); of a
// reading that occurs twice, the earlier instant.
base::Time FromLocal(const date::time_zone* zone, LocalNanos local) {
  if (zone == nullptr) return base::Time::FromUnixNanos(local.time_since_epoch().count());
  const auto info = zone->get_info(date::floor<std::chrono::seconds>(local));
  // first is the only offset of a plain reading, the one before the jump for a skipped reading and
  // the earlier one for a repeated reading. In New York 02:30 on 2025-03-09 less the offset of -5
  // hours is 07:30 UTC, which the clocks show as 03:30. Only the lookup is cut to seconds; the
  // subtraction keeps the nanoseconds.
  return FromSys(SysNanos((local - info.first.offset).time_since_epoch()));
}

// Flooring, not truncating, puts 23:00 on 1969-12-31 in day -1 instead of day 0.
int64_t LocalDayNumber(LocalNanos local) { return date::floor<date::days>(local).time_since_epoch().count(); }

}  // namespace

QUORL_DEFINE_ERROR(ErrDayStart, kInvalidArgument, "a day of review begins at an hour of the day")

base::Partial<nanoseconds> ParseDayStart(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return {kDefaultStart, base::Error()};
  const auto start = ReadClock(trimmed);
  // ReadClock accepts up to 23:59, so the noon limit is applied here. 12:00 itself passes; 12:01
  // returns the error together with a usable default.
  if (!start || *start > hours(12)) {
    return {kDefaultStart, base::Errorf("%w, 00:00 to %s: %q", ErrDayStart(), ClockTime(hours(12)), text)};
  }
  return {*start, base::Error()};
}

// The casts cut downward for positive durations, so 4 h 5 min 59 s prints as 04:05. Hours are not
// wrapped at 24.
std::string ClockTime(nanoseconds d) {
  const auto h = std::chrono::duration_cast<hours>(d);
  const auto m = std::chrono::duration_cast<minutes>(d - h);
  return base::Sprintf("%02d:%02d", static_cast<int64_t>(h.count()), static_cast<int64_t>(m.count()));
}

std::optional<int> Weekday(std::string_view text) {
  const std::string_view t = Trim(text);
  // Only the three-letter form can match, so "monday" is refused before any comparison.
  if (t.size() != 3) return std::nullopt;
  std::string lower(t);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < kDayNames.size(); ++i) {
    if (kDayNames[i] == lower) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::string_view DayName(int weekday) {
  if (weekday < 0 || weekday > 6) return "";
  return kDayNames[static_cast<size_t>(weekday)];
}

base::Result<const date::time_zone*> LocateZone(std::string_view name) {
  // The tz library reports a zone it cannot find, or a database it cannot
  // read, by throwing; nothing of that crosses this function.
  try {
    // The pointer refers to an entry in the library's own zone database and is not the caller's to
    // free.
    if (name.empty()) return date::current_zone();
    return date::locate_zone(name);
  } catch (const std::exception& e) {
    if (name.empty()) return base::Fail(base::Errorf("the computer's time zone cannot be told: %s", e.what()));
    return base::Fail(base::Errorf("no time zone is called %q", name));
  }
}

// Day 20148 gives "2025-03-01". For four-digit years the padding yields the fixed ten characters
// that ReadDayNumberName expects.
std::string DayNumberName(int64_t n) {
  const date::year_month_day ymd{date::sys_days(date::days(n))};
  return base::Sprintf("%04d-%02d-%02d", static_cast<int64_t>(static_cast<int>(ymd.year())),
                       static_cast<uint64_t>(static_cast<unsigned>(ymd.month())),
                       static_cast<uint64_t>(static_cast<unsigned>(ymd.day())));
}

std::optional<int64_t> ReadDayNumberName(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  // Reads n digits from position at. The length check above keeps the indexes in range, and a sign
  // or blank is refused as a non-digit.
  const auto number = [&](size_t at, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      v = v * 10 + (name[i] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*m)),
                                 date::day(static_cast<unsigned>(*d))};
  // Digits alone do not make a date: 2025-02-30 gets this far and is refused here, before the
  // conversion to a day count that needs a valid date.
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd).time_since_epoch().count();
}

// The static is set up once, even if several threads arrive together, so a later change of the
// computer's zone is not noticed while the program runs.
const date::time_zone* Day::Zone() const {
  if (In != nullptr) return In;
  // The local zone, looked up once; a computer without one counts in UTC.
  static const date::time_zone* const local = [] {
    auto zone = LocateZone("");
    return zone ? *zone : nullptr;
  }();
  return local;
}

base::Time Day::GetStartOfDate(int64_t day_number) const {
  // The start is added to the local midnight before conversion. That keeps it at 04:00 by the
  // clock on days of 23 or 25 hours, where adding it to an instant would shift it.
  const LocalNanos local = LocalNanos(date::days(day_number)) + Starts;
  return FromLocal(Zone(), local);
}

int64_t Day::DateOf(base::Time t) const {
  // The date whose start is the latest at or before t. A date whose start
  // the clocks skip collapses onto the next date's start and so holds no
  // instant (Pacific/Apia has no 2011-12-30): the loop steps past it.
  int64_t n = GetCalendarDayNumber(t);
  // With a 04:00 start, 03:59 on 2025-03-01 has calendar day 20148, which begins only a minute
  // later, so the result is 20147.
  for (int i = 0; i < 4 && GetStartOfDate(n) > t; ++i) --n;
  return n;
}

int64_t Day::GetCalendarDayNumber(base::Time t) const { return LocalDayNumber(ToLocal(Zone(), t)); }

Day::ZoneSpan Day::GetZoneSpan(base::Time t) const {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  const date::time_zone* zone = Zone();
  // With no zone, a single span at offset 0 covers the whole range.
  if (zone == nullptr) return {kMin, kMax, 0};
  const auto info = zone->get_info(date::floor<std::chrono::seconds>(ToSys(t)));
  // Spans reach beyond what nanoseconds hold at both ends of time.
  auto clamp = [&](date::sys_seconds s) {
    const int64_t secs = s.time_since_epoch().count();
    // The limits are compared in seconds, before multiplying, so the product below cannot
    // overflow.
    if (secs <= kMin / 1'000'000'000) return kMin;
    if (secs >= kMax / 1'000'000'000) return kMax;
    return secs * 1'000'000'000;
  };
  return {clamp(info.begin), clamp(info.end), std::chrono::duration_cast<nanoseconds>(info.offset).count()};
}

base::Time Day::GetStart(base::Time t) const { return GetStartOfDate(DateOf(t)); }

base::Time Day::GetEnd(base::Time t) const {
  int64_t n = DateOf(t) + 1;
  base::Time end = GetStartOfDate(n);
  // A date whose start is not after t cannot close t's day, so later dates are tried, up to four.
  for (int i = 0; i < 4 && end <= t; ++i) end = GetStartOfDate(++n);
  return end;
}

base::Time Day::GetDate(base::Time t) const {
  return base::Time::FromUnixNanos(0).Add(std::chrono::days(DateOf(t)));
}

std::string Day::GetName(base::Time t) const { return DayNumberName(DateOf(t)); }

int64_t Day::GetDayNumber(base::Time t) const { return DateOf(t); }

int Day::GetWeekday(base::Time t) const { return WeekdayOfDayNumber(DateOf(t)); }

base::Time Day::GetEndOfDate(base::Time date) const {
  // The date is read in UTC, matching what GetDate returns, and only the end is worked out in the
  // zone. Midnight UTC of 2025-03-01 gives the start of 2025-03-02.
  const int64_t n = date::floor<date::days>(ToSys(date)).time_since_epoch().count();
  return GetStartOfDate(n + 1);
}

// The comparison is strict: a card due at the very instant the next review day begins waits for
// that day. For a new card Due is not looked at.
bool Day::IsDue(base::Time now, const Schedule& s) const { return s.IsNew() || s.Due < GetEnd(now); }

base::Time Day::AddDays(base::Time t, int64_t days) const {
  // Not only a shortcut: going through the local reading would move a t in the second pass of a
  // repeated hour back to the first pass.
  if (days == 0) return t;
  // The days are added to the clock reading, not to the instant, so a step across a clock change
  // may last 23 or 25 hours. A reading the clocks skip lands later, as FromLocal describes.
  return FromLocal(Zone(), ToLocal(Zone(), t) + date::days(days));
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
