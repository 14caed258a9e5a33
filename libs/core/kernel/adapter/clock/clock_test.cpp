/*
 * Checks that the clock takes its zone from the TZ variable when that is set and from the system
 * otherwise, and its time from the clock it is handed.
 */
#include "core/kernel/adapter/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/testing/fake_clock.h"

namespace quorl::core::kernel::adapter::clock {
namespace {

TEST(LocalClock, AnswersTheZoneTheMachineNames) {
  ASSERT_EQ(setenv("TZ", "Asia/Tokyo", 1), 0);
  LocalClock clock;
  auto zone = clock.LocalZone();
  // TZ belongs to the whole process, so it is cleared before the assertions: a failing ASSERT
  // leaves the test at once.
  unsetenv("TZ");
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(zone->Name(), "Asia/Tokyo");
  EXPECT_GT(clock.Now(), base::Time());

  // Without TZ the system's own setting answers.
  auto system = clock.LocalZone();
  ASSERT_TRUE(system.has_value());
  EXPECT_TRUE(domain::querydate::Zone::Named(system->Name()));
}

// A window's queries read "now" on the window's clock.
TEST(LocalClock, ReadsTheClockItIsGiven) {
  auto fake = std::make_shared<base::testing::FakeClock>();
  LocalClock clock(fake);
  const base::Time start = clock.Now();
  EXPECT_EQ(start, fake->Now());
  fake->Advance(std::chrono::hours(30));
  EXPECT_EQ(clock.Now(), start.Add(std::chrono::hours(30)));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::clock
