// Test helpers of the Codex adapter.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/tools/tools.h"

namespace quorl::agents_codex::backend::testing {

// The stand-in program for Codex.
std::string StubProgram();

// The host's tools: a fixed listing, every call recorded and answered with
// the text "ok <name>".
class RecordingTools final : public plugin::sdk::tools::Client {
 public:
  explicit RecordingTools(std::vector<plugin::sdk::tools::ToolInfo> listed) : listed_(std::move(listed)) {}
  base::Result<plugin::sdk::tools::CallResponse> InvokeTool(const base::Context& ctx,
                                                            const plugin::sdk::tools::Call& call) override;
  base::Result<plugin::sdk::tools::Listing> ListTools(const base::Context& ctx) override;
  std::vector<plugin::sdk::tools::Call> Calls() const;

 private:
  std::vector<plugin::sdk::tools::ToolInfo> listed_;
  mutable std::mutex mu_;
  std::vector<plugin::sdk::tools::Call> calls_;
};

// The lines of the stand-in's log, each one JSON object.
std::vector<nlohmann::json> ReadLog(const std::string& path);

}  // namespace quorl::agents_codex::backend::testing
