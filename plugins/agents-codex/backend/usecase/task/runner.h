// The heart of the Codex adapter: each agent task turn runs the Codex
// program once in JSON mode, with the host's tools lent over a loopback MCP
// endpoint of the task's own, the prompt on standard input and the event
// lines turned into task frames. The agent's thread is remembered per
// conversation, so the next turn resumes it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agents-codex/backend/internal/adapter/codexevent/codexevent.h"
#include "agents-codex/backend/usecase/ports/ports.h"
#include "agents-codex/backend/usecase/task/turn.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/agents/runs/runs.h"
#include "plugin/agents/settings/settings.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {

namespace connection = plugin::sdk::connection;
namespace acppb = ::quorl::acp;

// Lent by reference; every one but Tools is required.
struct Dependencies {
  const plugin::agents::settings::AdapterSettings* Settings = nullptr;
  const ports::Finder* Finder = nullptr;
  const ports::Commands* Commands = nullptr;
  ports::Launcher* Launcher = nullptr;
  plugin::sdk::tools::Client* Tools = nullptr;  // none: no host tool is lent
  plugin::sdk::mcpendpoint::ToolServer* ToolServer = nullptr;
  ports::TempDirs* TempDirs = nullptr;  // the shared folder of tool tasks
};

class Runner final : public plugin::agents::runner::CommandRunner<Runner, Turn>,
                     private plugin::agents::runner::TaskSteps<Turn> {
 public:
  // "task: every dependency but the tools is required".
  static base::Result<std::unique_ptr<Runner>> New(Dependencies deps);
  ~Runner() override;

  // One run of the program: its failure text (empty when it succeeded), or
  // the error of a run that could not be carried out. The command's Release
  // runs once on every way out, its error joined after the run's own.
  base::Result<std::string> RunProgram(const base::Context& ctx, codexevent::Sink& sink, ports::Command command);
  // One plain answer without tools.
  base::Result<std::string> Answer(const base::Context& ctx, const connection::Call& call,
                                   std::string_view instructions, std::string_view prompt);

 private:
  friend plugin::agents::runner::CommandRunner<Runner, Turn>;
  explicit Runner(Dependencies deps);
  // The steps of one task.
  base::Result<std::string> Run(const plugin::agents::runner::Task& task, Turn& turn) override;
  base::Result<std::string> RunOnce(const base::Context& ctx, plugin::sdk::mcpendpoint::ServedTools* served,
                                    const ports::Spec& spec, Turn& turn);

  Dependencies deps_;
  plugin::agents::runner::Runner core_;
};

// What the runner's helpers compute, open to tests.
std::string JoinParagraphs(const std::vector<std::string>& paragraphs);
std::string WritePrompt(const std::vector<plugin::sdk::tools::ToolInfo>& tools, const acppb::TaskRequest& request);

}  // namespace quorl::plugins::agents_codex::backend::usecase::task
