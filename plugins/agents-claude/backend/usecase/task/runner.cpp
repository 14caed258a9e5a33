#include "agents-claude/backend/usecase/task/runner.h"

#include <algorithm>

#include "agents-claude/backend/arguments/arguments.h"
#include "agents-claude/backend/domain/environment/environment.h"
#include "agents-claude/backend/usecase/task/turn.h"
#include "base/format.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::agents_claude::backend::usecase::task {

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

std::string Option(const connection::Call& call, const char* key) {
  if (!call.Options) return {};
  auto it = call.Options->find(key);
  return it == call.Options->end() ? std::string() : it->second;
}

}  // namespace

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

struct Runner::Run {
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  base::DoneRegistration watcher;
};

struct Runner::Lent {
  std::unique_ptr<ports::ServedTools> served;
  ports::WrittenConfig config;
};

Runner::Runner(Dependencies deps) : deps_(deps) {
  auto [closing, fire] = base::WithCancel(base::Context::Background());
  closing_ = closing;
  fire_closing_ = fire;
}

Runner::~Runner() { (void)Close(); }

base::Result<std::unique_ptr<Runner>> Runner::New(Dependencies deps) {
  if (deps.Settings == nullptr || deps.Finder == nullptr || deps.Reasoning == nullptr || deps.Launcher == nullptr ||
      deps.ToolConfig == nullptr || deps.Environment == nullptr || deps.ToolServer == nullptr ||
      deps.TempDirs == nullptr) {
    return base::Fail(base::NewError("task: every dependency but the tools is required"));
  }
  return std::unique_ptr<Runner>(new Runner(deps));
}

std::string Runner::FindProgram() const { return deps_.Finder->Find(deps_.Settings->Get().ExecutablePath); }

std::vector<std::string> Runner::GetEnvironment() const {
  return domain::environment::DropSession(deps_.Environment->GetVariables());
}

base::Result<std::vector<connection::DetectedConnection>> Runner::DetectConnections(const base::Context&,
                                                                                    const connection::Call&) {
  std::vector<connection::DetectedConnection> out;
  const std::string program = FindProgram();
  if (!program.empty()) out.push_back({"Claude Code", {}, program});
  return out;
}

base::Result<std::unique_ptr<Runner::Run>> Runner::Begin(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(base::NewError("the plugin is stopping"));
  ++running_;
  auto run = std::make_unique<Run>();
  auto [derived, cancel] = base::WithCancel(ctx);
  run->ctx = derived;
  run->cancel = cancel;
  run->watcher = closing_.OnDone([cancel = cancel] { cancel(); });
  return run;
}

void Runner::End(Run& run) {
  run.watcher.Stop();
  run.cancel();
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

void Runner::AddCleanError(base::Error err) {
  if (!err) return;
  std::lock_guard lock(mu_);
  clean_errs_.push_back(std::move(err));
}

base::Result<std::string> Runner::GetDir() {
  std::lock_guard lock(mu_);
  if (dir_.empty()) {
    auto made = deps_.TempDirs->Create();
    if (!made) return base::Fail(base::Errorf("create the folder the program runs in: %w", made.error()));
    dir_ = *made;
  }
  return dir_;
}

base::Result<Runner::Lent> Runner::ServeTools(const base::Context& ctx, const std::vector<tools::ToolInfo>& listed,
                                              const acppb::TaskRequest& request, const std::string& connection_id) {
  Lent lent;
  if (listed.empty()) return lent;
  std::map<std::string, std::string> context(request.tool_context().begin(), request.tool_context().end());
  ports::Invoke invoke = [client = deps_.Tools, context, vault = request.vault_id(), connection_id](
                             const base::Context& ctx, std::string_view name,
                             std::string_view arguments) -> base::Result<tools::CallResponse> {
    tools::Call call;
    call.Name = std::string(name);
    call.Arguments = std::string(arguments);
    call.Context = context;
    call.VaultID = vault;
    call.ConnectionID = connection_id;
    return client->InvokeTool(ctx, call);
  };
  QUORL_ASSIGN_OR_RETURN(lent.served, deps_.ToolServer->Serve(ctx, listed, std::move(invoke)));
  auto written = deps_.ToolConfig->Write(lent.served->GetURL(), lent.served->GetToken());
  if (!written) {
    auto closed = lent.served->Close(base::WithoutCancel(ctx));
    return base::Fail(base::Join({written.error(), closed ? base::Error() : closed.error()}));
  }
  lent.config = std::move(*written);
  return lent;
}

void Runner::ReleaseTools(const base::Context& caller, Lent& lent) {
  std::vector<base::Error> errs;
  if (lent.served) {
    if (auto closed = lent.served->Close(base::WithoutCancel(caller)); !closed) errs.push_back(closed.error());
    lent.served.reset();
  }
  if (!lent.config.Path.empty()) {
    if (auto removed = deps_.ToolConfig->Remove(lent.config.Path); !removed) errs.push_back(removed.error());
  }
  AddCleanError(base::Join(std::move(errs)));
}

base::Result<std::string> Runner::RunProgram(const base::Context& ctx, const std::string& program,
                                             std::vector<std::string> args, std::string input, stream::Sink& sink,
                                             std::function<void(const std::string&)> record, bool expects_vault) {
  QUORL_ASSIGN_OR_RETURN(std::string dir, GetDir());
  ports::Launch launch{program, std::move(args), dir, GetEnvironment(), std::move(input)};
  auto process = deps_.Launcher->Launch(ctx, launch);
  if (!process) return base::Fail(TryNext());
  stream::Options options{std::move(record), expects_vault};
  // The parser runs on its own task so that the end of the run is noticed
  // even while a line is awaited. The wake-up is shared: a stopped
  // registration does not wait for a callback already running.
  struct Results {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<stream::Parsed> parsed;
  };
  auto results = std::make_shared<Results>();
  std::thread parser([&, results] {
    stream::Parsed parsed = stream::Parse(ctx, (*process)->Output(), sink, options);
    std::lock_guard lock(results->mu);
    results->parsed = std::move(parsed);
    results->cv.notify_all();
  });
  {
    auto woken = ctx.OnDone([results] {
      std::lock_guard lock(results->mu);
      results->cv.notify_all();
    });
    std::unique_lock lock(results->mu);
    results->cv.wait(lock, [&] { return results->parsed.has_value() || ctx.Done(); });
    if (!results->parsed) {
      lock.unlock();
      (*process)->CloseOutput();
      lock.lock();
      results->cv.wait(lock, [&] { return results->parsed.has_value(); });
    }
  }
  parser.join();
  auto waited = (*process)->Wait();
  const stream::Parsed& parsed = *results->parsed;
  if (parsed.send_err) return base::Fail(parsed.send_err);
  if (!ctx.Done()) {
    if (!parsed.reason.empty()) return parsed.reason;
    if (!waited) return GetFailureMessage(waited.error(), (*process)->Stderr());
  }
  return std::string();
}

base::Result<acppb::TaskDone> Runner::RunTask(const base::Context& ctx, const connection::Call& call,
                                              const acppb::TaskRequest& request,
                                              const plugin::sdk::contracts::acp::Emit& emit) {
  const std::string program = FindProgram();
  if (program.empty()) return base::Fail(TryNext());
  auto begun = Begin(ctx);
  if (!begun) return base::Fail(Unavailable());
  Run& run = **begun;
  struct Ender {
    Runner* runner;
    Run& run;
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
  auto lent = ServeTools(run.ctx, listed, request, call.ConnectionID);
  if (!lent) return base::Fail(ReadFailure(ctx, Unavailable()));
  struct Releaser {
    Runner* runner;
    const base::Context& caller;
    Lent& lent;
    ~Releaser() { runner->ReleaseTools(caller, lent); }
  } releaser{this, ctx, *lent};

  const std::string key = SessionKey(request.conversation(), call.ConnectionID);
  const domain::settings::Values settings = deps_.Settings->Get();
  std::string model = Option(call, "model");
  const std::string effort = deps_.Reasoning->GetReasoning(model, Option(call, "reasoning"));
  if (model == "default") model.clear();
  std::vector<std::string> names;
  for (const auto& tool : listed) names.push_back(tool.Name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> args = arguments::Build({.Instructions = WriteInstructions(listed),
                                                    .Model = model,
                                                    .Effort = effort,
                                                    .ConfigPath = lent->config.Path,
                                                    .Session = sessions_.Get(key),
                                                    .TurnLimit = 0,
                                                    .HostTools = names,
                                                    .UserServers = lent->config.Servers,
                                                    .MayReadHooks = settings.MayReadHooks});
  Turn turn(listed, emit);
  auto record = [this, key](const std::string& session) { sessions_.Set(key, session); };
  auto reason = RunProgram(run.ctx, program, std::move(args), WritePrompt(request), turn, record,
                           !lent->config.Path.empty());
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (turn.SendError()) return base::Fail(turn.SendError());
  if (!reason) return base::Fail(ReadFailure(ctx, reason.error()));
  if (run.ctx.Done()) return base::Fail(Unavailable());
  acppb::TaskDone done;
  if (reason->empty()) {
    done.set_stop_reason(acppb::STOP_REASON_END_TURN);
    return done;
  }
  if (*reason == stream::kMaxTurnsReason) {
    done.set_stop_reason(acppb::STOP_REASON_MAX_TURN_REQUESTS);
    return done;
  }
  QUORL_RETURN_IF_ERROR(turn.SendMessage(*reason));
  return base::Fail(Unavailable());
}

base::Result<std::string> Runner::Answer(const base::Context& ctx, const connection::Call& call,
                                         std::string_view instructions, std::string_view prompt) {
  const std::string program = FindProgram();
  if (program.empty()) return base::Fail(base::NewError("claude code is not installed"));
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Run> begun, Begin(ctx));
  Run& run = *begun;
  struct Ender {
    Runner* runner;
    Run& run;
    ~Ender() { runner->End(run); }
  } ender{this, run};
  std::string model = Option(call, "model");
  const std::string effort = deps_.Reasoning->GetReasoning(model, Option(call, "reasoning"));
  if (model == "default") model.clear();
  std::vector<std::string> args =
      arguments::Build({.Instructions = std::string(instructions), .Model = model, .Effort = effort});
  Collector collector;
  auto reason = RunProgram(run.ctx, program, std::move(args), std::string(prompt), collector, nullptr, false);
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
  std::string dir;
  {
    std::lock_guard lock(mu_);
    errs.swap(clean_errs_);
    dir.swap(dir_);
  }
  if (!dir.empty()) {
    if (auto removed = deps_.TempDirs->Remove(dir); !removed) {
      errs.push_back(base::Errorf("remove the folder of the runs: %w", removed.error()));
    }
  }
  base::Error joined = base::Join(std::move(errs));
  if (joined) return base::Fail(joined);
  return base::Ok();
}

}  // namespace quorl::agents_claude::backend::usecase::task
