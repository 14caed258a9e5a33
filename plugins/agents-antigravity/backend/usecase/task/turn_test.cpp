/*
 * Drives a Turn against an in-memory sink and checks the recorded frames by position. The sink
 * keeps each frame it accepts and can refuse one, which lets the second test stop FinishCalls half
 * way and call it again.
 */
#include "agents-antigravity/backend/usecase/task/turn.h"

#include <gtest/gtest.h>

namespace quorl::plugins::agents_antigravity::backend::usecase::task {
namespace {

namespace tools = plugin::sdk::tools;

struct Sent {
  std::vector<acppb::TaskFrame> frames;
  // Compared with the number of frames recorded so far, so 3 refuses the fourth send. The default
  // of -1 matches no count.
  int fail_at = -1;  // the index of the frame whose send fails
  plugin::sdk::contracts::acp::Emit Emit() {
    // The callback holds a pointer to this object, so a Sent must outlive the Turn built from it
    // and stay where it is; the tests declare it first.
    return [this](const acppb::TaskFrame& frame) -> base::Result<void> {
      if (static_cast<int>(frames.size()) == fail_at) {
        // Disarmed after one use. A refused frame is not recorded, so the count stays at fail_at
        // and a repeated send would otherwise fail again.
        fail_at = -1;
        return base::Fail(base::NewError("the stream is gone"));
      }
      frames.push_back(frame);
      return base::Ok();
    };
  }
};

// The empty title makes the first tool show its name instead. The two "search" rows differ in
// title, which tells the test which of them was used.
const std::vector<tools::ToolInfo> kListed = {
    {.Name = "note_write", .Title = "", .Effect = tools::Effect::kReadWrite},
    {.Name = "search", .Title = "Old", .Effect = tools::Effect::kReadOnly},
    {.Name = "search", .Title = "Search", .Effect = tools::Effect::kUnspecified},
};

TEST(TurnTest, MessagesCallsAndTheirCompletion) {
  Sent sent;
  Turn turn(kListed, sent.Emit());
  ASSERT_TRUE(turn.SendText("a"));
  ASSERT_TRUE(turn.SendText("b"));
  ASSERT_TRUE(turn.SendToolCall("note_write", R"({"path":"n.md","text":"x"})"));
  ASSERT_TRUE(turn.SendToolCall("search", R"({"query":"cats","path":"p.md"})"));
  ASSERT_TRUE(turn.SendToolCall("web", R"({"query":"dogs","path":"q.md"})"));
  ASSERT_TRUE(turn.SendToolCall("search", "[1,2]"));
  ASSERT_TRUE(turn.SendText("c"));
  ASSERT_TRUE(turn.SendMessage("whole"));
  ASSERT_TRUE(turn.SendText("d"));
  ASSERT_TRUE(turn.FinishCalls());

  // Two text chunks, four calls, three more messages and four completions: 2 + 4 + 3 + 4 = 13.
  ASSERT_EQ(sent.frames.size(), 13u);
  EXPECT_EQ(sent.frames[0].agent_message_chunk().message_id(), "m1");
  EXPECT_EQ(sent.frames[1].agent_message_chunk().message_id(), "m1");
  struct Want {
    std::string id, title;
    acppb::ToolKind kind;
    std::vector<std::string> content;
    std::string path;
  };
  const std::vector<Want> calls = {
      {"c1", "note_write", acppb::TOOL_KIND_EDIT, {"n.md"}, "n.md"},
      {"c2", "Search", acppb::TOOL_KIND_READ, {"cats"}, "p.md"},  // the later listing wins
      {"c3", "web", acppb::TOOL_KIND_OTHER, {"dogs"}, ""},        // unlisted: no location
      {"c4", "Search", acppb::TOOL_KIND_READ, {}, ""},            // not an object
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& call = sent.frames[2 + i].tool_call();
    EXPECT_EQ(call.tool_call_id(), calls[i].id);
    EXPECT_EQ(call.title(), calls[i].title) << calls[i].id;
    EXPECT_EQ(call.kind(), calls[i].kind) << calls[i].id;
    EXPECT_EQ(call.status(), acppb::TOOL_CALL_STATUS_IN_PROGRESS);
    EXPECT_EQ(std::vector<std::string>(call.content().begin(), call.content().end()), calls[i].content);
    if (calls[i].path.empty()) {
      EXPECT_EQ(call.locations_size(), 0) << calls[i].id;
    } else {
      ASSERT_EQ(call.locations_size(), 1);
      EXPECT_EQ(call.locations(0).path(), calls[i].path);
    }
  }
  EXPECT_EQ(sent.frames[5].tool_call().raw_input_json(), "[1,2]");
  // The tool calls ended m1, so "c" opens m2. The whole message takes m3 for itself, and the text
  // after it cannot join it and opens m4.
  EXPECT_EQ(sent.frames[6].agent_message_chunk().message_id(), "m2");
  EXPECT_EQ(sent.frames[7].agent_message_chunk().message_id(), "m3");
  EXPECT_EQ(sent.frames[7].agent_message_chunk().text(), "whole");
  EXPECT_EQ(sent.frames[8].agent_message_chunk().message_id(), "m4");
  for (int i = 0; i < 4; ++i) {
    const auto& update = sent.frames[9 + i].tool_call_update();
    EXPECT_EQ(update.tool_call_id(), "c" + std::to_string(i + 1));
    EXPECT_EQ(update.status(), acppb::TOOL_CALL_STATUS_COMPLETED);
    // A completion carries the id and the new status; title and kind stay unset.
    EXPECT_FALSE(update.has_title());
    EXPECT_FALSE(update.has_kind());
  }
  // FinishCalls emptied the open list: nothing is completed twice.
  ASSERT_TRUE(turn.FinishCalls());
  EXPECT_EQ(sent.frames.size(), 13u);
}

TEST(TurnTest, FailedCompletionKeepsTheRestOpenAndTheFirstError) {
  Sent sent;
  Turn turn({}, sent.Emit());
  ASSERT_TRUE(turn.SendToolCall("a", ""));
  ASSERT_TRUE(turn.SendToolCall("b", ""));
  // Frames 0 and 1 announce the calls and frame 2 completes c1, so the refused one has index 3.
  sent.fail_at = 3;  // the update of c2
  ASSERT_FALSE(turn.FinishCalls());
  EXPECT_EQ(turn.SendError().Message(), "the stream is gone");
  ASSERT_TRUE(turn.FinishCalls());
  // Four frames and not five: the second FinishCalls started at c2 and did not complete c1 again.
  ASSERT_EQ(sent.frames.size(), 4u);
  EXPECT_EQ(sent.frames[2].tool_call_update().tool_call_id(), "c1");
  EXPECT_EQ(sent.frames[3].tool_call_update().tool_call_id(), "c2");
  EXPECT_EQ(sent.frames[0].tool_call().content_size(), 0);
}

}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend::usecase::task
