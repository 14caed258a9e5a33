// The heart of the Antigravity adapter: each agent task runs the program
// once in print mode with the prompt on standard input, the host's tools
// lent over a loopback MCP endpoint of the task's own, and its event
// stream turned into task frames. The program's conversation is
// remembered per host conversation and connection, so the next task
// resumes it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents-antigravity/backend/internal/adapter/events/events.h"
#include "agents-antigravity/backend/usecase/task/ports.h"
#include "agents-antigravity/backend/usecase/task/turn.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/agents/runs/runs.h"
#include "plugin/agents/settings/settings.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::task {

namespace connection = plugin::sdk::connection;

// The longest output line read, the bound of every adapter; a longer one
// ends the run with an error.
inline constexpr size_t kLineLimit = plugin::agents::process::kOutputLineLimit;

// Lent by reference; every one but Tools is required.
struct Dependencies {
  const plugin::agents::settings::AdapterSettings* Settings = nullptr;
  ports::Program* Program = nullptr;
  ports::Models* Models = nullptr;
  ports::Launcher* Launcher = nullptr;
  plugin::sdk::tools::Client* Tools = nullptr;  // none: no host tool is lent
  ports::ToolServer* ToolServer = nullptr;
};

using Sessions = plugin::agents::runs::Threads;

class Runner final : public plugin::agents::runner::CommandRunner<Runner, Turn>,
                     private plugin::agents::runner::TaskSteps<Turn> {
 public:
  // "task: every dependency but the tools is required".
  static base::Result<std::unique_ptr<Runner>> New(Dependencies deps);
  ~Runner() override;

  // One answer without tools; the text as the program wrote it.
  base::Result<std::string> Answer(const base::Context& ctx, const connection::Call& call, std::string_view prompt);

 private:
  friend plugin::agents::runner::CommandRunner<Runner, Turn>;
  explicit Runner(Dependencies deps);
  // The steps of one task.
  base::Result<std::string> Run(const plugin::agents::runner::Task& task, Turn& turn) override;
  base::Result<void> Finish(Turn& turn) override;
  // The run reason (empty: none), or the run's failure.
  base::Result<std::string> RunProgram(const base::Context& ctx, Output& output,
                                       std::function<void(const std::string&)> record, ports::Command command);

  Dependencies deps_;
  plugin::agents::runner::Runner core_;
};

// Open to tests.
std::string WritePrompt(const std::vector<plugin::sdk::tools::ToolInfo>& tools, const acppb::TaskRequest& request);

// The run's sink of the event parser: texts and tool calls to the output,
// the session to the recorder, the first stop reason other than "done".
class RunSink final : public events::Sink {
 public:
  RunSink(Output& output, std::function<void(const std::string&)> record)
      : output_(output), record_(std::move(record)) {}
  void Finish() override { finished_ = true; }
  base::Result<void> SendText(std::string_view text) override { return output_.SendText(text); }
  base::Result<void> SendToolCall(std::string_view name, std::string_view arguments) override {
    return output_.SendToolCall(name, arguments);
  }
  void SetSession(std::string_view id) override {
    if (record_ && !id.empty()) record_(std::string(id));
  }
  void Stop(std::string_view reason) override {
    if (reason_.empty() && reason != "done") reason_ = std::string(reason);
  }
  bool Finished() const { return finished_; }
  const std::string& Reason() const { return reason_; }

 private:
  Output& output_;
  std::function<void(const std::string&)> record_;
  std::string reason_;
  bool finished_ = false;
};

struct ReadResult {
  bool has_output = false;
  base::Error read_err;
  base::Error send_err;
};
// Feeds the output's lines to a handler of sink until the run's end, a
// send failure, or the output's end.
ReadResult ReadOutput(base::Reader& output, RunSink& sink);

// The first of: the stop reason, nothing after the run's end, the read
// error, the failure line of a failed program, the error output of a
// program that wrote nothing.
std::string GetRunReason(const RunSink& sink, const ReadResult& read, const base::Error& exit_err,
                         std::string_view stderr_text);

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::task
