/*
 * Tests the catalog's caching, failure backoff and load limit against listers that count their
 * calls. The background test runs with the default clock and polls until the load is in. The other
 * two use a fake clock and load within the call, so the 30 s and 15 s limits are checked to the
 * second without real waiting.
 */
#include "agents-antigravity/backend/usecase/catalog/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::catalog {
namespace {

using model::Model;

class ScriptedLister final : public Lister {
 public:
  base::Result<std::vector<Model>> List(const base::Context&, const std::vector<std::string>& command) override {
    // A background load calls this from another thread than the test's, so the record is kept
    // under a lock.
    std::lock_guard lock(mu);
    commands.push_back(command);
    ++calls;
    if (fail) return base::Fail(base::NewError("list the models of /bin/agy: exit status 1"));
    return std::vector<Model>{{"m-low", "Flash (Low)"}, {"m-high", "Flash (High)"}};
  }
  std::mutex mu;
  std::vector<std::vector<std::string>> commands;
  std::atomic<int> calls = 0;
  bool fail = false;
};

// Spins without a limit of its own: a condition that never holds hangs the test.
template <typename F>
void WaitFor(F condition) {
  while (!condition()) std::this_thread::yield();
}

TEST(CatalogTest, BackgroundListingThenFamiliesAndResolution) {
  base::testing::TempTree tree;
  auto lister = std::make_shared<ScriptedLister>();
  Catalog catalog(lister, true, {.dir = tree.Path().string()});
  const auto ctx = base::Context::Background();
  // The first call starts the background load and returns before there is a value, hence no
  // families.
  EXPECT_TRUE(catalog.List(ctx, "/bin/agy").empty());
  WaitFor([&] { return !catalog.List(ctx, "/bin/agy").empty(); });
  const auto families = catalog.List(ctx, "/bin/agy");
  // m-low and m-high differ in their level alone, so they fold into the one family m.
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].Name, "m");
  // The polling above called List repeatedly, yet the lister ran once: the later calls were met by
  // the running load or the cache.
  EXPECT_EQ(lister->calls, 1);
  EXPECT_EQ(lister->commands[0], (std::vector<std::string>{"/bin/agy"}));
  EXPECT_EQ(catalog.ResolveModel(ctx, "/bin/agy", "m", "high"), "m-high");
  // The family has the levels low and high; ultra is neither, and the answer is m-low.
  EXPECT_EQ(catalog.ResolveModel(ctx, "/bin/agy", "m", "ultra"), "m-low");
  EXPECT_EQ(catalog.ResolveModel(ctx, "/bin/agy", "default", "high"), "default");
  EXPECT_EQ(catalog.ResolveModel(ctx, "/bin/agy", "", "high"), "");
}

TEST(CatalogTest, FailedListingBacksOffForThirtySeconds) {
  base::testing::TempTree tree;
  base::testing::FakeClock clock;
  auto lister = std::make_shared<ScriptedLister>();
  lister->fail = true;
  Catalog catalog(lister, false, {.dir = tree.Path().string(), .clock = &clock});
  const auto ctx = base::Context::Background();
  EXPECT_TRUE(catalog.List(ctx, "/bin/agy").empty());
  EXPECT_EQ(lister->calls, 1);
  // 29 s after the failure the backoff still holds, so the lister is not called again.
  clock.Advance(kFailureBackoff - std::chrono::seconds(1));
  EXPECT_TRUE(catalog.List(ctx, "/bin/agy").empty());
  EXPECT_EQ(lister->calls, 1);
  lister->fail = false;
  // The thirtieth second ends the backoff, and the next List asks the program again.
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(catalog.List(ctx, "/bin/agy").size(), 1u);
  EXPECT_EQ(lister->calls, 2);
}

// A program that never answers: the listing waits for its context.
class HangingLister final : public Lister {
 public:
  base::Result<std::vector<Model>> List(const base::Context& ctx, const std::vector<std::string>&) override {
    {
      std::lock_guard lock(mu);
      // Keeps the load's own context, so the test can see from its thread whether the limit has
      // ended it.
      seen = ctx;
    }
    ++calls;
    ctx.Wait();
    return base::Fail(ctx.Err());
  }
  bool Waiting() {
    std::lock_guard lock(mu);
    return seen.has_value();
  }
  bool SeenDone() {
    std::lock_guard lock(mu);
    return seen && seen->Done();
  }
  std::mutex mu;
  std::optional<base::Context> seen;
  std::atomic<int> calls = 0;
};

TEST(CatalogTest, ALoadEndsAfterFifteenSecondsOnTheCatalogsClock) {
  base::testing::TempTree tree;
  base::testing::FakeClock clock;
  auto lister = std::make_shared<HangingLister>();
  Catalog catalog(lister, false, {.dir = tree.Path().string(), .clock = &clock});
  const auto ctx = base::Context::Background();
  std::atomic<bool> listed = false;
  // Without background loading List blocks until the load ends, so it needs a thread while the
  // test moves the clock.
  std::thread caller([&] {
    EXPECT_TRUE(catalog.List(ctx, "/bin/agy").empty());
    listed = true;
  });
  // The limit's timer must be set before the clock moves; an earlier Advance would push the limit
  // back by as much.
  ASSERT_TRUE(base::testing::Eventually([&] { return lister->Waiting() && clock.PendingTimers() == 1; }));
  // At 14 s the load must still be running.
  clock.Advance(kLoadTimeout - std::chrono::seconds(1));
  EXPECT_FALSE(lister->SeenDone());
  EXPECT_FALSE(listed);
  clock.Advance(std::chrono::seconds(1));
  caller.join();
  EXPECT_TRUE(lister->SeenDone());
  // The run-out load counts as a failure of the program: backed off.
  EXPECT_TRUE(catalog.List(ctx, "/bin/agy").empty());
  EXPECT_EQ(lister->calls, 1);
}

}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend::usecase::catalog
