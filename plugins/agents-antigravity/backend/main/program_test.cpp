// The Antigravity adapter's program as the host runs it, with the stand-in
// program installed as "agy" on the path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/agents/testing/program.h"

namespace quorl::plugins::agents_antigravity::backend {
namespace {

using nlohmann::json;

TEST(ProgramTest, ServesTheFiveOperationsAndStopsCleanly) {
  const json lines = {
      {{"event", "step_update"}, {"step_update", {{"step_type", "agent_response"}, {"text_delta", "four"}}}},
      {{"event", "result"}, {"result", {{"status", "success"}}}}};
  plugin::agents::testing::ExpectAdapterRound(
      {.program = QUORL_AGENTS_ANTIGRAVITY,
       .stand_in = "antigravity/antigravity.js",
       .installed = {"agy"},
       .scenario = json({{"lines", lines}, {"models", {"m-low\tFlash (Low)", "m-high\tFlash (High)"}}}).dump(),
       .answer = "four",
       .detected = {"Antigravity"},
       .type = "antigravity",
                                               .follows_executable_path = true});
}


// Without its agent program the plugin tells the host so, in words with
// the way to mend it, and withdraws the notice once the program is there.
TEST(ProgramTest, SaysWhenItsAgentProgramIsNotInstalled) {
  plugin::agents::testing::ExpectMissingProgramNotice(
      {.program = QUORL_AGENTS_ANTIGRAVITY,
       .plugin_id = "qx.quorl.agents.antigravity",
       .stand_in = "antigravity/antigravity.js",
       .installed = "agy",
       .type = "antigravity",
       .text = "Antigravity is not installed: set Program path, or install it",
       .action = "Set Program path",
       .follows_executable_path = true});
}
}  // namespace
}  // namespace quorl::plugins::agents_antigravity::backend
