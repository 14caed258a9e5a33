/*
 * Checks the exact generation texts for fixed creation times: the epoch part comes from the time
 * alone, the count part from the raises of that one vault.
 */
#include "core/kernel/usecase/indexgeneration/generations.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::usecase::indexgeneration {
namespace {

using shared::note::domain::VaultID;

TEST(GenerationsTest, EpochInBase36AndCountPerVault) {
  // 2024-01-01T00:00:00Z in nanoseconds.
  Generations g(base::Time::FromUnixNanos(1'704'067'200'000'000'000));
  const VaultID a("01HZX5V3K9M2Q7W8E4R6T1Y0ZP");
  const VaultID b("01HZX5V3K9M2Q7W8E4R6T1Y0ZQ");
  EXPECT_EQ(g.GetGeneration(a), "cy2xeohcq2o0.0");
  g.IncreaseGeneration(a);
  g.IncreaseGeneration(a);
  EXPECT_EQ(g.GetGeneration(a), "cy2xeohcq2o0.2");
  // The two raises of a leave b at 0.
  EXPECT_EQ(g.GetGeneration(b), "cy2xeohcq2o0.0");
}

TEST(GenerationsTest, NewWindowHasNewEpoch) {
  const VaultID a("01HZX5V3K9M2Q7W8E4R6T1Y0ZP");
  Generations first(base::Time::FromUnixNanos(35));
  Generations second(base::Time::FromUnixNanos(36));
  // 35 is the last value with one digit, z; 36 carries into a second one and gives 10.
  EXPECT_EQ(first.GetGeneration(a), "z.0");
  EXPECT_EQ(second.GetGeneration(a), "10.0");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::indexgeneration
