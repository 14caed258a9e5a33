/*
 * Checks the two sinks by the frames or the text they produce. Some tests feed lines in the
 * program's output format through stream::Parse, so that the parser and the sink are tested
 * together, while the preview test calls the turn directly to control the exact input. Each frame
 * is flattened into one line of text, which makes order, ids and fields comparable in a single
 * list.
 */
#include "agents-claude/backend/usecase/task/turn.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace quorl::plugins::agents_claude::backend::usecase::task {
namespace {

namespace tools = plugin::sdk::tools;

std::string Status(acppb::ToolCallStatus s) {
  switch (s) {
    case acppb::TOOL_CALL_STATUS_PENDING: return "PENDING";
    case acppb::TOOL_CALL_STATUS_IN_PROGRESS: return "IN_PROGRESS";
    case acppb::TOOL_CALL_STATUS_COMPLETED: return "COMPLETED";
    case acppb::TOOL_CALL_STATUS_FAILED: return "FAILED";
    default: return "?";
  }
}

std::string Kind(acppb::ToolKind k) {
  switch (k) {
    case acppb::TOOL_KIND_READ: return "READ";
    case acppb::TOOL_KIND_EDIT: return "EDIT";
    case acppb::TOOL_KIND_OTHER: return "OTHER";
    default: return "?";
  }
}

// A template because the call and its update are different message types that share these two
// fields.
template <typename M>
std::string Places(const M& m) {
  std::string out;
  for (const auto& c : m.content()) out += " content=" + c;
  for (const auto& l : m.locations()) out += " at=" + l.path() + ":" + std::to_string(l.line());
  return out;
}

// One line per frame, enough to tell every field the turn sets.
std::string Show(const acppb::TaskFrame& f) {
  if (f.has_agent_message_chunk()) return f.agent_message_chunk().message_id() + " " + f.agent_message_chunk().text();
  if (f.has_agent_thought_chunk()) return f.agent_thought_chunk().message_id() + " " + f.agent_thought_chunk().text();
  if (f.has_tool_call()) {
    const auto& c = f.tool_call();
    return "call " + c.tool_call_id() + " " + c.title() + " " + Kind(c.kind()) + " " + Status(c.status()) + Places(c) +
           " raw=" + c.raw_input_json();
  }
  const auto& u = f.tool_call_update();
  std::string out = "update " + u.tool_call_id();
  if (u.has_status()) out += " " + Status(u.status());
  // Updates are expected to leave title and kind alone. If one set either, this marker would
  // appear in the line and break the comparison.
  if (u.has_title() || u.has_kind()) out += " TITLE-OR-KIND";
  out += Places(u);
  // The text is shown by its length, which is enough to tell how far the input had been read.
  for (const auto& d : u.diffs()) out += " diff=" + d.path() + ":" + std::to_string(d.new_text().size()) + (d.old_text().empty() ? "" : "+old");
  return out;
}

std::string Delta(std::string_view type, std::string_view key, std::string_view value) {
  return base::Sprintf(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":%s,%s:%s}}})",
                       base::JsonString(type), base::JsonString(key), base::JsonString(value));
}
std::string Start(std::string_view id, std::string_view name) {
  return base::Sprintf(
      R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":%s,"name":%s,"input":{}}}})",
      base::JsonString(id), base::JsonString(name));
}
const char kStop[] = R"({"type":"stream_event","event":{"type":"content_block_stop"}})";

// Covers both effects: note_write is shown as EDIT and may be previewed, search is shown as READ.
// The empty title of search makes its name appear instead.
const std::vector<tools::ToolInfo> kListed = {
    {.Name = "note_write", .Title = "Write Note", .Effect = tools::Effect::kReadWrite},
    {.Name = "search", .Title = "", .Effect = tools::Effect::kReadOnly},
};

TEST(TurnTest, GoldenFrames) {
  const std::string text(500, 'x');
  const std::string input = R"({"path":"notes/n.md","text":")" + text + R"("})";
  std::vector<std::string> lines = {
      R"({"type":"system","subtype":"init","session_id":"sess-9","mcp_servers":[{"name":"quorl","status":"failed"}]})",
      Delta("text_delta", "text", "Hello"),
      Delta("thinking_delta", "thinking", "hmm"),
      Delta("text_delta", "text", "Next"),
      Delta("text_delta", "text", " part"),
      Start("tu1", "mcp__quorl__note_write"),
  };
  // The input in pieces of 50 bytes: previews at 200 bytes and at 400 or more.
  for (size_t at = 0; at < input.size(); at += 50) {
    // The input is 29 bytes up to the text, 500 of text and 2 to close, 531 in all, so it takes 11
    // pieces. A third preview would need 600 bytes and does not come.
    lines.push_back(Delta("input_json_delta", "partial_json", input.substr(at, 50)));
  }
  // Much of this must leave no frame: a result without an id, a second result and a new start for
  // the finished tu1, the complete assistant message that repeats streamed content, a session id
  // that is not a string, and a line that is not JSON.
  const std::vector<std::string> rest = {
      kStop,
      Start("tu2", "WebSearch"),
      Delta("input_json_delta", "partial_json", R"({"query":"rivers"})"),
      kStop,
      Start("tu3", "mcp__quorl__search"),
      Delta("input_json_delta", "partial_json", R"({"path":"a.md","query":"q"})"),
      kStop,
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","is_error":true},{"type":"tool_result","tool_use_id":"tu2"},{"type":"tool_result"}]}})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1"}]}})",
      Start("tu1", "mcp__quorl__note_write"),
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello"},{"type":"tool_use","id":"tu9","name":"x","input":{}}]}})",
      R"({"type":"system","subtype":"init","session_id":7})",
      "not json",
      Delta("text_delta", "text", "Done"),
      R"({"type":"result","subtype":"error_max_turns","is_error":true,"result":""})",
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  std::string output;
  // Indents and blank lines are added to show that the parser copes with them.
  for (const auto& l : lines) output += "  " + l + "\n\n";

  std::vector<std::string> shown;
  Turn turn(kListed, [&](const acppb::TaskFrame& f) -> base::Result<void> {
    shown.push_back(Show(f));
    return base::Ok();
  });
  std::vector<std::string> sessions;
  base::StringReader reader(output);
  stream::Parsed parsed = stream::Parse(base::Context::Background(), reader, turn,
                                        {.Record = [&](const std::string& s) { sessions.push_back(s); }, .ExpectsVault = true});
  // The failed vault wins over the step limit reported in the last line, because ExpectsVault is
  // set.
  EXPECT_EQ(parsed.reason, "the agent could not reach this vault");
  EXPECT_FALSE(parsed.send_err);
  EXPECT_EQ(sessions, std::vector<std::string>{"sess-9"});
  const size_t first_preview = 200, second_preview = 400;
  // "Next" gets a new id because a thought came between, and " part" continues it. "Done" is m3
  // because the tool calls ended that message. The previews hold 200 - 29 = 171 and 400 - 29 = 371
  // characters of text.
  const std::vector<std::string> want = {
      "m1 Hello",
      "t2 hmm",
      "m2 Next",
      "m2  part",
      "call tu1 Write Note EDIT PENDING raw=",
      // Previews: the text as far as it is read when 200, then 400 bytes came.
      "update tu1 diff=notes/n.md:" + std::to_string(first_preview - 29),
      "update tu1 diff=notes/n.md:" + std::to_string(second_preview - 29),
      "update tu1 IN_PROGRESS content=notes/n.md at=notes/n.md:0",
      "call tu2 WebSearch OTHER PENDING raw=",
      "update tu2 IN_PROGRESS content=rivers",
      "call tu3 search READ PENDING raw=",
      "update tu3 IN_PROGRESS content=q at=a.md:0",
      "update tu1 FAILED",
      "update tu2 COMPLETED",
      "m3 Done",
  };
  EXPECT_EQ(shown, want);
}

TEST(TurnTest, PreviewNeedsBothPathAndText) {
  std::vector<std::string> shown;
  Turn turn(kListed, [&](const acppb::TaskFrame& f) -> base::Result<void> {
    shown.push_back(Show(f));
    return base::Ok();
  });
  ASSERT_TRUE(turn.SendToolCall("w", "note_write", ""));
  // At 309 bytes this is past the 200 needed, so only the missing path holds the preview back.
  const std::string text_only = R"({"text":")" + std::string(300, 'y');
  ASSERT_TRUE(turn.SendToolInput("w", "note_write", text_only));
  EXPECT_EQ(shown.size(), 1u);  // no preview, and previewed did not move
  // Adds 15 bytes, 324 in all. Had the skipped attempt counted as a preview at 309, the next one
  // would have to wait for 509 and this would show nothing. The object is still unclosed, as it is
  // while streaming.
  const std::string both = text_only + R"(","path":"p.md")";
  ASSERT_TRUE(turn.SendToolInput("w", "note_write", both));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "update w diff=p.md:300");
  // A read-only tool never previews.
  ASSERT_TRUE(turn.SendToolCall("s", "search", ""));
  // The same input has the length, the path and the text, so the tool's effect alone decides here.
  // The third frame is the call to search itself.
  ASSERT_TRUE(turn.SendToolInput("s", "search", both));
  EXPECT_EQ(shown.size(), 3u);
}

TEST(TurnTest, SendErrorSticksAndTheParserDrains) {
  int sent = 0;
  Turn turn(kListed, [&](const acppb::TaskFrame&) -> base::Result<void> {
    // Only the second frame fails. The count staying at 2 shows that the third text never reached
    // the emitter, though a further send would have succeeded.
    if (++sent == 2) return base::Fail(base::NewError("the host went away"));
    return base::Ok();
  });
  std::string output = Delta("text_delta", "text", "a") + "\n" + Delta("text_delta", "text", "b") + "\n" +
                       Delta("text_delta", "text", "c") + "\n" +
                       R"({"type":"system","subtype":"init","session_id":"late"})" + "\n";
  base::StringReader reader(output);
  std::string recorded;
  auto parsed = stream::Parse(base::Context::Background(), reader, turn,
                              {.Record = [&](const std::string& s) { recorded = s; }});
  ASSERT_TRUE(parsed.send_err);
  EXPECT_EQ(parsed.send_err.Message(), "the host went away");
  EXPECT_EQ(sent, 2);
  // The session line comes after the failure and is still recorded, so the parser reads the output
  // to its end and the conversation can be resumed.
  EXPECT_EQ(recorded, "late");
  EXPECT_EQ(turn.SendError(), parsed.send_err);
}

TEST(CollectorTest, KeepsOnlyText) {
  Collector collector;
  // The thought and the tool call stand between the two pieces of text, and neither leaves a gap
  // or a mark in the answer.
  std::string output = Delta("text_delta", "text", "one ") + "\n" + Delta("thinking_delta", "thinking", "no") + "\n" +
                       Start("t", "x") + "\n" + Delta("text_delta", "text", "two") + "\n";
  base::StringReader reader(output);
  auto parsed = stream::Parse(base::Context::Background(), reader, collector, {});
  EXPECT_FALSE(parsed.send_err);
  EXPECT_EQ(collector.Text(), "one two");
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::usecase::task
