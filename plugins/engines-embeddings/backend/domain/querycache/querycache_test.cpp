/*
 * Checks that entries are told apart by recipe and query, and that the entry unused for longest is
 * the one dropped at capacity.
 */
#include "querycache.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl::plugins::engines_embeddings::backend::domain::querycache {
namespace {

TEST(QueryCacheTest, KeyedByRecipeAndQuery) {
  Cache c;
  c.Put("r1", "car", {1});
  EXPECT_EQ(c.Get("r1", "car"), std::vector<float>{1});
  EXPECT_FALSE(c.Get("r2", "car"));
  EXPECT_FALSE(c.Get("r1", "cars"));
  c.Put("a|b", "c", {2});
  EXPECT_FALSE(c.Get("a", "b|c"));
  c.Put("r1", "car", {3});
  EXPECT_EQ(c.Get("r1", "car"), std::vector<float>{3});
  c.Put("r1", "empty", {});
  EXPECT_FALSE(c.Get("r1", "empty"));
  // Replacing car added no entry and the empty vector was not stored, which leaves r1/car and
  // a|b/c.
  EXPECT_EQ(c.Size(), 2u);
}

TEST(QueryCacheTest, TheLeastRecentlyUsedGoesFirstAndAGetCountsAsUse) {
  Cache c;
  for (int i = 0; i < 256; ++i) c.Put("r", "q" + std::to_string(i), {float(i)});
  ASSERT_TRUE(c.Get("r", "q0"));  // q0 is now the most recent; q1 the least
  c.Put("r", "q256", {256});
  EXPECT_EQ(c.Size(), 256u);
  EXPECT_TRUE(c.Get("r", "q0"));
  EXPECT_FALSE(c.Get("r", "q1"));
  EXPECT_TRUE(c.Get("r", "q2"));
  EXPECT_TRUE(c.Get("r", "q256"));
  // Replacing a value is use too.
  c.Put("r", "q3", {33});
  // The reads and the Put above refreshed q0, q2, q256 and q3, and q1 is gone, so q4 is now the
  // oldest.
  c.Put("r", "q257", {257});
  EXPECT_TRUE(c.Get("r", "q3"));
  EXPECT_FALSE(c.Get("r", "q4"));
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::domain::querycache
