/*
 * Checks the line decoder and the handler by recording sink calls as short strings and comparing
 * the whole list, so order counts as much as content. Feed runs a text line by line through a
 * fresh Handler, while the sticky-failure test keeps its own Handler to inspect the error
 * afterwards. The golden run takes its input and expected list from fixture files; the other cases
 * are written inline.
 */
#include "agents-antigravity/backend/internal/adapter/events/events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/deep_json.h"

namespace quorl::plugins::agents_antigravity::backend::events {
namespace {

class Recorder final : public Sink {
 public:
  std::vector<std::string> got;
  int fail_after = -1;  // sends that succeed before every later one fails

  void Finish() override { got.push_back("finish"); }
  base::Result<void> SendText(std::string_view text) override { return Send("text " + std::string(text)); }
  base::Result<void> SendToolCall(std::string_view name, std::string_view arguments) override {
    return Send("call " + std::string(name) + " " + std::string(arguments));
  }
  void SetSession(std::string_view id) override { got.push_back("session " + std::string(id)); }
  void Stop(std::string_view reason) override { got.push_back("stop " + std::string(reason)); }

 private:
  // Only text and tool calls pass through here. Finish, SetSession and Stop record directly, so
  // they still show up once sends fail.
  base::Result<void> Send(std::string line) {
    // The countdown rests at zero, so from then on each send fails and leaves no entry. A negative
    // value passes both checks and never fails.
    if (fail_after == 0) return base::Fail(base::NewError("the frame stream is closed"));
    if (fail_after > 0) --fail_after;
    got.push_back(std::move(line));
    return base::Ok();
  }
};

// A file that cannot be opened reads as an empty string, with no error raised here.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/plugins/agents-antigravity/backend/internal/adapter/events/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Feed(Recorder& sink, const std::string& lines) {
  Handler handler(sink);
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    auto object = DecodeLine(line);
    // A line that does not decode fails the test, but the lines after it are still handled.
    EXPECT_TRUE(object.has_value()) << line;
    if (object) handler.Handle(*object);
  }
  return sink.got;
}

TEST(HandlerTest, GoldenRun) {
  Recorder sink;
  const auto got = Feed(sink, ReadFixture("run.jsonl"));
  std::vector<std::string> want;
  std::istringstream golden(ReadFixture("run.golden"));
  for (std::string line; std::getline(golden, line);) want.push_back(line);
  // Guards against an empty or missing golden file, which would otherwise match a run that
  // recorded nothing.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

TEST(HandlerTest, ResultResponseIsSentWithoutEarlierAgentText) {
  Recorder sink;
  // The planner delta is neither sent nor counted as agent text, so the final response is still
  // used. The empty status counts as success.
  Feed(sink, R"({"event":"step_update","step_update":{"step_type":"planner","text_delta":"x"}})"
            "\n"
            R"({"event":"result","result":{"status":"","response":"the answer"}})");
  EXPECT_EQ(sink.got, (std::vector<std::string>{"finish", "text the answer"}));
}

TEST(HandlerTest, FirstSendFailureIsStickyButTheEndStillArrives) {
  Recorder sink;
  sink.fail_after = 1;
  Handler handler(sink);
  // "one" uses up the single allowed send and "two" is the first failure. The tool call on the
  // third line is then dropped, but its session id and the final finish still arrive.
  for (const char* line : {R"({"content":"one"})", R"({"content":"two"})",
                           R"({"tool_calls":[{"name":"t","arguments":{}}],"session_id":"s"})",
                           R"({"event":"result","result":{}})"}) {
    handler.Handle(*DecodeLine(line));
  }
  ASSERT_TRUE(handler.Err());
  EXPECT_EQ(handler.Err().Message(), "the frame stream is closed");
  EXPECT_TRUE(handler.SendText("later").has_value());  // dropped, not attempted
  EXPECT_EQ(sink.got, (std::vector<std::string>{"text one", "session s", "finish"}));
}

TEST(DecodeLineTest, OnlyObjectsAndNullRead) {
  struct Case {
    std::string line;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"{}", true},
                                         {"null", true},
                                         {" {\"a\":1} ", true},
                                         {"[1]", false},
                                         {"\"text\"", false},
                                         {"12", false},
                                         {"", false},
                                         {"{\"a\":", false},
                                         {"plain words", false}}) {
    const auto got = DecodeLine(c.line);
    EXPECT_EQ(got.has_value(), c.ok) << c.line;
    if (c.line == "null") {
      EXPECT_TRUE(got->is_object() && got->empty());
    }
  }
}

TEST(DecodeLineTest, ALineNestedTooDeeplyIsNoEvent) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    // The nested text sits inside an otherwise valid object, so the depth is what makes the decode
    // fail.
    EXPECT_FALSE(DecodeLine(R"({"type":"x","x":)" + c.Text() + "}")) << c.name;
  }
  // The counterpart to the loop: nesting built with 255 must still decode inside the outer object,
  // so a stricter limit would be noticed.
  EXPECT_TRUE(DecodeLine(R"({"type":"x","x":)" + base::testing::NestedJson(true, 255) + "}"));
}

}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend::events
