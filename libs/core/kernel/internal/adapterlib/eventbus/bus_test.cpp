#include "core/kernel/internal/adapterlib/eventbus/bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/signal.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/plugin/testing/errors.h"

namespace quorl::core::kernel::internal::adapterlib::eventbus {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;

struct Dispatch {
  std::string event;
  std::chrono::milliseconds at;  // since the test began
  friend bool operator==(const Dispatch&, const Dispatch&) = default;
};

std::ostream& operator<<(std::ostream& out, const Dispatch& d) { return out << d.event << "@" << d.at.count(); }

// A trigger that records what the bus hands it.
class RecordingTrigger final : public Trigger {
 public:
  explicit RecordingTrigger(base::Clock* clock) : clock_(clock), start_(clock->Now()) {}

  TriggerOutcome TriggerEvent(const base::Context& ctx, const std::string& event) override {
    std::lock_guard lock(mu_);
    dispatches_.push_back({event, std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now().Sub(start_))});
    callers_.push_back(domain::plugin::GetCaller(ctx).first.Who);
    return {{}, fail_ ? base::NewError("trigger failed on " + event) : base::Error()};
  }
  std::vector<Dispatch> Dispatches() {
    std::lock_guard lock(mu_);
    return dispatches_;
  }
  std::vector<std::string> Callers() {
    std::lock_guard lock(mu_);
    return callers_;
  }
  void Fail() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }

 private:
  base::Clock* clock_;
  base::Time start_;
  std::mutex mu_;
  std::vector<Dispatch> dispatches_;
  std::vector<std::string> callers_;
  bool fail_ = false;
};

class BusTest : public ::testing::Test {
 protected:
  BusTest() : trigger_(&clock_), bus_(MakeOptions()) {}

  Options MakeOptions() {
    Options options;
    options.host = &trigger_;
    options.clock = &clock_;
    options.errors = &errors_;
    return options;
  }

  // Moves the clock and waits until whatever fell due has been dispatched.
  void Step(std::chrono::milliseconds d) {
    clock_.Advance(d);
    ASSERT_TRUE(Eventually([&] { return bus_.IsSettled(); }));
  }
  void Steps(int n, std::chrono::milliseconds d) {
    for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(Step(d));
  }
  std::vector<std::string> Errors() { return errors_.Messages(); }

  base::testing::FakeClock clock_;
  RecordingTrigger trigger_;
  domain::plugin::testing::ReportedErrors errors_;
  Bus bus_;
};

TEST_F(BusTest, OnePublicationIsDispatchedOnceAfterTheDebounce) {
  bus_.Publish("onIndexChanged:v1");
  ASSERT_NO_FATAL_FAILURE(Step(49ms));
  EXPECT_TRUE(trigger_.Dispatches().empty());
  ASSERT_NO_FATAL_FAILURE(Step(1ms));
  EXPECT_EQ(trigger_.Dispatches(), (std::vector<Dispatch>{{"onIndexChanged:v1", 50ms}}));
  ASSERT_NO_FATAL_FAILURE(Steps(30, 10ms));
  EXPECT_EQ(trigger_.Dispatches().size(), 1u);
  // Named as the caller "Events", so plugin holders say who held them.
  EXPECT_EQ(trigger_.Callers(), std::vector<std::string>{"Events"});
}

TEST_F(BusTest, ASteadyStreamIsDispatchedEveryQuarterSecond) {
  // A publication every 10 ms for one second.
  for (int i = 0; i < 100; ++i) {
    bus_.Publish("onFilesChanged:v1");
    ASSERT_NO_FATAL_FAILURE(Step(10ms));
  }
  ASSERT_NO_FATAL_FAILURE(Steps(40, 10ms));
  // Each burst begins with the first publication after the previous dispatch
  // and is cut 250 ms later.
  EXPECT_EQ(trigger_.Dispatches(), (std::vector<Dispatch>{{"onFilesChanged:v1", 250ms},
                                                          {"onFilesChanged:v1", 500ms},
                                                          {"onFilesChanged:v1", 750ms},
                                                          {"onFilesChanged:v1", 1000ms}}));
}

TEST_F(BusTest, APublicationInsideTheBurstMovesTheDispatch) {
  bus_.Publish("a");
  ASSERT_NO_FATAL_FAILURE(Step(40ms));
  bus_.Publish("a");
  ASSERT_NO_FATAL_FAILURE(Steps(4, 10ms));  // 80 ms after the first: nothing yet
  EXPECT_TRUE(trigger_.Dispatches().empty());
  ASSERT_NO_FATAL_FAILURE(Steps(6, 10ms));
  EXPECT_EQ(trigger_.Dispatches(), (std::vector<Dispatch>{{"a", 90ms}}));
}

TEST(BusUndelayedTest, AnUndelayedKeyGoesAtOnceAndTheOthersWait) {
  base::testing::FakeClock clock;
  RecordingTrigger trigger(&clock);
  Bus bus(Options{.host = &trigger, .clock = &clock, .undelayed = {"onFilesChanged:"}});
  bus.Publish("onIndexChanged:v1");
  bus.Publish("onFilesChanged:v1");
  // The clock stands still: only the undelayed key is dispatched.
  ASSERT_TRUE(Eventually([&] { return bus.IsSettled() && !trigger.Dispatches().empty(); }));
  EXPECT_EQ(trigger.Dispatches(), (std::vector<Dispatch>{{"onFilesChanged:v1", 0ms}}));
  clock.Advance(50ms);
  ASSERT_TRUE(Eventually([&] { return bus.IsSettled() && trigger.Dispatches().size() == 2; }));
  EXPECT_EQ(trigger.Dispatches()[1], (Dispatch{"onIndexChanged:v1", 50ms}));
}

TEST_F(BusTest, TypingNamesShareOneKey) {
  bus_.Publish("onTypingA");
  ASSERT_NO_FATAL_FAILURE(Step(20ms));
  bus_.Publish("onTypingB");
  // Seven bytes, a prefix of "onTyping": a key of its own.
  bus_.Publish("onTypin");
  ASSERT_NO_FATAL_FAILURE(Steps(10, 10ms));
  auto dispatches = trigger_.Dispatches();
  std::sort(dispatches.begin(), dispatches.end(), [](const auto& a, const auto& b) { return a.event < b.event; });
  EXPECT_EQ(dispatches, (std::vector<Dispatch>{{"onTypin", 70ms}, {"onTypingB", 70ms}}));
}

TEST(EventKeyTest, Table) {
  struct Case {
    std::string event;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"onTyping", "onTyping"},   {"onTypingA", "onTyping"},  {"onTyping:v1", "onTyping"},
      {"onTypin", "onTypin"},     {"ontypingA", "ontypingA"}, {"onFilesChanged:v1", "onFilesChanged:v1"},
      {"xonTyping", "xonTyping"},
  };
  for (const Case& c : cases) EXPECT_EQ(EventKey(c.event), c.key) << c.event;
}

TEST_F(BusTest, EmptyNamesAndPublicationsAfterCloseAreIgnored) {
  bus_.Publish("");
  ASSERT_NO_FATAL_FAILURE(Steps(10, 10ms));
  EXPECT_TRUE(trigger_.Dispatches().empty());
  ASSERT_TRUE(bus_.Close(base::Context::Background()));
  bus_.Publish("onIndexChanged:v1");
  ASSERT_NO_FATAL_FAILURE(Steps(30, 10ms));
  EXPECT_TRUE(trigger_.Dispatches().empty());
  ASSERT_TRUE(bus_.Flush(base::Context::Background()));
  EXPECT_TRUE(trigger_.Dispatches().empty());
}

TEST_F(BusTest, SubscribersMatchByPrefixStarOrEmptyPattern) {
  struct Case {
    std::string pattern;
    bool called;
  };
  const std::vector<Case> cases = {
      {"onFilesChanged:", true},
      {"onFilesChanged:v1", true},
      {"*", true},
      {"", true},
      {"onFilesChanged:v1-and-more", false},  // longer than the name
      {"onIndexChanged:", false},
      {"onfileschanged:", false},  // bytes, not letters
  };
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<base::Hold> unsubscribes;
  for (const Case& c : cases) {
    unsubscribes.push_back(
        bus_.Subscribe(c.pattern, [&, pattern = c.pattern](const base::Context&, const std::string& e) {
          std::lock_guard lock(mu);
          calls.push_back(pattern + " <- " + e);
          return base::Ok();
        }));
  }
  bus_.Publish("onFilesChanged:v1");
  ASSERT_TRUE(bus_.Flush(base::Context::Background()));
  std::sort(calls.begin(), calls.end());
  std::vector<std::string> want;
  for (const Case& c : cases) {
    if (c.called) want.push_back(c.pattern + " <- onFilesChanged:v1");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(calls, want);
  EXPECT_EQ(trigger_.Dispatches().size(), 1u);  // the trigger hears it too

  // Unsubscribed handlers hear nothing more; a second unsubscribe is harmless.
  for (auto& unsubscribe : unsubscribes) {
    unsubscribe.Release();
    unsubscribe.Release();
  }
  calls.clear();
  bus_.Publish("onFilesChanged:v1");
  ASSERT_TRUE(bus_.Flush(base::Context::Background()));
  EXPECT_TRUE(calls.empty());
}

TEST_F(BusTest, HandlersOfOnePatternRunInSubscriptionOrderAndAllErrorsAreJoined) {
  std::vector<std::string> calls;
  auto first = bus_.Subscribe("on", [&](const base::Context&, const std::string&) -> base::Result<void> {
    calls.push_back("first");
    return base::Fail(base::NewError("first failed"));
  });
  auto second = bus_.Subscribe("on", [&](const base::Context&, const std::string&) -> base::Result<void> {
    calls.push_back("second");
    return base::Ok();
  });
  auto third = bus_.Subscribe("on", [&](const base::Context&, const std::string&) -> base::Result<void> {
    calls.push_back("third");
    return base::Ok();
  });
  second.Release();  // the others keep their order
  trigger_.Fail();
  bus_.Publish("onIndexChanged:v1");
  auto flushed = bus_.Flush(base::Context::Background());
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().Message(), "first failed\ntrigger failed on onIndexChanged:v1");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
  EXPECT_TRUE(Errors().empty());  // Flush's caller got them

  // A dispatch of the bus's own has no caller: the error handler gets them.
  bus_.Publish("onIndexChanged:v2");
  ASSERT_NO_FATAL_FAILURE(Steps(5, 10ms));
  EXPECT_EQ(Errors(), std::vector<std::string>{"first failed\ntrigger failed on onIndexChanged:v2"});
}

TEST_F(BusTest, AKeyTakenByAFlushIsNotDispatchedAgain) {
  bus_.Publish("a");
  ASSERT_TRUE(bus_.Flush(base::Context::Background()));
  ASSERT_NO_FATAL_FAILURE(Steps(30, 10ms));
  EXPECT_EQ(trigger_.Dispatches(), (std::vector<Dispatch>{{"a", 0ms}}));
}

TEST_F(BusTest, CloseDispatchesPendingKeysFirstAndASecondCloseReturnsAtOnce) {
  bus_.Publish("onIndexChanged:v1");
  bus_.Publish("onFilesChanged:v1");
  ASSERT_TRUE(bus_.Close(base::Context::Background()));
  auto dispatches = trigger_.Dispatches();
  ASSERT_EQ(dispatches.size(), 2u);  // before Close returned, without the clock
  EXPECT_EQ(dispatches[0].at, 0ms);
  EXPECT_EQ(dispatches[1].at, 0ms);
  auto [ended, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(bus_.Close(ended));
  ASSERT_NO_FATAL_FAILURE(Steps(30, 10ms));
  EXPECT_EQ(trigger_.Dispatches().size(), 2u);
}

TEST_F(BusTest, CloseStopsWaitingWhenItsContextEnds) {
  base::Signal entered, release;
  auto unsubscribe = bus_.Subscribe("", [&](const base::Context&, const std::string&) -> base::Result<void> {
    entered.Fire();
    (void)release.Wait(base::Context::Background());
    return base::Ok();
  });
  bus_.Publish("a");
  clock_.Advance(50ms);
  ASSERT_TRUE(entered.Wait(base::Context::Background()));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20ms);
  auto closed = bus_.Close(ctx);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(), "wait for event dispatch: context deadline exceeded");
  EXPECT_TRUE(base::Is(closed.error(), base::ErrDeadlineExceeded()));
  // The dispatch under way goes on.
  release.Fire();
  EXPECT_TRUE(Eventually([&] { return trigger_.Dispatches().size() == 1; }));
  EXPECT_TRUE(Eventually([&] { return bus_.IsSettled(); }));
}

TEST_F(BusTest, KeysDispatchSideBySide) {
  // A slow key does not hold up another one.
  base::Signal release;
  auto unsubscribe = bus_.Subscribe("slow", [&](const base::Context&, const std::string&) -> base::Result<void> {
    (void)release.Wait(base::Context::Background());
    return base::Ok();
  });
  bus_.Publish("slow");
  clock_.Advance(50ms);
  bus_.Publish("fast");
  clock_.Advance(50ms);
  EXPECT_TRUE(Eventually([&] {
    auto d = trigger_.Dispatches();
    return d.size() == 1 && d[0].event == "fast";
  }));
  release.Fire();
  EXPECT_TRUE(Eventually([&] { return trigger_.Dispatches().size() == 2; }));
}

// On the real clock only what lateness cannot break is checked: a busy
// machine delays timers, so the upper bounds live in the fake-clock tests
// above, and here every dispatch waits at least for the quiet or the throttle.
TEST(BusRealClockTest, EveryDispatchWaitsForItsBurstAndTheLastPublicationArrives) {
  base::RealClock clock;
  // Names that share one key carry their number, so each dispatch tells
  // which publication was the last of its burst.
  constexpr int kPublications = 150;
  std::vector<std::chrono::steady_clock::time_point> published(kPublications);
  std::mutex mu;
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> dispatched;
  Options options;
  options.clock = &clock;
  Bus bus(options);
  auto unsubscribe = bus.Subscribe("", [&](const base::Context&, const std::string& e) -> base::Result<void> {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu);
    dispatched.emplace_back(std::stoi(e.substr(8)), now);
    return base::Ok();
  });
  // Paced at about one publication every 5 ms, with a pause of 150 ms in the
  // middle that ends a burst by quiet.
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kPublications; ++i) {
    {
      std::lock_guard lock(mu);
      published[i] = std::chrono::steady_clock::now();
    }
    bus.Publish("onTyping" + std::to_string(i));
    if (i == kPublications / 2) {
      // A real pause whatever the lateness so far, so the two halves are
      // two bursts however late the loop runs.
      std::this_thread::sleep_for(150ms);
      next = std::chrono::steady_clock::now();
    } else {
      next += 5ms;
      std::this_thread::sleep_until(next);
    }
  }
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return !dispatched.empty() && dispatched.back().first == kPublications - 1;
  }));
  std::lock_guard lock(mu);
  ASSERT_GE(dispatched.size(), 2u);
  int first = 0;
  for (const auto& [last, at] : dispatched) {
    ASSERT_GE(last, first) << "dispatches arrive in publication order";
    // Either 50 ms of quiet after the burst's last publication or the
    // throttle 250 ms after its first: both are at least 50 ms after the first.
    EXPECT_GE(at - published[first], 50ms) << "burst " << first << ".." << last;
    EXPECT_GE(at, published[last]) << "burst " << first << ".." << last;
    first = last + 1;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapterlib::eventbus
