#include "base/time.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorl::base {
namespace {

TEST(TimeTest, ZeroIsNotTheEpoch) {
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::FromUnixNanos(0).IsZero());
  EXPECT_NE(Time(), Time::FromUnixNanos(0));
  EXPECT_LT(Time(), Time::FromUnixNanos(-5));
  EXPECT_EQ(Time().UnixNanos(), 0);
}

TEST(TimeTest, MillisRoundDownAndFormat) {
  EXPECT_EQ(Time::FromUnixNanos(1'999'999).UnixMillis(), 1);
  EXPECT_EQ(Time::FromUnixNanos(-1).UnixMillis(), -1);
  EXPECT_EQ(Time::FromUnixNanos(1'500'000'000).ToRFC3339(), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(Time().ToRFC3339(), "0001-01-01T00:00:00Z");
}

TEST(TimeTest, ParsesRFC3339) {
  struct Case {
    std::string text;
    std::optional<int64_t> unix_nanos;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Time> parsed = ParseRFC3339(c.text);
    ASSERT_EQ(parsed.has_value(), c.unix_nanos.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->UnixNanos(), *c.unix_nanos);
    }
  }
  for (int64_t ns : {int64_t{0}, int64_t{1}, int64_t{1'766'140'000'123'400'000}, int64_t{-1'500'000'000}}) {
    EXPECT_EQ(ParseRFC3339(Time::FromUnixNanos(ns).ToRFC3339()), Time::FromUnixNanos(ns));
  }
}

}  // namespace
}  // namespace quorl::base
