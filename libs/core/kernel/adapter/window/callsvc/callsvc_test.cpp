/*
 * Drives the connection call handler over scripted model calls and a one-row list, and checks the
 * frames, the error codes and the plugin each request acts for. Most tests go through a client
 * joined to the handler in memory; those that set a caller or a front-end's reach hand that
 * context to the handler directly. The fakes keep a running count and the last plugin they were
 * asked for. A refusal is therefore shown by its code together with counts that did not move.
 */
#include "core/kernel/adapter/window/callsvc/callsvc.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/plugin/records.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/memory_transport.h"

namespace quorl::core::kernel::adapter::window::callsvc {
namespace {

using connect::Code;

// A provider with a script: the chunks it streams and its final answer, or
// no row at all for the operation.
class ScriptedCalls final : public port::provider::ModelCalls {
 public:
  // Records the request first and answers second, so a call for an unknown operation still raises
  // the count. With "chat" it sends three chunks and returns "final"; with "embed" it fails before
  // any send.
  base::Result<std::string> Call(const base::Context& ctx, const std::string& plugin_id, const mc::Request& request,
                                 const mc::Send& send) const override {
    {
      // The inner scope drops the lock before the chunks go out, so mu is not held while send
      // runs.
      std::lock_guard lock(mu);
      ++calls;
      plugin = plugin_id;
      priority = request.Priority;
      // Read from the context and not from plugin_id, so a test can see that the handler put the
      // plugin there as the caller.
      caller = domain::plugin::GetCaller(ctx).first.PluginID;
    }
    if (request.Operation != "chat") return base::Fail(domain::connection::ErrNoConnectionServes());
    // The first send that fails ends the call with that error: no later chunk is sent and no final
    // answer is returned.
    for (const char* chunk : {"one", "two", "three"}) QUORL_RETURN_IF_ERROR(send(chunk));
    return std::string("final");
  }
  // Call is const, so the lock and all it records have to be mutable. The tests read the fields
  // after the call has ended.
  mutable std::mutex mu;
  mutable int calls = 0;
  mutable std::string plugin;
  mutable std::string caller;
  mutable mc::Priority priority = mc::Priority::kBackground;
};

// One row for every plugin, and its options; counts the questions and keeps
// the plugin each named.
class OneRow final : public port::provider::RowLists {
 public:
  // Both references are lent by the fixture and must outlive this object. Writing through them is
  // allowed in the const methods below, which is why nothing here is mutable.
  OneRow(int& lists, std::string& plugin) : lists_(lists), plugin_(plugin) {}
  base::Result<std::vector<mc::Row>> ListRows(const std::string& plugin_id, const std::string&) const override {
    ++lists_;
    plugin_ = plugin_id;
    mc::Row row;
    row.ConnectionID = "c1";
    // Markup in the name lets a test see that it reaches the client unescaped and unchanged.
    row.ConnectionName = "<b>Mine</b>";
    return std::vector<mc::Row>{row};
  }
  base::Result<std::vector<mc::Option>> ListRowOptions(const base::Context&, const std::string& plugin_id,
                                                       const std::string&, const std::string& connection_id,
                                                       const std::string&,
                                                       const std::map<std::string, std::string>&) const override {
    // Counted before the connection is checked, so a question about an unknown connection counts
    // too.
    ++lists_;
    plugin_ = plugin_id;
    // Only "c1" exists. Another id gives the error that the handler is expected to turn into not
    // found.
    if (connection_id != "c1") return base::Fail(domain::connection::ErrNoSuchConnection());
    return std::vector<mc::Option>{{"m", "Model", "G"}};
  }

 private:
  int& lists_;
  std::string& plugin_;
};

// Joins a client to one handler whose parts are the two fakes. Member initialisers run before the
// constructor body, so calls and rows are ready when their addresses are taken.
class CallServiceTest : public ::testing::Test {
 protected:
  CallServiceTest() {
    // The parts are plain pointers and the fixture keeps the ownership. Both fakes are declared
    // before direct and client, so they are destroyed after them.
    Parts parts{.calls = calls.get(), .rows = &rows};
    direct = std::make_shared<Handler>(parts);
    auto [path, handler] = v1::quorlv1connect::NewConnectionCallServiceHandler(direct);
    client = v1::quorlv1connect::NewConnectionCallServiceClient(connect::NewInMemoryClient(handler), "http://memory");
  }

  // Flattens a stream to one string per frame, such as "data one" or "done final", so that order
  // and content compare in one step. The closing error goes to end, empty after a clean finish. If
  // the call cannot be opened, the expectation fails, the list is empty and end is left as it was.
  std::vector<std::string> Frames(const connect::Request<v1::ConnectionCallServiceCallRequest>& request,
                                  base::Error* end) {
    auto stream = client->Call(base::Context::Background(), request);
    EXPECT_TRUE(stream) << stream.error().Message();
    std::vector<std::string> out;
    if (!stream) return out;
    // Receive gives false at a clean finish and at a failure alike, so Err has to be read after
    // the loop to tell them apart.
    while ((*stream)->Receive()) {
      const auto& m = (*stream)->Msg();
      if (m.has_data()) out.push_back("data " + m.data());
      if (m.has_done()) out.push_back("done " + m.done());
      if (m.has_failure()) out.push_back("failure " + v1::CallErrorCode_Name(m.failure().error()));
    }
    *end = (*stream)->Err();
    return out;
  }

  std::shared_ptr<ScriptedCalls> calls = std::make_shared<ScriptedCalls>();
  // This count and rows_plugin stand before rows, which keeps references to both for its whole
  // life.
  int row_lists = 0;
  std::string rows_plugin;
  OneRow rows{row_lists, rows_plugin};
  std::shared_ptr<Handler> direct;
  std::unique_ptr<v1::quorlv1connect::ConnectionCallServiceClient> client;
};

// The plugin is always "acme.chat" and the payload an empty JSON object; a test that needs another
// plugin overwrites it in the returned request.
connect::Request<v1::ConnectionCallServiceCallRequest> CallOf(std::string operation, v1::Priority priority) {
  v1::ConnectionCallServiceCallRequest msg;
  msg.set_plugin_id("acme.chat");
  msg.set_operation(std::move(operation));
  msg.set_payload("{}");
  msg.set_priority(priority);
  return connect::Request<v1::ConnectionCallServiceCallRequest>(msg);
}

// What the provider sends becomes data frames in the same order, and what it returns becomes the
// done frame. Comparing the whole list also rules out extra frames.
TEST_F(CallServiceTest, ChunksStreamAsDataFramesThenOneDoneFrame) {
  base::Error end;
  EXPECT_EQ(Frames(CallOf("chat", v1::PRIORITY_INTERACTIVE), &end),
            (std::vector<std::string>{"data one", "data two", "data three", "done final"}));
  EXPECT_FALSE(end) << end.Message();
  EXPECT_EQ(calls->plugin, "acme.chat");
  EXPECT_EQ(calls->caller, "acme.chat") << "the page's call acts for the plugin it names";
}

// The provider's failure is part of the answer here: the client reads it as a frame, and the
// stream itself ends without an error.
TEST_F(CallServiceTest, NoRowIsOneFailureFrameAndNoRpcError) {
  base::Error end;
  EXPECT_EQ(Frames(CallOf("embed", v1::PRIORITY_BACKGROUND), &end),
            (std::vector<std::string>{"failure CALL_ERROR_CODE_NO_CONNECTION"}));
  EXPECT_FALSE(end) << end.Message();
}

TEST_F(CallServiceTest, OnlyInteractivePriorityRunsInteractive) {
  // Interactive comes first and leaves that value in the fake, so the background case passes only
  // if its call overwrites it. An unspecified priority has to run as background.
  const std::pair<v1::Priority, mc::Priority> cases[] = {
      {v1::PRIORITY_INTERACTIVE, mc::Priority::kInteractive},
      {v1::PRIORITY_BACKGROUND, mc::Priority::kBackground},
      {v1::PRIORITY_UNSPECIFIED, mc::Priority::kBackground},
  };
  for (const auto& [wire, want] : cases) {
    base::Error end;
    // The frames are of no interest here, only the priority that the fake recorded.
    Frames(CallOf("chat", wire), &end);
    EXPECT_EQ(calls->priority, want) << v1::Priority_Name(wire);
  }
}

// The token alone decides: the two list requests carry no other field and still have to end in
// permission denied, not in a complaint about their content.
TEST_F(CallServiceTest, ABearerTokenIsRefusedForAllThreeCalls) {
  const std::string refused = "ConnectionCallService is not served to a plugin";
  auto call = CallOf("chat", v1::PRIORITY_INTERACTIVE);
  call.header().Set("Authorization", "Bearer secret-token");
  base::Error end;
  // A refused stream still opens on the client. The refusal shows as no frames at all and an error
  // at the end, whereas the two list calls fail at once.
  EXPECT_TRUE(Frames(call, &end).empty());
  EXPECT_EQ(connect::CodeOf(end), Code::kPermissionDenied);
  EXPECT_EQ(connect::MessageOf(end), refused);

  connect::Request<v1::ConnectionCallServiceListRowsRequest> rows;
  rows.header().Set("Authorization", "Bearer secret-token");
  auto listed = client->ListRows(base::Context::Background(), rows);
  ASSERT_FALSE(listed);
  EXPECT_EQ(connect::CodeOf(listed.error()), Code::kPermissionDenied);

  connect::Request<v1::ConnectionCallServiceListRowOptionsRequest> options;
  options.header().Set("Authorization", "Bearer secret-token");
  auto opts = client->ListRowOptions(base::Context::Background(), options);
  ASSERT_FALSE(opts);
  EXPECT_EQ(connect::CodeOf(opts.error()), Code::kPermissionDenied);

  // Both counts still at zero show that the refusals came before the provider or the row list was
  // asked.
  EXPECT_EQ(calls->calls, 0);
  EXPECT_EQ(row_lists, 0);
  // The token must not be echoed in the text of any of the three errors.
  for (const base::Error* err : {&end, &listed.error(), &opts.error()}) {
    EXPECT_EQ(err->Message().find("secret-token"), std::string::npos);
  }
}

TEST_F(CallServiceTest, RowsAndOptions) {
  v1::ConnectionCallServiceListRowsRequest rows;
  rows.set_plugin_id("acme.chat");
  rows.set_operation("chat");
  auto listed = client->ListRows(base::Context::Background(), connect::Request(rows));
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->msg().rows_size(), 1);
  EXPECT_EQ(listed->msg().rows(0).connection_name(), "<b>Mine</b>") << "names travel as data";

  v1::ConnectionCallServiceListRowOptionsRequest options;
  options.set_plugin_id("acme.chat");
  options.set_connection_id("c1");
  auto got = client->ListRowOptions(base::Context::Background(), connect::Request(options));
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->msg().options_size(), 1);
  EXPECT_EQ(got->msg().options(0).group(), "G");

  // Only the connection changes from the request that worked, so the failure is due to it alone.
  // Unlike a failed Call, this one is an RPC error.
  options.set_connection_id("gone");
  auto missing = client->ListRowOptions(base::Context::Background(), connect::Request(options));
  ASSERT_FALSE(missing);
  EXPECT_EQ(connect::CodeOf(missing.error()), Code::kNotFound);
}

// With no parts at all, each of the three calls has to give the same unavailable error and
// message, without touching the null pointers.
TEST(CallServiceBareTest, CallsWithoutTheirUseCaseAnswerUnavailable) {
  auto bare = std::make_shared<Handler>(Parts{});
  auto [path, handler] = v1::quorlv1connect::NewConnectionCallServiceHandler(bare);
  auto client = v1::quorlv1connect::NewConnectionCallServiceClient(connect::NewInMemoryClient(handler), "http://memory");
  const base::Context ctx = base::Context::Background();
  auto stream = client->Call(ctx, CallOf("chat", v1::PRIORITY_INTERACTIVE));
  // The stream opens even so. The error arrives with the first Receive, which is why Err is read
  // only in the loop below.
  ASSERT_TRUE(stream) << stream.error().Message();
  EXPECT_FALSE((*stream)->Receive());
  auto rows = client->ListRows(ctx, connect::Request(v1::ConnectionCallServiceListRowsRequest()));
  auto options = client->ListRowOptions(ctx, connect::Request(v1::ConnectionCallServiceListRowOptionsRequest()));
  ASSERT_FALSE(rows);
  ASSERT_FALSE(options);
  for (const base::Error& err : {(*stream)->Err(), rows.error(), options.error()}) {
    EXPECT_EQ(connect::CodeOf(err), Code::kUnavailable) << err.Message();
    EXPECT_EQ(connect::MessageOf(err), "the vault is still coming up");
  }
}

TEST_F(CallServiceTest, AFrontEndNamedByTheCallerUsesItsOwnRows) {
  v1::ConnectionCallServiceListRowsRequest rows;
  rows.set_plugin_id("other.plugin");
  // A caller with a plugin ID wins over the plugin named in the request: "other.plugin" is asked
  // for, but the rows listed are those of "front.end".
  base::Context front = domain::plugin::WithCaller(base::Context::Background(), {"", "front.end", ""});
  ASSERT_TRUE(direct->ListRows(front, connect::Request(rows)));
  EXPECT_EQ(rows_plugin, "front.end");
  // This caller has no plugin ID, so the plugin named in the request is used.
  base::Context page = domain::plugin::WithCaller(base::Context::Background(), {"Chat", "", ""});
  ASSERT_TRUE(direct->ListRows(page, connect::Request(rows)));
  EXPECT_EQ(rows_plugin, "other.plugin");
}

// A front-end at its own origin: another plugin's rows, or an operation its
// manifest does not use, are refused before anything is listed or called.
TEST_F(CallServiceTest, AFrontEndAtItsOwnOriginReachesOnlyTheOperationsItsManifestUses) {
  // Two values are layered in one context: who calls, and the operations it may reach, here only
  // "chat".
  const base::Context front = domain::plugin::WithFrontendReach(
      domain::plugin::WithCaller(base::Context::Background(), {"", "front.end", ""}), {.operations = {"chat"}});
  struct Case {
    std::string plugin, operation;
    bool answered;
  } cases[] = {
      {"front.end", "chat", true}, {"", "chat", true},           {"other.plugin", "chat", false},
      {"front.end", "embed", false}, {"front.end", "", false},
  };
  for (const Case& c : cases) {
    // Taken afresh in each round, because an answered case raises the counts: its two list calls
    // add two to row_lists.
    const int lists = row_lists;
    const int called = calls->calls;
    v1::ConnectionCallServiceListRowsRequest rows;
    rows.set_plugin_id(c.plugin);
    rows.set_operation(c.operation);
    auto listed = direct->ListRows(front, connect::Request(rows));
    v1::ConnectionCallServiceListRowOptionsRequest options;
    options.set_plugin_id(c.plugin);
    options.set_operation(c.operation);
    options.set_connection_id("c1");
    auto got = direct->ListRowOptions(front, connect::Request(options));
    EXPECT_EQ(static_cast<bool>(listed), c.answered) << c.plugin << " " << c.operation;
    EXPECT_EQ(static_cast<bool>(got), c.answered) << c.plugin << " " << c.operation;
    if (!c.answered) {
      EXPECT_EQ(connect::CodeOf(listed.error()), Code::kPermissionDenied);
      EXPECT_EQ(connect::CodeOf(got.error()), Code::kPermissionDenied);
      EXPECT_EQ(row_lists, lists) << "nothing listed";
    } else {
      // Holds for the case with an empty plugin too, where the name can only have come from the
      // caller.
      EXPECT_EQ(rows_plugin, "front.end");
    }
    auto call = CallOf(c.operation, v1::PRIORITY_INTERACTIVE);
    call.mutable_msg()->set_plugin_id(c.plugin);
    // A direct call needs a stream to write to. This one accepts each message and drops it, and
    // one header map serves for both headers and trailers because neither is read.
    struct Dropped final : connect::AnyServerStream {
      base::Result<void> Send(const google::protobuf::Message&) override { return base::Ok(); }
      connect::Headers& ResponseHeader() override { return header; }
      connect::Headers& ResponseTrailer() override { return header; }
      connect::Headers header;
    } dropped;
    connect::ServerStream<v1::ConnectionCallServiceCallResponse> frames(dropped);
    auto ran = direct->Call(front, call, frames);
    // For Call only the refusals are checked, by code and by a count that stayed where it was.
    if (!c.answered) {
      ASSERT_FALSE(ran);
      EXPECT_EQ(connect::CodeOf(ran.error()), Code::kPermissionDenied);
      EXPECT_EQ(calls->calls, called) << "nothing called";
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::callsvc
