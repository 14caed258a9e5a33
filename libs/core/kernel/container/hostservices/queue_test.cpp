// The work queue and the window's share as the program lends them, called
// over loopback as plugins call them.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::hostservices {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using base::Context;
using base::testing::Eventually;

// "tok-<x>" is a process of plugin "p.<x>"; "tok-a2" a later process of p.a.
class Tokens final : public he::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (!token.starts_with("tok-") || token.size() < 5) return std::nullopt;
    return "p." + std::string(token.substr(4, 1));
  }
  base::Result<void> CheckPluginPermission(const std::string&, std::string_view) const override { return base::Ok(); }
};

// The own holds taken and given back, by plugin, token and reason.
class Holds final : public he::Leases {
 public:
  bool AcquireOwn(const std::string& plugin, std::string_view token, const domain::plugin::Holder& holder) override {
    std::lock_guard lock(mu_);
    held_.insert(Key(plugin, token, holder));
    ++acquired_;
    return true;
  }
  void ReleaseOwn(const std::string& plugin, std::string_view token, const domain::plugin::Holder& holder) override {
    std::lock_guard lock(mu_);
    auto it = held_.find(Key(plugin, token, holder));
    if (it != held_.end()) held_.erase(it);
    ++released_;
  }
  std::multiset<std::string> Held() const {
    std::lock_guard lock(mu_);
    return held_;
  }
  int Acquired() const {
    std::lock_guard lock(mu_);
    return acquired_;
  }
  int Released() const {
    std::lock_guard lock(mu_);
    return released_;
  }

 private:
  static std::string Key(const std::string& plugin, std::string_view token, const domain::plugin::Holder& holder) {
    return plugin + " " + std::string(token) + " " + holder.Why;
  }
  mutable std::mutex mu_;
  std::multiset<std::string> held_;
  int acquired_ = 0;
  int released_ = 0;
};

struct Rig {
  Tokens tokens;
  Holds holds;
  he::Lender lender;
  usecase::run::Lock lock;
  usecase::tasks::Tasks tasks;
  std::unique_ptr<WindowWork> work = std::make_unique<WindowWork>(lock, tasks);
  std::shared_ptr<adapter::window::gate::Inflight> calls = std::make_shared<adapter::window::gate::Inflight>();
  std::unique_ptr<he::Server> server;
  int port = 0;

  Rig() {
    lender.Update([&](he::Lent& lent) {
      lent.Work = work.get();
      lent.WindowCalls = calls;
    });
    server = std::make_unique<he::Server>(
        he::EndpointOptions{}, he::Callers{.Identity = &tokens, .Lent = &lender, .Leases = &holds});
    port = server->Open(Context::Background()).value_or(0);
  }
  ~Rig() { (void)server->Close(Context::Background()); }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // The window's close, as the editor makes it.
  void TakeBack() {
    work->Close();
    (void)lender
        .TakeBack([](he::Lent& lent) {
          lent.Work = nullptr;
          lent.Window = nullptr;
          lent.WindowCalls = nullptr;
        })
        .Wait(Context::Background());
  }
};

// One plugin's EnqueueWork stream, read message by message.
class Turn {
 public:
  Turn(const Rig& rig, const std::string& token, bool user_started = false) {
    auto [ctx, cancel] = base::WithCancel(Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    client_ = v1::quorlv1connect::NewHostQueueServiceClient(connect::NewCurlClient(), rig.Base());
    connect::Request<v1::EnqueueWorkRequest> request;
    request.mutable_msg()->set_is_user_started(user_started);
    request.header().Set("Authorization", "Bearer " + token);
    auto opened = client_->EnqueueWork(ctx_, request);
    EXPECT_TRUE(opened) << opened.error().Message();
    if (opened) stream_ = std::move(*opened);
  }
  ~Turn() { Close(); }
  // The next state, or "end" / "error: <message>" once the stream is over.
  std::string Next() {
    if (!stream_) return "error: not opened";
    if (stream_->Receive()) return v1::WorkState_Name(stream_->Msg().state());
    if (base::Error err = stream_->Err()) return "error: " + err.Message();
    return "end";
  }
  void Close() {
    cancel_();
    stream_.reset();
  }

 private:
  Context ctx_ = Context::Background();
  base::CancelFunc cancel_;
  std::unique_ptr<v1::quorlv1connect::HostQueueServiceClient> client_;
  std::unique_ptr<connect::ClientStream<v1::EnqueueWorkResponse>> stream_;
};

const std::string kTurnHold = " wait for a turn in the work queue";

TEST(QueueTest, TurnsAreTakenInOrderAndTheHolderIsToldOnceThatOthersWait) {
  Rig rig;
  Turn a(rig, "tok-a");
  EXPECT_EQ(a.Next(), "WORK_STATE_RUNNING");  // no waiting first: the turn was free
  Turn b(rig, "tok-b");
  EXPECT_EQ(b.Next(), "WORK_STATE_WAITING");
  EXPECT_EQ(a.Next(), "WORK_STATE_CONTENDED");
  Turn c(rig, "tok-c");
  EXPECT_EQ(c.Next(), "WORK_STATE_WAITING");
  // Both waiting plugins and the holder are kept from their idle stop.
  EXPECT_EQ(rig.holds.Held(), (std::multiset<std::string>{"p.a tok-a" + kTurnHold, "p.b tok-b" + kTurnHold,
                                                          "p.c tok-c" + kTurnHold}));

  // A's turn ends from the host's side: its stream ends cleanly with no
  // second contended, and B, first in line, runs.
  rig.work->ClearPlugin("p.a");
  EXPECT_EQ(a.Next(), "end");
  EXPECT_EQ(b.Next(), "WORK_STATE_RUNNING");
  EXPECT_EQ(b.Next(), "WORK_STATE_CONTENDED");  // C still waits
  ASSERT_TRUE(Eventually([&] { return !rig.holds.Held().contains("p.a tok-a" + kTurnHold); }));

  // B closes its stream: the turn goes on to C.
  b.Close();
  EXPECT_EQ(c.Next(), "WORK_STATE_RUNNING");
  c.Close();
  ASSERT_TRUE(Eventually([&] { return rig.holds.Held().empty(); }));
}

TEST(QueueTest, AWaitOfAPluginWhoseWorkIsClearedEndsAborted) {
  Rig rig;
  Turn a(rig, "tok-a");
  ASSERT_EQ(a.Next(), "WORK_STATE_RUNNING");
  Turn b(rig, "tok-b");
  ASSERT_EQ(b.Next(), "WORK_STATE_WAITING");
  rig.server->ClearPlugin("p.b");
  EXPECT_EQ(b.Next(), "error: the plugin's work was cleared");
  ASSERT_TRUE(Eventually([&] { return rig.holds.Held().size() == 1; }));
}

TEST(QueueTest, TaskHoldsFollowTheReportsOfOneProcess) {
  Rig rig;
  auto client = v1::quorlv1connect::NewHostQueueServiceClient(connect::NewCurlClient(), rig.Base());
  auto report = [&](const std::string& token, const std::string& id, int64_t done, int64_t total,
                    const std::string& error = "") {
    connect::Request<v1::ReportTaskRequest> request;
    request.header().Set("Authorization", "Bearer " + token);
    auto* task = request.mutable_msg()->mutable_task();
    task->set_id(id);
    task->set_title("Reading " + id);
    task->set_done(done);
    task->set_total(total);
    task->set_error(error);
    task->set_unit(v1::UNIT_BYTES);
    auto answered = client->ReportTask(Context::Background(), request);
    EXPECT_TRUE(answered) << answered.error().Message();
  };
  auto finish = [&](const std::string& token, const std::string& id) {
    connect::Request<v1::FinishTaskRequest> request;
    request.header().Set("Authorization", "Bearer " + token);
    request.mutable_msg()->set_id(id);
    auto answered = client->FinishTask(Context::Background(), request);
    EXPECT_TRUE(answered) << answered.error().Message();
  };
  using Set = std::multiset<std::string>;
  const struct {
    std::string step;
    std::function<void()> run;
    Set held;
    int acquired;  // holds taken so far
  } steps[] = {
      {"5 of 0 is not over", [&] { report("tok-a", "t1", 5, 0); }, {"p.a tok-a task: Reading t1"}, 1},
      {"the same task again takes no second hold", [&] { report("tok-a", "t1", 6, 0); },
       {"p.a tok-a task: Reading t1"}, 1},
      {"5 of 5 is over", [&] { report("tok-a", "t1", 5, 5); }, {}, 1},
      {"an error is over", [&] { report("tok-a", "t2", 1, 9); report("tok-a", "t2", 1, 9, "unreadable"); }, {}, 2},
      {"an empty id changes nothing", [&] { report("tok-a", "", 1, 9); }, {}, 2},
      {"finishing a task never reported", [&] { finish("tok-a", "t9"); }, {}, 2},
      {"finish gives the hold back", [&] { report("tok-a", "t3", 1, 9); finish("tok-a", "t3"); }, {}, 3},
      // A successor process reports the task of a killed one: its own hold
      // is taken and the killed one's is not given back as if it were its.
      {"a later process", [&] { report("tok-a", "t4", 1, 9); report("tok-a2", "t4", 2, 9); },
       {"p.a tok-a task: Reading t4", "p.a tok-a2 task: Reading t4"}, 5},
      {"the successor ends it", [&] { report("tok-a2", "t4", 9, 9); }, {"p.a tok-a task: Reading t4"}, 5},
  };
  for (const auto& s : steps) {
    s.run();
    EXPECT_EQ(rig.holds.Held(), s.held) << s.step;
    EXPECT_EQ(rig.holds.Acquired(), s.acquired) << s.step;
  }
  // The window lists the plugin's unfinished task under its own id.
  report("tok-b", "t1", 1, 4);
  bool listed = false;
  for (const auto& task : rig.tasks.List()) {
    if (task.ID == "plugin:p.b:t1") listed = task.Unit == domain::task::TaskUnit::kBytes && task.Total == 4;
  }
  EXPECT_TRUE(listed);
  // A stopped plugin's holds are forgotten, never given back.
  const int released = rig.holds.Released();
  rig.server->ClearPlugin("p.b");
  finish("tok-b", "t1");
  EXPECT_EQ(rig.holds.Released(), released);
}

TEST(QueueTest, WithoutAQueueEveryMethodIsUnavailable) {
  Rig rig;
  rig.TakeBack();
  for (const std::string method : {"EnqueueWork", "ReportTask", "FinishTask"}) {
    const auto answer = adapter::plugin::hostendpoint::testing::Call(rig.port, "/quorl.v1.HostQueueService/" + method,
                                                                     "Bearer tok-a", "{}", method == "EnqueueWork");
    EXPECT_EQ(answer.code, "unavailable") << method;
    EXPECT_NE(answer.body.find("the host keeps no queue for plugins"), std::string::npos) << answer.body;
  }
}

// A window part that holds its first call until the test lets it go.
class HeldWindow final : public he::WindowControl {
 public:
  base::Result<shared::note::domain::NoteRef> FocusNote(const Context&, const std::string& path) const override {
    entered.Fire();
    (void)release.Wait(Context::Background());
    std::lock_guard lock(mu);
    order.push_back("call over");
    return shared::note::domain::NoteRef{path, "Title", "id"};
  }
  base::Result<void> FocusFile(const Context&, const std::string&,
                               const std::vector<shared::note::domain::ByteRange>&) const override {
    return base::Ok();
  }
  base::Result<domain::window::OpenTabs> ReadOpenTabs(const Context&) const override { return {}; }
  base::Result<domain::window::OpenTabs> ActivateTab(const Context&, const std::string&) const override { return {}; }

  base::Signal entered;
  base::Signal release;
  mutable std::mutex mu;
  mutable std::vector<std::string> order;
};

TEST(QueueTest, TakingTheShareBackWaitsForTheCallsInsideItAndRefusesLaterOnes) {
  Rig rig;
  auto window = std::make_unique<HeldWindow>();
  rig.lender.Update([&](he::Lent& lent) { lent.Window = window.get(); });
  Turn turn(rig, "tok-b");
  ASSERT_EQ(turn.Next(), "WORK_STATE_RUNNING");

  std::string answered;
  std::thread call([&] {
    answered = adapter::plugin::hostendpoint::testing::Call(rig.port, "/quorl.v1.HostWindowService/FocusNote",
                                                            "Bearer tok-a", R"({"path":"a.md"})")
                   .body;
  });
  ASSERT_TRUE(window->entered.Wait(Context::Background()));
  auto before = rig.lender.Get();
  std::thread close([&] {
    rig.TakeBack();
    std::lock_guard lock(window->mu);
    window->order.push_back("taken back");
  });
  // The held turn ended with the close; the window's call still runs.
  EXPECT_EQ(turn.Next(), "end");
  // A call that read the share just before is refused from now on, and a new
  // one finds no window.
  ASSERT_TRUE(Eventually([&] { return !before->Borrow(); }));
  EXPECT_EQ(before->Borrow().error().Message(), "the window has closed and taken back what it lent to plugins");
  const auto later = adapter::plugin::hostendpoint::testing::Call(rig.port, "/quorl.v1.HostWindowService/FocusNote",
                                                                  "Bearer tok-a", R"({"path":"b.md"})");
  EXPECT_NE(later.body.find("HOST_WINDOW_ERROR_CODE_NO_WINDOW"), std::string::npos) << later.body;

  window->release.Fire();
  call.join();
  close.join();
  EXPECT_NE(answered.find("a.md"), std::string::npos) << answered;
  // The part went only after the call inside it was over.
  EXPECT_EQ(window->order, (std::vector<std::string>{"call over", "taken back"}));
  window.reset();
}

}  // namespace
}  // namespace quorl::core::kernel::container::hostservices
