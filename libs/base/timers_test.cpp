/*
 * Drives Timers with a FakeClock, so due times pass only when a test advances it. Callbacks still
 * run on the timers' own thread, so the tests poll with Eventually before they look at what ran.
 */
#include "base/timers.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"

namespace quorl::base {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// Written by the timer thread and read by the test, hence the lock. The callbacks point at it, so
// it is declared before the Timers.
class Ran {
 public:
  std::function<void()> Note(std::string what) {
    return [this, what] {
      std::lock_guard lock(mu_);
      got_.push_back(what);
    };
  }
  std::vector<std::string> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> got_;
};

TEST(TimersTest, RunInDueOrderOnlyOnceTheirTimeCame) {
  auto clock = std::make_shared<testing::FakeClock>();
  Ran ran;
  Timers timers(clock);
  (void)timers.After(3s, ran.Note("3s"));
  (void)timers.After(1s, ran.Note("1s"));
  CancelTimer dropped = timers.After(2s, ran.Note("2s"));
  (void)timers.After(1s, ran.Note("1s again"));
  EXPECT_TRUE(dropped());
  EXPECT_FALSE(dropped());
  clock->Advance(1500ms);
  ASSERT_TRUE(Eventually([&] { return ran.Got().size() == 2; }));
  // At 1.5s both 1s callbacks have run and 2s was cancelled, which leaves only 3s.
  EXPECT_EQ(timers.Pending(), 1u);
  clock->Advance(1500ms);
  ASSERT_TRUE(Eventually([&] { return ran.Got().size() == 3; }));
  EXPECT_EQ(ran.Got(), (std::vector<std::string>{"1s", "1s again", "3s"}));
}

TEST(TimersTest, CallbackSchedulesMoreAndOwnerMayGoFromOne) {
  auto clock = std::make_shared<testing::FakeClock>();
  Ran ran;
  auto timers = std::make_shared<Timers>(clock);
  std::weak_ptr<Timers> weak = timers;
  (void)timers->After(1s, [&, weak] {
    // Due at once, so it runs without another advance. The weak pointer keeps this callback from
    // being an owner.
    if (auto t = weak.lock()) (void)t->After(0s, ran.Note("next"));
  });
  clock->Advance(1s);
  ASSERT_TRUE(Eventually([&] { return ran.Got().size() == 1; }));
  // The last owner let go inside a callback: the timers end without waiting
  // for themselves, and what was pending never runs.
  (void)timers->After(1s, [holder = std::shared_ptr<Timers>(std::move(timers))]() mutable { holder.reset(); });
  (void)weak.lock()->After(1h, ran.Note("never"));
  clock->Advance(1s);
  ASSERT_TRUE(Eventually([&] { return weak.expired(); }));
  // Takes the clock past the hour at which "never" would have been due.
  clock->Advance(2h);
  EXPECT_EQ(ran.Got(), (std::vector<std::string>{"next"}));
}

}  // namespace
}  // namespace quorl::base
