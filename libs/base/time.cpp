/*
 * Converts between Time, a count of nanoseconds since 1970, and RFC 3339 text. Writing splits the
 * count into whole seconds and a fraction and prints them in UTC. Parsing works from left to
 * right: fixed positions for date and time, then an optional fraction, then the zone, which must
 * use up the rest of the text. Input that does not fit, or a moment outside the 64-bit range,
 * gives nullopt.
 */
#include "base/time.h"

#include <ctime>
#include <limits>

#include "base/format.h"

namespace quorl::base {

std::string Time::ToRFC3339() const {
  if (IsZero()) return "0001-01-01T00:00:00Z";
  const int64_t ns = UnixNanos();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1ns gives secs 0 and frac
  // -1, which become -1 and 999999999, that is 23:59:59.999999999 on the day before.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  const time_t t = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                            tm.tm_min, tm.tm_sec);
  if (frac) {
    // Padded to nine places before the zeros are cut, so 50000000 becomes "050000000" and then
    // ".05".
    std::string digits = Sprintf("%09d", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

namespace {

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// Expects digits only and does not guard against overflow; the callers check with AllDigits first
// and pass at most four.
int Number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<Time> ParseRFC3339(std::string_view text) {
  // 2026-03-07T10:11:12[.123456789](Z|+01:00)
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const std::string_view fields[] = {text.substr(0, 4),  text.substr(5, 2),  text.substr(8, 2),
                                     text.substr(11, 2), text.substr(14, 2), text.substr(17, 2)};
  for (std::string_view field : fields) {
    if (!AllDigits(field)) return std::nullopt;
  }
  std::tm tm{};
  const int year = Number(fields[0]);
  const int month = Number(fields[1]);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = Number(fields[2]);
  tm.tm_hour = Number(fields[3]);
  tm.tm_min = Number(fields[4]);
  tm.tm_sec = Number(fields[5]);
  // The month is tested before DaysInMonth uses it as an index. Second 60 is let through for leap
  // seconds, and timegm carries it into the next minute.
  if (month < 1 || month > 12 || tm.tm_mday < 1 || tm.tm_mday > DaysInMonth(year, month) || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  // The length check at the top guarantees that this position exists.
  size_t at = 19;
  int64_t nanos = 0;
  if (text[at] == '.') {
    ++at;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the ninth are read but dropped, not rounded.
      if (digits < 9) {
        nanos = nanos * 10 + (text[at] - '0');
        ++digits;
      }
      ++at;
    }
    if (at == 20) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" is 5 with one digit, and eight more factors of
    // ten make it 500000000.
    for (int d = digits; d < 9; ++d) nanos *= 10;
  }
  int64_t offset = 0;
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
             AllDigits(zone.substr(1, 2)) && AllDigits(zone.substr(4, 2)) && Number(zone.substr(1, 2)) < 24 &&
             Number(zone.substr(4, 2)) < 60) {
    offset = (Number(zone.substr(1, 2)) * 60 + Number(zone.substr(4, 2))) * 60;
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // Local time ahead of UTC has a positive offset, so it is subtracted: 10:00+01:00 is 09:00Z. The
  // product needs 128 bits, since a year such as 9999 overflows 64 before the range check could
  // see it.
  const __int128 ns = (__int128{timegm(&tm)} - offset) * 1'000'000'000 + nanos;
  if (ns < std::numeric_limits<int64_t>::min() || ns > std::numeric_limits<int64_t>::max()) return std::nullopt;
  return Time::FromUnixNanos(static_cast<int64_t>(ns));
}

}  // namespace quorl::base
