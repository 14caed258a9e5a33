/*
 * Checks the grouping by extension and the meter with small literal counts. The meter tests move a
 * fake clock by hand, so the elapsed time is exact and nothing waits. Observe changes the meter's
 * state, so the order of calls and clock steps is part of what a test checks.
 */
#include "tools-index-stats/backend/report/report.h"

#include <chrono>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"

namespace {

namespace report = quorl::plugins::tools_index_stats::backend::report;
using std::chrono::milliseconds;

TEST(Report, KindsByExactExtension) {
  // MD and the empty extension find no exact match and fall through to other, just like the
  // unknown docx.
  struct Case {
    std::string extension, kind;
  } cases[] = {{"md", "notes"}, {"MD", "other"}, {"markdown", "notes"}, {"", "other"}, {"pdf", "pdf"},
               {"epub", "epub"}, {"webm", "media"}, {"flac", "media"}, {"docx", "other"}};
  for (const auto& c : cases) EXPECT_EQ(report::GetKind(c.extension), c.kind) << c.extension;
}

TEST(Report, GroupsInKindOrderLeavingOutKindsWithoutSources) {
  std::vector<quorl::plugin::sdk::host::ExtensionStats> list = {
      {"zip", 1, 3}, {"pdf", 0, 12}, {"MD", 2, 4}, {"md", 5, 50}, {"txt", 1, 2}, {"mp3", 2, 9}};
  // notes is md and txt, 5 + 1 sources and 50 + 2 chunks; other is zip and MD, 1 + 2 and 3 + 4.
  // pdf has no sources and drops out, and zip coming first in the input does not affect the order.
  std::vector<report::KindCount> want = {{"notes", 6, 52}, {"media", 2, 9}, {"other", 3, 7}};
  EXPECT_EQ(report::GroupByKind(list), want);
  EXPECT_TRUE(report::GroupByKind({}).empty());
}

TEST(Report, SpeedOverTheSamplesOfTheLastTenSeconds) {
  quorl::base::testing::FakeClock clock;
  report::Meter meter;
  auto first = meter.Observe(clock.Now(), {.Vectors = 0, .Chunks = 100, .Sources = 3});
  EXPECT_FALSE(first.HasSpeed);
  EXPECT_FALSE(first.HasChanged);
  clock.Advance(milliseconds(500));
  auto second = meter.Observe(clock.Now(), {.Vectors = 10, .Chunks = 100, .Sources = 3});
  // Half a second is below the one second a speed needs, but the change from 0 to 10 vectors is
  // noted at once.
  EXPECT_FALSE(second.HasSpeed);
  EXPECT_TRUE(second.HasChanged);
  const auto changed = clock.Now();
  clock.Advance(milliseconds(1000));
  auto third = meter.Observe(clock.Now(), {.Vectors = 30, .Chunks = 100, .Sources = 3});
  ASSERT_TRUE(third.HasSpeed);
  // Measured from the oldest sample: 30 vectors in 1.5 seconds.
  EXPECT_DOUBLE_EQ(third.Speed, 20.0);
  // Unchanged counts keep the earlier change time.
  clock.Advance(milliseconds(1000));
  auto same = meter.Observe(clock.Now(), {.Vectors = 30, .Chunks = 100, .Sources = 3});
  EXPECT_EQ(same.ChangedAt, third.ChangedAt);
  // changed is the time of the second call. The third call changed the counts again and moved the
  // time on, and the fourth left it there.
  EXPECT_NE(same.ChangedAt, changed);

}

TEST(Report, ADropOfTheVectorCountGivesZeroNeverANegativeSpeed) {
  quorl::base::testing::FakeClock clock;
  report::Meter meter;
  (void)meter.Observe(clock.Now(), {.Vectors = 50, .Chunks = 100, .Sources = 3});
  clock.Advance(milliseconds(1500));
  auto drop = meter.Observe(clock.Now(), {.Vectors = 5, .Chunks = 80, .Sources = 2});
  // The raw speed is (5 - 50) / 1.5 = -30. It is reported as a known speed of 0, not as a missing
  // one.
  ASSERT_TRUE(drop.HasSpeed);
  EXPECT_EQ(drop.Speed, 0.0);
}

TEST(Report, SamplesGoOnceEveryChunkHasItsVector) {
  quorl::base::testing::FakeClock clock;
  report::Meter meter;
  (void)meter.Observe(clock.Now(), {.Vectors = 0, .Chunks = 100, .Sources = 1});
  clock.Advance(milliseconds(2000));
  // Two seconds would be enough for a speed, but with 100 vectors for 100 chunks the meter clears
  // its samples instead.
  EXPECT_FALSE(meter.Observe(clock.Now(), {.Vectors = 100, .Chunks = 100, .Sources = 1}).HasSpeed);
  clock.Advance(milliseconds(2000));
  // The chunks have grown to 200, so sampling starts again, and one sample gives no speed.
  EXPECT_FALSE(meter.Observe(clock.Now(), {.Vectors = 100, .Chunks = 200, .Sources = 2}).HasSpeed);
  // Samples older than ten seconds no longer count.
  clock.Advance(milliseconds(11000));
  auto late = meter.Observe(clock.Now(), {.Vectors = 150, .Chunks = 200, .Sources = 2});
  // The previous sample is 11 seconds old and has been dropped, so the new one stands alone and
  // the 50 added vectors give no speed.
  EXPECT_FALSE(late.HasSpeed);
}

}  // namespace
