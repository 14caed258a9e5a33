/*
 * Checks how cancels and searches meet by id, with a fake clock so that the five-second wait is
 * tested to the millisecond without sleeping. The fixture gives each test its own Searches and
 * clock. Tests read the outcome from the context Start returns and from Running and Early, and
 * call the stop functions while the fixture still exists.
 */
#include "core/kernel/usecase/searchcancel/searches.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/fake_clock.h"

namespace quorl::core::kernel::usecase::searchcancel {
namespace {

class SearchesTest : public ::testing::Test {
 protected:
  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  Searches searches_{clock_};
};

TEST_F(SearchesTest, CancellingARunningSearch) {
  auto [ctx, stop] = searches_.Start(ctx_, "r1");
  auto [other, stop_other] = searches_.Start(ctx_, "r2");
  EXPECT_FALSE(ctx.Done());
  searches_.Cancel("r1");
  EXPECT_TRUE(ctx.Done());
  EXPECT_FALSE(other.Done());
  searches_.Cancel("r1");  // again, harmlessly
  // r1 is cancelled but not yet stopped, so it still counts.
  EXPECT_EQ(searches_.Running(), 2u);
  EXPECT_EQ(searches_.Early(), 0u);
  stop();
  EXPECT_EQ(searches_.Running(), 1u);
  stop_other();
  EXPECT_TRUE(other.Done());  // stopping ends the search's context
  EXPECT_EQ(searches_.Running(), 0u);
}

TEST_F(SearchesTest, ACancelBeforeTheStartWaitsFiveSeconds) {
  struct Case {
    std::chrono::milliseconds after;
    bool cancelled;
  };
  // At 4999 ms the cancel still holds; at 5000 it has lapsed, as an age equal to the limit counts
  // as old.
  for (const Case& c : {Case{std::chrono::milliseconds(0), true}, Case{std::chrono::milliseconds(4999), true},
                        Case{std::chrono::milliseconds(5000), false}}) {
    searches_.Cancel("early");
    clock_->Advance(c.after);
    auto [ctx, stop] = searches_.Start(ctx_, "early");
    EXPECT_EQ(ctx.Done(), c.cancelled) << c.after.count();
    EXPECT_EQ(searches_.Early(), 0u);
    stop();
  }
  // Used once: a second start of the id runs.
  searches_.Cancel("once");
  auto [first, stop_first] = searches_.Start(ctx_, "once");
  auto [second, stop_second] = searches_.Start(ctx_, "once2");
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(second.Done());
  stop_first();
  stop_second();
}

TEST_F(SearchesTest, AtMost256EarlyCancelsTheOldestDroppedFirst) {
  // Each id is recorded 1 ms after the last, so id0 is the oldest when the 257th needs room. The
  // whole run takes 257 ms, too little for any to lapse.
  for (int i = 0; i < 257; ++i) {
    searches_.Cancel(base::Sprintf("id%d", i));
    clock_->Advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(searches_.Early(), 256u);
  auto [oldest, stop_oldest] = searches_.Start(ctx_, "id0");
  EXPECT_FALSE(oldest.Done());
  auto [next, stop_next] = searches_.Start(ctx_, "id1");
  EXPECT_TRUE(next.Done());
  auto [newest, stop_newest] = searches_.Start(ctx_, "id256");
  EXPECT_TRUE(newest.Done());
  stop_oldest();
  stop_next();
  stop_newest();
}

TEST_F(SearchesTest, OldEarlyCancelsAreDroppedWhenANewOneIsRecorded) {
  searches_.Cancel("a");
  clock_->Advance(std::chrono::seconds(6));
  searches_.Cancel("b");
  // The count is 1, not 2, because Cancel clears lapsed ids before it records a new one.
  EXPECT_EQ(searches_.Early(), 1u);
}

TEST_F(SearchesTest, AnEmptyIdChangesNothing) {
  searches_.Cancel("");
  EXPECT_EQ(searches_.Early(), 0u);
  auto [ctx, stop] = searches_.Start(ctx_, "");
  EXPECT_EQ(searches_.Running(), 0u);
  stop();
  // The stop for an empty id does nothing, so the context is still live after it.
  EXPECT_FALSE(ctx.Done());
}

// The second Start replaces the first under the id. If the first stop removed that record, Cancel
// would find nothing running and wait as an early cancel, and second would go on.
TEST_F(SearchesTest, TheStopOfAnEarlierSearchLeavesALaterOneOfTheSameId) {
  auto [first, stop_first] = searches_.Start(ctx_, "same");
  auto [second, stop_second] = searches_.Start(ctx_, "same");
  stop_first();
  searches_.Cancel("same");
  EXPECT_TRUE(second.Done());
  stop_second();
  EXPECT_EQ(searches_.Running(), 0u);
}

// The search's context is derived from the caller's, so no call to Cancel is needed.
TEST_F(SearchesTest, TheCallersCancelReachesTheSearch) {
  auto [parent, cancel] = base::WithCancel(ctx_);
  auto [ctx, stop] = searches_.Start(parent, "r");
  cancel();
  EXPECT_TRUE(ctx.Done());
  stop();
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::searchcancel
