/*
 * Drives the queue client and the inference queue against a fake host whose stream states are
 * mostly sent by hand, so a test decides when a turn is granted, contended or broken. EnqueueWork
 * blocks until then, so it usually runs on a second thread: a test starts it, waits with
 * WaitForRequests until the request has arrived, and only then addresses it by its index, counted
 * from 0. The tests of detaching and of the late grant replace the host with small turn sources
 * that count releases. States reach a turn through its stream, so later changes are awaited
 * through signals and WaitClosed.
 */
#include "plugin/sdk/host/queue.h"

#include <atomic>
#include <dirent.h>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostqueue.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
namespace connect = shared::protocol::connect;
using testing::fakehost::FakeHost;

// Linux lists one directory per thread of the process under /proc/self/task; names starting with a
// dot are skipped, which leaves out "." and "..". The result is 0 where the directory cannot be
// opened.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// Members are built in the order they are declared: queue_ takes its HTTP client and address from
// host_, so host_ must stay above it, and is then also destroyed after it.
class QueueTest : public ::testing::Test {
 protected:
  // In manual mode the host grants nothing by itself; a request waits until the test sends it a
  // state.
  void SetUp() override { host_.Queue().SetManual(true); }

  // EnqueueWork on a task of its own, as it blocks until the host decides.
  std::future<base::Result<std::unique_ptr<Turn>>> Enqueue(base::Context ctx, Work work = {}) {
    // std::launch::async forces a real thread. With the default policy the call could be put off
    // until get(), and WaitForRequests would wait for a request that nobody has sent. The context
    // and the work are captured by value, as the arguments end with this function.
    return std::async(std::launch::async, [this, ctx, work = std::move(work)] { return queue_.EnqueueWork(ctx, work); });
  }

  FakeHost host_;
  QueueClient queue_ = NewQueueClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  base::Context ctx_ = base::Context::Background();
};

// The error of reading the environment comes out as it is, without a second "host:" in front.
TEST(QueueFromEnvTest, PassesTheMissingPortOnUnchanged) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", std::nullopt);
  auto queue = NewQueueClientFromEnv();
  ASSERT_FALSE(queue);
  EXPECT_EQ(queue.error().Message(), "host: QUORL_HOST_PORT is not set");
}

// Four states are sent: two waiting reports call OnWaiting twice, the unspecified one neither
// counts nor ends the wait, and running grants the turn.
TEST_F(QueueTest, WaitsThroughEveryWaitingReportBeforeTheGrant) {
  std::atomic<int> waits = 0;
  auto got = Enqueue(ctx_, {.IsUserStarted = true, .OnWaiting = [&] { ++waits; }});
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 1));
  EXPECT_TRUE(host_.Queue().IsUserStarted(0));
  host_.Queue().Send(0, v1::WORK_STATE_WAITING);
  host_.Queue().Send(0, v1::WORK_STATE_UNSPECIFIED);  // ignored
  host_.Queue().Send(0, v1::WORK_STATE_WAITING);
  host_.Queue().Send(0, v1::WORK_STATE_RUNNING);
  // get() returns only after EnqueueWork has, and OnWaiting runs on that same task, so the count
  // read below is final.
  auto turn = got.get();
  ASSERT_TRUE(turn) << turn.error().Message();
  EXPECT_EQ(waits.load(), 2);
  EXPECT_FALSE((*turn)->WatchWaiting().Fired());
  EXPECT_TRUE((*turn)->Release());
  EXPECT_TRUE(host_.Queue().WaitClosed(ctx_, 0));
}

// The contended state has two roles: as the first state it grants the turn with the signal already
// raised, and on a turn already held it only raises the signal.
TEST_F(QueueTest, AContendedGrantIsRaisedAtOnceAndALaterOneWhileHeld) {
  auto first = Enqueue(ctx_);
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 1));
  host_.Queue().Send(0, v1::WORK_STATE_CONTENDED);
  auto contended = first.get();
  ASSERT_TRUE(contended);
  // Checked without waiting: the signal must be up by the time the turn is handed over.
  EXPECT_TRUE((*contended)->WatchWaiting().Fired());
  ASSERT_TRUE((*contended)->Release());

  auto second = Enqueue(ctx_);
  // Requests are counted over the whole life of the host, released ones included, so the second
  // has index 1.
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 2));
  host_.Queue().Send(1, v1::WORK_STATE_RUNNING);
  auto running = second.get();
  ASSERT_TRUE(running);
  // The test keeps its own copy of the signal, which shows the raise that comes later and can
  // still be read after the release.
  const base::Signal waiting = (*running)->WatchWaiting();
  EXPECT_FALSE(waiting.Fired());
  host_.Queue().Send(1, v1::WORK_STATE_CONTENDED);
  EXPECT_TRUE(waiting.Wait(ctx_));
  EXPECT_TRUE((*running)->Release());
  // A release never raises it anew, nor lowers it.
  EXPECT_TRUE(waiting.Fired());
}

// A clean end without a grant becomes ErrNoTurn, while a failed stream keeps its own code and
// message.
TEST_F(QueueTest, AStreamEndingBeforeAGrantGivesItsError) {
  struct Case {
    std::string name;
    base::Error end;
    std::string text;
    base::ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"normal end", {}, "host: the queue gave no turn", ErrNoTurn().Code()},
      {"no queue", connect::NewError(connect::Code::kUnavailable, "the host keeps no queue for plugins"),
       "the host keeps no queue for plugins", base::ErrorCode::kUnavailable},
      // The queue names no vault: not found is passed on as it is.
      {"not found", connect::NewError(connect::Code::kNotFound, "no such thing"), "no such thing",
       base::ErrorCode::kNotFound},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto got = Enqueue(ctx_);
    // All cases share one host, so case i is request i and can be addressed once i + 1 requests
    // have arrived.
    ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, i + 1));
    host_.Queue().Send(i, v1::WORK_STATE_WAITING);
    host_.Queue().End(i, cases[i].end);
    auto turn = got.get();
    ASSERT_FALSE(turn);
    EXPECT_EQ(connect::MessageOf(turn.error()), cases[i].text);
    EXPECT_EQ(turn.error().Code(), cases[i].code);
    // An empty error counts as false, so only the first row, the normal end, expects ErrNoTurn.
    EXPECT_EQ(base::Is(turn.error(), ErrNoTurn()), !cases[i].end);
  }
}

// The first Release settles the result and later calls repeat it, for a turn given back normally
// as well as for one the host broke.
TEST_F(QueueTest, ReleaseGivesTheSameResultEveryTime) {
  // Released normally: no error, twice.
  auto normal = Enqueue(ctx_);
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 1));
  host_.Queue().Send(0, v1::WORK_STATE_RUNNING);
  auto held = normal.get();
  ASSERT_TRUE(held);
  EXPECT_TRUE((*held)->Release());
  EXPECT_TRUE((*held)->Release());
  EXPECT_TRUE(host_.Queue().WaitClosed(ctx_, 0));

  // Broken by the host while held: its failure, twice.
  auto broken = Enqueue(ctx_);
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 2));
  host_.Queue().Send(1, v1::WORK_STATE_RUNNING);
  auto lost = broken.get();
  ASSERT_TRUE(lost);
  host_.Queue().End(1, connect::NewError(connect::Code::kInternal, "the lease was withdrawn"));
  // EnqueueWork returns the plain Turn, which has no WatchEnded; the cast reaches the richer type
  // behind it.
  auto* host_turn = dynamic_cast<HostTurn*>(lost->get());
  ASSERT_NE(host_turn, nullptr);
  // Without this wait Release could run before the failure has arrived and close a stream that
  // still looks healthy, leaving no error to compare.
  ASSERT_TRUE(host_turn->WatchEnded().Wait(ctx_));
  auto first = (*lost)->Release();
  auto second = (*lost)->Release();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(connect::MessageOf(first.error()), "the lease was withdrawn");
  EXPECT_TRUE(first.error() == second.error());
}

// The same cancel has opposite effects: a turn from EnqueueWork runs under the caller's context
// and ends with it, whereas one from Acquire stays held until Release.
TEST_F(QueueTest, TheCallersEndEndsAnEnqueuedTurnButNotAnAcquiredOne) {
  auto [caller, cancel] = base::WithCancel(ctx_);
  auto enqueued = Enqueue(caller);
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 1));
  host_.Queue().Send(0, v1::WORK_STATE_RUNNING);
  auto turn = enqueued.get();
  ASSERT_TRUE(turn);
  cancel();
  EXPECT_TRUE(host_.Queue().WaitClosed(ctx_, 0));
  // Ended through the caller, not by the host: nothing to report.
  EXPECT_TRUE((*turn)->Release());

  auto [caller2, cancel2] = base::WithCancel(ctx_);
  const InferenceQueue inference = InferenceQueue::Of(queue_);
  // Acquire blocks as well, so it gets its own thread, with its own copy of the context.
  auto acquired = std::async(std::launch::async, [&, c = caller2] { return inference.Acquire(c, {}); });
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 2));
  host_.Queue().Send(1, v1::WORK_STATE_RUNNING);
  auto kept = acquired.get();
  ASSERT_TRUE(kept) << kept.error().Message();
  // The grant is already in hand here, so the context has done its part, which was to bound the
  // waiting.
  cancel2();
  // The stream still runs: a later report of others waiting arrives.
  host_.Queue().Send(1, v1::WORK_STATE_CONTENDED);
  EXPECT_TRUE((*kept)->WatchWaiting().Wait(ctx_));
  // Looked at only after the contended report has come through, which proves that the stream was
  // alive after the cancel.
  EXPECT_TRUE(host_.Queue().IsOpen(1));
  EXPECT_TRUE((*kept)->Release());
  EXPECT_TRUE(host_.Queue().WaitClosed(ctx_, 1));
}

// No grant is ever sent, so only the cancel can end the blocked call. The caller gets the
// cancellation and not ErrNoTurn, and the host sees the stream close.
TEST_F(QueueTest, CancellingWhileWaitingEndsTheRequest) {
  auto [caller, cancel] = base::WithCancel(ctx_);
  auto got = Enqueue(caller);
  ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 1));
  host_.Queue().Send(0, v1::WORK_STATE_WAITING);
  cancel();
  auto turn = got.get();
  ASSERT_FALSE(turn);
  EXPECT_TRUE(base::Is(turn.error(), base::ErrCanceled())) << turn.error().Message();
  EXPECT_TRUE(host_.Queue().WaitClosed(ctx_, 0));
}

// A turn that counts its releases.
class CountedTurn final : public Turn {
 public:
  // The counter belongs to the test, so it can be read after the turn is gone.
  explicit CountedTurn(std::atomic<int>& releases) : releases_(releases) {}
  // Counts every call and remembers nothing, and destruction adds nothing. A count of 1 therefore
  // means exactly one explicit Release.
  base::Result<void> Release() override {
    ++releases_;
    return base::Ok();
  }
  base::Signal WatchWaiting() const override { return waiting_; }

 private:
  std::atomic<int>& releases_;
  base::Signal waiting_;
};

// An ended context is refused before the source is asked. For a live one the source gets a
// different context, which outlasts the caller's and ends with the release.
TEST(InferenceQueueTest, DetachesTheTurnFromTheCaller) {
  std::atomic<int> calls = 0;
  std::atomic<int> releases = 0;
  base::Context seen = base::Context::Background();
  // What the queue is given, and whether it was asked at all.
  class Seeing final : public TurnSource {
   public:
    // EnqueueWork is const, so what it records goes through references into the test's own
    // variables.
    Seeing(std::atomic<int>& calls, std::atomic<int>& releases, base::Context& seen)
        : calls_(calls), releases_(releases), seen_(seen) {}
    base::Result<std::unique_ptr<Turn>> EnqueueWork(const base::Context& ctx, Work) const override {
      ++calls_;
      // Keeps the context Acquire passed on, so the test can see when it ends.
      seen_ = ctx;
      return std::unique_ptr<Turn>(std::make_unique<CountedTurn>(releases_));
    }

   private:
    std::atomic<int>& calls_;
    std::atomic<int>& releases_;
    base::Context& seen_;
  } source(calls, releases, seen);
  // Of only borrows the source, which must therefore outlive the queue.
  const InferenceQueue queue = InferenceQueue::Of(source);

  auto [ended, end] = base::WithCancel(base::Context::Background());
  end();
  auto refused = queue.Acquire(ended, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), base::ErrCanceled()));
  // Zero calls shows that the refusal came from Acquire itself.
  EXPECT_EQ(calls.load(), 0);

  auto [caller, cancel] = base::WithCancel(base::Context::Background());
  auto turn = queue.Acquire(caller, {});
  ASSERT_TRUE(turn);
  cancel();
  // The caller's cancel has not reached the context the turn runs under; two lines on, the release
  // has ended it.
  EXPECT_FALSE(seen.Done());
  EXPECT_TRUE((*turn)->Release());
  EXPECT_TRUE(seen.Done());
  EXPECT_EQ(releases.load(), 1);
}

// The source cancels the caller inside EnqueueWork, so the context is live when Acquire checks it
// first and ended when the turn comes back. That makes the race happen on every run.
TEST(InferenceQueueTest, AGrantRacingTheCallersEndIsGivenBack) {
  std::atomic<int> releases = 0;
  auto [caller, cancel] = base::WithCancel(base::Context::Background());
  class Late final : public TurnSource {
   public:
    Late(base::CancelFunc cancel, std::atomic<int>& releases) : cancel_(std::move(cancel)), releases_(releases) {}
    base::Result<std::unique_ptr<Turn>> EnqueueWork(const base::Context&, Work) const override {
      cancel_();  // the caller gives up just as the turn comes
      return std::unique_ptr<Turn>(std::make_unique<CountedTurn>(releases_));
    }

   private:
    base::CancelFunc cancel_;
    std::atomic<int>& releases_;
  } source(cancel, releases);
  const InferenceQueue queue = InferenceQueue::Of(source);
  auto turn = queue.Acquire(caller, {});
  ASSERT_FALSE(turn);
  EXPECT_TRUE(base::Is(turn.error(), base::ErrCanceled()));
  // A turn that was merely destroyed would leave the count at 0; Acquire has to release it.
  EXPECT_EQ(releases.load(), 1);
}

// The reader fails before there is a host to ask, and its error reaches the caller unchanged.
TEST(InferenceQueueTest, AnEndpointThatCannotBeReadAsksForNoTurn) {
  const InferenceQueue queue = NewInferenceQueue(
      []() -> base::Result<server::hostcall::Endpoint> { return base::Fail(base::NewError("no endpoint yet")); });
  auto turn = queue.Acquire(base::Context::Background(), {});
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().Message(), "no endpoint yet");
}

TEST(InferenceQueueTest, ReadsTheEndpointAtEveryAcquire) {
  FakeHost host;
  // The queue is given only an address and a token, so the host has to listen for real instead of
  // lending an in-memory client. It is not in manual mode and grants by itself.
  ASSERT_TRUE(host.Listen());
  int reads = 0;
  const InferenceQueue queue = NewInferenceQueue([&]() -> base::Result<server::hostcall::Endpoint> {
    ++reads;
    return server::hostcall::Endpoint{.BaseURL = host.BaseUrl(), .Token = "token-1"};
  });
  for (int i = 0; i < 2; ++i) {
    auto turn = queue.Acquire(base::Context::Background(), {});
    ASSERT_TRUE(turn) << turn.error().Message();
    EXPECT_TRUE((*turn)->Release());
  }
  // Two acquires make two reads; an endpoint kept from the first would leave this at 1.
  EXPECT_EQ(reads, 2);
  const auto asked = host.Requests("HostQueueService/EnqueueWork");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].header.GetOr("Authorization"), "Bearer token-1");
  // Turns belong to the plugin, so the request names no vault.
  EXPECT_FALSE(asked[0].header.Get("Quorl-Vault"));
}

// The values 7 and -1 name no unit, yet the enum can hold them because its underlying type is
// fixed; both go out as things.
TEST_F(QueueTest, ReportsTasksWithTheWiresUnits) {
  struct Case {
    Unit unit;
    v1::Unit wire;
  };
  const std::vector<Case> cases = {{Unit::kThings, v1::UNIT_THINGS},
                                   {Unit::kBytes, v1::UNIT_BYTES},
                                   {Unit::kSeconds, v1::UNIT_SECONDS},
                                   {static_cast<Unit>(7), v1::UNIT_THINGS},
                                   {static_cast<Unit>(-1), v1::UNIT_THINGS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.unit));
    // The five reports share one ID, so each updates the same entry and the host keeps a single
    // task.
    ASSERT_TRUE(queue_.ReportTask(ctx_, {.ID = "ocr",
                                         .Title = "Reading pages",
                                         .Detail = "page 3",
                                         .CompletedCount = 3,
                                         .TotalCount = 10,
                                         .Unit = c.unit,
                                         .FailureReason = "",
                                         .IsUserStarted = true}));
    const auto tasks = host_.Queue().Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const v1::Task& t = tasks.begin()->second;
    EXPECT_EQ(t.unit(), c.wire);
    EXPECT_EQ(t.id(), "ocr");
    EXPECT_EQ(t.title(), "Reading pages");
    // Some fields have other names on the wire: Detail travels as about, CompletedCount as done
    // and TotalCount as total.
    EXPECT_EQ(t.about(), "page 3");
    EXPECT_EQ(t.done(), 3);
    EXPECT_EQ(t.total(), 10);
    EXPECT_TRUE(t.is_user_started());
    EXPECT_EQ(t.plugin_id(), "test.plugin");
  }
  // The plugin fields are the host's to fill in.
  const auto sent = host_.Sent<v1::ReportTaskRequest>("HostQueueService/ReportTask");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().task().plugin_id(), "");
  EXPECT_EQ(sent.back().task().kind(), 0);
  EXPECT_TRUE(host_.Requests("HostQueueService/ReportTask").back().header.GetOr("Quorl-Vault").empty());
  ASSERT_TRUE(queue_.FinishTask(ctx_, "ocr"));
  EXPECT_TRUE(host_.Queue().Tasks().empty());
}

// A report the host is still taking when its caller gives up is waited for:
// abandoned, it could land after the FinishTask that follows and show the
// finished task again.
TEST_F(QueueTest, AReportUnderWayIsWaitedForWhenItsCallerGivesUp) {
  // Two promises fix the order: arrived tells the test that the host is inside the report, and go
  // keeps it there until the test lets it on.
  std::promise<void> arrived;
  std::promise<void> go;
  // The hook holds the future by copy, which only a shared one allows.
  std::shared_future<void> going = go.get_future().share();
  host_.Queue().SetReportHook([&arrived, going] {
    // A promise can be set only once, so the hook serves a single report and is taken off before
    // anything else is sent.
    arrived.set_value();
    going.wait();
  });
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto reported = std::async(std::launch::async, [&, ctx = ctx] { return queue_.ReportTask(ctx, {.ID = "ocr"}); });
  arrived.get_future().wait();
  // Cancelled before go is set, so the context has certainly ended while the host is still busy
  // with the report.
  cancel();
  go.set_value();
  const auto done = reported.get();
  host_.Queue().SetReportHook(nullptr);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(host_.Queue().Tasks().size(), 1u);
  ASSERT_TRUE(queue_.FinishTask(ctx_, "ocr"));
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  // A caller that gave up before sends nothing.
  EXPECT_FALSE(queue_.ReportTask(ctx, {.ID = "ocr"}));
  EXPECT_TRUE(host_.Queue().Tasks().empty());
}

// The host now hands out turns by itself. A user-started request does not take a running turn
// away: the holder is told that others wait, and the next grant follows its release.
TEST_F(QueueTest, AnotherPluginWaitsWhileATurnIsHeld) {
  host_.Queue().SetManual(false);
  // Called directly, as a free queue grants at once.
  auto first = queue_.EnqueueWork(ctx_, {});
  ASSERT_TRUE(first) << first.error().Message();
  std::atomic<int> waits = 0;
  auto second = Enqueue(ctx_, {.IsUserStarted = true, .OnWaiting = [&] { ++waits; }});
  EXPECT_TRUE((*first)->WatchWaiting().Wait(ctx_));
  // Request 0 still holds the turn although the one waiting was started by the user.
  EXPECT_EQ(host_.Queue().Holder(), std::optional<size_t>(0));
  ASSERT_TRUE((*first)->Release());
  auto next = second.get();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(waits.load(), 1);
  EXPECT_TRUE((*next)->Release());
}

// A held turn keeps at least one thread to follow its stream; leaving the block without a Release
// must end it.
TEST_F(QueueTest, NoTaskOutlivesItsTurn) {
  const size_t before = ThreadCount();
  {
    auto got = Enqueue(ctx_);
    ASSERT_TRUE(host_.Queue().WaitForRequests(ctx_, 1));
    host_.Queue().Send(0, v1::WORK_STATE_RUNNING);
    auto turn = got.get();
    ASSERT_TRUE(turn);
    EXPECT_GT(ThreadCount(), before);
  }
  // Destroying the turn released it and joined its follower; the host's
  // side of the stream ends by itself.
  ASSERT_TRUE(host_.Queue().WaitClosed(ctx_, 0));
  // Polled, since threads on the host's side may take a moment to go. At most the old count is
  // enough, as unrelated threads may end too.
  EXPECT_TRUE(base::testing::Eventually([&] { return ThreadCount() <= before; }));
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
