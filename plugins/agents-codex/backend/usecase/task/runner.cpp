/*
 * Carries out a task turn or a plain answer as one run of the program. Run and Answer turn their
 * request into a Spec, deps_.Commands makes the command of it, and RunProgram starts the program,
 * feeds its output to a sink and waits for its end. A result has two levels: an error means the
 * run could not be carried out, while a text that is not empty is the program's own failure, to be
 * shown. The core keeps what turns share, such as the threads of the conversations and the folder
 * of the tool tasks.
 */
#include "agents-codex/backend/usecase/task/runner.h"

#include <optional>
#include <thread>

#include "agents-codex/backend/usecase/task/scan.h"
#include "base/format.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {

using plugin::agents::settings::Trim;
namespace tools = plugin::sdk::tools;
namespace mcpendpoint = plugin::sdk::mcpendpoint;

namespace runner = plugin::agents::runner;
using runner::CallOption;

// Blank paragraphs leave no gap: {"", "Say hello."} gives just "Say hello.". The others are joined
// as they are, not trimmed.
std::string JoinParagraphs(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (const auto& paragraph : paragraphs) {
    if (Trim(paragraph).empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += paragraph;
  }
  return out;
}

// Tool instructions come first, then the notes, and the user's request last. A note a.md without a
// title and with the text "alpha" becomes "The note a.md:\n\nalpha".
std::string WritePrompt(const std::vector<tools::ToolInfo>& listed, const acppb::TaskRequest& request) {
  std::vector<std::string> paragraphs = {plugin::agents::runs::WriteInstructions(listed)};
  for (const auto& note : request.context_notes()) {
    std::string paragraph = "The note " + note.path();
    if (!note.title().empty()) paragraph += " (" + note.title() + ")";
    paragraph += ":\n\n" + note.text();
    paragraphs.push_back(std::move(paragraph));
  }
  paragraphs.push_back(request.prompt());
  return JoinParagraphs(paragraphs);
}

// find reads the settings at each call, so a changed path holds from the next run on. It captures
// this, so the runner must stay where it was made; New hands it out behind a pointer.
Runner::Runner(Dependencies deps)
    : deps_(deps),
      core_({.name = "OpenAI Codex",
             .not_installed = "codex is not installed",
             .find = [this] { return deps_.Finder->Find(deps_.Settings->Get().ExecutablePath); },
             .tools = deps.Tools,
             .tool_server = deps.ToolServer,
             .folders = deps.TempDirs,
             .folder_removal = "remove the folder of the tasks"}) {}

Runner::~Runner() { (void)Close(); }

base::Result<std::unique_ptr<Runner>> Runner::New(Dependencies deps) {
  if (deps.Settings == nullptr || deps.Finder == nullptr || deps.Commands == nullptr || deps.Launcher == nullptr ||
      deps.ToolServer == nullptr || deps.TempDirs == nullptr) {
    return base::Fail(base::NewError("task: every dependency but the tools is required"));
  }
  return std::unique_ptr<Runner>(new Runner(deps));
}

base::Result<std::string> Runner::RunProgram(const base::Context& ctx, codexevent::Sink& sink, ports::Command command) {
  // Taken out of the command, so that the release is run here alone, through ThenRelease on both
  // ways out.
  std::function<base::Result<void>()> release = std::move(command.Release);
  command.Release = nullptr;
  // The program has a context of its own, so that a reading that stops
  // early can end it: a program that goes on writing would otherwise wait
  // on a full pipe for as long as the task lasts.
  auto [own, kill] = base::WithCancel(ctx);
  auto process = deps_.Launcher->Start(own, command);
  if (!process) {
    kill();
    return runner::ThenRelease<std::string>(base::Fail(runner::TryNext()), release);
  }
  // The end of the task gives up the output, so a line awaited is not.
  const ScanResult scanned = runner::ReadWhileRunning(ctx, [p = process->get()] { p->CloseOutput(); },
                                                      [&] { return ScanOutput((*process)->Output(), sink); });
  if (scanned.send_err || scanned.scan_err) {
    kill();
    (*process)->CloseOutput();
  }
  // Wait comes before the error output is read, so the tail is that of a program that has ended.
  auto waited = (*process)->Wait();
  kill();
  const std::string tail = (*process)->Stderr();
  auto reason = [&]() -> base::Result<std::string> {
    // The first cause wins. A refused frame comes first, as an error, since no text could be
    // delivered either. The kill above also makes Wait fail, so both reading errors must be looked
    // at before it.
    if (scanned.send_err) return base::Fail(scanned.send_err);
    // kill ends own and not ctx, so this is true only when the task itself has ended, which is no
    // failure of the program.
    if (ctx.Done()) return std::string();
    if (scanned.scan_err) return scanned.scan_err.Message();
    if (!waited) return plugin::agents::runs::GetFailureMessage(waited.error(), tail);
    if (scanned.reports == 0 && !Trim(tail).empty()) {
      // The failure text without an error: what the error output says.
      return plugin::agents::runs::GetFailureMessage(base::NewError(""), tail);
    }
    return std::string();
  };
  return runner::ThenRelease(reason(), release);
}

base::Result<std::string> Runner::RunOnce(const base::Context& ctx, mcpendpoint::ServedTools* served,
                                          const ports::Spec& spec, Turn& turn) {
  ports::Command command;
  if (served != nullptr) {
    auto dir = core_.GetDir();
    if (!dir) return base::Fail(runner::Unavailable());
    // A copy, because Run uses its spec again for a second try.
    ports::Spec with_tools = spec;
    with_tools.ToolsURL = served->GetURL();
    command = deps_.Commands->MakeToolsCommand(with_tools);
    command.Dir = *dir;
    command.Token = served->GetToken();
  } else {
    auto made = deps_.Commands->MakeAnswerCommand(spec);
    // The folder's error stays here: the host hears only that this row failed.
    if (!made) return base::Fail(runner::Unavailable());
    command = std::move(*made);
  }
  return RunProgram(ctx, turn, std::move(command));
}

base::Result<std::string> Runner::Run(const runner::Task& task, Turn& turn) {
  const connection::Call& call = task.call;
  const acppb::TaskRequest& request = task.request;
  ports::Spec spec{.Program = task.program,
                   .Prompt = WritePrompt(task.tools, request),
                   .Model = CallOption(call, "model"),
                   .Reasoning = CallOption(call, "reasoning"),
                   .ToolsURL = "",
                   .Thread = core_.Sessions().Get(task.key),
                   .IsKept = !task.key.empty()};
  auto result = RunOnce(task.ctx, task.served, spec, turn);
  // A thread that cannot be resumed (gone, or from another installation)
  // fails before anything is shown: the turn starts a new one, once.
  if (!spec.Thread.empty() && result && !result->empty() && !task.ctx.Done() && turn.Thread().empty() &&
      !turn.IsSent()) {
    // The same turn takes the second run, which is possible because the first one left neither a
    // thread nor a frame in it.
    spec.Thread.clear();
    result = RunOnce(task.ctx, task.served, spec, turn);
  }
  // Done after a failed run too, so a thread reported before the failure is handed on.
  core_.Sessions().Set(task.key, turn.Thread());
  return result;
}

// Thread and IsKept keep their defaults: the answer resumes nothing and its own thread is not
// remembered.
base::Result<std::string> Runner::Answer(const base::Context& ctx, const connection::Call& call,
                                         std::string_view instructions, std::string_view prompt) {
  return core_.Answer(ctx, [&](const base::Context& run_ctx, const std::string& program) -> base::Result<runner::Answered> {
    ports::Spec spec{.Program = program,
                     .Prompt = JoinParagraphs({std::string(instructions), std::string(prompt)}),
                     .Model = CallOption(call, "model"),
                     .Reasoning = CallOption(call, "reasoning")};
    QUORL_ASSIGN_OR_RETURN(ports::Command command, deps_.Commands->MakeAnswerCommand(spec));
    Collector collector;
    QUORL_ASSIGN_OR_RETURN(std::string failure, RunProgram(run_ctx, collector, std::move(command)));
    return runner::Answered{std::move(failure), collector.Text()};
  });
}

}  // namespace quorl::plugins::agents_codex::backend::usecase::task
