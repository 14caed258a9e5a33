#include "core/kernel/domain/filechange/filechange.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::filechange {
namespace {

TEST(HeadTest, IsReset) {
  const Head head{Cursor{"feed", 50}, 20};
  struct Case {
    Cursor cursor;
    bool reset;
  };
  const Case cases[] = {
      {{"", 30}, true},        // no feed named
      {{"other", 30}, true},   // another feed
      {{"feed", 0}, true},     // from the start, but entries were trimmed
      {{"feed", 19}, true},    // below the trimmed number: removals may be lost
      {{"feed", 20}, false},   // exactly at it
      {{"feed", 50}, false},   // at the head
  };
  for (const Case& c : cases) {
    EXPECT_EQ(head.IsReset(c.cursor), c.reset) << c.cursor.FeedID << " " << c.cursor.Seq;
  }
  // Nothing trimmed: a follower at 0 reads from the start.
  EXPECT_FALSE((Head{Cursor{"feed", 50}, 0}.IsReset(Cursor{"feed", 0})));
  // A vault without a feed has a zero head: every cursor is reset.
  EXPECT_TRUE(Head{}.IsReset(Cursor{"feed", 0}));
  EXPECT_TRUE(Head{}.IsReset(Cursor{}));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::filechange
