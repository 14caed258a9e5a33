// Points in time as nanoseconds since the Unix epoch, with an explicit zero
// that is not the epoch: a file stat without a time is zero, and a file
// modified at the epoch is not.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::base {

class Time {
 public:
  // The zero time.
  constexpr Time() = default;

  static constexpr Time FromUnixNanos(int64_t ns) { return Time(ns); }
  static constexpr Time FromUnixMillis(int64_t ms) { return Time(ms * 1'000'000); }
  static Time FromSystem(std::chrono::system_clock::time_point tp) {
    return Time(std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count());
  }
  static Time Now() { return FromSystem(std::chrono::system_clock::now()); }

  constexpr bool IsZero() const { return !set_; }
  // Nanoseconds since the epoch; 0 for the zero time.
  constexpr int64_t UnixNanos() const { return set_ ? ns_ : 0; }
  // Milliseconds since the epoch, rounded down (towards minus infinity).
  constexpr int64_t UnixMillis() const {
    const int64_t ns = UnixNanos();
    return ns >= 0 ? ns / 1'000'000 : -((-ns + 999'999) / 1'000'000);
  }
  std::chrono::system_clock::time_point ToSystem() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(UnixNanos())));
  }

  constexpr Time Add(std::chrono::nanoseconds d) const { return Time(UnixNanos() + d.count()); }
  constexpr std::chrono::nanoseconds Sub(Time other) const {
    return std::chrono::nanoseconds(UnixNanos() - other.UnixNanos());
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
  bool set_ = false;
  int64_t ns_ = 0;
};

// A time written in RFC 3339: "2026-03-07T10:11:12Z", with up to nine digits
// of fractional seconds (more are cut) and "Z" or a "+01:00" offset;
// nullopt for anything else. Reads back every ToRFC3339 text but the zero time's.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace quorl::base
