/*
 * Checks that overrides change just the fields they give, that a new repository loses the old
 * pins, and that normalisation copes with zero and very small vectors. The first test starts from
 * a shipped profile and compares against a copy taken before any override.
 */
#include "overrides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorl::plugins::engines_embeddings::backend::domain::model {
namespace {

TEST(OverridesTest, ARepositoryDropsThePinsOfTheOneItReplaces) {
  auto shipped = Profiles::Shipped();
  ASSERT_TRUE(shipped);
  auto p = shipped->GetLocal("Xenova/multilingual-e5-small");
  ASSERT_TRUE(p);
  Config c = NewConfig(*p);
  // The pins must be there at the start, or finding them empty later would prove nothing.
  ASSERT_FALSE(c.local.sums.empty());
  ASSERT_FALSE(c.local.revision.empty());
  const Config before = c;

  ApplyToInfo({}, c.info);
  ApplyToLocal({}, c.local);
  EXPECT_EQ(c.local.sums, before.local.sums);  // nothing given, nothing changed
  EXPECT_EQ(c.info.pooling, before.info.pooling);

  const Overrides o{.repository = "me/fork",
                    .dir = "/models/fork",
                    .pooling = "cls",
                    .runtime = "/lib/ort.so",
                    .dimensions = 768,
                    .max_tokens = 0,
                    .threads = 3};
  ApplyToInfo(o, c.info);
  ApplyToLocal(o, c.local);
  EXPECT_EQ(c.info.dimensions, 768);
  // The override gives 0 here, which must leave the profile's limit alone.
  EXPECT_EQ(c.info.max_tokens, before.info.max_tokens);
  EXPECT_EQ(c.info.pooling, "cls");
  EXPECT_EQ(c.local.name, "me/fork");
  EXPECT_TRUE(c.local.sums.empty());
  EXPECT_TRUE(c.local.revision.empty());
  EXPECT_EQ(c.local.dir, "/models/fork");
  EXPECT_EQ(c.local.file, before.local.file);
  EXPECT_EQ(c.local.runtime, "/lib/ort.so");
  EXPECT_EQ(c.local.threads, 3);
}

TEST(OverridesTest, NormalizeInDoublePrecision) {
  std::vector<float> v{3, 4};
  Normalize(v);
  // Exact comparison works because 3/5 and 4/5 are computed as doubles and rounded to float once,
  // as the literals are.
  EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));
  std::vector<float> zero{0, 0, 0};
  Normalize(zero);
  EXPECT_EQ(zero, (std::vector<float>{0, 0, 0}));
  // Components whose squares underflow a float still normalise.
  std::vector<float> tiny{1e-30f, 1e-30f};
  Normalize(tiny);
  // Two equal components each become 1/sqrt(2), about 0.7071, whatever their size.
  EXPECT_NEAR(tiny[0], std::sqrt(0.5), 1e-7);
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::domain::model
