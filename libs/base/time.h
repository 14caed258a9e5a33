// Points in time as nanoseconds since the Unix epoch, with an explicit zero
// that is not the epoch: a file stat without a time is zero, and a file
// modified at the epoch is not.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorl::base {

namespace time_internal {

constexpr int64_t Clamp(__int128 ns) {
  constexpr __int128 kLow = std::numeric_limits<int64_t>::min();
  constexpr __int128 kHigh = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ns < kLow ? kLow : ns > kHigh ? kHigh : ns);
}

}  // namespace time_internal

// A duration in nanoseconds; durations beyond what 64 bits of nanoseconds
// hold (about 292 years either way) are held at the ends of that range
// rather than wrapped, and a fraction that is not a number is no time.
template <typename Rep, typename Period>
constexpr std::chrono::nanoseconds ToNanosSaturated(std::chrono::duration<Rep, Period> d) {
  using Factor = std::ratio_divide<Period, std::nano>;
  if constexpr (std::is_floating_point_v<Rep>) {
    const long double ns = static_cast<long double>(d.count()) * Factor::num / Factor::den;
    if (ns != ns) return std::chrono::nanoseconds(0);
    constexpr long double kHigh = 9223372036854775807.0L;
    if (ns >= kHigh) return std::chrono::nanoseconds::max();
    if (ns <= -kHigh - 1) return std::chrono::nanoseconds::min();
    return std::chrono::nanoseconds(static_cast<int64_t>(ns));
  } else {
    static_assert(Factor::num <= std::numeric_limits<int64_t>::max() && sizeof(Rep) <= sizeof(int64_t));
    return std::chrono::nanoseconds(
        time_internal::Clamp(static_cast<__int128>(d.count()) * Factor::num / Factor::den));
  }
}

// Every conversion and every sum or difference of times saturates: a time
// past the range (about 1677-09-21 to 2262-04-11) is held at its end, so
// ordering against any stored time still holds and nothing wraps.
class Time {
 public:
  // The zero time.
  constexpr Time() = default;

  static constexpr Time FromUnixNanos(int64_t ns) { return Time(ns); }
  static constexpr Time FromUnixMicros(int64_t us) { return Time(time_internal::Clamp(__int128{us} * 1'000)); }
  static constexpr Time FromUnixMillis(int64_t ms) { return Time(time_internal::Clamp(__int128{ms} * 1'000'000)); }
  static constexpr Time FromUnixSeconds(int64_t s) {
    return Time(time_internal::Clamp(__int128{s} * 1'000'000'000));
  }
  static Time FromSystem(std::chrono::system_clock::time_point tp) {
    return Time(ToNanosSaturated(tp.time_since_epoch()).count());
  }
  static Time Now() { return FromSystem(std::chrono::system_clock::now()); }

  constexpr bool IsZero() const { return !set_; }
  // Nanoseconds since the epoch; 0 for the zero time.
  constexpr int64_t UnixNanos() const { return set_ ? ns_ : 0; }
  // Milliseconds and whole seconds since the epoch, rounded down (towards
  // minus infinity).
  constexpr int64_t UnixMillis() const { return FloorUnit(1'000'000); }
  constexpr int64_t UnixSeconds() const { return FloorUnit(1'000'000'000); }
  std::chrono::system_clock::time_point ToSystem() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(UnixNanos())));
  }

  // The zero time adds and subtracts as the epoch.
  template <typename Rep, typename Period>
  constexpr Time Add(std::chrono::duration<Rep, Period> d) const {
    return Time(time_internal::Clamp(__int128{UnixNanos()} + ToNanosSaturated(d).count()));
  }
  constexpr std::chrono::nanoseconds Sub(Time other) const {
    return std::chrono::nanoseconds(time_internal::Clamp(__int128{UnixNanos()} - other.UnixNanos()));
  }

  // The zero time sorts before every other time.
  friend constexpr bool operator==(const Time&, const Time&) = default;
  friend constexpr std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (a.set_ != b.set_) return a.set_ ? std::strong_ordering::greater : std::strong_ordering::less;
    return a.ns_ <=> b.ns_;
  }

  // RFC 3339 in UTC with nanoseconds where they are not zero
  // ("2026-12-17T18:20:06.5Z"); "0001-01-01T00:00:00Z" for the zero time.
  std::string ToRFC3339() const;

 private:
  constexpr explicit Time(int64_t ns) : set_(true), ns_(ns) {}
  constexpr int64_t FloorUnit(int64_t unit_ns) const {
    const int64_t ns = UnixNanos();
    return ns / unit_ns - (ns % unit_ns < 0 ? 1 : 0);
  }
  bool set_ = false;
  int64_t ns_ = 0;
};

// A time written in RFC 3339: "2026-03-07T10:11:12Z", with up to nine digits
// of fractional seconds (more are cut) and "Z" or a "+01:00" offset;
// nullopt for anything else, and for a time outside the range a Time holds.
// Reads back every ToRFC3339 text but the zero time's.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace quorl::base
