/*
 * Brackets one reading of the plugin clock between two direct ones, and checks that repeated calls
 * return the same object.
 */
#include "plugin/sdk/clock/clock.h"

#include <gtest/gtest.h>

namespace quorl::plugin::sdk::clock {
namespace {

TEST(SystemClockTest, ReadsTheMachinesTime) {
  const base::Time before = base::Time::Now();
  const base::Time now = System().Now();
  const base::Time after = base::Time::Now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_EQ(&System(), &System());
}

}  // namespace
}  // namespace quorl::plugin::sdk::clock
