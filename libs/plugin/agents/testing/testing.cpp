#include "plugin/agents/testing/testing.h"

#include <fstream>

namespace quorl::plugin::agents::testing {

namespace tools = sdk::tools;

std::string StandIn(std::string_view name) {
  return std::string(QUORL_SOURCE_DIR) + "/libs/plugin/agents/testing/" + std::string(name);
}

base::Result<tools::CallResponse> RecordingTools::InvokeTool(const base::Context&, const tools::Call& call) {
  // Calls() takes the same lock, so a test can read the record while another thread is still
  // invoking tools.
  std::lock_guard lock(mu_);
  calls_.push_back(call);
  return tools::CallResponse{tools::CallResult{"ok " + call.Name, "", false}, tools::ErrorCode::kNone};
}

base::Result<tools::Listing> RecordingTools::ListTools(const base::Context&) { return tools::Listing{listed_}; }

std::vector<tools::Call> RecordingTools::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<nlohmann::json> ReadLog(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions turns a bad line into a discarded value that keeps its place in
    // the result; blank lines take none.
    if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return out;
}

}  // namespace quorl::plugin::agents::testing
