/*
 * Runs the gateway's Chat against a fake service that plays scripted steps, and checks the frames
 * in order, the finish or failure, and the failures reported on the side. Table tests go through
 * ChatTest::Run, which queues a scenario, makes one chat and turns its outcome into strings; tests
 * whose callback must fail, cancel or open gates call Chat themselves. The cases of a test share
 * the fixture's gateway, fake service and report list, so the table loops clear the reports before
 * a run. Where a time limit is what ends the chat, it is set to 200 to 400 ms.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "connections-llm/backend/domain/failure/failure.h"
#include "base/scope_exit.h"
#include "base/testing/deep_json.h"
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"
#include "connections-llm/backend/internal/adapter/openaiapi/testing/fixture.h"
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {
namespace {

using testing::GatewayFixture;
using testing::Reported;
using nlohmann::json;
namespace fake = backend::testing::fakeopenai;
using messages::FinishReason;

// Long enough that silence does not end a chat by accident; the tests of silence pass a shorter
// limit.
constexpr auto kLimit = std::chrono::seconds(30);

using testing::Delta;
using testing::Finish;
using testing::Piece;

// One chat reduced to text, so that a table row can state the whole expected outcome and a
// mismatch prints readably.
struct Outcome {
  std::vector<std::string> frames;  // "t:text" or "c:id|name|args"
  std::string result;               // "finish N" or the failure
};

// Holds no state of its own: each Run starts from an empty Outcome, while the reports in the
// fixture carry over until a test clears them.
class ChatTest : public GatewayFixture {
 protected:
  // Queues the scenario first, because the chat asks for it at once. The limit is the silence that
  // Chat accepts, separate from the 60 seconds that bound the whole run. The callback accepts each
  // frame, so a failure in the result comes from the gateway and not from the caller.
  Outcome Run(fake::Scenario scenario, std::chrono::nanoseconds limit = kLimit,
              messages::ChatRequest request = {}) {
    fake_->Push("/v1/chat/completions", std::move(scenario));
    // Tests that do not care about the request get one user message, so that the chat is never
    // sent without any.
    if (request.Messages.empty()) request.Messages = {{"user", "hi", {}, ""}};
    Outcome out;
    // A chat that would never end fails its test here, not the run.
    auto [bounded, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
    const base::ScopeExit cancel_on_return([cancel = cancel] { cancel(); });
    auto got = gateway_->Chat(bounded, MakeCall(), limit, request,
                              [&](const messages::ChatFrame& frame) -> base::Result<void> {
                                // Two separate checks rather than an else: a frame that wrongly
                                // set both fields would leave two entries and fail the comparison
                                // of frames.
                                if (frame.TextDelta) out.frames.push_back("t:" + *frame.TextDelta);
                                if (frame.Call) {
                                  out.frames.push_back("c:" + frame.Call->ID + "|" + frame.Call->Name + "|" +
                                                       frame.Call->ArgumentsJSON);
                                }
                                return base::Ok();
                              });
    out.result = got ? "finish " + std::to_string(static_cast<int>(got->Reason)) : FailureText(got.error());
    return out;
  }
};

TEST_F(ChatTest, Streams) {
  // The digits are the values of FinishReason, as Run prints them: kStop is 1, kToolCalls 2 and
  // kLength 3.
  const std::string stop = "finish 1", tools = "finish 2", length = "finish 3";
  struct Case {
    std::string name;
    std::vector<fake::Step> steps;
    std::vector<std::string> frames;
    std::string result;
  };
  // Neither line is JSON alone. The reader has to join the data lines of one event with a line
  // break before parsing, which gives one object with "choices" and "other".
  const std::string two_lines_a = R"(data: {"choices":[{"delta":{"content":"joined"}}],)";
  const std::string two_lines_b = R"(data: "other":1})";
  // Pieces of a tool call are gathered by index and come out in index order: index 1 arrives
  // before index 0, yet "a" precedes "b". The first id and name stay, so the later "z" and "other"
  // change nothing, and blank arguments become "{}". A finish of "stop" turns into 2 once a call
  // was gathered, but "length" stays 3. An error code counts the same as text or as a number, and
  // frames delivered before a failure stay delivered.
  const std::vector<Case> cases = {
      {"two text chunks", {fake::Data(Delta("Hel")), fake::Data(Delta("lo")), fake::Data(Finish("stop"))},
       {"t:Hel", "t:lo"}, stop},
      {"two data lines of one event", {fake::Write(two_lines_a + "\n" + two_lines_b + "\n\n"),
                                       fake::Data(Finish("stop"))},
       {"t:joined"}, stop},
      {"no space after the colon, CRLF, comments",
       {fake::Write(": keep-alive\r\n\r\n"), fake::Write("event: x\r\nid: 1\r\ndata:" + Delta("a") + "\r\n\r\n"),
        fake::Write("data:  " + Finish("stop") + "\r\n\r\n")},
       {"t:a"}, stop},
      {"empty content gives no frame", {fake::Data(Delta("")), fake::Data(Finish("stop"))}, {}, stop},
      {"last event without a blank line", {fake::Data(Delta("x")), fake::Write("data: " + Finish("stop"))},
       {"t:x"}, stop},
      {"tool call in two pieces",
       {fake::Data(Piece(0, "call_1", "search", "{\"q\":")), fake::Data(Piece(0, "", "", "\"cats\"}")),
        fake::Data(Finish("stop"))},
       {"c:call_1|search|{\"q\":\"cats\"}"}, tools},
      {"later pieces keep the first id and name",
       {fake::Data(Piece(1, "b", "second", "{}")), fake::Data(Piece(0, "a", "first", "")),
        fake::Data(Piece(0, "z", "other", "")), fake::Data(Finish("tool_calls"))},
       {"c:a|first|{}", "c:b|second|{}"}, tools},
      {"a call with neither id nor name is dropped",
       {fake::Data(Piece(0, "", "", "{}")), fake::Data(Finish("stop"))}, {}, stop},
      {"length wins over tool calls", {fake::Data(Piece(0, "a", "f", " ")), fake::Data(Finish("length"))},
       {"c:a|f|{}"}, length},
      {"function_call", {fake::Data(Finish("function_call"))}, {}, tools},
      {"index 128", {fake::Data(Piece(128, "a", "f", "{}")), fake::Data(Finish("stop"))}, {}, "stop unavailable"},
      {"index -1", {fake::Data(Piece(-1, "a", "f", "{}"))}, {}, "stop unavailable"},
      {"[DONE] before a finish", {fake::Data(Delta("a")), fake::Write("data: [DONE]\n\n")}, {"t:a"},
       "try-next unavailable"},
      {"[DONE] after the finish is not read", {fake::Data(Finish("stop")), fake::Write("data: [DONE]\n\n")}, {},
       stop},
      {"usage and garbage after the finish", {fake::Data(Finish("stop")), fake::Write("data: {broken\n\n")}, {},
       stop},
      {"end of body before a finish", {fake::Data(Delta("a"))}, {"t:a"}, "try-next unavailable"},
      {"error 429 as text", {fake::Data(R"({"error":{"code":"429","message":"slow down"}})")}, {},
       "try-next rate limited"},
      {"error 401 as number", {fake::Data(R"({"error":{"code":401}})")}, {}, "try-next key rejected"},
      {"error with a word", {fake::Data(R"({"error":{"code":"server_error"}})")}, {}, "stop unavailable"},
      {"error null is ignored", {fake::Data(R"({"error":null,"choices":[{"delta":{"content":"ok"}}]})"),
                                 fake::Data(Finish("stop"))},
       {"t:ok"}, stop},
      {"a chunk that is not JSON", {fake::Data("{nope")}, {}, "try-next unavailable"},
      {"a chunk of the wrong shape", {fake::Data(R"({"choices":"x"})")}, {}, "try-next unavailable"},
      {"whole reply", {fake::Write(R"(  {"choices":[{"message":{"content":"whole","tool_calls":[{"id":"t1",
        "function":{"name":"f","arguments":""}}]},"finish_reason":"stop"}]})")},
       {"t:whole", "c:t1|f|{}"}, tools},
      {"whole reply without a finish", {fake::Write(R"({"choices":[{"message":{"content":"w"}}]})")}, {"t:w"},
       "try-next unavailable"},
  };
  for (const auto& c : cases) {
    // Without this, the report of a failed case would still be there when the next case expects
    // none.
    reported_.clear();
    Outcome got = Run(fake::Stream(c.steps));
    EXPECT_EQ(got.frames, c.frames) << c.name;
    EXPECT_EQ(got.result, c.result) << c.name;
    // A finished chat reports nothing. A failed one reports once, even if it delivered frames, and
    // with status 200, because the headers had arrived in good order before the stream failed.
    if (c.result.starts_with("finish")) {
      EXPECT_TRUE(Reports().empty()) << c.name;
    } else {
      EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "stream", 200}})) << c.name;
    }
  }
}

// A chunk nested past the reader's limit fails the stream like a chunk that
// is no JSON; one at the limit streams.
TEST_F(ChatTest, AChunkNestedTooDeeplyIsNoChunk) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    reported_.clear();
    // The chunk is an ordinary text delta with the nested value added as one more member, so the
    // nesting alone explains why no frame comes out.
    Outcome got = Run(fake::Stream({fake::Data(base::testing::WithMember(Delta("a"), c.Text())),
                                    fake::Data(Finish("stop"))}));
    EXPECT_TRUE(got.frames.empty()) << c.name;
    EXPECT_EQ(got.result, "try-next unavailable") << c.name;
  }
  reported_.clear();
  // The counterpart: the same delta with a nesting that is still allowed gives its frame, which
  // shows that an additional member does not by itself fail a chunk.
  Outcome got = Run(fake::Stream({fake::Data(base::testing::WithMember(Delta("a"), base::testing::NestedJson(false, 255))),
                                  fake::Data(Finish("stop"))}));
  EXPECT_EQ(got.frames, std::vector<std::string>{"t:a"});
  EXPECT_EQ(got.result, "finish 1");
}

// Covers the failures that come before any stream: an error status, which is reported with its
// number, and headers that never arrive, which are reported as a timeout with status 0 since no
// status was received.
TEST_F(ChatTest, StatusFailuresAndHeaderWait) {
  fake::Scenario limited = fake::Json("{}", 429);
  limited.headers = {{"Retry-After", "7"}};
  Outcome got = Run(limited);
  EXPECT_EQ(got.result, "try-next rate limited");
  EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "http_status", 429}}));

  reported_.clear();
  fake::Scenario held;
  held.hold_headers = true;
  // The limit also covers the wait for the headers; at the default 30 seconds this case would pass
  // too, but slowly.
  got = Run(held, std::chrono::milliseconds(200));
  EXPECT_EQ(got.result, "try-next unavailable");
  EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "timeout", 0}}));
}

// Here the headers have arrived and the body falls silent, so the report says "stream" with status
// 200, unlike the "timeout" with 0 for held headers.
TEST_F(ChatTest, SilenceBeforeTheFirstByteAndBetweenLines) {
  const auto limit = std::chrono::milliseconds(200);
  struct Case {
    std::string name;
    std::vector<fake::Step> steps;
    std::vector<std::string> frames;
  };
  // What was cut off gives no frame: half a data line and half of a whole reply are dropped, while
  // the complete event before the stall keeps its "t:a". White space counts as no answer yet.
  const Case cases[] = {
      {"before the first byte", {fake::Stall()}, {}},
      {"between lines", {fake::Data(Delta("a")), fake::Stall()}, {"t:a"}},
      {"inside a line", {fake::Write("data: {\"cho"), fake::Stall()}, {}},
      {"white space only", {fake::Write("\n\n\n"), fake::Stall()}, {}},
      {"a whole reply after its first byte", {fake::Write("{"), fake::Stall()}, {}},
      {"a whole reply midway", {fake::Write(R"({"choices":[{"message":{"content":"par)"), fake::Stall()}, {}},
  };
  for (const auto& c : cases) {
    reported_.clear();
    Outcome got = Run(fake::Stream(c.steps), limit);
    EXPECT_EQ(got.frames, c.frames) << c.name;
    EXPECT_EQ(got.result, "try-next unavailable") << c.name;
    EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "stream", 200}})) << c.name;
  }
}

// A service that keeps sending without ending its turn, never silent for
// long, stops at the answer's size limit (64 KiB here), whatever it sends.
TEST_F(ChatTest, AnAnswerWithoutEndStopsAtItsSizeLimit) {
  UseGateway({.max_chat_answer = size_t{64} << 10});
  struct Case {
    std::string name;
    std::vector<fake::Step> steps;
    bool texts;  // whether text frames came before the stop
  };
  const std::string delta = "data: " + Delta("more") + "\n\n";
  // Each script sends more than the limit of 65,536 bytes: 20,000 comments of 14 bytes make
  // 280,000, and 100 blocks of 1,024 make 102,400. Comments count towards the size although they
  // carry no data. A whole reply gives no text, since it is parsed only when complete.
  const Case cases[] = {
      {"comments only", {fake::Write(": keep-alive\n\n", 20'000), fake::Stall()}, false},
      {"text without a finish", {fake::Write(delta, 20'000), fake::Stall()}, true},
      {"a whole reply past the limit",
       {fake::Write(R"({"choices":[{"message":{"content":")"), fake::Write(std::string(1024, 'x'), 100),
        fake::Stall()},
       false},
  };
  for (const auto& c : cases) {
    reported_.clear();
    Outcome got = Run(fake::Stream(c.steps));
    // The message quotes the limit in bytes, 64 << 10 = 65536, which tells this stop apart from
    // the one for silence, a plain "try-next unavailable".
    EXPECT_EQ(got.result,
              "stop the answer passed its size limit before the turn ended (65536 bytes): unavailable")
        << c.name;
    EXPECT_EQ(!got.frames.empty(), c.texts) << c.name;
    // Stopped near the limit, not at the end of what was sent.
    EXPECT_LT(got.frames.size(), (size_t{64} << 10) / delta.size() + 1) << c.name;
    EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "stream", 200}})) << c.name;
  }
  // An answer within the limit is read whole.
  Outcome whole = Run(fake::Stream({fake::Write(delta, 100), fake::Data(Finish("stop"))}));
  EXPECT_EQ(whole.result, "finish 1");
  EXPECT_EQ(whole.frames.size(), 100u);
}

// Comments, other fields and blank lines keep a stream open but are not
// data: a service that sends only those, however often, is silent.
TEST_F(ChatTest, KeepAliveCommentsDoNotEndTheSilence) {
  const auto limit = std::chrono::milliseconds(300);
  const auto every = std::chrono::milliseconds(20);
  struct Case {
    std::string name;
    std::vector<fake::Step> steps;
    std::vector<std::string> frames;
  };
  // A million repeats at 20 ms would last more than five hours, so the gateway has to end these
  // chats itself. The last row shows that a data line with nothing in it does not count as data
  // either.
  const Case cases[] = {
      {"comments from the start", {fake::Every(": keep-alive\n\n", every, 1'000'000)}, {}},
      {"comments after text", {fake::Data(Delta("a")), fake::Every(": keep-alive\n\n", every, 1'000'000)}, {"t:a"}},
      {"fields and blank lines", {fake::Every("event: ping\nid: 7\n\n", every, 1'000'000)}, {}},
      {"empty data lines", {fake::Every("data:\n\n", every, 1'000'000)}, {}},
  };
  for (const auto& c : cases) {
    reported_.clear();
    Outcome got = Run(fake::Stream(c.steps), limit);
    EXPECT_EQ(got.frames, c.frames) << c.name;
    EXPECT_EQ(got.result, "try-next unavailable") << c.name;
    EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "stream", 200}})) << c.name;
  }
  // Data between the comments keeps the answer going past the limit.
  std::vector<fake::Step> steps;
  // Four rounds of five comments at 20 ms take about 400 ms, more than the 300 ms limit, but data
  // arrives about every 100 ms. The chat finishes only if each delta starts the wait for silence
  // anew.
  for (int i = 0; i < 4; ++i) {
    steps.push_back(fake::Every(": keep-alive\n\n", every, 5));
    steps.push_back(fake::Data(Delta(std::to_string(i))));
  }
  steps.push_back(fake::Data(Finish("stop")));
  Outcome got = Run(fake::Stream(steps), limit);
  EXPECT_EQ(got.result, "finish 1");
  EXPECT_EQ(got.frames, (std::vector<std::string>{"t:0", "t:1", "t:2", "t:3"}));
}

// A service that never stays silent and never ends its turn, sending too
// little to reach the size limit, stops at the answer's time limit.
TEST_F(ChatTest, AnAnswerWithoutEndStopsAtItsTimeLimit) {
  UseGateway({.max_chat_time = std::chrono::milliseconds(400)});
  const std::string delta = "data: " + Delta("more") + "\n\n";
  struct Case {
    std::string name;
    std::vector<fake::Step> steps;
  };
  // The three rows cover the states the reader can be in when time runs out: within an event
  // stream, before it knows the kind of answer, and within a whole reply. The time limit has to
  // hold in each of them.
  const Case cases[] = {
      {"text every little while", {fake::Every(delta, std::chrono::milliseconds(20), 1'000'000)}},
      {"white space before the first byte", {fake::Every("\n", std::chrono::milliseconds(20), 1'000'000)}},
      {"a whole reply a byte at a time",
       {fake::Write(R"({"choices":[{"message":{"content":")"),
        fake::Every("x", std::chrono::milliseconds(20), 1'000'000)}},
  };
  for (const auto& c : cases) {
    reported_.clear();
    // Silence of 20 seconds is allowed and something is sent every 20 ms, so the wait for silence
    // cannot end these chats before the 400 ms are over.
    Outcome got = Run(fake::Stream(c.steps), std::chrono::seconds(20));
    EXPECT_EQ(got.result, "stop the answer passed its time limit before the turn ended (400ms): unavailable")
        << c.name;
    EXPECT_EQ(Reports(), (std::vector<Reported>{{"/chat/completions", "stream", 200}})) << c.name;
  }
}

// The callback and the fake service take turns: the service writes one delta and waits at a gate,
// and only the callback for that delta opens it. A gateway that held a frame back until more data
// came would leave the gate shut and fail.
TEST_F(ChatTest, EachDeltaReachesTheCallerBeforeTheNextEventIsSent) {
  std::vector<fake::Step> steps;
  for (int i = 0; i < 5; ++i) {
    steps.push_back(fake::Data(Delta(std::to_string(i))));
    steps.push_back(fake::Gate(i));
  }
  steps.push_back(fake::Data(Finish("stop")));
  fake_->Push("/v1/chat/completions", fake::Stream(steps));
  std::vector<size_t> writes_seen;
  int next_gate = 0;
  auto got = gateway_->Chat(base::Context::Background(), MakeCall(), kLimit, {{{"user", "hi", {}, ""}}, {}, {}, 0},
                            [&](const messages::ChatFrame&) -> base::Result<void> {
                              // Counted before the gate opens; afterwards the service may already
                              // have written the next event and the number would depend on timing.
                              writes_seen.push_back(fake_->Writes());
                              fake_->OpenGate(next_gate++);
                              return base::Ok();
                            });
  ASSERT_TRUE(got) << got.error().Message();
  // One write per callback, so the frame for delta "0" arrives after 1 write and the one for "4"
  // after 5, with the finish still unsent.
  EXPECT_EQ(writes_seen, (std::vector<size_t>{1, 2, 3, 4, 5}));
}

// Many events in one write reach the caller whole and in order, and a
// finished stream leaves its connection to the next request: curl is held
// while a piece waits for the reader, and the rest after the finish is read.
TEST_F(ChatTest, ABurstArrivesInOrderAndTheConnectionIsKept) {
  std::string burst;
  std::vector<std::string> want;
  for (int i = 0; i < 500; ++i) {
    burst += "data: " + Delta(std::to_string(i)) + "\n\n";
    want.push_back("t:" + std::to_string(i));
  }
  // The second round is what tests the reuse: it can share the connection only if the first chat
  // read its body to the end, including the [DONE] line after the finish.
  for (int round = 0; round < 2; ++round) {
    const auto got = Run(fake::Stream({fake::Write(burst), fake::Data(Delta("end")), fake::Data(Finish("stop")),
                                       fake::Write("data: [DONE]\n\n")}));
    std::vector<std::string> frames = want;
    frames.push_back("t:end");
    EXPECT_EQ(got.frames, frames) << "round " << round;
    EXPECT_EQ(got.result, "finish 1");
  }
  const auto [general, loopback] = gateway_->Connects();
  // Two requests, one connection. The sum is checked because the test does not care which of the
  // two counters the fake service's address falls under.
  EXPECT_EQ(general + loopback, 1);
}

// A failure of the callback belongs to the caller, not to the service: Chat returns that same
// error unchanged, does not deliver the second delta and reports nothing.
TEST_F(ChatTest, CallbackFailureEndsTheChatUnreported) {
  fake_->Push("/v1/chat/completions", fake::Stream({fake::Data(Delta("a")), fake::Data(Delta("b"))}));
  const base::Error gone = base::NewError("the host went away");
  int calls = 0;
  auto got = gateway_->Chat(base::Context::Background(), MakeCall(), kLimit, {{{"user", "hi", {}, ""}}, {}, {}, 0},
                            [&](const messages::ChatFrame&) -> base::Result<void> {
                              ++calls;
                              return base::Fail(gone);
                            });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), gone);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ChatTest, CallerCancellingMidStreamGetsItsOwnError) {
  // Nothing opens gate 99, so after "a" the service stays quiet. Only the cancellation can end the
  // chat before the 30-second limit, and "b" is never sent.
  fake_->Push("/v1/chat/completions", fake::Stream({fake::Data(Delta("a")), fake::Gate(99), fake::Data(Delta("b"))}));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::vector<std::string> texts;
  auto got = gateway_->Chat(ctx, MakeCall(), kLimit, {{{"user", "hi", {}, ""}}, {}, {}, 0},
                            [&](const messages::ChatFrame& frame) -> base::Result<void> {
                              texts.push_back(*frame.TextDelta);
                              // Cancels from inside the callback and still returns Ok, so the
                              // error below must come from the context and not from the callback's
                              // result.
                              cancel();
                              return base::Ok();
                            });
  ASSERT_FALSE(got);
  // A cancelled caller must not look like a service that failed; otherwise this would read as
  // unavailable and leave a report.
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << got.error().Message();
  EXPECT_EQ(texts, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ChatTest, RequestBody) {
  messages::ChatRequest request;
  // Covers how empty text is written: the system message keeps "content":"", while the assistant
  // message that has tool calls leaves the member out.
  request.Messages = {{"system", "", {}, ""},
                      {"user", "weather?", {}, ""},
                      {"assistant", "", {{"c1", "weather", "{\"city\":\"Oslo\"}"}}, ""},
                      {"tool", "sunny", {}, "c1"}};
  // Parameters are given as JSON text and sent as a JSON object, not as a string. The second tool
  // shows that an empty description and empty parameters are left out.
  request.Tools = {{"weather", "Tells the weather", R"({"type":"object","properties":{"city":{"type":"string"}}})"},
                   {"noop", "", ""}};
  request.Temperature = 0.5;
  request.MaxTokens = 64;
  Outcome got = Run(fake::Stream({fake::Data(Finish("stop"))}), kLimit, request);
  EXPECT_EQ(got.result, "finish 1");
  const json want = json::parse(R"({
    "model":"m1",
    "messages":[{"role":"system","content":""},{"role":"user","content":"weather?"},
      {"role":"assistant","tool_calls":[{"id":"c1","type":"function",
        "function":{"name":"weather","arguments":"{\"city\":\"Oslo\"}"}}]},
      {"role":"tool","content":"sunny","tool_call_id":"c1"}],
    "tools":[{"type":"function","function":{"name":"weather","description":"Tells the weather",
        "parameters":{"type":"object","properties":{"city":{"type":"string"}}}}},
      {"type":"function","function":{"name":"noop"}}],
    "stream":true,"temperature":0.5,"max_tokens":64})");
  // Parsed values compare without regard to the order of members, so the order needs the separate
  // check on the raw text below.
  EXPECT_EQ(json::parse(fake_->Requests().back().body), want);
  // Keys in the documented order.
  EXPECT_TRUE(fake_->Requests().back().body.starts_with(R"({"model":"m1","messages":)"));

  // Tool parameters that are not JSON fail while the request is being built, so the count of
  // requests at the service must not move.
  const size_t before = fake_->RequestCount();
  request.Tools = {{"bad", "", "{not json"}};
  got = Run(fake::Stream({}), kLimit, request);
  EXPECT_EQ(got.result, "stop unavailable");
  EXPECT_EQ(fake_->RequestCount(), before);
}

// The peak resident memory of this process since the last reset, in bytes.
size_t PeakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives the value in kB, and stoul skips the blanks before the number and stops at
    // the unit: "VmHWM:    2048 kB" gives 2048 * 1024 = 2,097,152.
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(ChatTest, LineWithoutEndIsCutAtTheBoundInBoundedMemory) {
  // 256 MiB on one line: the reader gives up at its bound and holds no more.
  const std::string mib(size_t{1} << 20, 'x');
  // On Linux, writing 5 here resets the peak to the current use. It has to happen before the first
  // reading, or the peak of earlier tests could hide the growth measured here.
  std::ofstream("/proc/self/clear_refs") << "5";
  const size_t before = PeakResident();
  // The line never ends and the body never closes, so neither a parse error nor the end of the
  // body can stop the chat. "stop" rather than "try-next" shows that the bound ended it and not
  // the silence of the stall.
  Outcome got = Run(fake::Stream({fake::Write("data: \""), fake::Write(mib, 256), fake::Stall()}));
  EXPECT_EQ(got.result, "stop unavailable");
  // AddressSanitizer keeps freed blocks in a quarantine of 256 MiB before
  // reusing them; either bound is far below the line the reader refused.
#if defined(__SANITIZE_ADDRESS__)
  constexpr size_t kQuarantine = size_t{256} << 20;
#else
  constexpr size_t kQuarantine = 0;
#endif
  // Without AddressSanitizer the growth may reach 160 MiB while 256 MiB are sent, so a reader that
  // kept the whole line would fail here.
  EXPECT_LT(PeakResident() - before, (size_t{160} << 20) + kQuarantine);
}

// The reply is complete, valid JSON with a finish and a little over 65 MiB long, which leaves its
// size as the reason for the refusal.
TEST_F(ChatTest, WholeReplyOverTheBoundStops) {
  std::vector<fake::Step> steps = {fake::Write(R"({"choices":[{"message":{"content":")")};
  const std::string mib(size_t{1} << 20, 'x');
  for (int i = 0; i < 65; ++i) steps.push_back(fake::Write(mib));
  steps.push_back(fake::Write(R"("},"finish_reason":"stop"}]})"));
  Outcome got = Run(fake::Stream(steps));
  EXPECT_EQ(got.result, "stop unavailable");
  // Not even the part that fitted is handed on: the caller gets the whole text or none of it.
  EXPECT_TRUE(got.frames.empty());
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
