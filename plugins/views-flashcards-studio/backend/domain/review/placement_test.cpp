/*
 * Checks the placement window and the choice of day within it. Most tests first fill a counter
 * with cards on chosen days, then place a card due in a given number of days and compare the
 * result with a whole-day offset from the same Saturday noon. ComputeDueDay leaves the counter as
 * it was, so it can be asked repeatedly; AssignDueDay changes what the next call sees.
 */
#include "views-flashcards-studio/backend/domain/review/placement.h"

#include <gtest/gtest.h>

#include <random>

#include "views-flashcards-studio/backend/domain/review/testing/utc_day.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::hours;

const base::Time kSaturdayNoon = base::Time::FromUnixMillis(1740830400000);  // 2025-03-01T12:00Z, a Saturday

using testing::Utc;

base::Time Days(int64_t n) { return kSaturdayNoon.Add(n * std::chrono::nanoseconds(hours(24))); }

TEST(PlacementTest, Windows) {
  // Windows exist from 2.5 to 90 days, so 2 and 100 have none.
  EXPECT_EQ(PlacementWindow(hours(24 * 2)), std::nullopt);
  EXPECT_EQ(PlacementWindow(hours(24 * 100)), std::nullopt);
  EXPECT_EQ(PlacementWindow(hours(24 * 10)), (std::pair<int64_t, int64_t>{8, 12}));
  // The fuzz is 1 + 0.15 * 0.5 = 1.075, so 1.925 rounds to 2 and 4.075 to 4.
  EXPECT_EQ(PlacementWindow(hours(24 * 3)), (std::pair<int64_t, int64_t>{2, 4}));
}

TEST(PlacementTest, ShortAndLongIntervalsNeverMove) {
  DueByDay counter(Utc());
  // Crowds the due days themselves, so that a card would have reason to move if it had a window.
  for (int64_t n = 0; n < 20; ++n) counter.Add(Days(2));
  for (int64_t n = 0; n < 20; ++n) counter.Add(Days(100));
  EXPECT_EQ(AssignDueDay(Defaults(), &counter, kSaturdayNoon, Days(2)), Days(2));
  EXPECT_EQ(AssignDueDay(Defaults(), &counter, kSaturdayNoon, Days(100)), Days(100));
}

TEST(PlacementTest, TenDaysMoveAtMostTwoEitherWay) {
  DueByDay counter(Utc());
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    // Random load on days 8 to 12 keeps changing which day has the most room.
    counter.Add(Days(8 + static_cast<int64_t>(rng() % 5)));
    const base::Time placed = AssignDueDay(Defaults(), &counter, kSaturdayNoon, Days(10));
    const auto moved = placed.Sub(Days(10));
    EXPECT_LE(std::abs(moved.count()), std::chrono::nanoseconds(hours(48)).count());
    EXPECT_EQ(moved.count() % std::chrono::nanoseconds(hours(24)).count(), 0);
  }
}

TEST(PlacementTest, TheDayWithMostRoomWins) {
  const Preset p = Defaults();
  DueByDay counter(Utc());
  EXPECT_EQ(ComputeDueDay(p, &counter, kSaturdayNoon, Days(10)), Days(10));  // nothing placed: stays
  for (int i = 0; i < 3; ++i) counter.Add(Days(10));
  // Day 10 offers a quarter of its share, the empty days a whole one; the first of these wins.
  EXPECT_EQ(ComputeDueDay(p, &counter, kSaturdayNoon, Days(10)), Days(8));  // the first day of the window
  // Not counted by ComputeDueDay, counted by AssignDueDay.
  EXPECT_EQ(counter.CountOn(Days(8)), 0);
  EXPECT_EQ(AssignDueDay(p, &counter, kSaturdayNoon, Days(10)), Days(8));
  EXPECT_EQ(counter.CountOn(Days(8)), 1);
  // The card just assigned halves the room of day 8, so day 9 is now the first with a whole share.
  EXPECT_EQ(ComputeDueDay(p, &counter, kSaturdayNoon, Days(10)), Days(9));
}

TEST(PlacementTest, AShareOfZeroIsNeverChosenOverAnyRoom) {
  Preset p = Defaults();
  // Days(8) to Days(12) are Sun to Thu; only Wednesday carries load.
  for (int d = 0; d < 7; ++d) p.Load[static_cast<size_t>(d)] = d == 3 ? 10 : 0;
  DueByDay counter(Utc());
  // Even with 50 cards, Wednesday's share divided by 51 is above the zero of the other days.
  for (int i = 0; i < 50; ++i) counter.Add(Days(11));
  EXPECT_EQ(ComputeDueDay(p, &counter, kSaturdayNoon, Days(10)), Days(11));
  // A window of no room at all (6 to 10 days, Fri to Tue) keeps the due day.
  EXPECT_EQ(ComputeDueDay(p, &counter, kSaturdayNoon, Days(8)), Days(8));
}

TEST(PlacementTest, NothingMovesWithoutACounterOrAnEvenLoad) {
  DueByDay counter(Utc());
  for (int i = 0; i < 3; ++i) counter.Add(Days(10));
  Preset uneven = Defaults();
  uneven.IsEvenLoad = false;
  Preset by_date = Defaults();
  by_date.Goal = Goal::kByDate;
  // The same three cards would move this one to day 8, so each call shows that its own condition
  // alone keeps the due time.
  EXPECT_EQ(ComputeDueDay(Defaults(), nullptr, kSaturdayNoon, Days(10)), Days(10));
  EXPECT_EQ(ComputeDueDay(uneven, &counter, kSaturdayNoon, Days(10)), Days(10));
  EXPECT_EQ(ComputeDueDay(by_date, &counter, kSaturdayNoon, Days(10)), Days(10));
}

TEST(PlacementTest, MovesKeepTheClockTimeAcrossDaylightSaving) {
  auto zone = LocateZone("Europe/Berlin");
  ASSERT_TRUE(zone);
  DueByDay counter(Day{hours(4), *zone});
  const base::Time now = base::Time::FromUnixMillis(1742464800000);  // 2025-03-20T10:00Z, 11:00 CET
  const base::Time due = now.Add(hours(24 * 10));  // 2025-03-30T11:00Z, 13:00 CEST
  // Crowds the due day so that the card moves to the first day of the window, 8 days after now.
  for (int i = 0; i < 3; ++i) counter.Add(due);
  // The result is 13:00 on 28 March, still winter time, so 12:00Z: 47 hours before the due time,
  // not 48.
  const base::Time placed = ComputeDueDay(Defaults(), &counter, now, due);
  // Two calendar days earlier at the same clock time, across the change to summer time.
  EXPECT_EQ(placed, due.Add(hours(-48 + 1)));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
