// A recorded turn of the program, through the reader into task frames.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agents-codex/backend/usecase/task/scan.h"
#include "agents-codex/backend/usecase/task/turn.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {
namespace {

namespace tools = plugin::sdk::tools;

// One line of text for each frame, so that a whole turn can be compared as a list of strings.
// Chunks give their message id and text, which shows where one message ends and the next begins.
std::string Golden(const acppb::TaskFrame& f) {
  if (f.has_agent_message_chunk()) return f.agent_message_chunk().message_id() + " " + f.agent_message_chunk().text();
  if (f.has_agent_thought_chunk()) return f.agent_thought_chunk().message_id() + " " + f.agent_thought_chunk().text();
  auto rest = [](const auto& call) {
    std::string out;
    for (const auto& c : call.content()) out += " [" + c + "]";
    for (const auto& l : call.locations()) out += " @" + l.path() + ":" + std::to_string(l.line());
    return out;
  };
  if (f.has_tool_call()) {
    const auto& c = f.tool_call();
    return "call " + c.tool_call_id() + " " + c.title() + " " + acppb::ToolKind_Name(c.kind()) + " " +
           acppb::ToolCallStatus_Name(c.status()) + rest(c) + " " + c.raw_input_json();
  }
  // Whatever is none of the kinds above is read as an update.
  const auto& u = f.tool_call_update();
  return "update " + u.tool_call_id() + " " + acppb::ToolCallStatus_Name(u.status()) + rest(u);
}

TEST(Golden, ARecordedTurnBecomesTheseFrames) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/libs/plugin/agents/testing/codex/fixtures/turn.jsonl");
  ASSERT_TRUE(in);
  std::stringstream recorded;
  recorded << in.rdbuf();
  // The program may also print lines that are no events.
  const std::string output = recorded.str() + "  a note outside the events  \n";

  std::vector<std::string> frames;
  // The second tool has no title, so its call must be shown by its name, note_read. Both are
  // read-only, which is what makes their kind TOOL_KIND_READ.
  Turn turn({{.Name = "search", .Title = "Search", .Effect = tools::Effect::kReadOnly},
             {.Name = "note_read", .Effect = tools::Effect::kReadOnly}},
            [&](const acppb::TaskFrame& f) -> base::Result<void> {
              frames.push_back(Golden(f));
              return base::Ok();
            });
  base::StringReader reader(output);
  const ScanResult result = ScanOutput(reader, turn);
  EXPECT_FALSE(result.send_err);
  EXPECT_FALSE(result.scan_err);
  EXPECT_EQ(result.reports, 9);
  // The thread is kept in the turn and appears in no frame.
  EXPECT_EQ(turn.Thread(), "0199a213-81c0-7800-8aa1-bbab2a035a53");
  // A message id changes when something else came between: m1 is followed by tool calls and a
  // thought, so the next text is m2. The line that is no event joins m2, with its outer spaces
  // gone and one line break at its end.
  EXPECT_EQ(frames,
            (std::vector<std::string>{
                "t1 **Looking for the river**",
                "m1 I will search the vault.",
                R"(call item_2 Search TOOL_KIND_READ TOOL_CALL_STATUS_IN_PROGRESS [river] {"limit":5,"query":"river"})",
                "update item_2 TOOL_CALL_STATUS_COMPLETED",
                "t2 **Reading the note**",
                R"(call item_4 note_read TOOL_KIND_READ TOOL_CALL_STATUS_IN_PROGRESS [a.md] @a.md:0 {"path":"a.md"})",
                "update item_4 TOOL_CALL_STATUS_FAILED",
                "m2 The river is in a.md.",
                "m2 a note outside the events\n",
            }));
}

}  // namespace
}  // namespace quorl::plugins::agents_codex::backend::usecase::task
