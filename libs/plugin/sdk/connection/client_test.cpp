/*
 * Runs the client against a fake host and checks what reaches both ends. Hosted sets up a host
 * that replays scripted reply frames or passes calls to a provider; Through adds the provider's
 * server to it. The scripted tests pin how frames and failures are read, and the provider tests
 * pin cancelling, row lists and moving on between connections. The usual path is to make a client,
 * Call, read the frames by hand or with Collect, then compare the result or the requests the host
 * recorded.
 */
#include "plugin/sdk/connection/client.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/testing/mount/mount.h"
#include "quorl/v1/settings.pb.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::plugin::sdk::connection {
namespace {

namespace connect = shared::protocol::connect;
using sdk::testing::MountServer;
using sdk::testing::fakehost::ConnectionHost;
using sdk::testing::fakehost::ConnectionHostOptions;
using sdk::testing::fakehost::ConnectionRow;
using Reply = v1::HostConnectionServiceCallResponse;
using namespace std::chrono_literals;

// Data, Done and Failed each build one reply frame as the host would send it; a default Reply has
// no frame at all.
Reply Data(std::string bytes) {
  Reply r;
  r.set_data(std::move(bytes));
  return r;
}
Reply Done(std::string bytes) {
  Reply r;
  r.set_done(std::move(bytes));
  return r;
}
Reply Failed(v1::CallErrorCode code, std::vector<v1::CallRowFailure> rows = {}, std::string detail = "") {
  Reply r;
  r.mutable_failure()->set_error(code);
  r.mutable_failure()->set_detail(std::move(detail));
  for (auto& row : rows) *r.mutable_failure()->add_failures() = row;
  return r;
}
v1::CallRowFailure RowFailure(std::string name, std::string reason, int code) {
  v1::CallRowFailure f;
  f.set_connection_name(std::move(name));
  f.set_reason(std::move(reason));
  f.set_code(static_cast<v1::FailureReason>(code));
  return f;
}

// A host of the plugin's connections; with a provider when one is given.
struct Hosted {
  explicit Hosted(ConnectionHostOptions options = {}) : host(std::move(options)) {
    // Listening comes first, so that the client is made for a host that is already up.
    EXPECT_TRUE(host.Listen());
    client = NewClient(connect::NewCurlClient(), host.BaseUrl(), "token-1");
  }
  ConnectionHost host;
  std::unique_ptr<Client> client;
};

TEST(ClientTest, FramesUntilDone) {
  Hosted h;
  // The first Next gives "a", the second passes over the empty reply and gives "b", and the third
  // meets the done frame. "after" is swallowed while the stream is read to its end, so it must not
  // show up as data.
  h.host.Program("op", {Data("a"), Reply(), Data("b"), Done("end"), Data("after")});
  auto frames = h.client->Call(base::Context::Background(), "op", "payload", Priority::kInteractive);
  ASSERT_TRUE(frames) << frames.error().Message();
  EXPECT_TRUE((*frames)->Next());
  EXPECT_EQ((*frames)->Data(), "a");
  EXPECT_TRUE((*frames)->Next());  // the empty reply is skipped
  EXPECT_EQ((*frames)->Data(), "b");
  EXPECT_FALSE((*frames)->Next());
  // Asking again after the end must return false once more and leave Done and Err as they were.
  EXPECT_FALSE((*frames)->Next());
  EXPECT_EQ((*frames)->Done(), "end");
  EXPECT_FALSE((*frames)->Err());
  EXPECT_TRUE((*frames)->Close());

  // The same script answers a second call. Priority 7 is cast from a plain number and is expected
  // to arrive as background, which is checked at the end.
  auto again = h.client->Call(base::Context::Background(), "op", "", static_cast<Priority>(7));
  ASSERT_TRUE(again);
  auto collected = Collect(**again);
  ASSERT_TRUE(collected) << collected.error().Message();
  EXPECT_EQ(collected->Data, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(collected->Done, "end");

  auto calls = h.host.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation(), "op");
  EXPECT_EQ(calls[0].payload(), "payload");
  EXPECT_EQ(calls[0].priority(), v1::PRIORITY_INTERACTIVE);
  EXPECT_FALSE(calls[0].has_preferred());
  EXPECT_EQ(calls[1].priority(), v1::PRIORITY_BACKGROUND);
}

TEST(ClientTest, TheHostsFailuresAsTypedErrors) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    std::string text;
  };
  // The "all failed" script starts with a data frame, so Collect must drop the "x" and give the
  // error. An empty list of rows leaves a bare prefix, and "stopped bare" has two spaces because
  // the connection name between them is empty. The last two scripts have no done or failure frame:
  // a clean end alone is not success.
  const std::vector<Case> cases = {
      {"all failed",
       {Data("x"), Failed(v1::CALL_ERROR_CODE_ALL_FAILED,
                          {RowFailure("a", "rate limited", 3), RowFailure("b", "invalid request", 5)})},
       "connection: every connection failed: a: rate limited; b: invalid request"},
      {"none failed", {Failed(v1::CALL_ERROR_CODE_ALL_FAILED)}, "connection: every connection failed: "},
      {"stopped", {Failed(v1::CALL_ERROR_CODE_STOPPED, {RowFailure("Cloud", "the key was rejected", 1)})},
       "connection: Cloud stopped the request: the key was rejected"},
      {"stopped bare", {Failed(v1::CALL_ERROR_CODE_STOPPED)}, "connection:  stopped the request: "},
      {"no connection", {Failed(v1::CALL_ERROR_CODE_NO_CONNECTION)}, "connection: no connection serves the operation"},
      {"unknown code", {Failed(static_cast<v1::CallErrorCode>(9), {}, "x")}, "connection: unknown error code 9: x"},
      {"ended early", {Data("x")}, "connection: the stream ended before the call did"},
      {"ended at once", {}, "connection: the stream ended before the call did"},
  };
  Hosted h;
  for (const Case& c : cases) h.host.Program(c.name, c.replies);
  for (const Case& c : cases) {
    auto frames = h.client->Call(base::Context::Background(), c.name, "", Priority::kBackground);
    ASSERT_TRUE(frames) << c.name;
    auto collected = Collect(**frames);
    ASSERT_FALSE(collected) << c.name;
    EXPECT_EQ(collected.error().Message(), c.text) << c.name;
    EXPECT_EQ((*frames)->Done(), "") << c.name;
  }

  // The table compares text alone; from here the types are checked, by which callers can branch
  // without parsing messages. Codes 3 and 5 of the script come back as kRateLimited and
  // kInvalidRequest.
  auto frames = *h.client->Call(base::Context::Background(), "all failed", "", Priority::kBackground);
  EXPECT_TRUE(frames->Next());
  EXPECT_FALSE(frames->Next());
  const auto* all = base::As<AllFailedError>(frames->Err());
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->Failures(), (std::vector<Failure>{{"a", "rate limited", Reason::kRateLimited},
                                                   {"b", "invalid request", Reason::kInvalidRequest}}));

  frames = *h.client->Call(base::Context::Background(), "stopped bare", "", Priority::kBackground);
  EXPECT_FALSE(frames->Next());
  const auto* stopped = base::As<StoppedError>(frames->Err());
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->ConnectionName(), "");
  EXPECT_EQ(stopped->ReasonCode(), Reason::kUnavailable);

  frames = *h.client->Call(base::Context::Background(), "no connection", "", Priority::kBackground);
  EXPECT_FALSE(frames->Next());
  EXPECT_EQ(frames->Err(), ErrNoConnection());
  frames = *h.client->Call(base::Context::Background(), "ended at once", "", Priority::kBackground);
  EXPECT_FALSE(frames->Next());
  EXPECT_EQ(frames->Err(), ErrStreamEnded());

  // Calls ReadFailure directly, without a host; rows with codes 0, 4 and 8 must each give
  // kUnavailable.
  for (int code : {0, 4, 8}) {
    auto err = ReadFailure(Failed(v1::CALL_ERROR_CODE_STOPPED, {RowFailure("c", "r", code)}).failure());
    EXPECT_EQ(base::As<StoppedError>(err)->ReasonCode(), Reason::kUnavailable) << code;
  }
}

TEST(ClientTest, APreferringCallerSendsItsRowEachTimeAsACopy) {
  Hosted h;
  h.host.Program("op", {Done("")});
  PreferredRow row{.ConnectionID = "c2", .Options = std::map<std::string, std::string>{{"model", "m2"}}, .IsExclusive = true};
  auto preferring = h.client->Prefer(row);
  auto bare = h.client->Prefer({.ConnectionID = "c3"});
  // Both are used through the Caller interface, one with every field set and one with an id alone.
  // The host records calls in this order, so calls[0] is c2 and calls[1] is c3.
  for (const Caller* caller : {preferring.get(), bare.get()}) {
    auto frames = caller->Call(base::Context::Background(), "op", "", Priority::kInteractive);
    ASSERT_TRUE(frames);
    ASSERT_TRUE(Collect(**frames));
  }
  auto calls = h.host.Calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_TRUE(calls[0].has_preferred());
  EXPECT_EQ(calls[0].preferred().connection_id(), "c2");
  EXPECT_EQ(calls[0].preferred().options().at("model"), "m2");
  EXPECT_TRUE(calls[0].preferred().is_exclusive());
  ASSERT_TRUE(calls[1].has_preferred());
  EXPECT_EQ(calls[1].preferred().connection_id(), "c3");
  // Missing options arrive as an empty map, while the row itself is still present.
  EXPECT_TRUE(calls[1].preferred().options().empty());
  EXPECT_FALSE(calls[1].preferred().is_exclusive());
}

TEST(ClientTest, CancellingWhileWaitingGivesTheContextsOwnError) {
  MountServer provider_server;
  // Sends one frame, then blocks until its context ends, which keeps the call open for the test to
  // cancel.
  Operation wait = [&](const base::Context& ctx, const Call&, std::string_view, const Send& send) -> base::Result<std::string> {
    QUORL_RETURN_IF_ERROR(send("first"));
    ctx.Wait();
    return base::Fail(ctx.Err());
  };
  Mount(provider_server, Provider{{"op", wait}});
  provider_server.Serve();
  Hosted h({.rows = {{"op", {{.id = "c1", .name = "One"}}}},
            .provider_url = provider_server.BaseUrl(),
            .provider_token = sdk::testing::kMountToken});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto frames = h.client->Call(ctx, "op", "", Priority::kBackground);
  ASSERT_TRUE(frames);
  // Waiting for the first frame makes sure the call has reached the provider, so the cancel hits a
  // running stream and not one still being opened.
  ASSERT_TRUE((*frames)->Next());
  EXPECT_EQ((*frames)->Data(), "first");
  cancel();
  EXPECT_FALSE((*frames)->Next());
  // The plain context error is expected, without the "connection: call op" prefix that other
  // stream errors get.
  EXPECT_EQ((*frames)->Err(), base::ErrCanceled());
}

TEST(ClientTest, AHostThatCannotBeReachedNamesTheOperation) {
  auto client = NewClient(connect::NewCurlClient(), "http://127.0.0.1:1", "t");
  auto frames = client->Call(base::Context::Background(), "llm.chat", "", Priority::kBackground);
  // The failure may show when the stream is opened or at the first Next. The comma expression runs
  // Next for its effect and then takes Err; both routes must give the same prefix.
  base::Error err = frames ? ((*frames)->Next(), (*frames)->Err()) : frames.error();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("connection: call llm.chat: ")) << err.Message();
  auto rows = client->ListRows(base::Context::Background(), "llm.chat");
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().Message().starts_with("connection: list the rows of llm.chat: ")) << rows.error().Message();
  auto values = client->ListRowOptions(base::Context::Background(), {.Operation = "llm.chat", .Field = "model"});
  ASSERT_FALSE(values);
  EXPECT_TRUE(values.error().Message().starts_with("connection: list the values of model: ")) << values.error().Message();
}

// The provider's operations run through the host on the plugin's rows.
struct Through {
  explicit Through(Provider provider, std::map<std::string, std::vector<ConnectionRow>> rows)
      : hosted(([&] {
          Mount(provider_server, std::move(provider));
          provider_server.Serve();
          return ConnectionHostOptions{.rows = std::move(rows),
                                       .provider_url = provider_server.BaseUrl(),
                                       .provider_token = sdk::testing::kMountToken};
        })()) {}
  // Must stay above hosted: members are initialised in declaration order, and hosted's initializer
  // already mounts and starts this server to learn its URL. It is also destroyed after the host
  // that calls it.
  MountServer provider_server;
  Hosted hosted;
};

TEST(ClientTest, RowsAndTheirValuesComeFromTheHost) {
  v1::CallRowField model;
  model.set_key("model");
  model.set_title("Model");
  model.set_options_from("llm.models");
  model.set_is_required(true);
  std::vector<OptionsQuery> asked;
  Through t({{"llm.models", ServeOptions([&](const base::Context&, const Call& call, const OptionsQuery& q)
                                              -> base::Result<ListedOptions> {
                asked.push_back(q);
                // The title carries the connection id, so the result shows which row the host ran
                // the list on; "m2" checks that an empty title and group pass through.
                return ListedOptions{{{"m1", "Model " + call.ConnectionID, "big"}, {"m2", "", ""}}, false};
              })}},
            {{"llm.chat", {{.id = "c1", .name = "Local", .options = {{"model", "m1"}}, .row_fields = {model}},
                           {.id = "c2", .name = "Bare"}}}});
  auto rows = t.hosted.client->ListRows(base::Context::Background(), "llm.chat");
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows, (std::vector<Row>{
                       {"c1", "Local", std::map<std::string, std::string>{{"model", "m1"}},
                        {{"model", "Model", "llm.models", true}}},
                       {"c2", "Bare", std::nullopt, {}},
                   }));
  // The request names llm.chat and its field. The host finds llm.models through the field's
  // options_from and runs it on c1.
  auto values = t.hosted.client->ListRowOptions(
      base::Context::Background(), {.Operation = "llm.chat", .ConnectionID = "c1", .Field = "model", .Options = {}});
  ASSERT_TRUE(values) << values.error().Message();
  EXPECT_EQ(*values, (std::vector<Option>{{"m1", "Model c1", "big"}, {"m2", "", ""}}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Operations, std::vector<std::string>{"llm.chat"});
  // An operation without rows is a success with an empty list, not an error.
  EXPECT_TRUE(t.hosted.client->ListRows(base::Context::Background(), "llm.none")->empty());
}

TEST(ClientTest, TryNextMovesOnAndAStopEndsTheCall) {
  const std::string marker = "sk-marker-91d3";
  // One operation with a behaviour per connection id: "busy" asks for the next connection, "bad
  // key" stops the call, and any other id answers with itself and the payload.
  Operation op = [&](const base::Context&, const Call& call, std::string_view payload, const Send&) -> base::Result<std::string> {
    if (call.ConnectionID == "busy") return base::Fail(NewTryNextError(Reason::kRateLimited, 2s));
    if (call.ConnectionID == "bad key") {
      // The provider's message names the key; it never leaves the plugin.
      return base::Fail(base::Errorf("%w: the key %s was refused", NewStopError(Reason::kKeyRejected),
                                     call.Secrets.at("key").Value));
    }
    return "answered by " + call.ConnectionID + " to " + std::string(payload);
  };
  std::vector<ConnectionRow> rows = {{.id = "busy", .name = "Busy"},
                                     {.id = "bad key", .name = "Bad", .secrets = {{"key", marker}}},
                                     {.id = "good", .name = "Good"}};
  // op.next leaves out the stopping row, so the call gets from busy to good. op.busy lists one row
  // twice, so no connection is left and the failure names it twice. op runs busy, then bad key,
  // and must end there without reaching good.
  Through t({{"op", op}, {"op.next", op}, {"op.busy", op}},
            {{"op", rows}, {"op.next", {rows[0], rows[2]}}, {"op.busy", {rows[0], rows[0]}}});
  auto run = [&](std::string operation) -> base::Result<Collected> {
    auto frames = t.hosted.client->Call(base::Context::Background(), operation, "q", Priority::kInteractive);
    if (!frames) return base::Fail(frames.error());
    return Collect(**frames);
  };

  auto next = run("op.next");
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->Done, "answered by good to q");

  auto busy = run("op.busy");
  ASSERT_FALSE(busy);
  const auto* all = base::As<AllFailedError>(busy.error());
  ASSERT_NE(all, nullptr) << busy.error().Message();
  EXPECT_EQ(all->Failures(), (std::vector<Failure>{{"Busy", "rate limited", Reason::kRateLimited},
                                                   {"Busy", "rate limited", Reason::kRateLimited}}));

  // Busy's earlier failure is not part of the result: a stop reports just the connection that
  // stopped.
  auto stopped = run("op");
  ASSERT_FALSE(stopped);
  const auto* stop = base::As<StoppedError>(stopped.error());
  ASSERT_NE(stop, nullptr) << stopped.error().Message();
  EXPECT_EQ(stop->ConnectionName(), "Bad");
  EXPECT_EQ(stop->ReasonCode(), Reason::kKeyRejected);
  // The provider's wrapped error text holds the key's value, so finding it here would mean that
  // text had crossed to the caller.
  EXPECT_EQ(stopped.error().Message().find(marker), std::string::npos) << stopped.error().Message();

  // The same operation that just stopped now succeeds, since the preferred row is tried ahead of
  // busy and bad key.
  auto preferred = t.hosted.client->Prefer({.ConnectionID = "good"});
  auto frames = preferred->Call(base::Context::Background(), "op", "q", Priority::kInteractive);
  ASSERT_TRUE(frames);
  auto answered = Collect(**frames);
  ASSERT_TRUE(answered) << answered.error().Message();
  EXPECT_EQ(answered->Done, "answered by good to q");
}

}  // namespace
}  // namespace quorl::plugin::sdk::connection
