// The stand-in ACP agent of the tests: its scenario file, its log, and
// host tools that record their calls.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_acp::backend::testing {

// The stand-in program (a node script that runs by itself).
std::string StubProgram();

// A scenario of the stand-in in a folder of the test's own.
class Stub {
 public:
  explicit Stub(std::string dir);
  // Writes the scenario; its "log" is set to Log().
  void Write(nlohmann::json scenario) const;
  const std::string& Dir() const { return dir_; }
  const std::string& Log() const { return log_; }
  const std::string& Scenario() const { return scenario_; }
  // The test's environment with the scenario named in QUORL_ACP_SCENARIO.
  std::vector<std::string> Environment() const;
  // Every line the stand-in logged, in order.
  std::vector<nlohmann::json> Entries() const;
  // The messages it received (each with "schemaErrors").
  std::vector<nlohmann::json> Received() const;
  // The received messages of one method.
  std::vector<nlohmann::json> Calls(const std::string& method) const;
  // Events ("permission", "mcp", "request", "cancel") it logged.
  std::vector<nlohmann::json> Events(const std::string& event) const;
  // Writes an executable named name in dir that runs the stand-in with
  // its arguments; its path. Without exec the script waits for the
  // stand-in as its child, so the agent is a tree of two processes.
  std::string Install(const std::string& dir, const std::string& name, bool exec = true) const;

 private:
  std::string dir_, log_, scenario_;
};

// The host's tools: a fixed listing, every call recorded and answered with
// the text "ok <name>".
class RecordingTools final : public plugin::sdk::tools::Client {
 public:
  explicit RecordingTools(std::vector<plugin::sdk::tools::ToolInfo> listed) : listed_(std::move(listed)) {}
  base::Result<plugin::sdk::tools::CallResponse> InvokeTool(const base::Context& ctx,
                                                            const plugin::sdk::tools::Call& call) override;
  base::Result<plugin::sdk::tools::Listing> ListTools(const base::Context& ctx) override;
  std::vector<plugin::sdk::tools::Call> Calls() const;
  int Listings() const;
  void FailListing(bool fail) { fail_listing_ = fail; }

 private:
  std::vector<plugin::sdk::tools::ToolInfo> listed_;
  mutable std::mutex mu_;
  std::vector<plugin::sdk::tools::Call> calls_;
  int listings_ = 0;
  bool fail_listing_ = false;
};

}  // namespace quorl::plugins::agents_acp::backend::testing
