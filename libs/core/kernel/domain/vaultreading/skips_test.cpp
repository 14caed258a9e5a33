/*
 * Walks the skip lists through their life: a path is added, tied to a file hash at its first test,
 * and leaves when the hash differs or the path is cleared. The other tests follow the generation,
 * which decides whether a skipped-chunk count may be stored. The last one runs these calls from
 * several threads at once.
 */
#include "core/kernel/domain/vaultreading/skips.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quorl::core::kernel::domain::vaultreading {
namespace {

TEST(SkipsTest, VectorSkipHoldsUntilTheHashChanges) {
  Skips s;
  EXPECT_FALSE(s.IsVectorSkipped("a.pdf", "h1"));
  s.AddVectors("a.pdf");
  EXPECT_TRUE(s.IsVectorSkipped("a.pdf", "h1"));  // records h1
  EXPECT_TRUE(s.IsVectorSkipped("a.pdf", "h1"));
  const uint64_t before = s.GetGeneration();
  EXPECT_FALSE(s.IsVectorSkipped("a.pdf", "h2"));  // changed since cancelled
  EXPECT_GT(s.GetGeneration(), before);
  // The h2 test erased the entry, so even the hash first recorded no longer matches anything.
  EXPECT_FALSE(s.IsVectorSkipped("a.pdf", "h1"));  // no longer listed
}

TEST(SkipsTest, AddingAgainForgetsTheRecordedHash) {
  Skips s;
  s.AddVectors("a.pdf");
  EXPECT_TRUE(s.IsVectorSkipped("a.pdf", "h1"));
  s.AddVectors("a.pdf");
  // Had h1 survived the second add, h2 would count as a change and end the skip.
  EXPECT_TRUE(s.IsVectorSkipped("a.pdf", "h2"));
  EXPECT_TRUE(s.IsVectorSkipped("a.pdf", "h2"));
}

TEST(SkipsTest, SkippedChunksOnlyUnderTheCurrentGeneration) {
  Skips s;
  const uint64_t g = s.GetGeneration();
  s.SetSkippedChunks(5, g);
  EXPECT_EQ(s.GetSkippedChunks(), 5);
  s.AddVectors("b.md");  // forgets the count and moves the generation on
  EXPECT_EQ(s.GetSkippedChunks(), 0);
  // g was read before AddVectors, so this count is stale and is silently dropped.
  s.SetSkippedChunks(7, g);
  EXPECT_EQ(s.GetSkippedChunks(), 0);
  s.SetSkippedChunks(7, s.GetGeneration());
  EXPECT_EQ(s.GetSkippedChunks(), 7);
}

TEST(SkipsTest, ClearTakesPathsOffBothListsAndForgets) {
  Skips s;
  s.AddVectors("a.pdf");
  s.AddTexts("a.pdf");
  s.AddTexts("b.pdf");
  s.SetSkippedChunks(3, s.GetGeneration());
  const std::vector<std::string> paths = {"a.pdf"};
  s.Clear(paths);
  EXPECT_FALSE(s.IsVectorSkipped("a.pdf", "h"));
  EXPECT_FALSE(s.IsTextSkipped("a.pdf"));
  // Clearing touches only the paths it is given.
  EXPECT_TRUE(s.IsTextSkipped("b.pdf"));
  EXPECT_EQ(s.GetSkippedChunks(), 0);

  // An empty list still moves the generation on and zeroes the count.
  s.SetSkippedChunks(4, s.GetGeneration());
  const uint64_t g = s.GetGeneration();
  s.Clear({});
  EXPECT_EQ(s.GetGeneration(), g + 1);
  EXPECT_EQ(s.GetSkippedChunks(), 0);
}

TEST(SkipsTest, EmptyPathChangesNothing) {
  Skips s;
  // A count of 2 is stored first, so that a wrongly raised generation or a reset would show.
  s.SetSkippedChunks(2, s.GetGeneration());
  const uint64_t g = s.GetGeneration();
  s.AddVectors("");
  s.AddTexts("");
  EXPECT_EQ(s.GetGeneration(), g);
  EXPECT_EQ(s.GetSkippedChunks(), 2);
  EXPECT_FALSE(s.IsVectorSkipped("", "h"));
  EXPECT_FALSE(s.IsTextSkipped(""));
}

TEST(SkipsTest, SafeFromSeveralTasks) {
  Skips s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 1000; ++i) {
        // With 17 paths for four threads, the threads keep meeting on the same entries.
        const std::string path = "p" + std::to_string((i + t) % 17);
        s.AddVectors(path);
        s.IsVectorSkipped(path, std::to_string(i % 3));
        s.AddTexts(path);
        // The two calls lock separately, so another thread may raise the generation between them;
        // the count is then dropped.
        s.SetSkippedChunks(i, s.GetGeneration());
        if (i % 50 == 0) s.Clear(std::vector<std::string>{path});
      }
    });
  }
  // Joining first ensures that the check below sees every thread's changes.
  for (auto& th : threads) th.join();
  // 4000 additions and 80 clears each moved the generation on once at least.
  EXPECT_GE(s.GetGeneration(), 4080u);
}

}  // namespace
}  // namespace quorl::core::kernel::domain::vaultreading
