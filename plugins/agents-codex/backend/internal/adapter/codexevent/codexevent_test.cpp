/*
 * Tests the decoding of lines and the dispatch of events without running Codex. Most cases go the
 * full way from a raw line through DecodeLine and Handle into a Recorder, whose list of calls is
 * compared with the expected one. A second sink that fails shows that errors come back, and deeply
 * nested lines probe the limit of the decoder.
 */
#include "agents-codex/backend/internal/adapter/codexevent/codexevent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/deep_json.h"

namespace quorl::plugins::agents_codex::backend::codexevent {
namespace {

// Writes every call as one line of text.
class Recorder final : public Sink {
 public:
  // This call returns nothing, so it writes to the list directly instead of through Add.
  void RecordThread(std::string_view thread) override { calls.push_back("thread " + std::string(thread)); }
  base::Result<void> SendText(std::string_view text) override { return Add("text " + std::string(text)); }
  base::Result<void> SendThought(std::string_view text) override { return Add("thought " + std::string(text)); }
  base::Result<void> SendToolCall(std::string_view id, std::string_view tool, std::string_view args) override {
    // The separators are written even around empty parts, so a call with neither tool nor
    // arguments reads "call c1" followed by two spaces.
    return Add("call " + std::string(id) + " " + std::string(tool) + " " + std::string(args));
  }
  base::Result<void> SendToolResult(std::string_view id, bool failed) override {
    return Add("result " + std::string(id) + (failed ? " failed" : " ok"));
  }
  std::vector<std::string> calls;

 private:
  // Records the call and reports success, so Handle's own result is good whenever it reaches this
  // sink.
  base::Result<void> Add(std::string call) {
    calls.push_back(std::move(call));
    return base::Ok();
  }
};

// An array, a string, a number and a boolean are valid JSON and are still refused, as are broken
// text and the empty line.
TEST(DecodeLine, OnlyObjectsAndNull) {
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {
      {R"({"type":"x"})", true}, {"null", true},  {"{}", true}, {"[1,2]", false}, {R"("text")", false}, {"42", false},
      {"true", false},           {"{bad", false}, {"", false},  {"hello", false}};
  for (const auto& c : cases) EXPECT_EQ(DecodeLine(c.line).has_value(), c.ok) << c.line;
  // has_value alone cannot tell null from an object with members, so the content is checked too.
  EXPECT_TRUE(DecodeLine("null")->empty());
}

// Each case gives one line and the exact calls it must cause; an empty list means the event is
// passed over without an error. The cases pin the edges: "tool" wins over "name" unless it is
// empty, spaces in a message are kept, types and status are compared with case, so "Failed" counts
// as ok, and a text of the wrong type reads as missing.
TEST(Handle, Grammar) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"type":"thread.started","thread_id":"th-1"})", {"thread th-1"}},
      {R"({"type":"thread.started","thread_id":""})", {}},
      {R"({"type":"thread.started","thread_id":7})", {}},
      {R"({"type":"item.started","item":{"type":"mcp_tool_call","id":"c1","tool":"search","name":"n","arguments":{"b":1,"a":2}}})",
       {R"(call c1 search {"a":2,"b":1})"}},
      {R"({"type":"item.started","item":{"type":"mcp_tool_call","id":"c1","tool":"","name":"named","arguments":null}})",
       {"call c1 named "}},
      {R"({"type":"item.started","item":{"type":"mcp_tool_call","id":"c1"}})", {"call c1  "}},
      {R"({"type":"item.started","item":{"type":"mcp_tool_call","id":"c1","tool":"t","arguments":"x y"}})",
       {R"(call c1 t "x y")"}},
      {R"({"type":"item.started","item":{"type":"agent_message","text":"early"}})", {}},
      {R"({"type":"item.started","item":"not an object"})", {}},
      {R"({"type":"item.completed","item":{"type":"agent_message","text":"  hi  "}})", {"text   hi  "}},
      {R"({"type":"item.completed","item":{"type":"agent_message","text":""}})", {}},
      {R"({"type":"item.completed","item":{"type":"reasoning","text":"hmm"}})", {"thought hmm"}},
      {R"({"type":"item.completed","item":{"type":"reasoning"}})", {}},
      {R"({"type":"item.completed","item":{"type":"mcp_tool_call","id":"c1","status":"completed","error":null}})",
       {"result c1 ok"}},
      {R"({"type":"item.completed","item":{"type":"mcp_tool_call","id":"c1","status":"completed","error":{}}})",
       {"result c1 failed"}},
      {R"({"type":"item.completed","item":{"type":"mcp_tool_call","id":"c1","status":"failed"}})",
       {"result c1 failed"}},
      {R"({"type":"item.completed","item":{"type":"mcp_tool_call","id":"c1","status":"Failed"}})", {"result c1 ok"}},
      {R"({"type":"item.completed","item":{"type":"command_execution","text":"ls"}})", {}},
      {R"({"type":"Item.Completed","item":{"type":"agent_message","text":"x"}})", {}},
      {R"({"type":"turn.completed"})", {}},
      {R"({"item":{"type":"agent_message","text":"x"}})", {}},
  };
  for (const auto& c : cases) {
    // A new recorder for each case keeps the calls of one line out of the next comparison.
    Recorder recorder;
    auto event = DecodeLine(c.line);
    // An assertion that stops the test is needed here, because the next line dereferences the
    // event.
    ASSERT_TRUE(event) << c.line;
    ASSERT_TRUE(Handle(recorder, *event)) << c.line;
    EXPECT_EQ(recorder.calls, c.want) << c.line;
  }
}

// The error of the sink must come out of Handle unchanged, so that a run can end when its receiver
// is gone.
TEST(Handle, ReturnsTheSinkError) {
  class Failing final : public Sink {
   public:
    void RecordThread(std::string_view) override {}
    // Only this method fails, so the error seen below can come from no call but SendText.
    base::Result<void> SendText(std::string_view) override { return base::Fail(base::NewError("gone")); }
    base::Result<void> SendThought(std::string_view) override { return base::Ok(); }
    base::Result<void> SendToolCall(std::string_view, std::string_view, std::string_view) override {
      return base::Ok();
    }
    base::Result<void> SendToolResult(std::string_view, bool) override { return base::Ok(); }
  } failing;
  auto event = DecodeLine(R"({"type":"item.completed","item":{"type":"agent_message","text":"x"}})");
  auto handled = Handle(failing, *event);
  // The test stops here if Handle succeeded, since there would be no error to read a message from.
  ASSERT_FALSE(handled);
  EXPECT_EQ(handled.error().Message(), "gone");
}

// Nesting past the limit must give no event, just like broken JSON, rather than a crash or a
// partial object.
TEST(DecodeLine, ALineNestedTooDeeplyIsNoEvent) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    EXPECT_FALSE(DecodeLine(R"({"type":"turn.started","x":)" + c.Text() + "}")) << c.name;
  }
  // The other side of the limit: the outer object adds a level of its own around the 255, and the
  // line must still decode.
  EXPECT_TRUE(DecodeLine(R"({"type":"turn.started","x":)" + base::testing::NestedJson(false, 255) + "}"));
}

}  // namespace
}  // namespace quorl::plugins::agents_codex::backend::codexevent
