// The heart of the Claude adapter: each agent task runs Claude Code once,
// headless, with the host's tools lent over a loopback MCP endpoint of the
// task's own, the prompt on standard input, and the program's output lines
// turned into task frames. The program's session is remembered per
// conversation, so the next task of it resumes there.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agents-claude/backend/domain/settings/settings.h"
#include "agents-claude/backend/usecase/ports/ports.h"
#include "agents-claude/backend/usecase/task/turn.h"
#include "agents-claude/backend/internal/adapter/stream/stream.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/agents/runs/runs.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"

namespace quorl::plugins::agents_claude::backend::usecase::task {

namespace connection = plugin::sdk::connection;
namespace acppb = ::quorl::acp;

// Lent by reference; every one but Tools is required.
struct Dependencies {
  const domain::settings::Settings* Settings = nullptr;
  const ports::ProgramFinder* Finder = nullptr;
  const ports::Reasoning* Reasoning = nullptr;
  ports::Launcher* Launcher = nullptr;
  ports::ToolConfig* ToolConfig = nullptr;
  const ports::Environment* Environment = nullptr;
  plugin::sdk::tools::Client* Tools = nullptr;  // none: no host tool is lent
  ports::ToolServer* ToolServer = nullptr;
  ports::TempDirs* TempDirs = nullptr;
};

// The program's sessions by conversation and connection, the 64 most
// recently set.
using Sessions = plugin::agents::runs::Threads;

class Runner final : public plugin::agents::runner::CommandRunner<Runner, Turn>,
                     private plugin::agents::runner::TaskSteps<Turn> {
 public:
  // "task: every dependency but the tools is required".
  static base::Result<std::unique_ptr<Runner>> New(Dependencies deps);
  ~Runner() override;

  std::vector<std::string> GetEnvironment() const;
  // One answer of one turn without tools.
  base::Result<std::string> Answer(const base::Context& ctx, const connection::Call& call,
                                   std::string_view instructions, std::string_view prompt);

  // The session table's key of a request: conversation, NUL, connection.
  static std::string SessionKey(std::string_view conversation, std::string_view connection_id);

 private:
  friend plugin::agents::runner::CommandRunner<Runner, Turn>;
  explicit Runner(Dependencies deps);
  // The steps of one task.
  base::Result<std::string> Run(const plugin::agents::runner::Task& task, Turn& turn) override;
  std::optional<acppb::TaskDone> DoneFor(std::string_view reason) const override;
  // The run's failure text (empty: none), or the run's own failure.
  base::Result<std::string> RunProgram(const base::Context& ctx, const std::string& program,
                                       std::vector<std::string> args, std::string input, stream::Sink& sink,
                                       std::function<void(const std::string&)> record, bool expects_vault);

  Dependencies deps_;
  plugin::agents::runner::Runner core_;
};

// What the Runner's helpers compute, open to tests.
std::string WritePrompt(const acppb::TaskRequest& request);
using plugin::agents::runs::GetFailureMessage;
using plugin::agents::runs::WriteInstructions;

}  // namespace quorl::plugins::agents_claude::backend::usecase::task
