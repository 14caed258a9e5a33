/*
 * Fixes the exact text of recipes and message names, and the width at which a description counts
 * as a model.
 */
#include "core/kernel/domain/searchsource/searchsource.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::searchsource {
namespace {

TEST(DescriptionTest, RecipeAndString) {
  const Description d{.Name = "mini-lm", .SourceRecipe = "onnx:mini-lm/v2", .Width = 384};
  EXPECT_EQ(d.Recipe(), "onnx:mini-lm/v2|int8@0.4");
  EXPECT_EQ(d.String(), "mini-lm@384");
  // Even an empty description has a non-empty recipe, so the recipe cannot tell whether there is a
  // model; IsDescribed does.
  EXPECT_EQ(Description{}.Recipe(), "|int8@0.4");
}

TEST(DescriptionTest, DescribedOnlyWithPositiveWidth) {
  EXPECT_FALSE((Description{.Name = "m", .SourceRecipe = "r", .Width = 0, .ChunkTokens = 256}.IsDescribed()));
  EXPECT_FALSE((Description{.Name = "m", .SourceRecipe = "r", .Width = -1, .Concurrency = 4}.IsDescribed()));
  EXPECT_TRUE((Description{.Width = 1}.IsDescribed()));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchsource
