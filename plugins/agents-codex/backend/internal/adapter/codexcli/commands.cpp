/*
 * Builds the two command lines, one for a task with the host's tools and one for a plain answer.
 * Both start from fixed options, add the model arguments and an optional "resume" with the thread,
 * and end in "-", while the prompt travels as standard input. The answer command also creates a
 * folder, which its Release removes.
 */
#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"
#include "base/format.h"
#include "plugin/agents/process/agent.h"
#include "plugin/agents/reasoning/reasoning.h"

namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli {

void AppendModelArguments(std::vector<std::string>& args, const ports::Spec& spec) {
  if (!spec.Model.empty() && spec.Model != "default") {
    args.push_back("--model");
    args.push_back(spec.Model);
  }
  // The check tolerates case and blanks, but the value is passed on as it came. Since unknown text
  // stops here, %q just has to quote spellings of known levels.
  if (plugin::agents::reasoning::IsKnown(spec.Reasoning)) {
    args.push_back("-c");
    args.push_back(base::Sprintf("model_reasoning_effort=%q", spec.Reasoning));
  }
}

// Built once on first use and shared afterwards, so the reference stays valid for callers.
const std::vector<std::string>& DisabledFeatures() {
  static const std::vector<std::string> features = {
      "shell_tool",  "unified_exec", "view_image", "multi_agent",      "apps",
      "browser_use", "computer_use", "plugins",    "image_generation", "hooks"};
  return features;
}

ports::Command Commands::MakeToolsCommand(const ports::Spec& spec) const {
  // The agent's own shell commands stay in its sandbox, whose only writable
  // root is the run folder (not /tmp nor $TMPDIR), and are never put to an
  // approval nobody would answer: a refused action fails instead of
  // waiting. The host's tools go over MCP.
  std::vector<std::string> args = {"exec",      "--json",
                                   "--sandbox", "workspace-write",
                                   "-c",        R"(approval_policy="never")",
                                   "-c",        "sandbox_workspace_write.exclude_slash_tmp=true",
                                   "-c",        "sandbox_workspace_write.exclude_tmpdir_env_var=true"};
  // Both settings belong together: the address of the server and the name of the variable that
  // holds its token. Without an address neither is passed.
  if (!spec.ToolsURL.empty()) {
    args.push_back("-c");
    args.push_back(base::Sprintf("mcp_servers.quorl.url=%q", spec.ToolsURL));
    args.push_back("-c");
    // The token itself never stands on the command line.
    args.push_back(R"(mcp_servers.quorl.bearer_token_env_var="QUORL_TOKEN")");
  }
  AppendModelArguments(args, spec);
  if (!spec.Thread.empty()) {
    args.push_back("resume");
    args.push_back(spec.Thread);
  }
  args.push_back("-");
  ports::Command command;
  command.Path = ResolveProgram(spec.Program, search_);
  command.Args = std::move(args);
  command.Stdin = spec.Prompt;
  return command;
}

base::Result<ports::Command> Commands::MakeAnswerCommand(const ports::Spec& spec) const {
  auto dir = plugin::agents::process::MakeTempDir(temp_root_, "quorl-codex-");
  // The folder comes first, so a failure returns before there is anything to undo.
  if (!dir) return base::Fail(base::Errorf("create the folder to run in: %w", dir.error()));
  std::vector<std::string> args = {
      "exec",      "--json", "--skip-git-repo-check",   "--ignore-user-config", "--sandbox",
      "read-only", "-c",     R"(web_search="disabled")"};
  // A run that will be continued must leave its session behind for a later "resume", so just the
  // others are ephemeral.
  if (!spec.IsKept) args.push_back("--ephemeral");
  for (const auto& feature : DisabledFeatures()) {
    args.push_back("--disable");
    args.push_back(feature);
  }
  AppendModelArguments(args, spec);
  if (!spec.Thread.empty()) {
    args.push_back("resume");
    args.push_back(spec.Thread);
  }
  args.push_back("-");
  ports::Command command;
  command.Path = ResolveProgram(spec.Program, search_);
  command.Args = std::move(args);
  command.Dir = *dir;
  command.Stdin = spec.Prompt;
  // Holds its own copy of the path, because the local one is gone when the run ends. Nothing else
  // here removes the folder, so whoever receives the command has to call this once the run is
  // over.
  command.Release = [dir = *dir] { return plugin::agents::process::RemoveTree(dir); };
  return command;
}



}  // namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli
