#include "core/kernel/adapter/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorl::core::kernel::adapter::clock {
namespace {

TEST(LocalClock, AnswersTheZoneTheMachineNames) {
  ASSERT_EQ(setenv("TZ", "Asia/Tokyo", 1), 0);
  LocalClock clock;
  auto zone = clock.LocalZone();
  unsetenv("TZ");
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(zone->Name(), "Asia/Tokyo");
  EXPECT_GT(clock.Now(), base::Time());

  // Without TZ the system's own setting answers.
  auto system = clock.LocalZone();
  ASSERT_TRUE(system.has_value());
  EXPECT_TRUE(domain::querydate::Zone::Named(system->Name()));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::clock
