/*
 * Checks that hashed vectors depend on the words alone, and that the source records its calls and
 * shows the injected faults. The long test uses one source throughout, so its call numbers and
 * fault settings build on the steps before and their order matters.
 */
#include "core/kernel/domain/searchsource/testing/hashed_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorl::core::kernel::domain::searchsource::testing {
namespace {

const base::Context kCtx = base::Context::Background();

double Norm(const std::vector<float>& v) {
  double s = 0;
  // The cast makes the product a double, so float rounding does not blur the comparison with 1.
  for (float x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s);
}

TEST(HashedVectorTest, WordsDecideTheVector) {
  const std::vector<float> a = HashedVector("Quick brown fox", 64);
  ASSERT_EQ(a.size(), 64u);
  EXPECT_NEAR(Norm(a), 1.0, 1e-6);
  // Case and the kind of white space do not matter; the words do.
  EXPECT_EQ(a, HashedVector("quick\tBROWN   fox\n", 64));
  EXPECT_NE(a, HashedVector("quick brown dog", 64));
  EXPECT_EQ(HashedVector("", 64), std::vector<float>(64, 0.0f));
  EXPECT_EQ(HashedVector("one", 384).size(), 384u);
}

TEST(HashedSourceTest, AnswersRecordsAndInjectedFaults) {
  HashedSource source(64);
  EXPECT_EQ(source.Describe().String(), "hashed@64");
  EXPECT_EQ(source.Describe().Concurrency, 3);
  auto got = source.IndexTexts(kCtx, Place{}, {Text{{}, "a.md", "", "alpha"}, Text{{}, "a.md", "", "beta"}});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[1], HashedVector("beta", 64));
  EXPECT_EQ(source.Asked(), (std::vector<std::string>{"alpha", "beta"}));

  const base::Error boom = base::NewError("boom");
  // IndexTexts above was call 1, so this hits the next call and the one after succeeds again.
  source.FailOnCall(2, boom);
  auto second = source.EmbedQueries(kCtx, {"x"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), boom);
  EXPECT_TRUE(source.EmbedQueries(kCtx, {"x"}));

  source.AnswerCountOff(1);
  EXPECT_EQ(source.EmbedQueries(kCtx, {"x", "y"})->size(), 1u);
  source.AnswerCountOff(0);
  source.AnswerWidth(63);
  EXPECT_EQ(source.EmbedQueries(kCtx, {"x"})->front().size(), 63u);
  // Width 0 takes the override away, so the NaN check runs at the described width.
  source.AnswerWidth(0);
  source.AnswerNaN(true);
  EXPECT_TRUE(std::isnan(source.EmbedQueries(kCtx, {"x"})->front()[0]));
  // One call for the index, two around the failure and one for each of the three faults: 1 + 2 + 3
  // = 6. The failed call counts.
  EXPECT_EQ(source.Calls(), 6);
  EXPECT_EQ(source.MaxConcurrent(), 1);

  int told = 0;
  source.OnDescriptionChange([&] { ++told; });
  source.SetDescription(HashedDescription(128));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(source.Describe().Width, 128);

  HashedSource none(0);
  EXPECT_FALSE(none.Describe().IsDescribed());
  EXPECT_FALSE(none.EmbedQueries(kCtx, {"x"}));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchsource::testing
