/*
 * Drives a Window through a real client and loopback server, with the test playing the pages.
 * Streams opened by OpenPage receive the asks and Report sends the answers, while the host's calls
 * go straight to the window object. RequestFlush and WaitForFlush block, so they run on their own
 * threads and leave their result in an atomic that starts at -1, for not returned yet. Tests read
 * the flush message before they report, because a report that came before the request would be
 * reset to pending.
 */
#include "core/kernel/adapter/window/windowsvc/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/eventually.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::windowsvc {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using base::testing::Eventually;

// The shown vault, fixed.
class FixedVault final : public port::window::ShownVault {
 public:
  std::string ShownVaultID() const override { return "01VAULT"; }
};

// The task list and the vault are lent to the window as raw pointers, so they are declared first
// and destroyed last. The 30 ms heartbeat keeps tests that wait for a repeated message short.
struct Fixture {
  usecase::tasks::Tasks tasks;
  FixedVault vault;
  std::shared_ptr<Window> window;
  std::unique_ptr<connect::LoopbackServer> server;
  std::unique_ptr<quorl::v1::quorlv1connect::WindowServiceClient> client;

  Fixture() {
    window = std::make_shared<Window>(WindowOptions{.name = "editor",
                                                    .tasks = &tasks,
                                                    .vault = &vault,
                                                    .heartbeat = std::chrono::milliseconds(30)});
    auto router = std::make_shared<connect::Router>();
    router->Mount(quorl::v1::quorlv1connect::NewWindowServiceHandler(window));
    server = std::move(connect::LoopbackServer::Start(router)).value();
    client = quorl::v1::quorlv1connect::NewWindowServiceClient(connect::NewCurlClient(), server->BaseUrl());
  }

  std::unique_ptr<connect::ClientStream<v1::WatchQuitResponse>> OpenPage(std::string* token) {
    connect::Request<v1::WatchQuitRequest> request;
    request.mutable_msg()->set_window("editor");
    auto stream = std::move(client->WatchQuit(base::Context::Background(), request)).value();
    // The first message is sent after registration, so once it is read the page is sure to be
    // counted by the next RequestFlush.
    EXPECT_TRUE(stream->Receive());
    EXPECT_FALSE(stream->Msg().flush());
    *token = stream->Msg().token();
    return stream;
  }
  // Reads until a flush message arrives.
  static bool AwaitFlush(connect::ClientStream<v1::WatchQuitResponse>& stream) {
    // Heartbeats carry flush false and are skipped; the answer is false only when the stream ends.
    while (stream.Receive()) {
      if (stream.Msg().flush()) return true;
    }
    return false;
  }
  void Report(const std::string& token, v1::FlushResult result) {
    connect::Request<v1::ReportFlushRequest> request;
    request.mutable_msg()->set_window("editor");
    request.mutable_msg()->set_token(token);
    request.mutable_msg()->set_result(result);
    // The handler updates the window before it answers, so a test can check the window's state
    // right after this returns.
    ASSERT_TRUE(client->ReportFlush(base::Context::Background(), request));
  }
};

// Names that differ only in case or by a trailing space must be refused as firmly as a wholly
// different one, by unary calls and streams alike.
TEST(WindowTest, EveryCallNamesThisWindow) {
  Fixture f;
  auto ctx = base::Context::Background();
  connect::Request<v1::GetCurrentVaultRequest> vault;
  vault.mutable_msg()->set_window("Editor");
  connect::Request<v1::CancelTaskRequest> cancel;
  connect::Request<v1::ReportFlushRequest> report;
  report.mutable_msg()->set_window("editor ");
  std::vector<base::Error> errors = {f.client->GetCurrentVault(ctx, vault).error(),
                                     f.client->CancelTask(ctx, cancel).error(),
                                     f.client->ReportFlush(ctx, report).error()};
  connect::Request<v1::WatchTasksRequest> watch;
  watch.mutable_msg()->set_window("other");
  // Opening the stream succeeds even for a wrong name; the refusal shows up as a failed Receive
  // and is then read from Err.
  auto stream = std::move(f.client->WatchTasks(ctx, watch)).value();
  EXPECT_FALSE(stream->Receive());
  errors.push_back(stream->Err());
  for (const auto& err : errors) {
    EXPECT_EQ(connect::CodeOf(err), connect::Code::kNotFound);
    EXPECT_EQ(connect::MessageOf(err), "that is another window");
  }
  vault.mutable_msg()->set_window("editor");
  EXPECT_EQ(f.client->GetCurrentVault(ctx, vault).value().msg().vault(), "01VAULT");
}

TEST(WindowTest, FlushWithoutPagesAnswersAtOnce) {
  Fixture f;
  // With no clients all_written fires inside RequestFlush before it starts to wait, so a context
  // without a deadline does not block.
  EXPECT_TRUE(f.window->RequestFlush(base::Context::Background()));
  EXPECT_FALSE(f.window->IsQuestionOpen());
}

TEST(WindowTest, PagesWriteOrHoldUnsavedEdits) {
  Fixture f;
  std::string t1, t2;
  auto p1 = f.OpenPage(&t1);
  auto p2 = f.OpenPage(&t2);
  EXPECT_NE(t1, t2);

  std::atomic<int> answer{-1};
  std::thread flush([&] { answer = f.window->RequestFlush(base::Context::Background()); });
  // Both asks are read before any report, which proves the request is current and the states have
  // already been reset.
  ASSERT_TRUE(Fixture::AwaitFlush(*p1));
  ASSERT_TRUE(Fixture::AwaitFlush(*p2));
  EXPECT_EQ(p1->Msg().token(), t1);
  f.Report(t1, v1::FLUSH_RESULT_WRITTEN);
  EXPECT_EQ(answer.load(), -1) << "one page has not answered";
  // A page with nothing to write counts as written, so this second answer completes the flush and
  // answer turns from -1 to 1.
  f.Report(t2, v1::FLUSH_RESULT_NOTHING);
  flush.join();
  EXPECT_EQ(answer.load(), 1);

  // A page with unsaved edits: false at once, and the question stays open
  // until every page has written.
  std::thread second([&] { answer = f.window->RequestFlush(base::Context::Background()); });
  ASSERT_TRUE(Fixture::AwaitFlush(*p1));
  // One unsaved page is enough: RequestFlush returns 0 without waiting for t2, whose state is
  // still pending from the reset.
  f.Report(t1, v1::FLUSH_RESULT_UNSAVED);
  second.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_TRUE(f.window->IsQuestionOpen());

  std::atomic<int> waited{-1};
  // It does not matter whether this thread starts before or after the reports: the request stays
  // current and its all_written signal stays fired.
  std::thread wait([&] { waited = f.window->WaitForFlush(base::Context::Background()); });
  f.Report(t1, v1::FLUSH_RESULT_WRITTEN);
  // After this t1 is written and t2 pending, so all_written has not fired and the question is
  // still open. Only the next report closes it.
  f.Report(t2, v1::FLUSH_RESULT_UNSPECIFIED);  // back to pending
  EXPECT_TRUE(f.window->IsQuestionOpen());
  f.Report(t2, v1::FLUSH_RESULT_WRITTEN);
  wait.join();
  EXPECT_EQ(waited.load(), 1);
  EXPECT_FALSE(f.window->IsQuestionOpen());
}

// A page that never answers lets RequestFlush pass after its 200 ms, while WaitForFlush insists on
// a written answer and fails after 50 ms.
TEST(WindowTest, SilentPagesDoNotHoldTheWindow) {
  Fixture f;
  std::string token;
  auto page = f.OpenPage(&token);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(200));
  EXPECT_TRUE(f.window->RequestFlush(ctx)) << "the time ran out with no page reporting unsaved edits";
  // The ask was sent while the request was waiting and is still there to be read from the stream.
  ASSERT_TRUE(Fixture::AwaitFlush(*page));
  auto [short_ctx, cancel2] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(50));
  EXPECT_FALSE(f.window->WaitForFlush(short_ctx)) << "the page has still not written";

  std::atomic<int> waited{-1};
  // The request that timed out is still current, so a late answer from the page completes it.
  std::thread wait([&] { waited = f.window->WaitForFlush(base::Context::Background()); });
  f.Report(token, v1::FLUSH_RESULT_WRITTEN);
  wait.join();
  EXPECT_EQ(waited.load(), 1);

  // A later request supersedes the running one.
  std::atomic<int> first{-1};
  std::thread a([&] { first = f.window->RequestFlush(base::Context::Background()); });
  // CancelFlush must come after the new request has begun. Run earlier, it would cancel the
  // finished one and leave the thread waiting on a silent page.
  ASSERT_TRUE(Fixture::AwaitFlush(*page));
  f.window->CancelFlush();
  // The superseded signal ends the wait, and RequestFlush answers false although no page reported
  // unsaved edits.
  a.join();
  EXPECT_EQ(first.load(), 0);
}

TEST(WindowTest, APageThatConnectsDuringAFlushIsAskedAtOnce) {
  Fixture f;
  std::string t1;
  auto p1 = f.OpenPage(&t1);
  std::atomic<int> answer{-1};
  std::thread flush([&] { answer = f.window->RequestFlush(base::Context::Background()); });
  ASSERT_TRUE(Fixture::AwaitFlush(*p1));
  // The only page has written, so this request completes.
  f.Report(t1, v1::FLUSH_RESULT_WRITTEN);
  // Only once every page has written; the request may have settled already,
  // so look at a new one with a late page.
  flush.join();
  EXPECT_EQ(answer.load(), 1);

  answer = -1;
  std::thread again([&] { answer = f.window->RequestFlush(base::Context::Background()); });
  ASSERT_TRUE(Fixture::AwaitFlush(*p1));
  std::string t2;
  auto p2 = f.OpenPage(&t2);
  // OpenPage has consumed the token message. The slot was filled at registration, so the very next
  // message is the ask, with no heartbeat in between.
  ASSERT_TRUE(p2->Receive());
  EXPECT_TRUE(p2->Msg().flush());
  EXPECT_EQ(p2->Msg().token(), t2);
  f.Report(t1, v1::FLUSH_RESULT_WRITTEN);
  // The late page joined as pending, so t1's answer alone does not complete the request; it takes
  // t2's as well.
  EXPECT_EQ(answer.load(), -1) << "the new page has not answered";
  f.Report(t2, v1::FLUSH_RESULT_WRITTEN);
  again.join();
  EXPECT_EQ(answer.load(), 1);
}

TEST(WindowTest, WatchTasksSendsChangesAndHeartbeats) {
  Fixture f;
  connect::Request<v1::WatchTasksRequest> request;
  request.mutable_msg()->set_window("editor");
  auto stream = std::move(f.client->WatchTasks(base::Context::Background(), request)).value();
  // Either the feed's first list or a heartbeat may arrive here; both are empty, since no task has
  // been added.
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(stream->Msg().tasks_size(), 0);
  // Quiet: the last list again, more than once.
  ASSERT_TRUE(stream->Receive());
  ASSERT_TRUE(stream->Receive());
  EXPECT_EQ(stream->Msg().tasks_size(), 0);

  std::atomic<bool> cancelled{false};
  f.window->AddTask({.ID = "index", .Title = "Indexing", .Count = 3, .Total = 9,
                     .Unit = domain::task::TaskUnit::kBytes, .Cancel = [&] { cancelled = true; }});
  f.window->AddTask({.ID = "note", .Title = "A notice", .Kind = domain::task::TaskKind::kNotice});
  // The two additions may arrive as one change or two, with repeats of older lists between them,
  // so messages are read until one holds both tasks.
  ASSERT_TRUE(Eventually([&] { return stream->Receive() && stream->Msg().tasks_size() == 2; }));
  const auto& task = stream->Msg().tasks(0);
  EXPECT_EQ(task.id(), "index");
  EXPECT_EQ(task.done(), 3);
  EXPECT_EQ(task.unit(), v1::UNIT_BYTES);
  EXPECT_TRUE(task.is_cancellable());
  EXPECT_EQ(stream->Msg().tasks(1).kind(), v1::TASK_KIND_NOTICE);
  // The notice sets no unit, and a unit other than bytes or seconds goes out as things.
  EXPECT_EQ(stream->Msg().tasks(1).unit(), v1::UNIT_THINGS);
  EXPECT_FALSE(stream->Msg().tasks(1).is_cancellable());

  connect::Request<v1::CancelTaskRequest> cancel;
  cancel.mutable_msg()->set_window("editor");
  // The notice is in the list but has no Cancel function, so it is refused with the same message
  // as an unknown id.
  cancel.mutable_msg()->set_id("note");
  auto refused = f.client->CancelTask(base::Context::Background(), cancel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::MessageOf(refused.error()), "no cancellable task has that id");
  cancel.mutable_msg()->set_id("index");
  EXPECT_TRUE(f.client->CancelTask(base::Context::Background(), cancel));
  // The cancel function has run by the time the call returns.
  EXPECT_TRUE(cancelled.load());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::windowsvc
