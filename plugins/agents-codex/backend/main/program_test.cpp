// The Codex adapter's program as the host runs it, with the stand-in
// program installed as "codex" on the path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/agents/testing/program.h"

namespace quorl::plugins::agents_codex::backend {
namespace {

using nlohmann::json;

TEST(ProgramTest, ServesTheFiveOperationsAndStopsCleanly) {
  const json lines = {{{"type", "thread.started"}, {"thread_id", "t-1"}},
                      {{"type", "turn.started"}},
                      {{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", "four"}}}},
                      {{"type", "turn.completed"}, {"usage", {{"input_tokens", 1}, {"cached_input_tokens", 0}, {"output_tokens", 1}}}}};
  plugin::agents::testing::ExpectAdapterRound({.program = QUORL_AGENTS_CODEX,
                                               .stand_in = "codex/codex.js",
                                               .installed = {"codex"},
                                               .scenario = json({{"lines", lines}}).dump(),
                                               .answer = "four",
                                               .detected = {"OpenAI Codex"},
                                               .type = "codex",
                                               .follows_executable_path = true});
}


// Without its agent program the plugin tells the host so, in words with
// the way to mend it, and withdraws the notice once the program is there.
TEST(ProgramTest, SaysWhenItsAgentProgramIsNotInstalled) {
  plugin::agents::testing::ExpectMissingProgramNotice(
      {.program = QUORL_AGENTS_CODEX,
       .plugin_id = "qx.quorl.agents.codex",
       .stand_in = "codex/codex.js",
       .installed = "codex",
       .type = "codex",
       .text = "OpenAI Codex is not installed: set Program path, or install it",
       .action = "Set Program path",
       .follows_executable_path = true});
}
}  // namespace
}  // namespace quorl::plugins::agents_codex::backend
