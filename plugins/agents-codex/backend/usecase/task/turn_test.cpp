/*
 * Feeds a Turn with sink calls and compares the frames it emits, each flattened to one line of
 * text. The fixture covers message numbering and the life of tool calls; a second Turn, whose
 * callback always fails, covers error keeping.
 */
#include "agents-codex/backend/usecase/task/turn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::plugins::agents_codex::backend::usecase::task {
namespace {

namespace tools = plugin::sdk::tools;

// One line per frame: "m1 text", "t2 thought", "call id title kind status
// [content] [path]", "update id status [content] [path]".
std::string DescribeFrame(const acppb::TaskFrame& f) {
  if (f.has_agent_message_chunk()) return f.agent_message_chunk().message_id() + " " + f.agent_message_chunk().text();
  if (f.has_agent_thought_chunk()) return f.agent_thought_chunk().message_id() + " " + f.agent_thought_chunk().text();
  std::string out;
  auto add_rest = [&](const auto& call) {
    for (const auto& c : call.content()) out += " [" + c + "]";
    // The line number is always printed, so a location without one shows as :0.
    for (const auto& l : call.locations()) out += " @" + l.path() + ":" + std::to_string(l.line());
  };
  if (f.has_tool_call()) {
    const auto& c = f.tool_call();
    out = "call " + c.tool_call_id() + " " + c.title() + " " + acppb::ToolKind_Name(c.kind()) + " " +
          acppb::ToolCallStatus_Name(c.status());
    add_rest(c);
    return out;
  }
  const auto& u = f.tool_call_update();
  out = "update " + u.tool_call_id() + " " + (u.has_status() ? acppb::ToolCallStatus_Name(u.status()) : "-");
  // Updates are expected to leave title and kind alone; this marker makes a comparison fail if one
  // carries either.
  if (u.has_title() || u.has_kind()) out += " title/kind!";
  add_rest(u);
  return out;
}

class TurnTest : public ::testing::Test {
 protected:
  // Declared before turn_, whose initializer reads it. The search tool has no title, so its name
  // is shown instead.
  std::vector<tools::ToolInfo> listed_ = {
      {.Name = "note_write", .Title = "Write Note", .Effect = tools::Effect::kReadWrite},
      {.Name = "search", .Effect = tools::Effect::kReadOnly}};
  std::vector<std::string> frames_;
  Turn turn_{listed_, [this](const acppb::TaskFrame& f) -> base::Result<void> {
               frames_.push_back(DescribeFrame(f));
               return base::Ok();
             }};
};

TEST_F(TurnTest, NumbersMessagesAcrossThoughtsAndToolCalls) {
  ASSERT_TRUE(turn_.SendThought("a"));
  ASSERT_TRUE(turn_.SendText("b"));
  ASSERT_TRUE(turn_.SendText("c"));
  ASSERT_TRUE(turn_.SendToolCall("x", "search", R"({"query":"q"})"));
  ASSERT_TRUE(turn_.SendText("d"));
  ASSERT_TRUE(turn_.SendThought("e"));
  ASSERT_TRUE(turn_.SendText("f"));
  // No call has this id, so no frame appears, but the open message still ends: f is in m3 and g in
  // m4.
  ASSERT_TRUE(turn_.SendToolResult("nobody", false));
  ASSERT_TRUE(turn_.SendText("g"));
  // Thoughts and messages share one numbering. Text after a thought keeps its number, as in t1 and
  // m1, while a thought after text takes the next one: m2, then t3 and m3.
  EXPECT_EQ(frames_, (std::vector<std::string>{"t1 a", "m1 b", "m1 c",
                                               "call x search TOOL_KIND_READ TOOL_CALL_STATUS_IN_PROGRESS [q]", "m2 d",
                                               "t3 e", "m3 f", "m4 g"}));
  EXPECT_TRUE(turn_.IsSent());
}

TEST_F(TurnTest, ToolCalls) {
  // With both keys present the query becomes the content and the path only a location; the next
  // call has just a path, which fills both.
  ASSERT_TRUE(turn_.SendToolCall("1", "note_write", R"({"path":"a.md","query":"x"})"));
  ASSERT_TRUE(turn_.SendToolCall("1", "note_write", R"({"path":"b.md"})"));
  ASSERT_TRUE(turn_.SendToolResult("1", true));
  // The call has already failed, so neither this repeat nor the second result adds a frame.
  ASSERT_TRUE(turn_.SendToolCall("1", "note_write", R"({"path":"c.md"})"));
  ASSERT_TRUE(turn_.SendToolResult("1", false));
  ASSERT_TRUE(turn_.SendToolCall("2", "note_write", ""));
  // This tool is not in listed_, so it gets its own name as title, the kind OTHER, and its path as
  // content without a location.
  ASSERT_TRUE(turn_.SendToolCall("3", "shell", R"({"path":"secret.md"})"));
  ASSERT_TRUE(turn_.SendToolResult("3", false));
  EXPECT_EQ(frames_, (std::vector<std::string>{
                         "call 1 Write Note TOOL_KIND_EDIT TOOL_CALL_STATUS_IN_PROGRESS [x] @a.md:0",
                         "update 1 TOOL_CALL_STATUS_IN_PROGRESS [b.md] @b.md:0",
                         "update 1 TOOL_CALL_STATUS_FAILED",
                         "call 2 Write Note TOOL_KIND_EDIT TOOL_CALL_STATUS_PENDING",
                         "call 3 shell TOOL_KIND_OTHER TOOL_CALL_STATUS_IN_PROGRESS [secret.md]",
                         "update 3 TOOL_CALL_STATUS_COMPLETED",
                     }));
}

TEST_F(TurnTest, SendMessageIsAMessageOfItsOwnAndSendErrorsAreKept) {
  ASSERT_TRUE(turn_.SendText("a"));
  ASSERT_TRUE(turn_.SendMessage("quota"));
  ASSERT_TRUE(turn_.SendText("b"));
  // Without the message between them, a and b would share m1.
  EXPECT_EQ(frames_, (std::vector<std::string>{"m1 a", "m2 quota", "m3 b"}));

  int calls = 0;
  Turn failing({}, [&](const acppb::TaskFrame&) -> base::Result<void> {
    ++calls;
    // Each call gives a different error, so the check below can tell that the first one is kept.
    return base::Fail(base::NewError(calls == 1 ? "first" : "second"));
  });
  EXPECT_FALSE(failing.IsSent());
  failing.RecordThread("th-1");
  failing.RecordThread("th-2");
  EXPECT_FALSE(failing.SendText("a"));
  EXPECT_FALSE(failing.SendText("b"));
  // True although both sends failed: an attempt is enough.
  EXPECT_TRUE(failing.IsSent());
  EXPECT_EQ(failing.SendError().Message(), "first");
  EXPECT_EQ(failing.Thread(), "th-2");
}

}  // namespace
}  // namespace quorl::plugins::agents_codex::backend::usecase::task
