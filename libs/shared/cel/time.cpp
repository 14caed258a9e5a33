/*
 * Converts CEL timestamps and durations to and from text, does their arithmetic and reads their
 * fields. A timestamp is whole seconds since the epoch plus a nanosecond part, a duration one
 * signed 64-bit count of nanoseconds. Arithmetic runs in 128 bits and narrows through
 * TimestampFromNanos or DurationFromNanos, which turn a result out of range into an error value.
 * Calls by name go through FindTimeFunction to ToTimestamp, ToDuration or an instance of Get,
 * while the operators use AddTimes and SubtractTimes.
 */
#include "shared/cel/time.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>

#include <date/date.h>
#include <date/tz.h>

namespace quorl::shared::cel {
namespace {

using VK = ValueKind;
using Args = std::span<const Value>;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, the range of a timestamp.
constexpr int64_t kMinSeconds = -62'135'596'800;
constexpr int64_t kMaxSeconds = 253'402'300'799;

Value NoTimeOverload() { return Value::Error(std::string(kNoSuchOverload)); }
Value TimestampOverflow() { return Value::Error("timestamp out of range"); }
Value DurationOverflow() { return Value::Error("duration out of range"); }

// A timestamp from nanoseconds since the epoch, when in range.
Value TimestampFromNanos(__int128 nanos) {
  __int128 seconds = nanos / kNanosPerSecond;
  __int128 rest = nanos % kNanosPerSecond;
  // Division truncates toward zero, but the nanosecond part must stay within 0 to 999,999,999. For
  // -500,000,000 it gives 0 and -500,000,000, which this turns into second -1 plus 500,000,000.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  // Compared while still 128 bits wide, so the casts below cannot lose anything. Only seconds are
  // compared, so the last second of year 9999 is valid with its whole fraction.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return TimestampOverflow();
  return Value::Timestamp(static_cast<int64_t>(seconds), static_cast<int32_t>(rest));
}

// The inverse of TimestampFromNanos. The cast comes before the multiplication because the last
// second of the range is about 2.5 * 10^20 nanoseconds, beyond 64 bits.
__int128 NanosOf(const Value& timestamp) {
  return static_cast<__int128>(timestamp.timestamp_seconds()) * kNanosPerSecond + timestamp.timestamp_nanos();
}

Value DurationFromNanos(__int128 nanos) {
  if (nanos < std::numeric_limits<int64_t>::min() || nanos > std::numeric_limits<int64_t>::max()) {
    return DurationOverflow();
  }
  return Value::Duration(static_cast<int64_t>(nanos));
}

// n decimal digits at pos, or -1.
int Digits(std::string_view s, size_t pos, size_t n) {
  // Checked first, so a text that is too short yields -1 and no character past its end is read.
  // Signs and spaces are not digits and give -1 too.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::string TwoDigits(unsigned v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// ".5", ".123456789": the nanoseconds as a fraction without trailing zeros; empty for none.
std::string Fraction(int64_t nanos) {
  if (nanos == 0) return "";
  std::string digits = std::to_string(nanos);
  // Restores the leading zeros that to_string drops: 5,000,000 becomes "005000000" and, once
  // trimmed, ".005". The argument must lie below 10^9, since ten digits would make the subtraction
  // wrap around. Zero has returned already, so the trimming always meets a digit to stop at.
  digits.insert(0, 9 - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return "." + digits;
}

// Seconds east of UTC of a zone at an instant: an IANA name, or an offset
// "+05:30", "-02:30", "02:00".
std::optional<int64_t> ZoneOffset(std::string_view zone, int64_t utc_seconds) {
  // The colon tells an offset from a name: text that starts with a digit or a sign but has no
  // colon is still looked up as a zone name.
  if (!zone.empty() && (zone[0] == '+' || zone[0] == '-' || (zone[0] >= '0' && zone[0] <= '9')) &&
      zone.find(':') != std::string_view::npos) {
    const bool negative = zone[0] == '-';
    std::string_view rest = zone;
    if (zone[0] == '+' || zone[0] == '-') rest.remove_prefix(1);
    const size_t colon = rest.find(':');
    // One or two digits of hours are accepted, so "5:30" works, but minutes need exactly two and
    // must end the text.
    const int hours = colon == 1 || colon == 2 ? Digits(rest, 0, colon) : -1;
    const int minutes = rest.size() == colon + 3 ? Digits(rest, colon + 1, 2) : -1;
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
    // The sign applies to hours and minutes together: "-02:30" is 2 * 3600 + 30 * 60 = 9000,
    // returned as -9000.
    const int64_t offset = hours * 3600 + minutes * 60;
    return negative ? -offset : offset;
  }
  try {
    // locate_zone reports an unknown name by throwing, which the handler turns into nullopt. The
    // offset is asked for at the given instant because daylight saving changes it within one zone.
    const date::time_zone* tz = date::locate_zone(zone);
    return tz->get_info(date::sys_seconds(std::chrono::seconds(utc_seconds))).offset.count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

enum class Field { kYear, kMonth, kDayOfYear, kDayOfMonth, kDate, kDayOfWeek, kHours, kMinutes, kSeconds, kMillis };

Value TimestampField(const Value& timestamp, Field field, int64_t offset) {
  const int64_t local = timestamp.timestamp_seconds() + offset;
  const date::sys_seconds tp{std::chrono::seconds(local)};
  // Floors rather than truncates, so instants before 1970 fall on the right day: local second -1
  // is day -1 with 86,399 seconds of the day gone, that is 23:59:59.
  const date::sys_days day = date::floor<date::days>(tp);
  const date::year_month_day ymd{day};
  const int64_t seconds_of_day = (tp - day).count();
  switch (field) {
    case Field::kYear: return Value::Int(static_cast<int>(ymd.year()));
    // Months, days of the year and days of the month count from 0, and only kDate counts from 1.
    // January is 0, and 31 December of a leap year is day 365.
    case Field::kMonth: return Value::Int(static_cast<unsigned>(ymd.month()) - 1);
    case Field::kDayOfYear: return Value::Int((day - date::sys_days{ymd.year() / date::January / 1}).count());
    case Field::kDayOfMonth: return Value::Int(static_cast<unsigned>(ymd.day()) - 1);
    case Field::kDate: return Value::Int(static_cast<unsigned>(ymd.day()));
    // c_encoding numbers the days from Sunday as 0.
    case Field::kDayOfWeek: return Value::Int(date::weekday{day}.c_encoding());
    case Field::kHours: return Value::Int(seconds_of_day / 3600);
    case Field::kMinutes: return Value::Int(seconds_of_day / 60 % 60);
    case Field::kSeconds: return Value::Int(seconds_of_day % 60);
    // Read from the timestamp itself, since an offset of whole seconds leaves the fraction alone.
    case Field::kMillis: return Value::Int(timestamp.timestamp_nanos() / 1'000'000);
  }
  return NoTimeOverload();
}

// The whole hours, minutes and seconds a duration spans, and the
// milliseconds within its last second.
Value DurationField(const Value& duration, Field field) {
  // The divisions truncate toward zero, so -90 seconds are -1 minute. Hours, minutes and seconds
  // are totals and not remainders: 90 minutes read as 1 hour and also as 90 minutes. Milliseconds
  // keep the sign, so -1.5 seconds give -500.
  const int64_t n = duration.duration_nanos();
  switch (field) {
    case Field::kHours: return Value::Int(n / (3600 * kNanosPerSecond));
    case Field::kMinutes: return Value::Int(n / (60 * kNanosPerSecond));
    case Field::kSeconds: return Value::Int(n / kNanosPerSecond);
    case Field::kMillis: return Value::Int(n / 1'000'000 % 1000);
    default: return NoTimeOverload();
  }
}

// The field is a template parameter so that each accessor becomes a plain function that fits the
// table. It reads a[0] unchecked and relies on the table's minimum of one argument.
template <Field F>
Value Get(Args a, const EvalLimits&) {
  // A duration has no time zone, so one passed with a second argument falls through to the
  // overload error below.
  if (a[0].kind() == VK::kDuration && a.size() == 1) return DurationField(a[0], F);
  if (a[0].kind() != VK::kTimestamp) return NoTimeOverload();
  if (a.size() == 1) return TimestampField(a[0], F, 0);
  if (a[1].kind() != VK::kString) return NoTimeOverload();
  const std::optional<int64_t> offset = ZoneOffset(a[1].text(), a[0].timestamp_seconds());
  if (!offset) return Value::Error("unknown time zone: " + a[1].text());
  return TimestampField(a[0], F, *offset);
}

Value ToTimestamp(Args a, const EvalLimits&) {
  switch (a[0].kind()) {
    case VK::kTimestamp: return a[0];
    case VK::kString: return ParseTimestamp(a[0].text());
    // An int counts seconds since the epoch. Widening before the multiplication lets even the
    // largest int arrive at the range check instead of overflowing.
    case VK::kInt: return TimestampFromNanos(static_cast<__int128>(a[0].int_value()) * kNanosPerSecond);
    default: return NoTimeOverload();
  }
}

Value ToDuration(Args a, const EvalLimits&) {
  switch (a[0].kind()) {
    case VK::kDuration: return a[0];
    case VK::kString: return ParseDuration(a[0].text());
    default: return NoTimeOverload();
  }
}

// The bounds count the receiver as an argument: t.getHours() has one and t.getHours('+05:30') has
// two.
struct TimeFunction {
  std::string_view name;
  Function fn;
  size_t min_args;
  size_t max_args;
};

constexpr TimeFunction kTimeFunctions[] = {
    {"timestamp", ToTimestamp, 1, 1},
    {"duration", ToDuration, 1, 1},
    {"getFullYear", Get<Field::kYear>, 1, 2},
    {"getMonth", Get<Field::kMonth>, 1, 2},
    {"getDayOfYear", Get<Field::kDayOfYear>, 1, 2},
    {"getDayOfMonth", Get<Field::kDayOfMonth>, 1, 2},
    {"getDate", Get<Field::kDate>, 1, 2},
    {"getDayOfWeek", Get<Field::kDayOfWeek>, 1, 2},
    {"getHours", Get<Field::kHours>, 1, 2},
    {"getMinutes", Get<Field::kMinutes>, 1, 2},
    {"getSeconds", Get<Field::kSeconds>, 1, 2},
    {"getMilliseconds", Get<Field::kMillis>, 1, 2},
};

}  // namespace

Value ParseTimestamp(std::string_view s) {
  const Value bad = Value::Error("cannot parse timestamp: " + std::string(s));
  // 2006-01-02T15:04:05[.fraction](Z|+07:00)
  const int year = Digits(s, 0, 4);
  const int month = Digits(s, 5, 2);
  const int day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2);
  const int minute = Digits(s, 14, 2);
  const int second = Digits(s, 17, 2);
  // The digit checks have to come first: a non-negative second means there are at least 19
  // characters, so the separators exist by the time they are read.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || s[4] != '-' || s[7] != '-' ||
      s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return bad;
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t digits = 0;
    for (++pos; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
      // Digits past the ninth are counted but not added, which keeps nanos below 10^9 until the
      // count refuses the text.
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
    }
    if (digits == 0 || digits > 9) return bad;
    // Scales a short fraction up to nanoseconds: ".5" gives 5, and eight more tens make it
    // 500,000,000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int oh = Digits(s, pos + 1, 2);
    const int om = Digits(s, pos + 4, 2);
    // As above, the minutes' digits prove that the character between them and the hours exists.
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return bad;
    offset = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return bad;
  }
  if (pos != s.size()) return bad;
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // ok() refuses days the month lacks, such as 30 February. A second of 60 is refused too, so leap
  // seconds have no text here.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return bad;
  const int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  // The offset is subtracted because the text gives local time: 23:31:30 at +01:00 is 22:31:30 in
  // UTC. The range is judged on this UTC instant and not on the year as written.
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return TimestampFromNanos(static_cast<__int128>(seconds) * kNanosPerSecond + nanos);
}

Value ParseDuration(std::string_view s) {
  const Value bad = Value::Error("cannot parse duration: " + std::string(s));
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit, with or without a sign, as the sign is already
  // gone.
  if (s == "0") return Value::Duration(0);
  if (s.empty()) return bad;
  // Each part's value in nanoseconds; the sum stays within 2^64 or is refused.
  constexpr __int128 kLimit = static_cast<__int128>(std::numeric_limits<int64_t>::max()) + 1;
  __int128 total = 0;
  // Parts may come in any order and may repeat, since each one is simply added to the total.
  while (!s.empty()) {
    __int128 whole = 0;
    size_t digits = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
      whole = whole * 10 + (s[i] - '0');
      // Checked after each digit, so a long run of digits stops here before it could overflow 128
      // bits.
      if (whole > kLimit) return DurationOverflow();
    }
    __int128 fraction = 0;
    __int128 scale = 1;
    if (i < s.size() && s[i] == '.') {
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        if (scale < kLimit) {  // digits past what nanoseconds resolve add nothing
          fraction = fraction * 10 + (s[i] - '0');
          scale *= 10;
        }
      }
    }
    // Digits on either side of the point count, so ".5s" and "1.s" pass while ".s" does not.
    if (digits == 0) return bad;
    // The unit extends to the next digit or point, so "ms" is taken whole and never as minutes
    // followed by something else.
    size_t unit_end = i;
    while (unit_end < s.size() && s[unit_end] != '.' && (s[unit_end] < '0' || s[unit_end] > '9')) ++unit_end;
    const std::string_view unit = s.substr(i, unit_end - i);
    int64_t per_unit;
    if (unit == "ns") {
      per_unit = 1;
    } else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") {
      // Accepts the micro sign and the Greek letter mu, which look alike but are different
      // characters.
      per_unit = 1000;
    } else if (unit == "ms") {
      per_unit = 1'000'000;
    } else if (unit == "s") {
      per_unit = kNanosPerSecond;
    } else if (unit == "m") {
      per_unit = 60 * kNanosPerSecond;
    } else if (unit == "h") {
      per_unit = 3600 * kNanosPerSecond;
    } else {
      return bad;
    }
    // The fraction is multiplied before it is divided, so it loses only what is below a
    // nanosecond. For "1.5h", whole is 1, fraction 5 and scale 10: 3600 seconds plus 5 * 3600 / 10
    // = 1800 seconds.
    total += whole * per_unit + fraction * per_unit / scale;
    if (total > kLimit) return DurationOverflow();
    s.remove_prefix(unit_end);
  }
  // The total may be exactly 2^63, which fits only when negative: "-9223372036854775808ns" is
  // accepted, and the same text without its sign is refused by DurationFromNanos.
  if (negative) total = -total;
  return DurationFromNanos(total);
}

std::string FormatTimestamp(const Value& timestamp) {
  const date::sys_seconds tp{std::chrono::seconds(timestamp.timestamp_seconds())};
  const date::sys_days day = date::floor<date::days>(tp);
  const date::year_month_day ymd{day};
  const int64_t seconds_of_day = (tp - day).count();
  std::string year = std::to_string(static_cast<int>(ymd.year()));
  // Pads the year to four digits, so year 1 prints as "0001" and can be parsed again.
  year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
  return year + "-" + TwoDigits(static_cast<unsigned>(ymd.month())) + "-" +
         TwoDigits(static_cast<unsigned>(ymd.day())) + "T" + TwoDigits(static_cast<unsigned>(seconds_of_day / 3600)) +
         ":" + TwoDigits(static_cast<unsigned>(seconds_of_day / 60 % 60)) + ":" +
         TwoDigits(static_cast<unsigned>(seconds_of_day % 60)) + Fraction(timestamp.timestamp_nanos()) + "Z";
}

std::string FormatDuration(const Value& duration) {
  const int64_t n = duration.duration_nanos();
  // Negates as unsigned because the smallest int64_t has no positive counterpart; its magnitude
  // comes out as 2^63. The sign is written separately, or -0.25 seconds would lose it along with
  // its zero whole seconds.
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  return std::string(n < 0 ? "-" : "") + std::to_string(magnitude / kNanosPerSecond) +
         Fraction(static_cast<int64_t>(magnitude % kNanosPerSecond)) + "s";
}

std::optional<Value> AddTimes(const Value& a, const Value& b) {
  if (a.kind() == VK::kTimestamp && b.kind() == VK::kDuration) return TimestampFromNanos(NanosOf(a) + b.duration_nanos());
  if (a.kind() == VK::kDuration && b.kind() == VK::kTimestamp) return TimestampFromNanos(NanosOf(b) + a.duration_nanos());
  if (a.kind() == VK::kDuration && b.kind() == VK::kDuration) {
    // Widened first, as the sum of two 64-bit counts may not fit 64 bits.
    return DurationFromNanos(static_cast<__int128>(a.duration_nanos()) + b.duration_nanos());
  }
  if (a.kind() == VK::kTimestamp || a.kind() == VK::kDuration) return NoTimeOverload();
  return std::nullopt;
}

std::optional<Value> SubtractTimes(const Value& a, const Value& b) {
  // Two valid instants can lie further apart than a duration holds, about 292 years, and then the
  // result is an error value.
  if (a.kind() == VK::kTimestamp && b.kind() == VK::kTimestamp) return DurationFromNanos(NanosOf(a) - NanosOf(b));
  if (a.kind() == VK::kTimestamp && b.kind() == VK::kDuration) return TimestampFromNanos(NanosOf(a) - b.duration_nanos());
  if (a.kind() == VK::kDuration && b.kind() == VK::kDuration) {
    return DurationFromNanos(static_cast<__int128>(a.duration_nanos()) - b.duration_nanos());
  }
  if (a.kind() == VK::kTimestamp || a.kind() == VK::kDuration) return NoTimeOverload();
  return std::nullopt;
}

// An unknown name and a wrong number of arguments both give null.
Function FindTimeFunction(std::string_view name, size_t args) {
  for (const TimeFunction& f : kTimeFunctions) {
    if (f.name == name && args >= f.min_args && args <= f.max_args) return f.fn;
  }
  return nullptr;
}

}  // namespace quorl::shared::cel
