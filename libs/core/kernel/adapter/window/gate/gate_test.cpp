/*
 * Checks the in-flight counter, the call trace, the gate and the write admission from the smallest
 * part up. The counter, trace and admission tests call the code directly, while the gate tests
 * send real requests through a loopback server whose handler carries the gate's interceptor.
 * Handlers that must stay in flight block on a signal or on their context, and the test polls the
 * gate's count before it acts, because the call runs on another thread. Signals that hold a
 * handler have to fire before its thread is joined.
 */
#include "core/kernel/adapter/window/gate/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/signal.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/port/plugincalls/testing/recorded_log.h"
#include "quorl/v1/note.pb.h"
#include "quorl/v1/providerconnection.pb.h"
#include "quorl/v1/window.pb.h"
#include "shared/note/domain/errors.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::window::gate {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
using base::testing::Eventually;
using domain::logs::Level;

TEST(InflightTest, SealFiresOnceTheLastOperationFinishes) {
  Inflight in;
  // Sealing an idle counter leaves it sealed although the signal has fired already, so Open has to
  // follow before the next Begin can succeed.
  EXPECT_TRUE(in.Seal().Fired()) << "nothing in flight: fired at once";
  in.Open();

  ASSERT_TRUE(in.Begin());
  ASSERT_TRUE(in.Begin());
  ASSERT_TRUE(in.Begin());
  // Three operations are in flight here. The refused Begin below leaves the count at 3, so exactly
  // three Finish calls bring it to 0 and fire the signal; a refused Begin must not be paired with
  // a Finish.
  base::Signal idle = in.Seal();
  EXPECT_FALSE(in.Begin()) << "sealed: refused";
  EXPECT_EQ(in.Count(), 3);
  in.Finish();
  in.Finish();
  EXPECT_FALSE(idle.Fired());
  in.Finish();
  EXPECT_TRUE(idle.Fired());

  // Reopening does not reset the signal handed out earlier: idle stays fired, while the next Seal
  // with one operation in flight gives a signal that has not fired.
  in.Open();
  ASSERT_TRUE(in.Begin());
  base::Signal again = in.Seal();
  EXPECT_FALSE(again.Fired()) << "a new sealing makes a new signal";
  EXPECT_TRUE(idle.Fired());
  in.Finish();
  EXPECT_TRUE(again.Fired());
}

// A failure outranks the name: ReadNote is kDebug when it succeeds and kError when it fails. A
// leading "Write" does not settle the level either, since WriteNote is kInfo but WriteOpenTabs and
// WriteTabLinks are kDebug.
TEST(TraceTest, LevelTable) {
  struct Case {
    const char* method;
    bool failed;
    Level want;
  } cases[] = {
      {"WriteOpenTabs", false, Level::kDebug}, {"WriteTabLinks", false, Level::kDebug},
      {"SaveConnection", false, Level::kInfo}, {"WriteNote", false, Level::kInfo},
      {"ChooseFolder", false, Level::kInfo},   {"ReadNote", false, Level::kDebug},
      {"Ru", false, Level::kDebug},            {"ReadNote", true, Level::kError},
      {"WriteOpenTabs", true, Level::kError},
  };
  for (const Case& c : cases) EXPECT_EQ(TraceLevel(c.method, c.failed), c.want) << c.method << " " << c.failed;
}

TEST(TraceTest, ProceduresAndDurations) {
  EXPECT_EQ(SplitProcedure("/quorl.v1.NoteService/WriteNote"), std::make_pair(std::string("NoteService"), std::string("WriteNote")));
  // Without a second slash the whole rest, package included, is the service and the method is
  // empty. That is also why "/quorl.v1.LogService" below does not count as a log procedure.
  EXPECT_EQ(SplitProcedure("/quorl.v1.NoteService"), std::make_pair(std::string("quorl.v1.NoteService"), std::string()));
  EXPECT_TRUE(IsLogProcedure("/quorl.v1.LogService/WriteLog"));
  EXPECT_FALSE(IsLogProcedure("/quorl.v1.LogService"));
  EXPECT_FALSE(IsLogProcedure("/quorl.v1.NoteService/WriteNote"));
  EXPECT_EQ(FormatMillis(std::chrono::microseconds(12'345)), "12.345");
  // 70 microseconds are 0.070 ms, and the trailing zero is dropped.
  EXPECT_EQ(FormatMillis(std::chrono::microseconds(70)), "0.07");
  EXPECT_EQ(FormatMillis(std::chrono::milliseconds(3)), "3");
  // The 999 ns beyond 4200 whole microseconds are cut off, not rounded; rounding up would print
  // 4.201.
  EXPECT_EQ(FormatMillis(std::chrono::nanoseconds(4'200'999)), "4.2");
}

TEST(TraceTest, DescribesACallWithoutItsContent) {
  const base::Time start = base::Time::FromUnixMillis(1'700'000'000'000);
  const base::Time end = start.Add(std::chrono::microseconds(4200));
  auto ctx = domain::plugin::WithCaller(base::Context::Background(), {.Who = "Editor"});

  v1::WriteNoteRequest write;
  write.set_path("a.md");
  write.set_body("the secret body of a note");
  // The same message serves as request and response, so both size properties appear; the empty
  // error gives the level of a successful write.
  auto entry = DescribeCall("/quorl.v1.NoteService/WriteNote", ctx, start, end, &write, &write, {});
  EXPECT_EQ(entry.Message, "RPC: NoteService/WriteNote [Editor] (4.2 ms)");
  EXPECT_EQ(entry.Level, Level::kInfo);
  EXPECT_EQ(entry.Source, "rpc");
  EXPECT_EQ(entry.Time, start);
  // Text properties are stored with their quotes, unlike the byte counts below, which are bare
  // numbers.
  EXPECT_EQ(entry.Properties.at("caller"), "\"Editor\"");
  EXPECT_EQ(entry.Properties.at("service"), "\"NoteService\"");
  EXPECT_EQ(entry.Properties.at("requestBytes"), std::to_string(write.ByteSizeLong()));
  EXPECT_TRUE(entry.Properties.contains("responseBytes"));

  v1::CreateProviderConnectionRequest create;
  create.set_name("work");
  (*create.mutable_secrets())["apiKey"] = "sk-test-1";
  // This caller has a plugin ID but no Who, so the ID is what the entry names as caller.
  auto plugin_ctx = domain::plugin::WithCaller(base::Context::Background(), {.PluginID = "connections-llm"});
  auto failed = DescribeCall("/quorl.v1.ProviderConnectionService/CreateProviderConnection", plugin_ctx, start, end,
                             &create, nullptr, base::NewError("no \"such\" type"));
  EXPECT_EQ(failed.Level, Level::kError);
  EXPECT_EQ(failed.Properties.at("caller"), "\"connections-llm\"");
  // Quotes inside the error text are escaped, so the stored value remains one quoted string.
  EXPECT_EQ(failed.Properties.at("error"), "\"no \\\"such\\\" type\"");
  // The null response leaves the property out altogether instead of recording a size of 0.
  EXPECT_FALSE(failed.Properties.contains("responseBytes"));

  // Both entries are searched, the successful and the failed one, because an error path could leak
  // the request just as well.
  for (const auto* e : {&entry, &failed}) {
    for (const auto& [key, value] : e->Properties) {
      EXPECT_EQ(value.find("sk-test-1"), std::string::npos) << key;
      EXPECT_EQ(value.find("secret body"), std::string::npos) << key;
    }
    EXPECT_EQ(e->Message.find("sk-test-1"), std::string::npos);
  }

  // Cancelled by its caller: no error, whatever code the cancellation came
  // back under; a deadline that passed still is one.
  const struct {
    const char* procedure;
    base::Error err;
    Level want;
  } endings[] = {
      {"/quorl.v1.SearchService/SearchText", base::ErrCanceled(), Level::kDebug},
      {"/quorl.v1.SearchService/SearchText", connect::WrapError(connect::Code::kCanceled, base::ErrCanceled()),
       Level::kDebug},
      {"/quorl.v1.CommandService/RunCommand", base::Errorf("run: %w", base::ErrCanceled()), Level::kDebug},
      {"/quorl.v1.SearchService/SearchText",
       connect::WrapError(connect::Code::kCanceled, base::ErrDeadlineExceeded()), Level::kError},
  };
  // The level follows the wrapped error and not the connect code: kCanceled around ErrCanceled
  // gives kDebug, while kCanceled around ErrDeadlineExceeded gives kError. The error text is
  // recorded in either case.
  for (const auto& e : endings) {
    auto ended = DescribeCall(e.procedure, ctx, start, end, nullptr, nullptr, e.err);
    EXPECT_EQ(ended.Level, e.want) << e.procedure << " " << e.err.Message();
    EXPECT_EQ(ended.Properties.at("error"), base::Quote(e.err.Message()));
  }

  // Equal start and end times give 0 ms, the empty method leaves the slash at the end, and a
  // context without a caller drops the bracketed name as well as the property.
  auto no_caller = DescribeCall("/quorl.v1.X", base::Context::Background(), start, start, nullptr, nullptr, {});
  EXPECT_EQ(no_caller.Message, "RPC: quorl.v1.X/ (0 ms)");
  EXPECT_FALSE(no_caller.Properties.contains("caller"));
}

// A unary procedure mounted with the gate's interceptor on a real loopback server.
struct Served {
  // Members are destroyed in reverse order: the client goes first, and the gate is still held
  // while the server, whose handler uses its interceptor, shuts down.
  std::shared_ptr<Gate> gate;
  std::unique_ptr<connect::LoopbackServer> server;
  std::shared_ptr<connect::HttpClient> http = connect::NewCurlClient();

  explicit Served(std::shared_ptr<Gate> g,
                  std::function<base::Result<connect::Response<v1::GetCurrentVaultResponse>>(
                      const base::Context&, const connect::Request<v1::GetCurrentVaultRequest>&)>
                      fn,
                  std::string procedure = "/quorl.v1.WindowService/GetCurrentVault")
      : gate(std::move(g)) {
    // The interceptor is given to each handler by itself, so a handler built without this option
    // would be neither counted nor traced.
    auto handler = connect::NewUnaryHandler<v1::GetCurrentVaultRequest, v1::GetCurrentVaultResponse>(
        procedure, std::move(fn), {gate->CountQuestions()});
    auto router = std::make_shared<connect::Router>();
    router->Mount(procedure, handler);
    server = std::move(connect::LoopbackServer::Start(router)).value();
    client = std::make_unique<connect::UnaryClient<v1::GetCurrentVaultRequest, v1::GetCurrentVaultResponse>>(
        http, server->BaseUrl() + procedure);
  }
  // Blocks the calling thread until the answer is in. The background context has no deadline, so a
  // hanging call is ended by the handler or the gate, not from here.
  base::Result<connect::Response<v1::GetCurrentVaultResponse>> Call() {
    return client->Call(base::Context::Background(), connect::Request<v1::GetCurrentVaultRequest>());
  }
  std::unique_ptr<connect::UnaryClient<v1::GetCurrentVaultRequest, v1::GetCurrentVaultResponse>> client;
};

TEST(GateTest, CloseWaitsForUnaryCallsAndRefusesNewOnes) {
  base::Signal release;
  Served served(Gate::Make(), [&](const base::Context&, const auto&) {
    (void)release.Wait(base::Context::Background());
    return base::Result<connect::Response<v1::GetCurrentVaultResponse>>(connect::Response<v1::GetCurrentVaultResponse>());
  });
  std::thread call([&] { EXPECT_TRUE(served.Call()); });
  // The call must be inside the gate before Close starts; otherwise it could be refused and the
  // expectation in its thread would fail.
  ASSERT_TRUE(Eventually([&] { return served.gate->CountOfQuestions() == 1; }));

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    served.gate->Close();
    closed = true;
  });
  // IsClosed turns true while Close is still waiting, so this is the moment at which Close has
  // begun but must not have returned.
  ASSERT_TRUE(Eventually([&] { return served.gate->IsClosed(); }));
  EXPECT_FALSE(closed.load()) << "a call is in flight";
  // Has to come before both joins: the call waits for this signal, and the closer waits for the
  // call.
  release.Fire();
  call.join();
  closer.join();
  EXPECT_TRUE(closed.load());

  // The server itself still runs, so the refusal comes from the gate and carries its code and
  // message. BeginQuestion, used for requests that are not service calls, is refused as well.
  auto refused = served.Call();
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::CodeOf(refused.error()), connect::Code::kUnavailable);
  EXPECT_EQ(connect::MessageOf(refused.error()), "this window is shut");
  EXPECT_FALSE(served.gate->BeginQuestion());
}

// Keeps the diagnostics' lines; Close writes from its own thread.
class Lines final : public port::window::DiagnosticLines {
 public:
  base::Result<void> WriteLine(std::string_view line) override {
    std::lock_guard lock(mu);
    // Copies the text, as the view need not outlive this call.
    lines.emplace_back(line);
    return base::Ok();
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(GateTest, CloseCancelsCallsThatHangPastTheGraceTime) {
  Lines diagnostics;
  std::vector<std::string>& lines = diagnostics.lines;
  std::mutex& mu = diagnostics.mu;
  // The diagnostics are only lent to the gate, so they are declared before it and destroyed after
  // it.
  auto gate = Gate::Make({.cancel_after = std::chrono::milliseconds(50), .diagnostics = &diagnostics});
  Served served(gate, [&](const base::Context& ctx, const auto&) -> base::Result<connect::Response<v1::GetCurrentVaultResponse>> {
    // Returns only when the context ends. The client sets no deadline, so it is the gate's
    // cancellation after 50 ms that frees this call.
    ctx.Wait();
    return base::Fail(ctx.Err());
  });
  std::thread call([&] { EXPECT_FALSE(served.Call()); });
  ASSERT_TRUE(Eventually([&] { return gate->CountOfQuestions() == 1; }));
  // Cancels the call, names it and waits for it to leave, so the one diagnostic line is there once
  // this returns.
  gate->Close();
  call.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("/quorl.v1.WindowService/GetCurrentVault"), std::string::npos) << lines[0];
}

TEST(GateTest, TracesCallsButNeverTheLogService) {
  // The fake clock stands still, so start and end are equal and the traced duration is 0 ms.
  const base::testing::FakeClock clock(base::Time::FromUnixMillis(5));
  port::plugincalls::testing::RecordedLog log;
  // The same handler is served under both paths, each with a fresh gate but a shared log. Two
  // calls succeed and one entry remains, so the procedure alone decides whether a call is traced.
  for (const char* procedure : {"/quorl.v1.WindowService/GetCurrentVault", "/quorl.v1.LogService/WriteLog"}) {
    auto gate = Gate::Make();
    gate->SetCallTrace(clock, log);
    Served served(gate, [](const base::Context&, const auto&) {
      return base::Result<connect::Response<v1::GetCurrentVaultResponse>>(connect::Response<v1::GetCurrentVaultResponse>());
    }, procedure);
    ASSERT_TRUE(served.Call());
    EXPECT_EQ(gate->CountOfQuestions(), 0);
  }
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Message, "RPC: WindowService/GetCurrentVault (0 ms)");
  EXPECT_EQ(entries[0].Level, Level::kDebug);
}

// Keyed by task ID: adding a task again replaces it, and removing an absent one does nothing.
class FakeNotices final : public port::window::TaskNotices {
 public:
  void AddTask(domain::task::Task task) override { tasks[task.ID] = task; }
  void RemoveTask(const std::string& id) override { tasks.erase(id); }
  std::map<std::string, domain::task::Task> tasks;
};

TEST(WritesTest, AdmissionSealsAndTheIndexNoticeComesAndGoes) {
  FakeNotices notices;
  Writes writes(&notices);
  auto finish = writes.AdmitWrite();
  ASSERT_TRUE(finish);
  base::Signal idle = writes.Seal();
  auto refused = writes.AdmitWrite();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), domain::window::ErrWindowClosing());
  EXPECT_FALSE(idle.Fired());
  finish->Release();
  finish->Release();  // a second call changes nothing
  EXPECT_TRUE(idle.Fired());
  // Two releases of the one hold leave 0 and not -1.
  EXPECT_EQ(writes.Count(), 0);
  writes.Open();
  EXPECT_TRUE(writes.AdmitWrite());

  auto outdated = shared::note::domain::WrapIndexOutdated(base::NewError("disk full"), {"a.md", "b.md"});
  EXPECT_TRUE(writes.IsIndexOutdated(outdated));
  ASSERT_TRUE(notices.tasks.contains("update index"));
  EXPECT_EQ(notices.tasks["update index"].Title, "Update index");
  EXPECT_EQ(notices.tasks["update index"].Error, outdated.Message());
  // An unrelated error says nothing about the index, so the notice stays. Only the empty error
  // below, a write without failure, removes it.
  EXPECT_FALSE(writes.IsIndexOutdated(base::NewError("unrelated")));
  EXPECT_TRUE(notices.tasks.contains("update index"));
  EXPECT_FALSE(writes.IsIndexOutdated({}));
  EXPECT_FALSE(notices.tasks.contains("update index"));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::gate

namespace quorl::core::kernel::adapter::window::gate {
namespace {

// Streams are neither counted nor refused: closing the window does not wait
// for them, and one opened before the close keeps sending.
TEST(GateTest, StreamsPassTheGate) {
  auto gate = Gate::Make();
  base::Signal opened;
  base::Signal release;
  auto handler = connect::NewServerStreamHandler<v1::WatchTasksRequest, v1::WatchTasksResponse>(
      "/quorl.v1.WindowService/WatchTasks",
      [&](const base::Context&, const connect::Request<v1::WatchTasksRequest>&,
          connect::ServerStream<v1::WatchTasksResponse>& stream) -> base::Result<void> {
        QUORL_RETURN_IF_ERROR(stream.Send(v1::WatchTasksResponse()));
        // Fires after the first message is sent, so the test knows the handler is running and
        // about to wait for release.
        opened.Fire();
        (void)release.Wait(base::Context::Background());
        return stream.Send(v1::WatchTasksResponse());
      },
      {gate->CountQuestions()});
  auto router = std::make_shared<connect::Router>();
  router->Mount("/quorl.v1.WindowService/WatchTasks", handler);
  auto server = std::move(connect::LoopbackServer::Start(router)).value();
  connect::ServerStreamClient<v1::WatchTasksRequest, v1::WatchTasksResponse> client(
      connect::NewCurlClient(), server->BaseUrl() + "/quorl.v1.WindowService/WatchTasks");
  auto stream = std::move(client.Call(base::Context::Background(), connect::Request<v1::WatchTasksRequest>())).value();
  ASSERT_TRUE(stream->Receive());
  ASSERT_TRUE(opened.Wait(base::Context::Background()));
  EXPECT_EQ(gate->CountOfQuestions(), 0);
  // Release fires only after this line and the handler does not watch its own context, so a
  // counted stream would make Close hang here.
  gate->Close();  // returns although the stream runs
  release.Fire();
  // Receives the second message, which the handler sends after the gate has shut.
  EXPECT_TRUE(stream->Receive());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::gate
