/*
 * Checks Time through its public calls: nanoseconds, coarser units, durations or text go in, and
 * the result is read back as nanoseconds, floored units or text. Most checks are tables walked by
 * one loop, which labels a failure with the case's own text, name or value. The ends of the
 * int64_t range recur because the two ways in differ there: ParseRFC3339 refuses a time past the
 * range, while the conversions, Add and Sub hold it at the end.
 */
#include "base/time.h"

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorl::base {
namespace {

// UnixNanos gives 0 for both the zero time and the epoch, so only IsZero and the comparisons tell
// them apart. The order looks at the set flag before the number, which is why the zero time sorts
// even below -5.
TEST(TimeTest, ZeroIsNotTheEpoch) {
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::FromUnixNanos(0).IsZero());
  EXPECT_NE(Time(), Time::FromUnixNanos(0));
  EXPECT_LT(Time(), Time::FromUnixNanos(-5));
  EXPECT_EQ(Time().UnixNanos(), 0);
}

TEST(TimeTest, MillisRoundDownAndFormat) {
  EXPECT_EQ(Time::FromUnixNanos(1'999'999).UnixMillis(), 1);
  // Plain division would give 0 here; the remainder of -1 is negative, so FloorUnit takes one more
  // off and gives -1.
  EXPECT_EQ(Time::FromUnixNanos(-1).UnixMillis(), -1);
  EXPECT_EQ(Time::FromUnixNanos(1'500'000'000).ToRFC3339(), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(Time().ToRFC3339(), "0001-01-01T00:00:00Z");
}

TEST(TimeTest, ParsesRFC3339) {
  struct Case {
    std::string text;
    // Empty means the text must be refused; 0 cannot stand for that, being the right answer for
    // the epoch.
    std::optional<int64_t> unix_nanos;
  };
  // An offset is taken off before the range is judged: 00:47:16.854775807+01:00 on 12 April 2262
  // is 23:47:16.854775807Z the day before, the last time held, while -00:01 on that last time
  // moves it a minute past the end. A tenth fractional digit is cut, not rounded, and lower-case
  // "t" and "z" are accepted. The zero time's own text is refused, since the year 1 lies far below
  // 1677.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:01.5Z", 1'500'000'000},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:00:00.000000001Z", 1'709'208'000'000'000'001},
      {"2024-02-29t12:00:00z", 1'709'208'000'000'000'000},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T23:30:00-00:30", 0},
      {"1970-01-01T00:00:00.1234567891Z", 123'456'789},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00+0100", std::nullopt},
      {"2024-01-01T00:00:00+25:00", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-1-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
      // The ends of the range, and just past them.
      {"2262-04-11T23:47:16.854775807Z", std::numeric_limits<int64_t>::max()},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"2262-04-12T00:47:16.854775807+01:00", std::numeric_limits<int64_t>::max()},
      {"2262-04-11T23:47:16.854775807-00:01", std::nullopt},
      {"1677-09-21T00:12:43.145224192Z", std::numeric_limits<int64_t>::min()},
      {"1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"0001-01-01T00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Time> parsed = ParseRFC3339(c.text);
    // Stops the test on a mismatch, so that a parsed time below has an expected value to
    // dereference.
    ASSERT_EQ(parsed.has_value(), c.unix_nanos.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->UnixNanos(), *c.unix_nanos);
    }
  }
  // Text and back must be exact for a shortened fraction, for a negative time with a fraction
  // (-1.5 s is 23:59:58.5 on the last day of 1969) and at both ends. Comparing whole Time values
  // also shows that the epoch does not come back as the zero time.
  for (int64_t ns : {int64_t{0}, int64_t{1}, int64_t{1'766'140'000'123'400'000}, int64_t{-1'500'000'000},
                     std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(ParseRFC3339(Time::FromUnixNanos(ns).ToRFC3339()), Time::FromUnixNanos(ns));
  }
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// One further from zero than kMax, so cases at the bottom are not plain negations of those at the
// top.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(TimeTest, ConversionsSaturateAtTheEndsOfTheRange) {
  struct Case {
    const char* name;
    Time got;
    int64_t unix_nanos;
  };
  // The top is 9'223'372'036'854.775807 milliseconds, so ...854 converts exactly and ...855 is
  // held at kMax. Hours near kMax / 1000 come to about 3.3e28 ns, which only the 128-bit product
  // can hold before it is clamped. Adding the largest duration to kMin gives -1 with no clamping,
  // as kMin is one further from zero. A duration that is not a number adds nothing, so 7 stays 7.
  const Case cases[] = {
      {"millis", Time::FromUnixMillis(1'740'816'000'000), 1'740'816'000'000'000'000},
      {"millis past the top", Time::FromUnixMillis(9'223'372'036'855), kMax},
      {"millis at the top", Time::FromUnixMillis(9'223'372'036'854), 9'223'372'036'854'000'000},
      {"millis past the bottom", Time::FromUnixMillis(-9'223'372'036'855), kMin},
      {"millis of the extremes", Time::FromUnixMillis(kMax), kMax},
      {"millis of the lowest", Time::FromUnixMillis(kMin), kMin},
      {"micros", Time::FromUnixMicros(-1'500'000), -1'500'000'000},
      {"micros past the top", Time::FromUnixMicros(kMax / 100), kMax},
      {"micros past the bottom", Time::FromUnixMicros(kMin / 100), kMin},
      {"seconds", Time::FromUnixSeconds(9'223'372'036), 9'223'372'036'000'000'000},
      {"seconds past the top", Time::FromUnixSeconds(9'223'372'037), kMax},
      {"seconds past the bottom", Time::FromUnixSeconds(-9'223'372'037), kMin},
      {"seconds of the year 9999", Time::FromUnixSeconds(253'402'300'799), kMax},
      {"add past the top", Time::FromUnixNanos(kMax - 5).Add(std::chrono::nanoseconds(6)), kMax},
      {"add up to the top", Time::FromUnixNanos(kMax - 5).Add(std::chrono::nanoseconds(5)), kMax},
      {"add past the bottom", Time::FromUnixNanos(kMin + 5).Add(std::chrono::nanoseconds(-6)), kMin},
      {"add of hours beyond nanoseconds", Time::FromUnixNanos(0).Add(std::chrono::hours(kMax / 1000)), kMax},
      {"add of negative hours beyond", Time::FromUnixNanos(0).Add(std::chrono::hours(kMin / 1000)), kMin},
      {"add of the largest duration", Time::FromUnixNanos(kMin).Add(std::chrono::nanoseconds::max()), -1},
      {"add of fractional seconds", Time::FromUnixNanos(0).Add(std::chrono::duration<double>(1.5)), 1'500'000'000},
      {"add of too many fractional seconds", Time::FromUnixNanos(0).Add(std::chrono::duration<double>(1e300)), kMax},
      {"add of fractional seconds not a number",
       Time::FromUnixNanos(7).Add(std::chrono::duration<double>(std::numeric_limits<double>::quiet_NaN())), 7},
      {"system time", Time::FromSystem(std::chrono::system_clock::time_point(std::chrono::seconds(3))),
       3'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A clamped result is still a set time and must not turn into the zero time.
    EXPECT_FALSE(c.got.IsZero());
    EXPECT_EQ(c.got.UnixNanos(), c.unix_nanos);
  }
}

TEST(TimeTest, DifferencesSaturateAtTheEndsOfTheRange) {
  using std::chrono::nanoseconds;
  // kMax - (-1) and kMin - 1 each miss the range by a single nanosecond and are clamped, while
  // kMax - 0 and kMin - 0 fit exactly. The zero time subtracts as 0, so it gives the same
  // difference as the epoch.
  const struct {
    Time a, b;
    nanoseconds want;
  } cases[] = {
      {Time::FromUnixNanos(kMax), Time::FromUnixNanos(kMin), nanoseconds::max()},
      {Time::FromUnixNanos(kMin), Time::FromUnixNanos(kMax), nanoseconds::min()},
      {Time::FromUnixNanos(kMax), Time::FromUnixNanos(-1), nanoseconds::max()},
      {Time::FromUnixNanos(kMax), Time::FromUnixNanos(0), nanoseconds(kMax)},
      {Time::FromUnixNanos(kMin), Time::FromUnixNanos(1), nanoseconds::min()},
      {Time::FromUnixNanos(kMin), Time::FromUnixNanos(0), nanoseconds(kMin)},
      {Time::FromUnixNanos(5), Time::FromUnixNanos(7), nanoseconds(-2)},
      {Time::FromUnixNanos(kMax), Time(), nanoseconds(kMax)},
  };
  for (const auto& c : cases) {
    // The cases have no names: the trace shows the first operand and the streamed value the
    // second.
    SCOPED_TRACE(c.a.UnixNanos());
    EXPECT_EQ(c.a.Sub(c.b), c.want) << c.b.UnixNanos();
  }
}

// kMin is -9'223'372'036'854.775808 ms and rounds down to ...855, a count that FromUnixMillis can
// only turn back into kMin by clamping. An exact multiple has no remainder and is not lowered, so
// -1'000'000 ns stays at -1 while one nanosecond less gives -2.
TEST(TimeTest, MillisOfTheRangesEnds) {
  EXPECT_EQ(Time::FromUnixNanos(kMax).UnixMillis(), 9'223'372'036'854);
  EXPECT_EQ(Time::FromUnixNanos(kMin).UnixMillis(), -9'223'372'036'855);
  EXPECT_EQ(Time::FromUnixNanos(-1'000'000).UnixMillis(), -1);
  EXPECT_EQ(Time::FromUnixNanos(-1'000'001).UnixMillis(), -2);
}

TEST(TimeTest, SecondsRoundDown) {
  const struct {
    int64_t unix_nanos;
    int64_t seconds;
  } cases[] = {
      {0, 0},
      {999'999'999, 0},
      {1'000'000'000, 1},
      {-1, -1},
      {-1'000'000'000, -1},
      {-1'000'000'001, -2},
      {kMax, 9'223'372'036},
      {kMin, -9'223'372'037},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Time::FromUnixNanos(c.unix_nanos).UnixSeconds(), c.seconds) << c.unix_nanos;
  }
  EXPECT_EQ(Time().UnixSeconds(), 0);
}

}  // namespace
}  // namespace quorl::base
