/*
 * Checks when an embedding state counts as ready, from its two counts alone.
 */
#include "core/kernel/domain/searchpolicy/records.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::searchpolicy {
namespace {

TEST(EmbeddingStateTest, ReadyOnlyWhenSomeChunksAllHaveVectors) {
  struct Case {
    int64_t chunks, embedded;
    bool ready;
  };
  // The rows cover an empty index, one vector short, exactly enough, and more vectors than chunks.
  for (const Case& c : {Case{0, 0, false}, Case{10, 9, false}, Case{10, 10, true}, Case{10, 11, true}}) {
    EXPECT_EQ((EmbeddingState{.ChunkCount = c.chunks, .EmbeddedCount = c.embedded}.IsReady()), c.ready)
        << c.chunks << " " << c.embedded;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::domain::searchpolicy
