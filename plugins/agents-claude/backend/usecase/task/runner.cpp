/*
 * Turns a task or a single question into one run of the program, and its output into a result. Run
 * and Answer each build an argument list and share RunProgram, which starts the process, parses
 * its output into a sink and returns a reason text. Run adds the tool configuration file and the
 * session remembered under the task's key, while core_ holds the folder, the sessions and the
 * clean-up errors. DoneFor then picks out the one reason that is an ordinary ending.
 */
#include "agents-claude/backend/usecase/task/runner.h"

#include <algorithm>

#include "agents-claude/backend/domain/arguments/arguments.h"
#include "agents-claude/backend/domain/environment/environment.h"
#include "agents-claude/backend/usecase/task/turn.h"
#include "base/format.h"
#include "base/scope_exit.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::plugins::agents_claude::backend::usecase::task {

using plugin::agents::settings::Trim;
namespace tools = plugin::sdk::tools;

namespace runner = plugin::agents::runner;
using runner::CallOption;

// Notes come first and the prompt last. A note at a.md titled Plan with the text Hi gives "The
// note a.md (Plan):", a blank line, "Hi" and another blank line before the prompt; without a title
// the brackets are left out, and without notes the prompt stays as it is.
std::string WritePrompt(const acppb::TaskRequest& request) {
  std::string out;
  for (const auto& note : request.context_notes()) {
    out += "The note " + note.path();
    if (!note.title().empty()) out += " (" + note.title() + ")";
    out += ":\n\n" + note.text() + "\n\n";
  }
  return out + request.prompt();
}

std::string Runner::SessionKey(std::string_view conversation, std::string_view connection_id) {
  return plugin::agents::runs::ConversationKey(conversation, connection_id);
}

// --- the runner

Runner::Runner(Dependencies deps)
    : deps_(deps),
      core_({.name = "Claude Code",
             .not_installed = "claude code is not installed",
             .find = [this] { return deps_.Finder->Find(deps_.Settings->Get().ExecutablePath); },
             .tools = deps.Tools,
             .tool_server = deps.ToolServer,
             .folders = deps.TempDirs,
             .folder_removal = "remove the folder of the runs"}) {}

// A destructor cannot return the error, so it is dropped here. This also runs after an explicit
// Close, which therefore has to allow a second call.
Runner::~Runner() { (void)Close(); }

// The pointers are borrowed and must outlive the runner. They are checked once here, so the other
// methods use them without a null test.
base::Result<std::unique_ptr<Runner>> Runner::New(Dependencies deps) {
  if (deps.Settings == nullptr || deps.Finder == nullptr || deps.Reasoning == nullptr || deps.Launcher == nullptr ||
      deps.ToolConfig == nullptr || deps.Environment == nullptr || deps.ToolServer == nullptr ||
      deps.TempDirs == nullptr) {
    return base::Fail(base::NewError("task: every dependency but the tools is required"));
  }
  return std::unique_ptr<Runner>(new Runner(deps));
}

std::vector<std::string> Runner::GetEnvironment() const {
  return domain::environment::DropSession(deps_.Environment->GetVariables());
}

// The outcome takes two forms: an error when the run could not start or its output could not be
// delivered, and a reason text when the program ran but ended badly or at a limit.
base::Result<std::string> Runner::RunProgram(const base::Context& ctx, const std::string& program,
                                             std::vector<std::string> args, std::string input, stream::Sink& sink,
                                             std::function<void(const std::string&)> record, bool expects_vault) {
  auto dir = core_.GetDir();
  if (!dir) return base::Fail(base::Errorf("create the folder the program runs in: %w", dir.error()));
  ports::Launch launch{program, std::move(args), *dir, GetEnvironment(), std::move(input)};
  auto process = deps_.Launcher->Launch(ctx, launch);
  if (!process) return base::Fail(runner::TryNext());
  stream::Options options{std::move(record), expects_vault};
  // The end of the run gives up the output, so a line awaited is not.
  const stream::Parsed parsed = runner::ReadWhileRunning(ctx, [p = process->get()] { p->CloseOutput(); }, [&] {
    return stream::Parse(ctx, (*process)->Output(), sink, options);
  });
  // Comes after the reading, since a program blocked on a full output pipe would never exit.
  auto waited = (*process)->Wait();
  // The order decides which cause is told. A failed delivery comes first. Once the context has
  // ended, the reason and the exit status are only its after-effects and are left out. Otherwise
  // the reason found in the output goes before the exit status, which says less.
  if (parsed.send_err) return base::Fail(parsed.send_err);
  if (!ctx.Done()) {
    if (!parsed.reason.empty()) return parsed.reason;
    if (!waited) return GetFailureMessage(waited.error(), (*process)->Stderr());
  }
  // Stands for success and for an ended context alike; a caller who must tell them apart has to
  // look at the context.
  return std::string();
}

base::Result<std::string> Runner::Run(const runner::Task& task, Turn& turn) {
  const connection::Call& call = task.call;
  const acppb::TaskRequest& request = task.request;
  // The program finds the task's endpoint in a configuration file of its own.
  ports::WrittenConfig config;
  // Without an endpoint config stays empty, and the rest follows from its empty path: nothing to
  // remove and no vault expected.
  if (task.served != nullptr) {
    auto written = deps_.ToolConfig->Write(task.served->GetURL(), task.served->GetToken());
    if (!written) return base::Fail(runner::Unavailable());
    config = std::move(*written);
  }
  // Runs on every way out from here on, after RunProgram has waited for the program, so the file
  // is there as long as it is read. A failed removal leaves the result as it is and is collected
  // in core_.
  base::ScopeExit remove_config([this, &config] {
    if (config.Path.empty()) return;
    if (auto removed = deps_.ToolConfig->Remove(config.Path); !removed) core_.AddCleanError(removed.error());
  });

  const domain::settings::Values settings = deps_.Settings->Get();
  std::string model = CallOption(call, "model");
  // The catalog lists the program's own choice as "default", while the arguments express it by an
  // empty model, so the name is cleared only after this lookup.
  const std::string effort = deps_.Reasoning->GetReasoning(model, CallOption(call, "reasoning"));
  if (model == "default") model.clear();
  std::vector<std::string> names;
  for (const auto& tool : task.tools) names.push_back(tool.Name);
  // Sorted, so the same set of tools gives the same HostTools list in whatever order they arrive.
  std::sort(names.begin(), names.end());
  std::vector<std::string> args = arguments::Build({.Instructions = WriteInstructions(task.tools),
                                                    .Model = model,
                                                    .Effort = effort,
                                                    .ConfigPath = config.Path,
                                                    .Session = core_.Sessions().Get(task.key),
                                                    .TurnLimit = 0,
                                                    .HostTools = names,
                                                    .UserServers = config.Servers,
                                                    .MayReadHooks = settings.MayReadHooks});
  // Stores the session this run reports under the key that the arguments above read from, which is
  // how the next task with that key continues the conversation.
  auto record = [this, key = task.key](const std::string& session) { core_.Sessions().Set(key, session); };
  return RunProgram(task.ctx, task.program, std::move(args), WritePrompt(request), turn, record,
                    !config.Path.empty());
}

// The program's own turn limit ends the task without a failure.
std::optional<acppb::TaskDone> Runner::DoneFor(std::string_view reason) const {
  if (reason != stream::kMaxTurnsReason) return std::nullopt;
  acppb::TaskDone done;
  done.set_stop_reason(acppb::STOP_REASON_MAX_TURN_REQUESTS);
  return done;
}

// One question without tools, session or configuration file, so there is no record function and no
// vault is expected. The lambda captures by reference, so core_.Answer must be done with it before
// it returns.
base::Result<std::string> Runner::Answer(const base::Context& ctx, const connection::Call& call,
                                         std::string_view instructions, std::string_view prompt) {
  return core_.Answer(ctx, [&](const base::Context& run_ctx, const std::string& program) -> base::Result<runner::Answered> {
    std::string model = CallOption(call, "model");
    const std::string effort = deps_.Reasoning->GetReasoning(model, CallOption(call, "reasoning"));
    if (model == "default") model.clear();
    std::vector<std::string> args =
        arguments::Build({.Instructions = std::string(instructions), .Model = model, .Effort = effort});
    Collector collector;
    QUORL_ASSIGN_OR_RETURN(std::string reason, RunProgram(run_ctx, program, std::move(args), std::string(prompt),
                                                          collector, nullptr, false));
    // The text goes back together with the reason, so what was collected is kept even when the run
    // ended badly.
    return runner::Answered{std::move(reason), collector.Text()};
  });
}

}  // namespace quorl::plugins::agents_claude::backend::usecase::task
