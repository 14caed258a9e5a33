#include "agents-antigravity/backend/usecase/task/runner.h"

#include "base/format.h"
#include "plugin/agents/process/lines.h"

namespace quorl::agents_antigravity::backend::usecase::task {

using plugin::agents::settings::Trim;
namespace tools = plugin::sdk::tools;

namespace {

constexpr auto kListLimit = std::chrono::seconds(10);

base::Error Unavailable() { return connection::NewStopError(connection::Reason::kUnavailable); }
base::Error TryNext() { return connection::NewTryNextError(connection::Reason::kUnavailable, {}); }

base::Error ReadFailure(const base::Context& caller, const base::Error& err) {
  if (caller.Done()) return caller.Err();
  if (connection::IsTryNext(err) || connection::IsStop(err)) return err;
  return Unavailable();
}

std::string CallOption(const connection::Call& call, const char* key) {
  if (!call.Options) return {};
  auto it = call.Options->find(key);
  return it == call.Options->end() ? std::string() : it->second;
}

base::Error JoinErrors(base::Error a, base::Error b) {
  if (!a) return b;
  if (!b) return a;
  return base::Join({std::move(a), std::move(b)});
}

}  // namespace

std::string WritePrompt(const std::vector<tools::ToolInfo>& listed, const acppb::TaskRequest& request) {
  std::vector<std::string> parts;
  if (std::string instructions = plugin::agents::runs::WriteInstructions(listed); !instructions.empty()) {
    parts.push_back(std::move(instructions));
  }
  for (const auto& note : request.context_notes()) {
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
  while (!sink.Finished() && !handler.Err()) {
    auto line = lines.Next();
    if (!line) {
      result.read_err = line.error();
      break;
    }
    if (!*line) break;
    if (auto object = events::DecodeLine(**line)) {
      handler.Handle(*object);
    } else {
      const std::string_view text = Trim(**line);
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
  if (sink.Finished()) return {};
  if (read.read_err) return read.read_err.Message();
  if (exit_err) return plugin::agents::runs::GetFailureMessage(exit_err, stderr_text);
  if (!read.has_output && !Trim(stderr_text).empty()) {
    return plugin::agents::runs::GetFailureMessage(base::Error(), stderr_text);
  }
  return {};
}

// --- the runner

struct Runner::Begun {
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  base::DoneRegistration watcher;
};

Runner::Runner(Dependencies deps) : deps_(deps) {
  auto [closing, fire] = base::WithCancel(base::Context::Background());
  closing_ = closing;
  fire_closing_ = fire;
}

Runner::~Runner() { (void)Close(); }

base::Result<std::unique_ptr<Runner>> Runner::New(Dependencies deps) {
  if (deps.Settings == nullptr || deps.Program == nullptr || deps.Models == nullptr || deps.Launcher == nullptr ||
      deps.ToolServer == nullptr) {
    return base::Fail(base::NewError("task: every dependency but the tools is required"));
  }
  return std::unique_ptr<Runner>(new Runner(deps));
}

std::string Runner::FindProgram() const { return deps_.Program->Find(deps_.Settings->Get().ExecutablePath); }

base::Result<std::vector<connection::DetectedConnection>> Runner::DetectConnections(const base::Context&,
                                                                                    const connection::Call&) {
  std::vector<connection::DetectedConnection> out;
  const std::string program = FindProgram();
  if (!program.empty()) out.push_back({"Antigravity", {}, program});
  return out;
}

base::Result<std::unique_ptr<Runner::Begun>> Runner::Begin(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(base::NewError("the plugin is stopping"));
  ++running_;
  auto run = std::make_unique<Begun>();
  auto [derived, cancel] = base::WithCancel(ctx);
  run->ctx = derived;
  run->cancel = cancel;
  run->watcher = closing_.OnDone([cancel = cancel] { cancel(); });
  return run;
}

void Runner::End(Begun& run) {
  run.watcher.Stop();
  run.cancel();
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

base::Result<std::string> Runner::RunProgram(const base::Context& ctx, Output& output,
                                             std::function<void(const std::string&)> record,
                                             ports::Command command) {
  auto [run_ctx, cancel] = base::WithCancel(ctx);
  auto release = std::move(command.Release);
  struct Ending {
    base::CancelFunc& cancel;
    ~Ending() { cancel(); }
  } ending{cancel};
  auto finish = [&](base::Result<std::string> result) -> base::Result<std::string> {
    cancel();
    if (!release) return result;
    auto released = release();
    if (released) return result;
    return base::Fail(JoinErrors(result ? base::Error() : result.error(), released.error()));
  };

  auto process = deps_.Launcher->Start(run_ctx, command);
  if (!process) return finish(base::Fail(TryNext()));
  RunSink sink(output, std::move(record));
  ReadResult read;
  {
    // The end of the run gives up the output, so a read under way ends.
    auto woken = run_ctx.OnDone([p = process->get()] { p->CloseOutput(); });
    read = ReadOutput((*process)->Output(), sink);
    if (sink.Finished() || read.read_err || read.send_err) cancel();
    woken.Stop();
  }
  (*process)->CloseOutput();
  auto waited = (*process)->Wait();
  const base::Error exit_err = waited ? base::Error() : waited.error();
  if (read.send_err) return finish(base::Fail(read.send_err));
  if (ctx.Done()) return finish(std::string());
  return finish(GetRunReason(sink, read, exit_err, (*process)->Stderr()));
}

base::Result<acppb::TaskDone> Runner::RunTask(const base::Context& ctx, const connection::Call& call,
                                              const acppb::TaskRequest& request,
                                              const plugin::sdk::contracts::acp::Emit& emit) {
  const std::string program = FindProgram();
  if (program.empty()) return base::Fail(TryNext());
  auto begun = Begin(ctx);
  if (!begun) return base::Fail(Unavailable());
  Begun& run = **begun;
  struct Ender {
    Runner* runner;
    Begun& run;
    ~Ender() { runner->End(run); }
  } ender{this, run};

  std::vector<tools::ToolInfo> listed;
  if (deps_.Tools != nullptr) {
    auto [limited, release] = base::WithTimeout(run.ctx, kListLimit);
    auto listing = deps_.Tools->ListTools(limited);
    release();
    // The listing's own error stays here: the host hears only that this row failed.
    if (!listing) return base::Fail(ReadFailure(ctx, Unavailable()));
    listed = std::move(listing->Tools);
  }
  std::unique_ptr<ports::ServedTools> served;
  if (!listed.empty()) {
    plugin::sdk::mcpendpoint::TaskCall task_call{
        .Context = std::map<std::string, std::string>(request.tool_context().begin(), request.tool_context().end()),
        .VaultID = request.vault_id(),
        .ConnectionID = call.ConnectionID};
    auto invoke = plugin::sdk::mcpendpoint::InvokeHost(*deps_.Tools, std::move(task_call));
    auto serving = deps_.ToolServer->Serve(run.ctx, listed, std::move(invoke));
    if (!serving) return base::Fail(ReadFailure(ctx, Unavailable()));
    served = std::move(*serving);
  }
  struct Releaser {
    Runner* runner;
    const base::Context& caller;
    std::unique_ptr<ports::ServedTools>& served;
    ~Releaser() {
      if (!served) return;
      auto closed = served->Close(base::WithoutCancel(caller));
      if (closed) return;
      std::lock_guard lock(runner->mu_);
      runner->clean_errs_.push_back(closed.error());
    }
  } releaser{this, ctx, served};

  ports::Run wanted;
  wanted.Prompt = WritePrompt(listed, request);
  wanted.Model = deps_.Models->ResolveModel(run.ctx, program, CallOption(call, "model"), CallOption(call, "reasoning"));
  if (served) {
    wanted.ToolsURL = served->GetURL();
    wanted.ToolsToken = served->GetToken();
  }
  const std::string key = plugin::agents::runs::ConversationKey(request.conversation(), call.ConnectionID);
  wanted.Session = sessions_.Get(key);
  auto command = deps_.Program->MakeTaskCommand(program, wanted);
  if (!command) return base::Fail(ReadFailure(ctx, Unavailable()));

  Turn turn(listed, emit);
  std::function<void(const std::string&)> record;
  if (!key.empty()) record = [this, key](const std::string& session) { sessions_.Set(key, session); };
  auto reason = RunProgram(run.ctx, turn, std::move(record), std::move(*command));
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (turn.SendError()) return base::Fail(turn.SendError());
  if (!reason) return base::Fail(ReadFailure(ctx, reason.error()));
  if (run.ctx.Done()) return base::Fail(Unavailable());
  if (!reason->empty()) {
    QUORL_RETURN_IF_ERROR(turn.SendMessage(*reason));
    return base::Fail(Unavailable());
  }
  QUORL_RETURN_IF_ERROR(turn.FinishCalls());
  acppb::TaskDone done;
  done.set_stop_reason(acppb::STOP_REASON_END_TURN);
  return done;
}

base::Result<std::string> Runner::Answer(const base::Context& ctx, const connection::Call& call,
                                         std::string_view prompt) {
  const std::string program = FindProgram();
  if (program.empty()) return base::Fail(base::NewError("antigravity is not installed"));
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Begun> begun, Begin(ctx));
  Begun& run = *begun;
  struct Ender {
    Runner* runner;
    Begun& run;
    ~Ender() { runner->End(run); }
  } ender{this, run};
  ports::Run wanted;
  wanted.Prompt = std::string(prompt);
  wanted.Model = deps_.Models->ResolveModel(run.ctx, program, CallOption(call, "model"), CallOption(call, "reasoning"));
  QUORL_ASSIGN_OR_RETURN(ports::Command command, deps_.Program->MakeAnswerCommand(program, wanted));
  Collector collector;
  auto reason = RunProgram(run.ctx, collector, nullptr, std::move(command));
  if (!reason) return base::Fail(reason.error());
  if (run.ctx.Done()) return base::Fail(run.ctx.Err());
  if (!reason->empty()) return base::Fail(base::NewError(*reason));
  if (Trim(collector.Text()).empty()) return base::Fail(base::NewError("the program ended the answer with no text"));
  return collector.Text();
}

base::Result<void> Runner::Close() {
  {
    std::unique_lock lock(mu_);
    if (closed_) return base::Ok();
    closed_ = true;
    lock.unlock();
    fire_closing_();
    lock.lock();
    idle_.wait(lock, [&] { return running_ == 0; });
  }
  std::vector<base::Error> errs;
  {
    std::lock_guard lock(mu_);
    errs.swap(clean_errs_);
  }
  base::Error joined = base::Join(std::move(errs));
  if (joined) return base::Fail(joined);
  return base::Ok();
}

}  // namespace quorl::agents_antigravity::backend::usecase::task
