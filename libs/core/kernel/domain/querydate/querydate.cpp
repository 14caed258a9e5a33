#include "core/kernel/domain/querydate/querydate.h"

#include <date/date.h>
#include <date/tz.h>
#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/error.h"

namespace quorl::core::kernel::domain::querydate {

namespace {

// The one shared value of the query rules: compiled on first use, never changed.
const re2::RE2& DatePattern() {
  static const re2::RE2 pattern(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(Z|[+-]\d{2}:\d{2})?)?$)");
  return pattern;
}

int Digits(re2::StringPiece s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

base::Error DateError() { return base::NewError(std::string(kDateMessage)); }

// Instants beyond what a Time holds (about the years 1678 to 2261) are held
// at its ends, so comparisons with any stored time still hold.
base::Time FromUnixNanosSaturated(__int128 ns) {
  constexpr __int128 lo = std::numeric_limits<int64_t>::min();
  constexpr __int128 hi = std::numeric_limits<int64_t>::max();
  if (ns < lo) ns = lo;
  if (ns > hi) ns = hi;
  return base::Time::FromUnixNanos(static_cast<int64_t>(ns));
}

}  // namespace

base::Result<Zone> Zone::Named(std::string_view name) {
  try {
    return Zone(date::locate_zone(name));
  } catch (const std::exception&) {
    return base::Fail(base::NewError("unknown time zone \"" + std::string(name) + "\""));
  }
}

std::optional<Zone> Zone::Local() {
  // TZ names the local zone before the system's setting, as for the C
  // library's local time.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    if (auto named = Named(name)) return *named;
  }
  try {
    return Zone(date::current_zone());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Zone::Name() const { return zone_ ? std::string(zone_->name()) : std::string("UTC"); }

base::Result<base::Time> ParseDate(std::string_view text, const Zone& zone) {
  std::string s(text);
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';

  re2::StringPiece year, month, day, hour, minute, second, fraction, offset;
  if (!re2::RE2::FullMatch(s, DatePattern(), &year, &month, &day, &hour, &minute, &second, &fraction, &offset)) {
    return base::Fail(DateError());
  }

  const date::year_month_day ymd{date::year{Digits(year)}, date::month{static_cast<unsigned>(Digits(month))},
                                 date::day{static_cast<unsigned>(Digits(day))}};
  if (!ymd.ok()) return base::Fail(DateError());
  const int h = hour.empty() ? 0 : Digits(hour);
  const int m = minute.empty() ? 0 : Digits(minute);
  const int sec = second.empty() ? 0 : Digits(second);
  if (h > 23 || m > 59 || sec > 59) return base::Fail(DateError());
  int64_t nanos = 0;
  if (!fraction.empty()) {
    nanos = Digits(fraction);
    for (size_t i = fraction.size(); i < 9; ++i) nanos *= 10;
  }

  using std::chrono::seconds;
  const int64_t local_seconds =
      static_cast<int64_t>(date::local_days(ymd).time_since_epoch().count()) * 86400 + h * 3600 + m * 60 + sec;

  int64_t offset_seconds = 0;
  if (!offset.empty()) {
    if (offset != re2::StringPiece("Z")) {
      const int oh = Digits(offset.substr(1, 2));
      const int om = Digits(offset.substr(4, 2));
      if (oh > 23 || om > 59) return base::Fail(DateError());
      offset_seconds = (oh * 3600 + om * 60) * (offset[0] == '-' ? -1 : 1);
    }
  } else if (zone.get() != nullptr) {
    // A local time the clocks skip or repeat has no single reading: a repeated
    // time reads as the earlier instant, and a skipped one with the offset in
    // force before the change (02:30 on a spring-forward day becomes 03:30
    // summer time). Both come from the offset before the change.
    const date::local_seconds local{seconds(local_seconds)};
    const date::local_info info = zone.get()->get_info(local);
    offset_seconds = info.first.offset.count();
  }

  const __int128 ns = (static_cast<__int128>(local_seconds) - offset_seconds) * 1'000'000'000 + nanos;
  return FromUnixNanosSaturated(ns);
}

}  // namespace quorl::core::kernel::domain::querydate
