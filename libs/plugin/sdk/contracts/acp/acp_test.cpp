/*
 * Tests the task and permission operations, mostly by calling the table's entries directly with a
 * scripted runner and a send that records frames. The scripted runner keeps the requests it saw
 * and the emit it was given, so a test can look at both after the task has returned. The last test
 * takes the longer path instead, from a client through a fake host to a mounted provider, to check
 * that frames, the finish and both kinds of failure survive the trip.
 */
#include "plugin/sdk/contracts/acp/acp.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/testing/mount/mount.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::plugin::sdk::contracts::acp {
namespace {

namespace connect = shared::protocol::connect;
using connection::Priority;
using sdk::testing::MountServer;
using sdk::testing::fakehost::ConnectionHost;
using sdk::testing::fakehost::ConnectionRow;

// Runs what the test scripts with the emit function it is given.
struct Scripted final : Runner {
  using Script = std::function<base::Result<pb::TaskDone>(const pb::TaskRequest&, const Emit&)>;
  explicit Scripted(Script s) : script(std::move(s)) {}
  base::Result<pb::TaskDone> RunTask(const base::Context&, const connection::Call&, const pb::TaskRequest& request,
                                     const Emit& emit) override {
    requests.push_back(request);
    // A copy that outlives the call, so a test can emit after the task has returned.
    kept = emit;
    return script(request, emit);
  }
  Script script;
  std::vector<pb::TaskRequest> requests;
  Emit kept;
};

pb::TaskDone Stopped(pb::StopReason reason) {
  pb::TaskDone done;
  done.set_stop_reason(reason);
  return done;
}

// Each call builds a fresh frame. Setting a field inside one variant is what selects it, so
// update_case() then answers kToolCall.
pb::TaskFrame Announce(std::string id) {
  pb::TaskFrame f;
  f.mutable_tool_call()->set_tool_call_id(std::move(id));
  f.mutable_tool_call()->set_status(pb::TOOL_CALL_STATUS_PENDING);
  return f;
}
// Without a status the field stays unset, so has_status() is false and the update cannot end the
// call.
pb::TaskFrame Update(std::string id, std::optional<pb::ToolCallStatus> status = std::nullopt) {
  pb::TaskFrame f;
  f.mutable_tool_call_update()->set_tool_call_id(std::move(id));
  if (status) f.mutable_tool_call_update()->set_status(*status);
  return f;
}
// Chunks carry no tool call id, so the order check lets them through at any time before the task
// ends.
pb::TaskFrame Chunk(std::string id, std::string text) {
  pb::TaskFrame f;
  f.mutable_agent_message_chunk()->set_message_id(std::move(id));
  f.mutable_agent_message_chunk()->set_text(std::move(text));
  return f;
}

// What one direct call gave: its final bytes or error, and the frames that reached send, in order.
struct Run {
  base::Result<std::string> done;
  std::vector<pb::TaskFrame> sent;
};

// Calls the operation without a server. The send function is local to this call, so an emit kept
// by the runner must not reach it after the return; the ended flag sees to that.
Run RunDirect(const connection::Provider& table, std::string_view payload,
              std::function<base::Result<void>()> send_result = [] { return base::Ok(); }) {
  // The result needs some value to start with; the call below overwrites it.
  Run run{std::string(), {}};
  connection::Send send = [&](std::string_view bytes) -> base::Result<void> {
    pb::TaskFrame frame;
    EXPECT_TRUE(frame.ParseFromArray(bytes.data(), int(bytes.size())));
    // Recorded before send_result is asked, so a frame whose send fails still counts as sent in
    // these tests.
    run.sent.push_back(frame);
    return send_result();
  };
  run.done = table.at(kTask)(base::Context::Background(), connection::Call{}, payload, send);
  return run;
}

TEST(AgentTaskTest, ProvideAddsTheTaskOperation) {
  // No script is needed, as this test only looks at the table and never runs the operation.
  auto runner = std::make_shared<Scripted>(nullptr);
  auto alone = Provide({}, runner);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_TRUE(alone.contains("acp.task"));
  // Both entries start out empty. Only "acp.task" may be filled in, which shows that Provide
  // replaces its own name and leaves the others alone.
  auto with = Provide({{"llm.complete", nullptr}, {"acp.task", nullptr}}, runner);
  EXPECT_EQ(with.size(), 2u);
  EXPECT_TRUE(with.at("acp.task"));
  EXPECT_FALSE(with.at("llm.complete"));
}

TEST(AgentTaskTest, RequestsDecodeLeniently) {
  auto runner = std::make_shared<Scripted>(
      [](const pb::TaskRequest&, const Emit&) -> base::Result<pb::TaskDone> { return Stopped(pb::STOP_REASON_UNSPECIFIED); });
  auto table = Provide({}, runner);
  // An empty payload is a valid encoding of a request with every field at its default, so the
  // runner is called.
  auto empty = RunDirect(table, "");
  ASSERT_TRUE(empty.done);
  pb::TaskDone done;
  ASSERT_TRUE(done.ParseFromString(*empty.done));
  EXPECT_EQ(done.stop_reason(), pb::STOP_REASON_UNSPECIFIED);

  pb::TaskRequest request;
  request.set_prompt("tidy my notes");
  request.add_context_notes()->set_path("a.md");
  (*request.mutable_tool_context())["turn"] = "7";
  request.set_vault_id("V1");
  // Field 99, a varint: unknown to this schema.
  ASSERT_TRUE(RunDirect(table, request.SerializeAsString() + std::string("\x98\x06\x01", 3)).done);
  // Both calls so far reached the runner, the one with the unknown field included: extra fields do
  // not make a request fail.
  ASSERT_EQ(runner->requests.size(), 2u);
  EXPECT_EQ(runner->requests[0].prompt(), "");
  EXPECT_EQ(runner->requests[0].context_notes_size(), 0);
  EXPECT_EQ(runner->requests[1].prompt(), "tidy my notes");
  EXPECT_EQ(runner->requests[1].tool_context().at("turn"), "7");

  // Bytes that do not parse as a message, unlike the empty payload above. The failure has to be a
  // stop, not a try-next.
  auto bad = RunDirect(table, "\x0a\xff");
  ASSERT_FALSE(bad.done);
  EXPECT_TRUE(connection::IsStop(bad.done.error()));
  EXPECT_EQ(connection::GetReason(bad.done.error()), connection::Reason::kInvalidRequest);
  EXPECT_EQ(runner->requests.size(), 2u);  // the runner was not called
}

// The user's answers reach the answers the plugin keeps, with the call they
// came in (who asked, through which connection); one naming no question is
// refused before they see it.
TEST(AgentTaskTest, AnswersAreHandedOn) {
  struct Kept final : Answers {
    std::vector<pb::PermissionAnswer> seen;
    std::vector<std::string> callers;
    bool Answer(const connection::Call& call, const pb::PermissionAnswer& answer) override {
      // Recorded before the return value is worked out, so answers that are not taken are seen as
      // well.
      seen.push_back(answer);
      callers.push_back(call.Caller + "@" + call.ConnectionID);
      return answer.request_id() == "q1";
    }
  };
  auto kept = std::make_shared<Kept>();
  auto table = ProvideAnswers({}, kept);
  // Every call carries the same connection and caller, which the last check expects back as
  // "page@c1".
  auto answer = [&](std::string_view payload) {
    connection::Call call;
    call.ConnectionID = "c1";
    call.Caller = "page";
    return table.at(kPermission)(base::Context::Background(), call, payload,
                                 [](std::string_view) -> base::Result<void> { return base::Ok(); });
  };
  struct Case {
    std::string request, option;
    bool taken;
  };
  // Only "q1" is taken. "q2" shows that an answer nobody waits for is still a successful call,
  // with is_taken false.
  for (const Case& c : std::vector<Case>{{"q1", "no", true}, {"q2", "yes", false}}) {
    pb::PermissionAnswer a;
    a.set_request_id(c.request);
    a.set_option_id(c.option);
    auto got = answer(a.SerializeAsString());
    ASSERT_TRUE(got) << got.error().Message();
    pb::PermissionAnswered out;
    ASSERT_TRUE(out.ParseFromString(*got));
    EXPECT_EQ(out.is_taken(), c.taken) << c.request;
  }
  // The empty payload parses here, but it has no request id, so it is refused just like the broken
  // bytes.
  for (std::string_view bad : {std::string_view(""), std::string_view("\x0a\xff")}) {
    auto got = answer(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(connection::GetReason(got.error()), connection::Reason::kInvalidRequest);
  }
  // Two, not four: neither bad payload reached the Answers object.
  ASSERT_EQ(kept->seen.size(), 2u);
  EXPECT_EQ(kept->seen[0].option_id(), "no");
  EXPECT_EQ(kept->callers, (std::vector<std::string>{"page@c1", "page@c1"}));
}

// Plays each case's steps through one task and compares the error of every emit. A dropped frame
// gives no error, so only the count of sent frames tells it from one that went out.
TEST(AgentTaskTest, EmitKeepsTheOrderOfTheContract) {
  struct Step {
    pb::TaskFrame frame;
    std::string error;  // empty: accepted
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    // Frames that reach send. In "failed ends too" four steps are accepted but three are sent, as
    // the second update of "a" comes after its failure.
    size_t sent;
  };
  const std::vector<Case> cases = {
      {"a call's life",
       {{Announce("t1"), ""}, {Update("t1"), ""}, {Update("t1", pb::TOOL_CALL_STATUS_COMPLETED), ""},
        {Update("t1", pb::TOOL_CALL_STATUS_FAILED), ""}, {Chunk("m1", "done"), ""}},
       4},  // the update after the end is dropped
      {"announced twice", {{Announce("t1"), ""}, {Announce("t1"), R"(acp: the tool call "t1" was already announced)"}}, 1},
      {"never announced", {{Update("t9"), R"(acp: the tool call "t9" was never announced)"}}, 0},
      {"no update", {{pb::TaskFrame(), "acp: the frame carries no update"}}, 0},
      {"failed ends too",
       {{Announce("a"), ""}, {Update("a", pb::TOOL_CALL_STATUS_FAILED), ""}, {Update("a"), ""}, {Announce("b"), ""}},
       3},
  };
  for (const Case& c : cases) {
    // A new runner and a new call for each case, so ids announced in one case are unknown in the
    // next.
    auto runner = std::make_shared<Scripted>([&](const pb::TaskRequest&, const Emit& emit) -> base::Result<pb::TaskDone> {
      for (const Step& step : c.steps) {
        auto emitted = emit(step.frame);
        // Expected, not asserted, so the remaining steps still run after a mismatch.
        EXPECT_EQ(emitted ? "" : emitted.error().Message(), step.error) << c.name;
      }
      return Stopped(pb::STOP_REASON_END_TURN);
    });
    // The empty payload is enough, as the script ignores the request.
    auto run = RunDirect(Provide({}, runner), "");
    ASSERT_TRUE(run.done) << c.name;
    EXPECT_EQ(run.sent.size(), c.sent) << c.name;
    // After the task returned nothing more goes out.
    auto late = runner->kept(Chunk("m2", "late"));
    ASSERT_FALSE(late) << c.name;
    EXPECT_EQ(late.error().Message(), "acp: the task has ended");
    // Counted again after the late emit, to show that the refused frame did not reach send.
    EXPECT_EQ(run.sent.size(), c.sent) << c.name;
  }
}

// The send error must come back through emit and the runner unchanged, to be the result of the
// whole operation.
TEST(AgentTaskTest, AFailedSendStopsTheRunner) {
  const base::Error gone = base::NewError("the caller went away");
  auto runner = std::make_shared<Scripted>([](const pb::TaskRequest&, const Emit& emit) -> base::Result<pb::TaskDone> {
    QUORL_RETURN_IF_ERROR(emit(Chunk("m1", "a")));
    QUORL_RETURN_IF_ERROR(emit(Chunk("m1", "b")));
    return Stopped(pb::STOP_REASON_END_TURN);
  });
  auto run = RunDirect(Provide({}, runner), "", [&]() -> base::Result<void> { return base::Fail(gone); });
  ASSERT_FALSE(run.done);
  EXPECT_EQ(run.done.error(), gone);
  // The first chunk was recorded and its send failed; the second was never emitted, because the
  // script returned on the first error.
  EXPECT_EQ(run.sent.size(), 1u);
}

TEST(AgentTaskTest, ATaskRunsThroughTheHost) {
  // The prompt picks the outcome, so one provider serves the good run and both failures below.
  auto runner = std::make_shared<Scripted>([](const pb::TaskRequest& request, const Emit& emit) -> base::Result<pb::TaskDone> {
    if (request.prompt() == "refuse") return base::Fail(connection::NewStopError(connection::Reason::kKeyRejected));
    // A try-next failure, where "refuse" above gives a stop failure. The client should see a
    // different error type for each.
    if (request.prompt() == "busy") {
      return base::Fail(connection::NewTryNextError(connection::Reason::kRateLimited, std::chrono::seconds(1)));
    }
    QUORL_RETURN_IF_ERROR(emit(Chunk("m1", "Reading ")));
    pb::TaskFrame plan;
    auto* entry = plan.mutable_plan()->add_entries();
    entry->set_content("read a.md");
    entry->set_status(pb::PLAN_ENTRY_STATUS_IN_PROGRESS);
    QUORL_RETURN_IF_ERROR(emit(plan));
    // The announcement has to come before the update, or emit would refuse the update and the task
    // would fail.
    QUORL_RETURN_IF_ERROR(emit(Announce("t1")));
    QUORL_RETURN_IF_ERROR(emit(Update("t1", pb::TOOL_CALL_STATUS_COMPLETED)));
    return Stopped(pb::STOP_REASON_END_TURN);
  });
  MountServer provider;
  connection::Mount(provider, Provide({}, runner));
  provider.Serve();
  // One connection is listed for the operation, so after a try-next failure there is no other left
  // to try.
  ConnectionHost host({.rows = {{"acp.task", {ConnectionRow{.id = "agent", .name = "Agent"}}}},
                       .provider_url = provider.BaseUrl(),
                       .provider_token = sdk::testing::kMountToken});
  ASSERT_TRUE(host.Listen());
  auto client = connection::NewClient(connect::NewCurlClient(), host.BaseUrl(), "token-1");

  // Runs one task to its end. An error can come from starting the call or from collecting its
  // frames, and both leave through the same result.
  auto task = [&](std::string prompt) -> base::Result<connection::Collected> {
    pb::TaskRequest request;
    request.set_prompt(std::move(prompt));
    QUORL_ASSIGN_OR_RETURN(auto frames, client->Call(base::Context::Background(), kTask, request.SerializeAsString(),
                                                     Priority::kInteractive));
    return connection::Collect(*frames);
  };
  auto answered = task("read a.md");
  ASSERT_TRUE(answered) << answered.error().Message();
  std::vector<pb::TaskFrame::UpdateCase> kinds;
  for (const auto& bytes : answered->Data) {
    pb::TaskFrame frame;
    ASSERT_TRUE(frame.ParseFromString(bytes));
    kinds.push_back(frame.update_case());
  }
  // The kinds are compared as a whole list, so a missing, extra or reordered frame fails the test.
  EXPECT_EQ(kinds, (std::vector<pb::TaskFrame::UpdateCase>{pb::TaskFrame::kAgentMessageChunk, pb::TaskFrame::kPlan,
                                                           pb::TaskFrame::kToolCall, pb::TaskFrame::kToolCallUpdate}));
  pb::TaskDone done;
  ASSERT_TRUE(done.ParseFromString(answered->Done));
  EXPECT_EQ(done.stop_reason(), pb::STOP_REASON_END_TURN);

  auto refused = task("refuse");
  ASSERT_FALSE(refused);
  // The reason the runner gave has to survive the way through the host.
  const auto* stopped = base::As<connection::StoppedError>(refused.error());
  ASSERT_NE(stopped, nullptr) << refused.error().Message();
  EXPECT_EQ(stopped->ReasonCode(), connection::Reason::kKeyRejected);

  auto busy = task("busy");
  ASSERT_FALSE(busy);
  // With its only connection asking to try the next, the call ends as all failed rather than as
  // stopped.
  EXPECT_NE(base::As<connection::AllFailedError>(busy.error()), nullptr) << busy.error().Message();
}

}  // namespace
}  // namespace quorl::plugin::sdk::contracts::acp
