/*
 * Starts one agent command as a child process and wraps it as the port's process. The environment
 * is settled first, then the credential values are collected from it, and both go along: the
 * environment to the child, the values to the wrapper.
 */
#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"
#include "plugin/agents/process/process.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli {

namespace {

namespace shared = plugin::agents::process;

constexpr std::string_view kTokenVariable = "QUORL_TOKEN=";

}  // namespace

base::Result<std::unique_ptr<ports::Process>> Launcher::Start(const base::Context& ctx, const ports::Command& command) {
  std::vector<std::string> env = command.Env;
  // An empty Env means the default environment, so a command cannot ask for a child with no
  // variables at all.
  if (env.empty()) env = base_env_ ? base_env_() : plugin::sdk::server::hostcall::GetChildEnvironment();
  // Only a run with tools gets a token, and only the one of its endpoint.
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with(kTokenVariable); });
  if (!command.Token.empty()) env.push_back(std::string(kTokenVariable) + command.Token);
  // Collected after the token is added, so the values are drawn from the final environment, and
  // before env is moved into the child's options.
  std::vector<std::string> secrets = plugin::agents::runner::CredentialValues(env);
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<shared::Child> child, shared::Start(ctx, {.program = command.Path,
                                                                                   .args = command.Args,
                                                                                   .dir = command.Dir,
                                                                                   .env = std::move(env),
                                                                                   .input = command.Stdin,
                                                                                   .tail = shared::kCommandTail}));
  return plugin::agents::runner::FromChild(std::move(child), std::move(secrets));
}

}  // namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli
