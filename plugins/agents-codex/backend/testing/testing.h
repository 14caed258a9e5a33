// Test helpers of the Codex adapter.
#pragma once

#include <string>

#include "plugin/agents/testing/testing.h"

namespace quorl::plugins::agents_codex::backend::testing {

// The stand-in program for Codex.
inline std::string StubProgram() { return plugin::agents::testing::StandIn("codex/codex.js"); }

using plugin::agents::testing::ReadLog;
using plugin::agents::testing::RecordingTools;

}  // namespace quorl::plugins::agents_codex::backend::testing
