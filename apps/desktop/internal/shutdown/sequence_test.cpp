/*
 * Checks that a sequence runs its steps once, makes a concurrent caller wait, and goes on after a
 * failing step. The concurrency test parks the first caller inside the middle step with a promise,
 * starts a second caller, then lets the first go on. The other tests use Report with a string
 * stream to compare the exact text written.
 */
#include "desktop/internal/shutdown/sequence.h"

#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"

namespace quorl::desktop::internal::shutdown {
namespace {

TEST(SequenceTest, ConcurrentRunsRunEachStepOnceAndTheSecondWaitsForTheLast) {
  std::mutex mu;
  std::vector<std::string> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> firstStarted = false;
  Sequence seq({
      [&] {
        std::lock_guard lock(mu);
        ran.push_back("close");
      },
      [&] {
        // Set before the step blocks, so the test knows that the run is under way and stuck
        // between its first and last step.
        firstStarted = true;
        released.wait();  // held until the second caller is waiting
        std::lock_guard lock(mu);
        ran.push_back("plugins");
      },
      [&] {
        std::lock_guard lock(mu);
        ran.push_back("cancel");
      },
  });

  std::thread first([&] { seq.Run(); });
  // The second thread starts only after this; otherwise it could claim the run itself and the
  // roles would swap.
  ASSERT_TRUE(base::testing::Eventually([&] { return firstStarted.load(); }));
  std::atomic<bool> secondReturned = false;
  std::vector<std::string> seenBySecond;
  std::thread second([&] {
    seq.Run();
    // Copied as soon as Run returns: all three names are there only if the second caller waited
    // for the last step.
    std::lock_guard lock(mu);
    seenBySecond = ran;
    secondReturned = true;
  });
  // The second caller may not return while the first is mid-way.
  EXPECT_FALSE(secondReturned.load());
  release.set_value();
  // Both threads are joined before their vectors are compared, so the reads below need no lock.
  first.join();
  second.join();
  EXPECT_EQ(seenBySecond, (std::vector<std::string>{"close", "plugins", "cancel"}));
  seq.Run();  // a later caller returns at once and runs nothing
  EXPECT_EQ(ran, (std::vector<std::string>{"close", "plugins", "cancel"}));
}

TEST(SequenceTest, AFailingStepWritesItsLineAndTheRestStillRun) {
  std::ostringstream err;
  bool pluginsStopped = false;
  bool cancelled = false;
  // The first step has an empty label, so its line goes from the program name straight to the
  // error; the second puts "plugins: " between them.
  Sequence seq({
      Report("quorl", "", err, [] { return base::Result<void>(base::Fail(base::NewError("close index: busy"))); }),
      Report("quorl", "plugins", err,
             [&]() -> base::Result<void> {
               pluginsStopped = true;
               return base::Fail(base::NewError("stop qx.a: timed out"));
             }),
      [&] { cancelled = true; },
  });
  seq.Run();
  EXPECT_TRUE(pluginsStopped);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(err.str(), "quorl: close index: busy\nquorl: plugins: stop qx.a: timed out\n");
}

TEST(SequenceTest, ASucceedingReportedStepWritesNothing) {
  std::ostringstream err;
  // Report only builds the step; the trailing call runs it.
  Report("quorl", "plugins", err, [] { return base::Result<void>(base::Ok()); })();
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace quorl::desktop::internal::shutdown
