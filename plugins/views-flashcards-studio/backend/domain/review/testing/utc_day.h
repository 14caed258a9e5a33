// The review day of the tests: UTC, starting at four in the morning.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "views-flashcards-studio/backend/domain/review/day.h"

namespace quorl::plugins::views_flashcards_studio::domain::review::testing {

inline Day Utc() {
  auto zone = LocateZone("UTC");
  EXPECT_TRUE(zone);
  return Day{std::chrono::hours(4), zone ? *zone : nullptr};
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::review::testing
