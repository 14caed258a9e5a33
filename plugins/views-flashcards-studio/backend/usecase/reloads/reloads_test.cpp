// The reload stream over a ticker and a move feed the test drives: what the
// view receives, in order, and how the stream ends.
#include "views-flashcards-studio/backend/usecase/reloads/reloads.h"

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/bounded_queue.h"
#include "views-flashcards-studio/backend/ports/testing/ticker.h"

namespace quorl::plugins::views_flashcards_studio::usecase::reloads {
namespace {

using ports::testing::FakeTicker;

// Hands out what the test pushes: a move, the end, or a failure.
class FakeMoves final : public Moves, public MoveFeed {
 public:
  // The feed handed out only borrows this object: Watch owns and destroys what it receives, while
  // the queue must stay with the test so that it can go on pushing.
  base::Result<std::unique_ptr<MoveFeed>> Subscribe(const base::Context&) override {
    if (refuse) return base::Fail(refuse);
    struct Borrowed final : MoveFeed {
      explicit Borrowed(FakeMoves& m) : m_(m) {}
      base::Result<bool> Next(const base::Context& ctx) override { return m_.Next(ctx); }
      FakeMoves& m_;
    };
    return std::make_unique<Borrowed>(*this);
  }
  // Two results are layered here. A failed Pop returns its own error, while a popped notice is
  // returned as it was pushed, so a pushed failure reaches Watch as a failure of the feed.
  base::Result<bool> Next(const base::Context& ctx) override {
    QUORL_ASSIGN_OR_RETURN(auto next, notices_.Pop(ctx));
    return next;
  }
  void Push(base::Result<bool> notice) { ASSERT_TRUE(notices_.Push(base::Context::Background(), std::move(notice))); }

  base::Error refuse;

 private:
  base::BoundedQueue<base::Result<bool>> notices_{4};
};

// Watch blocks until its stream ends, so it runs on a thread of its own while the test drives the
// ticker and the moves. A test that calls Start must also reach Finish, because destroying a
// joinable std::thread terminates the process.
class ReloadWatch : public ::testing::Test {
 protected:
  void Start(const base::Context& ctx) {
    runner_ = std::thread([this, ctx] {
      result_ = Watch(
          ctx, moves_, ticker_, [this] { ++moved_; },
          [this](bool reload) -> base::Result<void> {
            // A failed send records nothing in sent_, so a test that sets fail_sends_ must not
            // wait in NextSent.
            if (fail_sends_) return base::Fail(base::NewError("the view is gone"));
            // What the move action did before this send.
            return sent_.Push(base::Context::Background(), std::pair{reload, moved_.load()});
          });
      // Closed only after result_ is set; nothing is ever pushed to done_, so the close is what
      // wakes Finish.
      done_.Close();
    });
  }
  std::pair<bool, int> NextSent() {
    auto got = sent_.Pop(base::Context::Background());
    EXPECT_TRUE(got);
    return got.value_or(std::pair{false, -1});
  }
  base::Result<void> Finish() {
    (void)done_.Pop(base::Context::Background());
    // The join orders the runner's write of result_ before the read below.
    runner_.join();
    return result_.value_or(base::Fail(base::NewError("no result")));
  }

  FakeTicker ticker_;
  FakeMoves moves_;
  // Counted on the runner thread by the move action, and paired with each flag to show which of
  // the two came first.
  std::atomic<int> moved_{0};
  // A plain bool, so it must be set before Start creates the thread that reads it.
  bool fail_sends_ = false;
  // Holds more than any test here sends, so Watch does not block on a full queue.
  base::BoundedQueue<std::pair<bool, int>> sent_{16};
  base::BoundedQueue<int> done_{1};
  std::optional<base::Result<void>> result_;
  std::thread runner_;
};

TEST_F(ReloadWatch, FalseAtOnceAndOnTicksTrueAfterEachMove) {
  Start(base::Context::Background());
  EXPECT_EQ(NextSent(), std::pair(false, 0));
  ASSERT_TRUE(ticker_.Tick());
  EXPECT_EQ(NextSent(), std::pair(false, 0));
  // The expected count of 1 proves the order: had the flag been sent before the action ran, the
  // pair would be (true, 0).
  moves_.Push(true);
  // The cache was emptied before the view was told to reload.
  EXPECT_EQ(NextSent(), std::pair(true, 1));
  moves_.Push(true);
  EXPECT_EQ(NextSent(), std::pair(true, 2));
  // The host closes its stream cleanly: the watch ends without error.
  moves_.Push(false);
  EXPECT_TRUE(Finish());
}

TEST_F(ReloadWatch, AFailingMoveStreamIsUnavailable) {
  Start(base::Context::Background());
  EXPECT_EQ(NextSent(), std::pair(false, 0));
  moves_.Push(base::Fail(base::NewError("host: the move stream broke")));
  auto got = Finish();
  ASSERT_FALSE(got);
  // The wrapped error matches the condition and still carries the host's own text as its message.
  EXPECT_TRUE(base::Is(got.error(), ErrUnavailable()));
  EXPECT_EQ(got.error().Message(), "host: the move stream broke");
  EXPECT_EQ(moved_, 0);
}

TEST(ReloadWatchStart, ARefusedSubscriptionSendsNothing) {
  FakeTicker ticker;
  FakeMoves moves;
  moves.refuse = base::NewError("host: no move feed");
  int sends = 0;
  auto got = Watch(
      base::Context::Background(), moves, ticker, [] {},
      [&sends](bool) -> base::Result<void> {
        ++sends;
        return base::Ok();
      });
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrUnavailable()));
  EXPECT_EQ(got.error().Message(), "host: no move feed");
  EXPECT_EQ(sends, 0);
}

TEST_F(ReloadWatch, TheViewGoingAwayEndsItQuietly) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Start(ctx);
  EXPECT_EQ(NextSent(), std::pair(false, 0));
  // The first flag was received above, so the watch is already past its subscription when its
  // context ends.
  cancel();
  EXPECT_TRUE(Finish());
}

TEST_F(ReloadWatch, AFailedSendEndsIt) {
  fail_sends_ = true;
  Start(base::Context::Background());
  auto got = Finish();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "the view is gone");
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::reloads
