// The Claude adapter's program as the host runs it, with the stand-in
// program installed as "claude" on the path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/agents/testing/program.h"

namespace quorl::plugins::agents_claude::backend {
namespace {

using nlohmann::json;

TEST(ProgramTest, ServesTheFiveOperationsAndStopsCleanly) {
  const json text = {{"type", "stream_event"},
                     {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "four"}}}}}};
  const json done = {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", ""}};
  plugin::agents::testing::ExpectAdapterRound({.program = QUORL_AGENTS_CLAUDE,
                                               .stand_in = "claude/claude.js",
                                               .installed = {"claude"},
                                               .scenario = json({{"lines", {text, done}}}).dump(),
                                               .answer = "four",
                                               .detected = {"Claude Code"},
                                               .type = "claude-code",
                                               .follows_executable_path = true});
}


// Without its agent program the plugin tells the host so, in words with
// the way to mend it, and withdraws the notice once the program is there.
TEST(ProgramTest, SaysWhenItsAgentProgramIsNotInstalled) {
  plugin::agents::testing::ExpectMissingProgramNotice(
      {.program = QUORL_AGENTS_CLAUDE,
       .plugin_id = "qx.quorl.agents.claude",
       .stand_in = "claude/claude.js",
       .installed = "claude",
       .type = "claude-code",
       .text = "Claude Code is not installed: set Program path, or install it",
       .action = "Set Program path",
       .follows_executable_path = true});
}
}  // namespace
}  // namespace quorl::plugins::agents_claude::backend
