// Test doubles of the Claude adapter's ports, and the stand-in program.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents-claude/backend/usecase/ports/ports.h"
#include "plugin/agents/testing/testing.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_claude::backend::testing {

// The path of the stand-in program for Claude Code.
std::string StubProgram();

using plugin::agents::testing::RecordingTools;

// A loopback endpoint that answers just enough JSON-RPC for the stand-in
// program (initialize, tools/list, tools/call), behind a bearer token.
class Served;

class LoopbackToolServer final : public ports::ToolServer {
 public:
  base::Result<std::unique_ptr<ports::ServedTools>> Serve(const base::Context& ctx,
                                                          std::span<const plugin::sdk::tools::ToolInfo> tools,
                                                          ports::Invoke invoke) override;
  int ServedCount() const;
  // The tokens of every endpoint served, to look for where they must not be.
  std::vector<std::string> Tokens() const;
  int ClosedCount() const;
  // Makes every Close fail with this text.
  void FailClose(std::string text);

 private:
  friend class Served;
  mutable std::mutex mu_;
  int served_ = 0;
  std::vector<std::string> tokens_;
  int closed_ = 0;
  std::string close_failure_;
};

class FixedEnvironment final : public ports::Environment {
 public:
  explicit FixedEnvironment(std::vector<std::string> env) : env_(std::move(env)) {}
  std::vector<std::string> GetVariables() const override { return env_; }

 private:
  std::vector<std::string> env_;
};

class FixedFinder final : public ports::ProgramFinder {
 public:
  explicit FixedFinder(std::string path) : path_(std::move(path)) {}
  std::string Find(std::string_view) const override { return path_; }

 private:
  std::string path_;
};

class PassReasoning final : public ports::Reasoning {
 public:
  std::string GetReasoning(std::string_view, std::string_view level) const override { return std::string(level); }
};

// Reads a log the stand-in program wrote: one object per start.
using plugin::agents::testing::ReadLog;

}  // namespace quorl::plugins::agents_claude::backend::testing
