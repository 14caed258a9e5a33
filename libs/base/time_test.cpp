#include "base/time.h"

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

}  // namespace
}  // namespace quorl::base
