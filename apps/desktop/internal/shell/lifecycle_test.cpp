/*
 * Exercises titles, addresses and places through tables, and the closing and quitting rules
 * through recorded steps. FakeFlush stands for the pages and holds its answer until a test fires
 * it, which keeps an attempt open long enough to be joined or cancelled. Stage writes down hide,
 * flush, show, close and quit in the order they happen. As much of this runs on other threads,
 * tests poll with Eventually or close the tasks before they compare the steps.
 */
#include "desktop/internal/shell/lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/signal.h"
#include "base/testing/eventually.h"

namespace quorl::desktop::internal::shell {
namespace {

using base::testing::Eventually;
using core::kernel::domain::window::Tab;

TEST(WindowTitleTest, FollowsTheActiveTabThenTheVault) {
  struct Case {
    std::string vault;
    std::vector<Tab> tabs;
    std::string active;
    std::string title;
  };
  // The vault's name is the fallback in three different ways: the active tab has an empty path, no
  // tab is active, or the active id "b" matches no tab. In the last row the first tab has an empty
  // id and must not be taken for the active one.
  const Case cases[] = {
      {"Work", {{.ID = "a", .Path = "notes/plan.md"}}, "a", "quorl \xE2\x80\x94 plan.md"},
      {"Work", {{.ID = "a", .Path = "notes/plan.md/"}}, "a", "quorl \xE2\x80\x94 plan.md"},
      {"Work", {{.ID = "a", .Path = "plan.md"}}, "a", "quorl \xE2\x80\x94 plan.md"},
      {"Work", {{.ID = "a", .Path = ""}}, "a", "quorl \xE2\x80\x94 Work"},
      {"Work", {{.ID = "a", .Path = "notes/plan.md"}}, "", "quorl \xE2\x80\x94 Work"},
      {"Work", {{.ID = "a", .Path = "notes/plan.md"}}, "b", "quorl \xE2\x80\x94 Work"},
      {"", {}, "", "quorl"},
      {"", {{.ID = "a", .Path = "///"}}, "a", "quorl \xE2\x80\x94 /"},
      {"", {{.ID = "", .Path = "x.md"}, {.ID = "b", .Path = "y.md"}}, "b", "quorl \xE2\x80\x94 y.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowTitle(Vault{.ID = {}, .Name = c.vault, .Path = ""}, OpenTabs{c.tabs, c.active, ""}), c.title)
        << c.vault << " " << c.active;
  }
}

TEST(SecondaryWindowTest, AddressAndPlacement) {
  EXPECT_EQ(SecondaryWindowAddress("t1"), "/?id=t1&window=secondary");
  EXPECT_EQ(SecondaryWindowAddress(""), "/?window=secondary");
  // A blank becomes "+", the separators & and = and the slash are escaped, and é gives two
  // escapes, one for each UTF-8 byte.
  EXPECT_EQ(SecondaryWindowAddress("a b&c=d/é"), "/?id=a+b%26c%3Dd%2F%C3%A9&window=secondary");

  struct Case {
    int64_t x, y, width, height;
    Placement placed;
  };
  // The first three rows have one side that is zero or negative, so the other side is dropped too
  // and the default 1280 by 860 stands. The row with 0, 40 shows that position and size are judged
  // apart: the position is kept while the size falls back.
  const Case cases[] = {
      {0, 0, 0, 500, {0, 0, 1280, 860}},
      {0, 0, 800, 0, {0, 0, 1280, 860}},
      {0, 0, -5, 500, {0, 0, 1280, 860}},
      {0, 0, 800, 600, {0, 0, 800, 600}},
      {0, 40, 0, 0, {0, 40, 1280, 860}},
      {120, 0, 640, 480, {120, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    const Placement placed = SecondaryPlacement({.Tab = {}, .X = c.x, .Y = c.y, .Width = c.width, .Height = c.height});
    // Placement has no operator==, so the fields are compared as tuples of references.
    EXPECT_EQ(std::tie(placed.x, placed.y, placed.width, placed.height),
              std::tie(c.placed.x, c.placed.y, c.placed.width, c.placed.height))
        << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
}

TEST(MainPlacementTest, KeptAndReadBackWithTheMaximisedState) {
  // The negative x must survive the round trip; it is a valid position within the limit of 32768
  // either way.
  const Placement kept{.x = -40, .y = 25, .width = 1500, .height = 900, .maximized = true};
  const Placement back = ReadPlacement(PlacementText(kept));
  EXPECT_EQ(std::tie(back.x, back.y, back.width, back.height, back.maximized),
            std::tie(kept.x, kept.y, kept.width, kept.height, kept.maximized));

  struct Case {
    std::string_view text;
    Placement placed;
  };
  // An x without a y gives 0, 0 but keeps the size and the maximized state. Positions out of range
  // are pulled to 32768 or -32768, while a width of 10 or a height of 99999999 turns the whole
  // place into the default, so even "maximized": true is lost there. A maximized value that is not
  // a boolean only reads as false.
  const Case cases[] = {
      {R"({"width": 900, "height": 700})", {0, 0, 900, 700, false}},
      {R"({"x": 10, "y": 20, "width": 900, "height": 700, "maximized": false})", {10, 20, 900, 700, false}},
      {R"({"x": 10, "width": 900, "height": 700, "maximized": true})", {0, 0, 900, 700, true}},
      {R"({"x": 99999999, "y": -99999999, "width": 900, "height": 700})", {1 << 15, -(1 << 15), 900, 700, false}},
      // Nothing that reads as a place: the default.
      {"", {}},
      {"[1, 2]", {}},
      {R"({"width": 10, "height": 700, "maximized": true})", {}},
      {R"({"width": 900, "height": 99999999})", {}},
      {R"({"width": "900", "height": 700})", {}},
      {R"({"width": 900.5, "height": 700})", {}},
      {R"({"width": 900, "height": 700, "maximized": "yes"})", {0, 0, 900, 700, false}},
  };
  for (const Case& c : cases) {
    const Placement placed = ReadPlacement(c.text);
    EXPECT_EQ(std::tie(placed.x, placed.y, placed.width, placed.height, placed.maximized),
              std::tie(c.placed.x, c.placed.y, c.placed.width, c.placed.height, c.placed.maximized))
        << c.text;
  }
}

TEST(WindowTrackerTest, TheLastWindowIsNeverTakenOff) {
  WindowTracker tracker;
  // With no window counted the answer is no as well, so the count cannot go below zero.
  EXPECT_FALSE(tracker.CloseSecondary());
  tracker.Add();
  EXPECT_FALSE(tracker.CloseSecondary());
  tracker.Add();
  tracker.Add();
  // Three windows are open here: two may go, and the third is refused and stays counted.
  EXPECT_TRUE(tracker.CloseSecondary());
  EXPECT_TRUE(tracker.CloseSecondary());
  EXPECT_FALSE(tracker.CloseSecondary());
  EXPECT_EQ(tracker.Count(), 1);
}

// A flush that answers when the test says, counting the times it is asked.
struct FakeFlush {
  // Raised on the attempt's thread while the test polls it, hence atomic.
  std::atomic<int> asked{0};
  base::Signal answer;
  std::atomic<bool> result{true};
  // Guards contexts, which the attempt's thread fills and the test reads.
  std::mutex mu;
  std::vector<base::Context> contexts;

  VaultFlush::FlushFunc Func() {
    // Captures this, so the fake has to outlive the guard using it. The tests declare it first,
    // which destroys it last.
    return [this](const base::Context& ctx) {
      ++asked;
      {
        std::lock_guard lock(mu);
        contexts.push_back(ctx);
      }
      // Ends without an answer when the context does, which is how an unanswered attempt reaches
      // its limit and reports failure.
      if (!answer.Wait(ctx)) return false;
      return result.load();
    };
  }
};

TEST(VaultFlushTest, CloseAndQuitAtOnceShareOneAttempt) {
  FakeFlush fake;
  VaultFlush going(fake.Func());
  std::atomic<int> yes{0};
  std::vector<std::thread> callers;
  // It does not matter how many callers arrive before the answer: early ones join the open
  // attempt, and a late one finds the guard already done. Either way all three get yes and the
  // pages are asked once.
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      if (going.Flush(base::Context::Background())) ++yes;
    });
  }
  // Waits until the attempt is running and blocked, so the answer is fired into it and not ahead
  // of it.
  ASSERT_TRUE(Eventually([&] { return fake.asked.load() == 1; }));
  fake.answer.Fire();
  for (auto& t : callers) t.join();
  EXPECT_EQ(yes.load(), 3);
  EXPECT_EQ(fake.asked.load(), 1);
  EXPECT_TRUE(going.IsFlushed());
  // After a success the pages are not asked again.
  EXPECT_TRUE(going.Flush(base::Context::Background()));
  EXPECT_EQ(fake.asked.load(), 1);
}

TEST(VaultFlushTest, AFailedAttemptLeavesTheGuardOpenForANewOne) {
  FakeFlush fake;
  fake.result = false;
  // Fired before any attempt, so each flush answers at once with the result set at that time.
  fake.answer.Fire();
  VaultFlush going(fake.Func());
  EXPECT_FALSE(going.Flush(base::Context::Background()));
  EXPECT_FALSE(going.IsFlushed());
  fake.result = true;
  EXPECT_TRUE(going.Flush(base::Context::Background()));
  // One failed and one successful attempt. A failure clears the turn without marking the guard
  // done, so the second call had to ask again.
  EXPECT_EQ(fake.asked.load(), 2);
}

TEST(VaultFlushTest, TheAttemptIgnoresTheCallersCancelAndEndsAtItsLimit) {
  FakeFlush fake;
  VaultFlush going(fake.Func());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Taken before the call, so the deadline cannot be earlier than this plus the limit; the clock
  // read after the call gives the upper bound.
  const auto before = base::Context::Clock::now();
  std::atomic<bool> answered{false};
  // Starts as true, so that the false expected below can only come from Flush.
  std::atomic<bool> result{true};
  std::thread caller([&, ctx = ctx] {
    result = going.Flush(ctx);
    answered = true;
  });
  // The context can be read only once the flush has been entered. asked is raised before the
  // context is stored, but the limit leaves the attempt waiting for an answer.
  ASSERT_TRUE(Eventually([&] { return fake.asked.load() == 1; }));
  cancel();
  base::Context given = base::Context::Background();
  {
    std::lock_guard lock(fake.mu);
    given = fake.contexts.front();
  }
  // The caller's context is cancelled by now, yet the one given to the pages still runs, with the
  // limit as its deadline.
  EXPECT_FALSE(given.Done());
  ASSERT_TRUE(given.Deadline());
  EXPECT_GE(*given.Deadline(), before + kFlushLimit);
  EXPECT_LE(*given.Deadline(), base::Context::Clock::now() + kFlushLimit);
  // An unanswered attempt ends with its limit, answering no.
  caller.join();
  EXPECT_TRUE(answered.load());
  EXPECT_FALSE(result.load());
  EXPECT_TRUE(given.Done());
  EXPECT_FALSE(going.IsFlushed());
}

// Records what the closing and quitting steps do to the window.
struct Stage {
  std::mutex mu;
  std::vector<std::string> steps;
  // Called from the test's thread and from tasks, so each step is added under the lock.
  void Step(std::string step) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(step));
  }
  // Returns a copy, so a test can compare it while later steps are still being added.
  std::vector<std::string> Steps() {
    std::lock_guard lock(mu);
    return steps;
  }
  // Both callbacks point back to this Stage, which must outlive the tasks that call them.
  Visibility Window() {
    return {.hide = [this] { Step("hide"); }, .show = [this] { Step("show"); }};
  }
};

TEST(HandleWindowClosingTest, OnlyTheLastWindowAsksThePages) {
  struct Case {
    int windows;
    bool flushed;
    bool closes;
    std::vector<std::string> steps;
  };
  // With two windows open no step is recorded at all: the window is neither hidden nor flushed.
  // With one, the hide comes before the flush, and the show follows only a failure.
  const Case cases[] = {
      {2, true, true, {}},
      {1, true, true, {"hide", "flush"}},
      {1, false, false, {"hide", "flush", "show"}},
  };
  for (const Case& c : cases) {
    Stage stage;
    WindowTracker tracker;
    for (int i = 0; i < c.windows; ++i) tracker.Add();
    VaultFlush going([&](const base::Context&) {
      stage.Step("flush");
      return c.flushed;
    });
    base::Threads tasks;
    const Closing closing{.program = base::Context::Background(),
                          .tracker = &tracker,
                          .going = &going,
                          .window = stage.Window(),
                          .wait = [](const base::Context& ctx) {
                            // Blocks until the context ends and then says no, so "close" must not
                            // appear in the steps. Closing the tasks below is what ends it, since
                            // the program's context here is never cancelled.
                            ctx.Wait();
                            return false;
                          },
                          .close = [&] { stage.Step("close"); },
                          .tasks = &tasks};
    EXPECT_EQ(HandleWindowClosing(closing), c.closes) << c.windows << " " << c.flushed;
    // Ends the waiting task before the comparison, so no step can come in afterwards.
    tasks.Close();
    EXPECT_EQ(stage.Steps(), c.steps) << c.windows << " " << c.flushed;
  }
}

TEST(HandleWindowClosingTest, AKeptWindowClosesOnceThePagesReportTheirFlush) {
  Stage stage;
  WindowTracker tracker;
  tracker.Add();
  // Fails each time it is asked, so only the later report can close the window.
  VaultFlush going([](const base::Context&) { return false; });
  base::Signal reported;
  base::Threads tasks;
  const Closing closing{.program = base::Context::Background(),
                        .tracker = &tracker,
                        .going = &going,
                        .window = stage.Window(),
                        .wait = [&](const base::Context& ctx) { return reported.Wait(ctx).has_value(); },
                        .close = [&] { stage.Step("close"); },
                        .tasks = &tasks};
  EXPECT_FALSE(HandleWindowClosing(closing));
  // The task is still waiting for the signal, so "close" cannot be among the steps yet.
  EXPECT_EQ(stage.Steps(), (std::vector<std::string>{"hide", "show"}));
  reported.Fire();
  // The close runs on a task's thread, so its step is waited for.
  EXPECT_TRUE(Eventually([&] { return stage.Steps().size() == 3; }));
  EXPECT_EQ(stage.Steps().back(), "close");
}

TEST(HandleWindowClosingTest, AWaitThatEndsOtherwiseLeavesTheWindowOpen) {
  Stage stage;
  WindowTracker tracker;
  tracker.Add();
  VaultFlush going([](const base::Context&) { return false; });
  auto [program, end] = base::WithCancel(base::Context::Background());
  std::atomic<bool> waited{false};
  base::Threads tasks;
  const Closing closing{.program = program,
                        .tracker = &tracker,
                        .going = &going,
                        .window = stage.Window(),
                        .wait = [&](const base::Context& ctx) {
                          ctx.Wait();
                          waited = true;
                          return false;
                        },
                        .close = [&] { stage.Step("close"); },
                        .tasks = &tasks};
  EXPECT_FALSE(HandleWindowClosing(closing));
  // Cancelling the program ends the wait with false. The closing task must then leave the window
  // as it is: shown, without a close.
  end();
  EXPECT_TRUE(Eventually([&] { return waited.load(); }));
  // Lets the task finish first; waited turns true before the task has looked at the answer, so
  // checking the steps at once could miss a wrong close.
  tasks.Close();
  EXPECT_EQ(stage.Steps(), (std::vector<std::string>{"hide", "show"}));
}

TEST(RequestQuitTest, RefusedUntilThePagesFlushedThenQuitsByAskingAgain) {
  struct Case {
    bool flushed;
    std::vector<std::string> steps;
  };
  // Both rows begin with the same two steps; only the flush's answer decides between quitting and
  // bringing the window back.
  const Case cases[] = {
      {true, {"hide", "flush", "quit"}},
      {false, {"hide", "flush", "show"}},
  };
  for (const Case& c : cases) {
    Stage stage;
    VaultFlush going([&](const base::Context&) {
      stage.Step("flush");
      return c.flushed;
    });
    base::Threads tasks;
    // The answer is no even when the flush will succeed, because the hook hands the work to a task
    // and does not wait. The quit callback only records its step here, so the test asks again
    // itself below.
    EXPECT_FALSE(RequestQuit(going, stage.Window(), [&] { stage.Step("quit"); }, tasks));
    EXPECT_TRUE(Eventually([&] { return stage.Steps().size() == 3; }));
    tasks.Close();
    EXPECT_EQ(stage.Steps(), c.steps);
    // The quit asks the hook again: once flushed it goes ahead at once.
    EXPECT_EQ(RequestQuit(going, stage.Window(), [] {}, tasks), c.flushed);
  }
}

}  // namespace
}  // namespace quorl::desktop::internal::shell
