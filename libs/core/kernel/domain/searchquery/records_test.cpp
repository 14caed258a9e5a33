/*
 * Checks the parts of the query model that carry behaviour or fixed numbers: sort directions,
 * sameness of literals, default limits and the small predicates on results, queries and leaves.
 */
#include "core/kernel/domain/searchquery/records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorl::core::kernel::domain::searchquery {
namespace {

TEST(Records, SortKeyDirections) {
  EXPECT_TRUE(IsDescendingByDefault(SortKey::kScore));
  EXPECT_FALSE(IsDescendingByDefault(SortKey::kPath));
  EXPECT_FALSE(IsDescendingByDefault(SortKey::kTitle));
  EXPECT_TRUE(IsDescendingByDefault(SortKey::kModified));
  EXPECT_TRUE(IsDescendingByDefault(SortKey::kSize));
  // One past the last key, kSize = 4. The enumeration has int as its fixed underlying type, so the
  // cast is well defined.
  EXPECT_FALSE(IsDescendingByDefault(static_cast<SortKey>(5)));
  EXPECT_FALSE(IsDescendingByDefault(static_cast<SortKey>(-1)));
}

TEST(Records, ValueSameness) {
  Value a;
  a.Kind = ValueKind::kDouble;
  a.Double = 1.5;
  a.Position = {1, 3};
  Value b = a;
  b.Position = {2, 9};
  EXPECT_TRUE(IsSameValue(a, b));  // the position does not count
  b.Double = std::nan("");
  // Both sides now agree in every compared field but Double, so the next check fails sameness
  // through NaN alone.
  a.Double = std::nan("");
  EXPECT_FALSE(IsSameValue(a, b));  // NaN is never the same
  b.Kind = ValueKind::kInt;
  EXPECT_FALSE(IsSameValue(a, b));
}

TEST(Records, DefaultsAndHelpers) {
  const Limits limits;
  EXPECT_EQ(limits.MaxQueryBytes, 16384);
  EXPECT_EQ(limits.MaxConditions, 16);
  EXPECT_EQ(limits.MergeGapBytes, 200);
  EXPECT_EQ(limits.MaxLinkDepth, 16);
  // The values are matched by position, so reordering the fields of StageLimits breaks this check.
  EXPECT_EQ(StageLimits{}, (StageLimits{60, 300, 4096}));
  SearchResult whole;
  EXPECT_TRUE(whole.IsWholeFile());
  // One range is enough, even a single byte at offset 0: only an empty list means the whole file.
  whole.Chunks.push_back(ChunkRange{ChunkID("c"), 0, 1});
  EXPECT_FALSE(whole.IsWholeFile());
  Query q;
  q.Stages.push_back(Stage{StageKind::kSortBy, {}, 0, {}, {}});
  EXPECT_TRUE(q.HasStage(StageKind::kSortBy));
  EXPECT_FALSE(q.HasStage(StageKind::kTop));
  Leaf leaf;
  leaf.Kind = LeafKind::kWords;
  EXPECT_TRUE(leaf.IsChunkLevel());
  leaf.Kind = LeafKind::kSet;
  EXPECT_FALSE(leaf.IsChunkLevel());
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchquery
