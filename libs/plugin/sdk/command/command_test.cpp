/*
 * Exercises the command service both over a loopback HTTP connection and by direct calls. Served
 * mounts a registry on TestServer, starts a loopback server on its router and connects a client,
 * so those tests cover the wire conversion and the token check together. The cancellation test
 * calls the service object directly, because it needs to choose the context the service sees.
 */
#include "plugin/sdk/command/command.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugin::sdk::command {
namespace {

namespace connect = shared::protocol::connect;
namespace q1c = v1::quorlv1connect;

constexpr char kToken[] = "tok-3f9a";

// Stands in for the plugin server: a route table and its token check.
struct TestServer {
  // Together with Register this satisfies the Mountable concept, so the tests go through the same
  // Mount template as any other server type.
  std::vector<connect::Option> HandlerOptions() const {
    return {connect::WithInterceptors({connect::NewBearerTokenCheck(kToken, "missing or wrong token")})};
  }
  void Register(std::string prefix, std::shared_ptr<connect::HttpHandler> handler) {
    router->Mount(std::move(prefix), std::move(handler));
  }
  // Shared, because the loopback server is given the router while the TestServer that filled it is
  // only a local of Served's constructor.
  std::shared_ptr<connect::Router> router = std::make_shared<connect::Router>();
};

// The registry served over loopback, and a client that sends the token.
struct Served {
  explicit Served(std::shared_ptr<Registry> registry, std::string token = kToken) {
    TestServer server;
    // Mounted before the server starts, so the route is present from the first request on.
    Mount(server, std::move(registry));
    auto started = connect::LoopbackServer::Start(server.router);
    EXPECT_TRUE(started) << started.error().Message();
    loopback = std::move(*started);
    std::vector<connect::Option> options;
    // An empty token adds no sender at all, which makes the call arrive without credentials rather
    // than with blank ones.
    if (!token.empty()) options.push_back(connect::WithInterceptors({connect::NewBearerTokenSender(token)}));
    client = q1c::NewPluginCommandServiceClient(connect::NewCurlClient(), loopback->BaseUrl(), options);
  }

  base::Result<connect::Response<v1::RunCommandResponse>> Run(v1::RunCommandRequest msg) {
    return client->RunCommand(base::Context::Background(), connect::Request<v1::RunCommandRequest>(std::move(msg)));
  }

  // Declared before the client, so it is destroyed after it: members go in reverse order, and the
  // server outlasts the client that talks to it.
  std::unique_ptr<connect::LoopbackServer> loopback;
  std::unique_ptr<q1c::PluginCommandServiceClient> client;
};

v1::RunCommandRequest Message(std::string command) {
  v1::RunCommandRequest msg;
  msg.set_command(std::move(command));
  return msg;
}

// Fills every field of the message so that one dropped or swapped in ReadRequest shows up in the
// comparison, and checks both result fields on the way back.
TEST(CommandTest, ARequestReachesItsRunFunctionWhole) {
  auto registry = std::make_shared<Registry>();
  // Stays empty until the command runs, which lets the test tell a request that never arrived from
  // one with empty fields.
  std::optional<Request> seen;
  ASSERT_TRUE(registry->Add("extract", [&](const base::Context&, const Request& request) -> base::Result<Result> {
    seen = request;
    return Result{.Message = "extracted 3 pages", .OpenedPath = "books/a.txt"};
  }));
  Served served(registry);

  v1::RunCommandRequest msg = Message("extract");
  msg.set_path("books/a.pdf");
  msg.add_paths("books/b.pdf");
  msg.add_paths("books/c.pdf");
  (*msg.mutable_arguments())["language"] = "de";
  (*msg.mutable_arguments())["pages"] = "1-3";
  msg.set_item_id("item-7");
  auto answer = served.Run(msg);
  ASSERT_TRUE(answer) << answer.error().Message();
  // The service sets no code on success, so the field keeps its unspecified value; that is how a
  // client tells a result from a failure.
  EXPECT_EQ(answer->msg().error(), v1::COMMAND_ERROR_CODE_UNSPECIFIED);
  EXPECT_EQ(answer->msg().message(), "extracted 3 pages");
  EXPECT_EQ(answer->msg().opened_path(), "books/a.txt");

  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (Request{.Command = "extract",
                            .Path = "books/a.pdf",
                            .Paths = {"books/b.pdf", "books/c.pdf"},
                            .Args = Arguments({{"language", "de"}, {"pages", "1-3"}}),
                            .ItemID = "item-7"}));
  EXPECT_EQ(seen->Args.GetString("language"), "de");
  // An absent argument reads as empty text, not as a failure, so a command that must tell the two
  // apart has to look in values().
  EXPECT_EQ(seen->Args.GetString("absent"), "");
}

// Each case name doubles as the command id, so the run function added under it fails with that
// case's error and the answer can be compared by code and full text.
TEST(CommandTest, FailuresAnswerTheirCommandErrorCode) {
  struct Case {
    const char* name;
    base::Error err;  // what the run function fails with; null: the id is never added
    v1::CommandErrorCode code;
    std::string message;
  };
  // Matches neither of the errors that have a code of their own, so wrapping or joining it must
  // still end in the general failed code.
  const base::Error plain = base::NewError("the file has no text layer");
  const std::vector<Case> cases = {
      {"unknown id", {}, v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND, "no command of that id: unknown id"},
      {"bad arguments", base::Errorf("%w: the text layer is extracted from a file", ErrBadArguments()),
       v1::COMMAND_ERROR_CODE_BAD_ARGUMENTS,
       "the arguments do not fit the command: the text layer is extracted from a file"},
      {"bad arguments deep", base::Wrap(base::Errorf("%w: no page 9", ErrBadArguments()), "open"),
       v1::COMMAND_ERROR_CODE_BAD_ARGUMENTS, "open: the arguments do not fit the command: no page 9"},
      {"a missing command of another registry", base::Errorf("forward: %w", base::Errorf("%w: x", ErrNoCommand())),
       v1::COMMAND_ERROR_CODE_UNKNOWN_COMMAND, "forward: no command of that id: x"},
      {"other failure", base::Wrap(plain, "extract"), v1::COMMAND_ERROR_CODE_FAILED,
       "extract: the file has no text layer"},
      {"joined", base::Join({plain, base::NewError("and the disk is full")}), v1::COMMAND_ERROR_CODE_FAILED,
       "the file has no text layer\nand the disk is full"},
  };
  auto registry = std::make_shared<Registry>();
  for (const Case& c : cases) {
    // The case without an error is left out of the registry, so its failure comes from the lookup
    // itself: "no command of that id: unknown id".
    if (!c.err) continue;
    ASSERT_TRUE(registry->Add(c.name, [err = c.err](const base::Context&, const Request&) -> base::Result<Result> {
      return base::Fail(err);
    }));
  }
  Served served(registry);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = served.Run(Message(c.name));
    // The call succeeds although the command failed: the failure travels inside the answer as code
    // and text.
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->msg().error(), c.code);
    EXPECT_EQ(answer->msg().message(), c.message);
    EXPECT_EQ(answer->msg().opened_path(), "");
  }
}

// Both functions return a different message, so running the id afterwards shows which one was
// kept.
TEST(CommandTest, AddingAnIdTwiceFailsAndKeepsTheFirst) {
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->Add("open", [](const base::Context&, const Request&) -> base::Result<Result> {
    return Result{.Message = "first"};
  }));
  auto again = registry->Add("open", [](const base::Context&, const Request&) -> base::Result<Result> {
    return Result{.Message = "second"};
  });
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), ErrCommandExists()));
  EXPECT_EQ(again.error().Message(), "a command of that id is already added: open");
  auto result = registry->RunCommand(base::Context::Background(), Request{.Command = "open"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Message, "first");
}

// Covers a context that was canceled, one whose deadline passed, and a live one, to show that the
// state of the context, not the command's error, decides between a failed call and an answer.
TEST(CommandTest, AFailureAfterTheHostGaveUpFailsTheCallAsCanceled) {
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->Add("slow", [](const base::Context& ctx, const Request&) -> base::Result<Result> {
    ctx.Wait();
    return base::Fail(base::Wrap(ctx.Err(), "render"));
  }));
  ASSERT_TRUE(registry->Add("fails", [](const base::Context&, const Request&) -> base::Result<Result> {
    return base::Fail(base::NewError("no luck"));
  }));
  // Called without HTTP between, so the contexts made below reach the service unchanged.
  auto service = NewService(registry);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Canceled before the call, so the wait inside "slow" ends at once and the test needs no second
  // thread.
  cancel();
  auto canceled = service->RunCommand(ctx, connect::Request<v1::RunCommandRequest>(Message("slow")));
  ASSERT_FALSE(canceled);
  EXPECT_EQ(connect::CodeOf(canceled.error()), connect::Code::kCanceled);
  // The service wraps the context's own error, so the cause stays testable beneath the connect
  // code.
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled()));

  // A deadline the host set counts as giving up too.
  auto [late, release] = base::WithTimeout(base::Context::Background(), std::chrono::nanoseconds(0));
  // "fails" ignores its context and returns an unrelated error, yet the call still counts as
  // canceled, because the service looks at the context once the command has failed.
  auto expired = service->RunCommand(late, connect::Request<v1::RunCommandRequest>(Message("fails")));
  release();
  ASSERT_FALSE(expired);
  EXPECT_EQ(connect::CodeOf(expired.error()), connect::Code::kCanceled);

  // A live call's failure is an answer, not a failed call.
  auto answered = service->RunCommand(base::Context::Background(),
                                      connect::Request<v1::RunCommandRequest>(Message("fails")));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->msg().error(), v1::COMMAND_ERROR_CODE_FAILED);
}

// The counter shows that a refused call stopped before the registry, which the error code alone
// would not prove.
TEST(CommandTest, ACallWithoutTheTokenNeverReachesTheCommand) {
  std::atomic<int> runs = 0;
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->Add("open", [&](const base::Context&, const Request&) -> base::Result<Result> {
    ++runs;
    return Result{};
  }));
  // Covers no token, an unrelated one, the right one short of its last character and the right one
  // with more behind it, so a check that compared only a prefix would be caught.
  for (std::string token : {"", "wrong", "tok-3f9", "tok-3f9a-and-more"}) {
    SCOPED_TRACE(token);
    Served served(registry, token);
    auto answer = served.Run(Message("open"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(connect::CodeOf(answer.error()), connect::Code::kUnauthenticated);
  }
  EXPECT_EQ(runs, 0);
  // The same registry with the right token brings the count from 0 to 1, which proves that the
  // zero above came from the token check and not from a command that could not run.
  Served served(registry);
  EXPECT_TRUE(served.Run(Message("open")));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quorl::plugin::sdk::command
