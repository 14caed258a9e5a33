/*
 * Runs the program for a task or a plain answer and turns its output into frames or text. Run and
 * Answer each build a command and pass it to RunProgram, which starts it, reads its lines through
 * a RunSink, waits for its exit and releases the command. Run sends the output to the task's turn
 * and remembers the session under the task's key; Answer collects the text and remembers no
 * session. An empty reason from RunProgram means that nothing went wrong or that the caller's
 * context has ended.
 */
#include "agents-antigravity/backend/usecase/task/runner.h"

#include "base/format.h"
#include "base/scope_exit.h"
#include "plugin/agents/process/lines.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::task {

using plugin::agents::settings::Trim;
namespace tools = plugin::sdk::tools;

namespace runner = plugin::agents::runner;
using runner::CallOption;

// The tools' instructions come first, then the notes, then the prompt, with a blank line between
// parts. Without instructions or notes the result is the prompt alone.
std::string WritePrompt(const std::vector<tools::ToolInfo>& listed, const acppb::TaskRequest& request) {
  std::vector<std::string> parts;
  if (std::string instructions = plugin::agents::runs::WriteInstructions(listed); !instructions.empty()) {
    parts.push_back(std::move(instructions));
  }
  for (const auto& note : request.context_notes()) {
    // A note at a.md titled Plan is headed "The note a.md (Plan):"; without a title the brackets
    // are left out.
    std::string part = "The note " + note.path();
    if (!note.title().empty()) part += " (" + note.title() + ")";
    parts.push_back(part + ":\n\n" + note.text());
  }
  parts.push_back(request.prompt());
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return out;
}

ReadResult ReadOutput(base::Reader& output, RunSink& sink) {
  ReadResult result;
  events::Handler handler(sink);
  plugin::agents::process::LineReader lines(output, kLineLimit);
  // Tested before the next read, so lines after the final result are not waited for, even if the
  // program keeps its output open.
  while (!sink.Finished() && !handler.Err()) {
    auto line = lines.Next();
    if (!line) {
      result.read_err = line.error();
      break;
    }
    // A line without a value is the end of the output, not an error.
    if (!*line) break;
    if (auto object = events::DecodeLine(**line)) {
      handler.Handle(*object);
    } else {
      const std::string_view text = Trim(**line);
      // Skips has_output too: a program that wrote blank lines alone counts as having written
      // nothing, which GetRunReason relies on.
      if (text.empty()) continue;
      (void)handler.SendText(std::string(text) + "\n");
    }
    result.has_output = true;
  }
  result.send_err = handler.Err();
  return result;
}

std::string GetRunReason(const RunSink& sink, const ReadResult& read, const base::Error& exit_err,
                         std::string_view stderr_text) {
  if (!sink.Reason().empty()) return sink.Reason();
  // RunProgram cancels the program once the sink has finished, so a read or exit error after that
  // point may be its own doing and is not a failure.
  if (sink.Finished()) return {};
  if (read.read_err) return read.read_err.Message();
  if (exit_err) return plugin::agents::runs::GetFailureMessage(exit_err, stderr_text);
  // Covers a program that exits with success but wrote to its error output alone. With normal
  // output, the error output is taken as mere warnings.
  if (!read.has_output && !Trim(stderr_text).empty()) {
    return plugin::agents::runs::GetFailureMessage(base::Error(), stderr_text);
  }
  return {};
}

// --- the runner

Runner::Runner(Dependencies deps)
    : deps_(deps),
      core_({.name = "Antigravity",
             .not_installed = "antigravity is not installed",
             .find = [this] { return deps_.Program->Find(deps_.Settings->Get().ExecutablePath); },
             .tools = deps.Tools,
             .tool_server = deps.ToolServer}) {}

Runner::~Runner() { (void)Close(); }

base::Result<std::unique_ptr<Runner>> Runner::New(Dependencies deps) {
  if (deps.Settings == nullptr || deps.Program == nullptr || deps.Models == nullptr || deps.Launcher == nullptr ||
      deps.ToolServer == nullptr) {
    return base::Fail(base::NewError("task: every dependency but the tools is required"));
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<Runner>(new Runner(deps));
}

base::Result<std::string> Runner::RunProgram(const base::Context& ctx, Output& output,
                                             std::function<void(const std::string&)> record,
                                             ports::Command command) {
  auto [run_ctx, cancel] = base::WithCancel(ctx);
  // Taken out before the launch, so that finish can release the command on each way out, a failed
  // start included.
  auto release = std::move(command.Release);
  const base::ScopeExit ending([&cancel] { cancel(); });
  auto finish = [&](base::Result<std::string> result) {
    cancel();
    return runner::ThenRelease(std::move(result), release);
  };

  auto process = deps_.Launcher->Start(run_ctx, command);
  if (!process) return finish(base::Fail(runner::TryNext()));
  RunSink sink(output, std::move(record));
  // The end of the run gives up the output, so a read under way ends.
  const ReadResult read = runner::ReadWhileRunning(run_ctx, [p = process->get()] { p->CloseOutput(); }, [&] {
    ReadResult read = ReadOutput((*process)->Output(), sink);
    // The program may go on after its result, or block on output that is no longer read;
    // cancelling has it killed, so the Wait below returns.
    if (sink.Finished() || read.read_err || read.send_err) cancel();
    return read;
  });
  (*process)->CloseOutput();
  auto waited = (*process)->Wait();
  const base::Error exit_err = waited ? base::Error() : waited.error();
  // A failed send comes first, since the cancellation it caused would otherwise show up as the
  // program's exit error.
  if (read.send_err) return finish(base::Fail(read.send_err));
  // Asks the caller's context, not run_ctx, which is also cancelled after a normal result.
  if (ctx.Done()) return finish(std::string());
  return finish(GetRunReason(sink, read, exit_err, (*process)->Stderr()));
}

base::Result<std::string> Runner::Run(const runner::Task& task, Turn& turn) {
  const connection::Call& call = task.call;
  const acppb::TaskRequest& request = task.request;
  ports::Run wanted;
  wanted.Prompt = WritePrompt(task.tools, request);
  wanted.Model = deps_.Models->ResolveModel(task.ctx, task.program, CallOption(call, "model"),
                                            CallOption(call, "reasoning"));
  // Without served tools the URL and token stay empty, and the command is built without a tool
  // endpoint.
  if (task.served != nullptr) {
    wanted.ToolsURL = task.served->GetURL();
    wanted.ToolsToken = task.served->GetToken();
  }
  wanted.Session = core_.Sessions().Get(task.key);
  auto command = deps_.Program->MakeTaskCommand(task.program, wanted);
  if (!command) return base::Fail(runner::Unavailable());
  std::function<void(const std::string&)> record;
  // A task without a key has nothing to be resumed by, so it gets no recorder and the sink drops
  // its session id.
  if (!task.key.empty()) {
    record = [this, key = task.key](const std::string& session) { core_.Sessions().Set(key, session); };
  }
  return RunProgram(task.ctx, turn, std::move(record), std::move(*command));
}

// The program's stream carries no results: the calls complete with the task.
base::Result<void> Runner::Finish(Turn& turn) { return turn.FinishCalls(); }

base::Result<std::string> Runner::Answer(const base::Context& ctx, const connection::Call& call,
                                         std::string_view prompt) {
  // core_ finds the program and supplies the context; the step below runs within that call, so
  // capturing by reference holds.
  return core_.Answer(ctx, [&](const base::Context& run_ctx, const std::string& program) -> base::Result<runner::Answered> {
    ports::Run wanted;
    wanted.Prompt = std::string(prompt);
    wanted.Model = deps_.Models->ResolveModel(run_ctx, program, CallOption(call, "model"), CallOption(call, "reasoning"));
    QUORL_ASSIGN_OR_RETURN(ports::Command command, deps_.Program->MakeAnswerCommand(program, wanted));
    Collector collector;
    // The null recorder keeps an answer's session out of the remembered conversations.
    QUORL_ASSIGN_OR_RETURN(std::string reason, RunProgram(run_ctx, collector, nullptr, std::move(command)));
    return runner::Answered{std::move(reason), collector.Text()};
  });
}

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::task
