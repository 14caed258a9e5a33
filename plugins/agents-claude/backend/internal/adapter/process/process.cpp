/*
 * Starts the program in two ways. Launch hands a running child to the caller, with its input given
 * in full and the end of its error output kept. ListModels runs a whole exchange itself: start,
 * write one request, read the answer, close the input, wait for the exit. It works under its own
 * time limit inside the caller's context and joins the errors of the steps.
 */
#include "agents-claude/backend/internal/adapter/process/process.h"

#include <cstdio>

#include "agents-claude/backend/domain/arguments/arguments.h"
#include "agents-claude/backend/domain/environment/environment.h"
#include "base/format.h"
#include "plugin/agents/process/process.h"
#include "plugin/agents/runner/runner.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::process {

namespace shared = plugin::agents::process;

base::Result<std::unique_ptr<ports::Process>> Launcher::Launch(const base::Context& ctx, const ports::Launch& launch) {
  auto child = shared::Start(ctx, {.program = launch.Command,
                                   .args = launch.Args,
                                   .dir = launch.Dir,
                                   .env = launch.Env,
                                   .input = launch.Input,
                                   .tail = shared::kCommandTail});
  if (!child) return base::Fail(base::Errorf("start claude: %w", child.error()));
  return plugin::agents::runner::FromChild(std::move(*child), plugin::agents::runner::CredentialValues(launch.Env));
}

base::Result<std::vector<model::Model>> Lister::ListModels(const base::Context& ctx,
                                                           const std::vector<std::string>& command,
                                                           const std::vector<std::string>& env) const {
  // Both begin() + 1 and front() below need at least one element.
  if (command.empty()) return base::Fail(base::NewError("the program is not installed"));
  auto [limited, release] = base::WithTimeout(ctx, limit_);
  std::vector<std::string> args(command.begin() + 1, command.end());
  for (auto& a : arguments::GetModelListing()) args.push_back(std::move(a));
  // The request is written after the start, so the input has to stay open until CloseInput.
  auto child = shared::Start(limited, {.program = command.front(),
                                       .args = std::move(args),
                                       .env = domain::environment::DropSession(env),
                                       .keep_input_open = true,
                                       .keep_stderr = false});
  if (!child) {
    release();
    return base::Fail(child.error());
  }
  base::Result<std::vector<model::Model>> models = base::Fail(base::NewError("the request was not written"));
  // ListingRequest carries no line break of its own.
  if (auto sent = (*child)->Send(model::ListingRequest() + "\n"); !sent) {
    models = base::Fail(sent.error());
  } else {
    models = model::Parse((*child)->Output(), model::kRequestID);
    // The limit ends the reading too: the output is given up once the
    // program is killed.
    if (!models && limited.Done()) models = base::Fail(base::Join({models.error(), limited.Err()}));
  }
  std::vector<base::Error> errs;
  if (!models) errs.push_back(models.error());
  // The input is closed before the wait, since a program that reads to its end would otherwise not
  // exit by itself.
  if (auto closed = (*child)->CloseInput(); !closed) errs.push_back(closed.error());
  auto waited = shared::WaitForExit(**child, release);
  if (!waited && !shared::IsStopped(waited.error())) errs.push_back(waited.error());
  release();
  // A list that was read in full is still dropped when closing or waiting failed.
  if (!errs.empty()) return base::Fail(base::Join(std::move(errs)));
  return models;
}

void Lister::ReportError(const base::Error& err) {
  std::fprintf(stderr, "list models of claude: %s\n", err.Message().c_str());
}

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::process
