#include "agents-codex/backend/usecase/task/runner.h"

#include <optional>
#include <thread>

#include "agents-codex/backend/usecase/task/scan.h"
#include "base/format.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::agents_codex::backend::usecase::task {

using plugin::agents::settings::Trim;
namespace tools = plugin::sdk::tools;
namespace mcpendpoint = plugin::sdk::mcpendpoint;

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

std::string JoinParagraphs(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (const auto& paragraph : paragraphs) {
    if (Trim(paragraph).empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += paragraph;
  }
  return out;
}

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

Runner::Runner(Dependencies deps) : deps_(deps) {}

Runner::~Runner() { (void)Close(); }

base::Result<std::unique_ptr<Runner>> Runner::New(Dependencies deps) {
  if (deps.Settings == nullptr || deps.Finder == nullptr || deps.Commands == nullptr || deps.Launcher == nullptr ||
      deps.ToolServer == nullptr || deps.TempDirs == nullptr) {
    return base::Fail(base::NewError("task: every dependency but the tools is required"));
  }
  return std::unique_ptr<Runner>(new Runner(deps));
}

std::string Runner::FindProgram() const { return deps_.Finder->Find(deps_.Settings->Get().ExecutablePath); }

base::Result<std::vector<connection::DetectedConnection>> Runner::DetectConnections(const base::Context&,
                                                                                    const connection::Call&) {
  std::vector<connection::DetectedConnection> out;
  const std::string program = FindProgram();
  if (!program.empty()) out.push_back({"OpenAI Codex", {}, program});
  return out;
}

base::Result<Runner::Run> Runner::Begin(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(base::NewError("the plugin is stopping"));
  ++running_;
  auto [derived, cancel] = base::WithCancel(ctx);
  Run run{derived, cancel, ++next_run_};
  cancels_[run.number] = cancel;
  return run;
}

void Runner::End(const Run& run) {
  {
    std::lock_guard lock(mu_);
    cancels_.erase(run.number);
  }
  run.cancel();
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

base::Result<std::string> Runner::GetDir() {
  std::lock_guard lock(mu_);
  if (dir_.empty()) {
    QUORL_ASSIGN_OR_RETURN(dir_, deps_.TempDirs->Create());
  }
  return dir_;
}

base::Result<std::string> Runner::RunProgram(const base::Context& ctx, codexevent::Sink& sink, ports::Command command) {
  std::function<base::Result<void>()> release = std::move(command.Release);
  command.Release = nullptr;
  auto finish = [&](base::Result<std::string> result) -> base::Result<std::string> {
    if (!release) return result;
    auto released = release();
    if (released) return result;
    if (!result) return base::Fail(base::Join({result.error(), released.error()}));
    return base::Fail(released.error());
  };
  // The program has a context of its own, so that a reading that stops
  // early can end it: a program that goes on writing would otherwise wait
  // on a full pipe for as long as the task lasts.
  auto [own, kill] = base::WithCancel(ctx);
  auto process = deps_.Launcher->Start(own, command);
  if (!process) {
    kill();
    return finish(base::Fail(TryNext()));
  }
  // The reading runs on its own task so that the end of the context is
  // noticed even while a line is awaited. The wake-up is shared: a stopped
  // registration does not wait for a callback already running.
  struct Results {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ScanResult> scanned;
  };
  auto results = std::make_shared<Results>();
  std::thread reader([&sink, &process, results] {
    ScanResult scanned = ScanOutput((*process)->Output(), sink);
    std::lock_guard lock(results->mu);
    results->scanned = std::move(scanned);
    results->cv.notify_all();
  });
  {
    auto woken = ctx.OnDone([results] {
      std::lock_guard lock(results->mu);
      results->cv.notify_all();
    });
    std::unique_lock lock(results->mu);
    results->cv.wait(lock, [&] { return results->scanned.has_value() || ctx.Done(); });
    if (!results->scanned) {
      lock.unlock();
      (*process)->CloseOutput();
      lock.lock();
      results->cv.wait(lock, [&] { return results->scanned.has_value(); });
    }
  }
  reader.join();
  const ScanResult scanned = *results->scanned;
  if (scanned.send_err || scanned.scan_err) {
    kill();
    (*process)->CloseOutput();
  }
  auto waited = (*process)->Wait();
  kill();
  const std::string tail = (*process)->Stderr();
  if (scanned.send_err) return finish(base::Fail(scanned.send_err));
  if (ctx.Done()) return finish(std::string());
  if (scanned.scan_err) return finish(scanned.scan_err.Message());
  if (!waited) return finish(plugin::agents::runs::GetFailureMessage(waited.error(), tail));
  if (scanned.reports == 0 && !Trim(tail).empty()) {
    // The failure text without an error: what the error output says.
    return finish(plugin::agents::runs::GetFailureMessage(base::NewError(""), tail));
  }
  return finish(std::string());
}

base::Result<std::string> Runner::RunOnce(const base::Context& ctx, mcpendpoint::ServedTools* served,
                                          const ports::Spec& spec, Turn& turn) {
  ports::Command command;
  if (served != nullptr) {
    auto dir = GetDir();
    if (!dir) return base::Fail(Unavailable());
    ports::Spec with_tools = spec;
    with_tools.ToolsURL = served->GetURL();
    command = deps_.Commands->MakeToolsCommand(with_tools);
    command.Dir = *dir;
    command.Token = served->GetToken();
  } else {
    auto made = deps_.Commands->MakeAnswerCommand(spec);
    // The folder's error stays here: the host hears only that this row failed.
    if (!made) return base::Fail(Unavailable());
    command = std::move(*made);
  }
  return RunProgram(ctx, turn, std::move(command));
}

base::Result<acppb::TaskDone> Runner::RunTask(const base::Context& ctx, const connection::Call& call,
                                              const acppb::TaskRequest& request,
                                              const plugin::sdk::contracts::acp::Emit& emit) {
  const std::string program = FindProgram();
  if (program.empty()) return base::Fail(TryNext());
  auto begun = Begin(ctx);
  if (!begun) return base::Fail(Unavailable());
  const Run run = *begun;
  struct Ender {
    Runner* runner;
    const Run& run;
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
  std::unique_ptr<mcpendpoint::ServedTools> served;
  if (!listed.empty()) {
    mcpendpoint::TaskCall task{
        {request.tool_context().begin(), request.tool_context().end()}, request.vault_id(), call.ConnectionID};
    auto opened = deps_.ToolServer->Serve(run.ctx, listed, mcpendpoint::InvokeHost(*deps_.Tools, std::move(task)));
    if (!opened) return base::Fail(ReadFailure(ctx, Unavailable()));
    served = std::move(*opened);
  }
  struct Closer {
    Runner* runner;
    const base::Context& caller;
    std::unique_ptr<mcpendpoint::ServedTools>& served;
    ~Closer() {
      if (!served) return;
      auto closed = served->Close(base::WithoutCancel(caller));
      if (!closed) {
        std::lock_guard lock(runner->mu_);
        runner->clean_errs_.push_back(closed.error());
      }
    }
  } closer{this, ctx, served};

  const std::string key = plugin::agents::runs::ConversationKey(request.conversation(), call.ConnectionID);
  ports::Spec spec{.Program = program,
                   .Prompt = WritePrompt(listed, request),
                   .Model = Option(call, "model"),
                   .Reasoning = Option(call, "reasoning"),
                   .ToolsURL = "",
                   .Thread = threads_.Get(key),
                   .IsKept = !key.empty()};
  Turn turn(listed, emit);
  auto result = RunOnce(run.ctx, served.get(), spec, turn);
  // A thread that cannot be resumed (gone, or from another installation)
  // fails before anything is shown: the turn starts a new one, once.
  if (!spec.Thread.empty() && result && !result->empty() && !run.ctx.Done() && turn.Thread().empty() &&
      !turn.IsSent()) {
    spec.Thread.clear();
    result = RunOnce(run.ctx, served.get(), spec, turn);
  }
  threads_.Set(key, turn.Thread());

  if (ctx.Done()) return base::Fail(ctx.Err());
  if (turn.SendError()) return base::Fail(turn.SendError());
  if (!result) return base::Fail(ReadFailure(ctx, result.error()));
  if (run.ctx.Done()) return base::Fail(Unavailable());
  if (result->empty()) {
    acppb::TaskDone done;
    done.set_stop_reason(acppb::STOP_REASON_END_TURN);
    return done;
  }
  QUORL_RETURN_IF_ERROR(turn.SendMessage(*result));
  return base::Fail(Unavailable());
}

base::Result<std::string> Runner::Answer(const base::Context& ctx, const connection::Call& call,
                                         std::string_view instructions, std::string_view prompt) {
  const std::string program = FindProgram();
  if (program.empty()) return base::Fail(base::NewError("codex is not installed"));
  QUORL_ASSIGN_OR_RETURN(const Run run, Begin(ctx));
  struct Ender {
    Runner* runner;
    const Run& run;
    ~Ender() { runner->End(run); }
  } ender{this, run};
  ports::Spec spec{.Program = program,
                   .Prompt = JoinParagraphs({std::string(instructions), std::string(prompt)}),
                   .Model = Option(call, "model"),
                   .Reasoning = Option(call, "reasoning")};
  QUORL_ASSIGN_OR_RETURN(ports::Command command, deps_.Commands->MakeAnswerCommand(spec));
  Collector collector;
  QUORL_ASSIGN_OR_RETURN(std::string failure, RunProgram(run.ctx, collector, std::move(command)));
  if (run.ctx.Done()) return base::Fail(run.ctx.Err());
  if (!failure.empty()) return base::Fail(base::NewError(failure));
  if (Trim(collector.Text()).empty()) return base::Fail(base::NewError("the program ended the answer with no text"));
  return collector.Text();
}

base::Result<void> Runner::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return base::Ok();
  closed_ = true;
  for (auto& [number, cancel] : cancels_) cancel();
  idle_.wait(lock, [&] { return running_ == 0; });
  std::vector<base::Error> errs;
  errs.swap(clean_errs_);
  if (!dir_.empty()) {
    if (auto removed = deps_.TempDirs->Remove(dir_); !removed) {
      errs.push_back(base::Errorf("remove the folder of the tasks: %w", removed.error()));
    }
    dir_.clear();
  }
  base::Error joined = base::Join(std::move(errs));
  if (joined) return base::Fail(joined);
  return base::Ok();
}

}  // namespace quorl::agents_codex::backend::usecase::task
