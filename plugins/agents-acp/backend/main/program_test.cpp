// The ACP adapter's program as the host runs it, with the stand-in agent
// installed as "gemini" and "opencode" on the path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/agents/testing/program.h"

namespace quorl::plugins::agents_acp::backend {
namespace {

using nlohmann::json;

TEST(ProgramTest, ServesTheFiveOperationsAndStopsCleanly) {
  const json chunk = {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "four"}}}}}};
  const json turn = json::array({chunk, {{"stop", "end_turn"}}});
  plugin::agents::testing::ExpectAdapterRound({.program = QUORL_AGENTS_ACP,
                                               .stand_in = "acp/acp.js",
                                               .installed = {"gemini", "opencode"},
                                               .scenario = json({{"prompts", {turn}}}).dump(),
                                               .answer = "four",
                                               .detected = {"Gemini CLI", "OpenCode"},
                                               .type = "acp",
                                               .fields = {{"program", "gemini"}},
                                               .scenario_variable = "QUORL_ACP_SCENARIO",
                                               .detected_programs = true});
}


// No known agent on this computer is no fault of the plugin: it shows
// healthy on the plugins page, since each connection names its own program.
TEST(ProgramTest, ShowsHealthyWithoutAnyAgentProgram) {
  plugin::agents::testing::ExpectNoProgramNotice(
      {.program = QUORL_AGENTS_ACP, .plugin_id = "qx.quorl.agents.acp", .type = "acp"});
}
}  // namespace
}  // namespace quorl::plugins::agents_acp::backend
