/*
 * Checks the number parser on its edges, then the variables as a whole, then a wait that its
 * caller cancels. ScopedEnv sets the variables for each test, and the values are read after each
 * change through the same Variables object.
 */
#include "environment.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/scoped_env.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::environment {
namespace {

// The cases sit on both sides of each limit: 2147483647 is kept and 2147483648 becomes 0. The
// twenty-digit number does not even fit 64 bits, so it fails in the parsing itself and not in the
// range check.
TEST(EnvironmentTest, ParsePositiveInt) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"", 0},           {"1", 1},
               {"384", 384},      {"0", 0},
               {"-3", 0},         {"12x", 0},
               {" 5", 0},         {"2147483647", 2147483647},
               {"2147483648", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParsePositiveInt(c.text), c.want) << c.text;
}

TEST(EnvironmentTest, OverridesAndSwitches) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_EMBEDDING_MODEL", "m");
  env.Set("QUORL_EMBEDDING_REPO", "owner/repo");
  env.Set("QUORL_EMBEDDING_DIR", "/models/x");
  env.Set("QUORL_EMBEDDING_FILE", "");
  env.Set("QUORL_EMBEDDING_POOLING", "cls");
  env.Set("QUORL_ONNX_RUNTIME", "/lib/ort.so");
  env.Set("QUORL_EMBEDDING_DIMENSIONS", "768");
  // Text that is no number must come out as 0, like an absent variable, and not fail the whole
  // read.
  env.Set("QUORL_EMBEDDING_MAX_TOKENS", "nope");
  env.Set("QUORL_ONNX_THREADS", "4");
  // The switch compares exactly, so "TRUE" leaves the mock off and only the later lower-case
  // "true" turns it on.
  env.Set("QUORL_TEST_MOCK_ML", "TRUE");
  env.Set("QUORL_TEST_MOCK_EMBED_LOG", "/tmp/log");
  Variables v;
  const auto o = v.GetOverrides();
  EXPECT_EQ(o, (domain::model::Overrides{.model = "m",
                                         .repository = "owner/repo",
                                         .dir = "/models/x",
                                         .file = "",
                                         .pooling = "cls",
                                         .runtime = "/lib/ort.so",
                                         .dimensions = 768,
                                         .max_tokens = 0,
                                         .threads = 4}));
  EXPECT_FALSE(v.IsMockModel());
  env.Set("QUORL_TEST_MOCK_ML", "true");
  EXPECT_TRUE(v.IsMockModel());
  EXPECT_EQ(v.GetMockLogPath(), "/tmp/log");
}

TEST(EnvironmentTest, OpenHoldEndsWithTheCaller) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_TEST_MOCK_OPEN_HOLD_MS", std::nullopt);
  Variables v;
  EXPECT_TRUE(v.WaitMockOpenHold(base::Context::Background()));
  // A day-long hold still ends at once for a caller that has given up.
  env.Set("QUORL_TEST_MOCK_OPEN_HOLD_MS", "86400000");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the wait begins, so the test does not depend on timing; the error must be the
  // cancellation itself.
  cancel();
  auto held = v.WaitMockOpenHold(ctx);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), base::ErrCanceled());
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::environment
