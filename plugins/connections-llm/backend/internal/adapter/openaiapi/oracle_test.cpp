// The published OpenAI client (node) as the oracle of the fake service and
// of our reading of it: on the same scenarios it must rebuild the same text,
// tool calls, finish, vectors and model names that the gateway gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/temp_tree.h"
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"
#include "connections-llm/backend/internal/adapter/openaiapi/testing/fixture.h"
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"
#include "platform/process.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {
namespace {

using nlohmann::json;
using testing::GatewayFixture;
namespace fake = backend::testing::fakeopenai;
using messages::FinishReason;

using testing::Delta;
using testing::Finish;
using testing::Piece;

// The oracle waits 10 s at most for an answer; ours likewise.
constexpr auto kOracleLimit = std::chrono::seconds(10);

// Plays the same scripted answers to the gateway and to a node client, then compares what each
// rebuilt from them. The gateway goes first and its results are kept; the same answers are then
// queued again and RunOracle starts the client with a plan that has one step for each. The
// client's results come back as one JSON array in plan order, so a position in that array is what
// ties a result to its scenario.
class OracleTest : public GatewayFixture {
 protected:
  // The oracle's results for the plan, each step answered by the next
  // scenario queued on its path.
  json RunOracle(const json& plan) {
    // The null value returned here has size 0 and would fail the caller's size check, so a test
    // has to skip by itself when there is no node.
    if (std::string(QUORL_NODE).empty()) return json();
    const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/openai-node/node_modules";
    EXPECT_TRUE(std::filesystem::exists(modules + "/openai")) << modules << ": run scripts/setup";
    const auto file = tree_.Path("plan.json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child is started to read it.
    std::ofstream(file) << plan.dump();
    platform::SpawnOptions options;
    options.program = QUORL_NODE;
    options.args = {std::string(QUORL_SOURCE_DIR) + "/plugins/connections-llm/backend/testing/oracle/openai.mjs",
                    modules, fake_->BaseUrl() + "/v1", file.string()};
    options.capture_stderr = true;
    auto spawned = platform::Spawn(options);
    EXPECT_TRUE(spawned) << spawned.error().Message();
    // The EXPECT above records a failure but does not return, and ASSERT cannot be used in a
    // function that returns a value. This return keeps the lines below from using a process that
    // never started.
    if (!spawned) return json();
    (void)spawned->stdin_writer.Close();
    // Output is read to its end before the wait, because a child blocked on a full pipe would
    // never exit.
    const std::string out = spawned->stdout_reader.ReadAll().value_or("");
    const std::string err = spawned->stderr_reader.ReadAll().value_or("");
    auto status = spawned->process->Wait(base::Context::Background());
    EXPECT_TRUE(status && status->code == 0) << err;
    EXPECT_TRUE(json::accept(out)) << out << err;
    // Parsing text that is not JSON would throw, so it is checked first and bad output becomes
    // null, which the caller sees as a wrong size.
    return json::accept(out) ? json::parse(out) : json();
  }

  base::testing::TempTree tree_;
};

TEST_F(OracleTest, ThePublishedClientRebuildsWhatTheGatewayGives) {
  if (std::string(QUORL_NODE).empty()) GTEST_SKIP() << "no node";
  // The event stream format joins the data lines of one event with a newline. The break falls
  // between two JSON members, where a newline is plain whitespace, so the joined text is still one
  // valid object.
  const std::string two_lines_a = R"(data: {"choices":[{"delta":{"content":"joined"}}],)";
  const std::string two_lines_b = R"(data: "other":1})";
  const std::vector<std::pair<std::string, std::vector<fake::Step>>> streams = {
      {"two text chunks", {fake::Data(Delta("Hel")), fake::Data(Delta("lo")), fake::Data(Finish("stop"))}},
      {"two data lines of one event",
       {fake::Write(two_lines_a + "\n" + two_lines_b + "\n\n"), fake::Data(Finish("stop"))}},
      {"no space after the colon, CRLF, comments",
       {fake::Write(": keep-alive\r\n\r\n"), fake::Write("event: x\r\nid: 1\r\ndata:" + Delta("a") + "\r\n\r\n"),
        fake::Write("data:  " + Finish("stop") + "\r\n\r\n")}},
      {"a tool call in two pieces, then finish stop",
       {fake::Data(Delta("Let me look. ")), fake::Data(Piece(0, "call_1", "search", "{\"q\":")),
        fake::Data(Piece(0, "", "", "\"cats\"}")), fake::Data(Finish("stop"))}},
      {"two tool calls, the second index first",
       {fake::Data(Piece(1, "b", "second", "{}")), fake::Data(Piece(0, "a", "first", "{\"x\":")),
        fake::Data(Piece(0, "", "", "1}")), fake::Data(Finish("tool_calls"))}},
      {"length", {fake::Data(Delta("cut")), fake::Data(Finish("length"))}},
      {"[DONE] after the finish", {fake::Data(Delta("x")), fake::Data(Finish("stop")), fake::Write("data: [DONE]\n\n")}},
  };
  // Not here: a last event without its blank line, which this client drops
  // at the end of the body while the gateway still reads it (the chat test
  // holds that case).
  const std::string embeddings = R"({"data":[{"embedding":[1,2.5]},{"embedding":[-3,0.125]}]})";
  const std::string models = R"({"object":"list","data":[{"id":"gpt-b","object":"model"},{"id":"gpt-a","object":"model"}]})";

  // Ours.
  struct Rebuilt {
    std::string text;
    std::vector<std::string> calls;  // "id|name|arguments"
    FinishReason finish = FinishReason::kUnspecified;
  };
  std::vector<Rebuilt> ours;
  for (const auto& [name, steps] : streams) {
    // Each answer is queued just before the call that uses it, so a scenario cannot take the
    // answer meant for another.
    fake_->Push("/v1/chat/completions", fake::Stream(steps));
    messages::ChatRequest request;
    request.Messages = {{"user", "hi", {}, ""}};
    Rebuilt r;
    auto got = gateway_->Chat(base::Context::Background(), MakeCall(), kOracleLimit, request,
                              [&](const messages::ChatFrame& frame) -> base::Result<void> {
                                if (frame.TextDelta) r.text += *frame.TextDelta;
                                if (frame.Call) {
                                  // Arguments sent in pieces must be joined by the time the frame
                                  // arrives: the pieces of call_1 give the single entry
                                  // call_1|search|{"q":"cats"}.
                                  r.calls.push_back(frame.Call->ID + "|" + frame.Call->Name + "|" +
                                                    frame.Call->ArgumentsJSON);
                                }
                                return base::Ok();
                              });
    ASSERT_TRUE(got) << name << ": " << FailureText(got.error());
    r.finish = got->Reason;
    ours.push_back(std::move(r));
  }
  fake_->Push("/v1/embeddings", fake::Json(embeddings));
  auto vectors = gateway_->Embed(base::Context::Background(), MakeCall(), kOracleLimit, {"a", "b"});
  ASSERT_TRUE(vectors) << FailureText(vectors.error());
  fake_->Push("/v1/models", fake::Json(models));
  auto listed = gateway_->ListModels(base::Context::Background(), MakeCall(), kOracleLimit, {});
  ASSERT_TRUE(listed) << FailureText(listed.error());

  // The oracle, on the same scenarios.
  json plan = json::array();
  // All chat answers wait on one path and are handed out in turn, so they must be pushed in the
  // same order as the plan's steps, which is also the order of the gateway's results.
  for (const auto& [name, steps] : streams) {
    fake_->Push("/v1/chat/completions", fake::Stream(steps));
    plan.push_back({{"op", "chat"}});
  }
  fake_->Push("/v1/embeddings", fake::Json(embeddings));
  // The inner braces hold two plain strings, so they become the array ["a","b"], while the outer
  // pairs become the members of an object.
  plan.push_back({{"op", "embed"}, {"input", {"a", "b"}}});
  fake_->Push("/v1/models", fake::Json(models));
  plan.push_back({{"op", "models"}});
  const json theirs = RunOracle(plan);
  // The indexing below has no bounds check on a constant JSON value, so a short or null result
  // must stop the test here.
  ASSERT_EQ(theirs.size(), plan.size()) << theirs.dump();

  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(streams[i].first);
    const json& t = theirs[i];
    // A step with "thrown" may lack the other fields, and reading a missing key of a constant JSON
    // object is undefined, so this check comes before them.
    ASSERT_FALSE(t.contains("thrown")) << t.dump();
    EXPECT_EQ(ours[i].text, t["text"].get<std::string>());
    std::vector<std::string> calls;
    for (const auto& c : t["calls"]) {
      calls.push_back(c["id"].get<std::string>() + "|" + c["name"].get<std::string>() + "|" +
                      c["arguments"].get<std::string>());
    }
    // Compares the order of the calls as well as their content, which matters for the scenario
    // whose second index arrives first.
    EXPECT_EQ(ours[i].calls, calls);
    // A finish "stop" after tool calls is a tool-call finish for the host.
    const std::string finish = t["finish"].is_string() ? t["finish"].get<std::string>() : "";
    // The order of the cases matters: "length" wins even when there are calls, and calls win over
    // "stop". One call with "stop" thus expects kToolCalls, no calls with "stop" expects kStop,
    // and a missing finish without calls expects kUnspecified.
    const FinishReason expected = finish == "length"                              ? FinishReason::kLength
                                  : !calls.empty() || finish == "tool_calls"      ? FinishReason::kToolCalls
                                  : finish == "stop"                              ? FinishReason::kStop
                                                                                  : FinishReason::kUnspecified;
    EXPECT_EQ(ours[i].finish, expected) << finish;
  }
  // The embedding step follows the chat steps: with seven streams it is at index 7, and the models
  // step is at 8.
  const json& embedded = theirs[streams.size()];
  ASSERT_TRUE(embedded.contains("vectors")) << embedded.dump();
  // Exact comparison of floats works because 1, 2.5, -3 and 0.125 all have exact binary forms; a
  // value such as 0.1 could differ by rounding.
  EXPECT_EQ(*vectors, embedded["vectors"].get<std::vector<std::vector<float>>>());
  const json& names = theirs[streams.size() + 1];
  ASSERT_TRUE(names.contains("ids")) << names.dump();
  std::vector<std::string> theirIds = names["ids"].get<std::vector<std::string>>(), ourIds;
  for (const auto& option : *listed) ourIds.push_back(option.Value);
  // Both lists are sorted, so only the set of names has to agree, not the order in which either
  // side lists them.
  std::sort(theirIds.begin(), theirIds.end());
  std::sort(ourIds.begin(), ourIds.end());
  EXPECT_EQ(ourIds, theirIds);
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
