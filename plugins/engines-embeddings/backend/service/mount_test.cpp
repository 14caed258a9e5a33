/*
 * Builds a whole engine on a fake queue and the mock model, then drives it through its handler:
 * describe, reconfigure, describe again, embed a query, search, close.
 */
#include "mount.h"

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "engines-embeddings/backend/usecase/ports/testing/fakes.h"

namespace quorl::plugins::engines_embeddings::backend::service {
namespace {

TEST(MountTest, TheMockEngineDescribesItselfAndTakesConfiguration) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_TEST_MOCK_ML", "true");
  env.Set("QUORL_PLUGIN_DATA_DIR", std::nullopt);
  auto queue = std::make_unique<ports::testing::FakeQueue>();
  // The engine takes ownership of the queue on construction, so this raw pointer, valid while the
  // engine lives, is the way back to it.
  auto* kinds = queue.get();
  Engine engine({.queue = std::move(queue)});
  auto d = engine.handler().Describe(base::Context::Background());
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Recipe, "mock|mock-embedding|2112|512|mean|0417d403");
  // The handler holds the same server this push updates, so the next Describe shows 64 and 10
  // without a new engine.
  engine.Configure({{"chunkTokens", "64"}, {"minChunkLength", "10"}});
  d = engine.handler().Describe(base::Context::Background());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ChunkTokens, 64);
  EXPECT_EQ(d->MinTextLength, 10);
  auto v = engine.handler().EmbedQueries(base::Context::Background(), {"car"});
  ASSERT_TRUE(v);
  // One user-started turn in all: the query took it, neither Describe did.
  EXPECT_EQ(kinds->Kinds(), std::vector<bool>{true});
  // Without a search client the vault cannot be searched: unavailable.
  auto s = engine.handler().SearchChunks(base::Context::Background(), {.VaultID = "v", .Recipe = d->Recipe},
                                         {.Text = "car"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Code(), base::ErrorCode::kUnavailable);
  EXPECT_TRUE(engine.Close());
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::service
