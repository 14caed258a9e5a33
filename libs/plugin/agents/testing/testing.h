// Test helpers of the coding-agent adapters.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::agents::testing {

// The stand-in program of this folder: "claude/claude.js", "codex/codex.js".
std::string StandIn(std::string_view name);

// The host's tools: a fixed listing, every call recorded and answered with
// the text "ok <name>".
class RecordingTools final : public sdk::tools::Client {
 public:
  explicit RecordingTools(std::vector<sdk::tools::ToolInfo> listed) : listed_(std::move(listed)) {}
  base::Result<sdk::tools::CallResponse> InvokeTool(const base::Context& ctx, const sdk::tools::Call& call) override;
  base::Result<sdk::tools::Listing> ListTools(const base::Context& ctx) override;
  std::vector<sdk::tools::Call> Calls() const;

 private:
  std::vector<sdk::tools::ToolInfo> listed_;
  mutable std::mutex mu_;
  std::vector<sdk::tools::Call> calls_;
};

// The lines of a stand-in's log, one JSON value each (discarded for a line
// that does not read).
std::vector<nlohmann::json> ReadLog(const std::string& path);

}  // namespace quorl::plugin::agents::testing
