/*
 * Builds the Claude agent as one shared object and mounts it on a plugin server. Agent::New wires
 * from the bottom up: the tools client and the adapters, then the catalog over a process-backed
 * lister, then the task runner that borrows them, and last the completion, which works through
 * that runner. The pieces hold raw pointers into one another, so one Agent owns them together and
 * is handed out as a shared_ptr. Mount gives the server a factory that builds such an Agent with
 * background model loads.
 */
#include "agents-claude/backend/service/service.h"

#include "agents-claude/backend/internal/adapter/executable/executable.h"
#include "agents-claude/backend/internal/adapter/hostenv/hostenv.h"
#include "agents-claude/backend/internal/adapter/process/process.h"
#include "agents-claude/backend/internal/adapter/toolconfig/toolconfig.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/agents/runner/wiring.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_claude::backend::service {

namespace connection = plugin::sdk::connection;
namespace adapter = internal::adapter;
namespace completion = plugin::agents::completion;

class ClaudeModels final : public usecase::catalog::ModelLister {
 public:
  base::Result<std::vector<model::Model>> ListModels(const base::Context& ctx, const std::vector<std::string>& command,
                                                     const std::vector<std::string>& env) override {
    return lister_.ListModels(ctx, command, env);
  }

 private:
  adapter::process::Lister lister_;
};

// The task runner keeps raw pointers to these members, so the struct stays on the heap at one
// address for as long as the runner lives.
struct Agent::Parts {
  adapter::executable::Finder finder;
  adapter::process::Launcher launcher;
  adapter::toolconfig::Files files;
  adapter::hostenv::Process environment;
  plugin::sdk::mcpendpoint::Server endpoint;
  plugin::agents::runner::Folders folders{"quorl-claude-*"};
};

// Defined here because unique_ptr needs the complete Parts to delete it. Members go in reverse
// order of declaration: the completion, the runner and the catalog first, then the adapters, tools
// and settings they point to.
Agent::~Agent() = default;

base::Result<std::shared_ptr<Agent>> Agent::New(std::unique_ptr<plugin::sdk::tools::Client> tools, bool async) {
  std::shared_ptr<Agent> agent(new Agent());
  agent->tools_ = std::move(tools);
  agent->parts_ = std::make_unique<Parts>();
  // A failure here or below returns early and drops the half-built agent with what it holds so
  // far.
  QUORL_ASSIGN_OR_RETURN(agent->catalog_, usecase::catalog::Catalog::New(std::make_shared<ClaudeModels>(),
                                                                         adapter::process::Lister::ReportError, async));
  Parts& parts = *agent->parts_;
  QUORL_ASSIGN_OR_RETURN(agent->tasks_, usecase::task::Runner::New({.Settings = &agent->settings_,
                                                                    .Finder = &parts.finder,
                                                                    .Reasoning = agent->catalog_.get(),
                                                                    .Launcher = &parts.launcher,
                                                                    .ToolConfig = &parts.files,
                                                                    .Environment = &parts.environment,
                                                                    .Tools = agent->tools_.get(),
                                                                    .ToolServer = &parts.endpoint,
                                                                    .TempDirs = &parts.folders}));
  // A raw pointer, since a shared_ptr in a lambda kept inside the agent would form a cycle and the
  // agent would never be freed.
  Agent* self = agent.get();
  QUORL_ASSIGN_OR_RETURN(agent->completion_,
                         completion::Answering::New(completion::RunnerParts(
                             &agent->settings_, agent->tasks_.get(),
                             [self](const base::Context& ctx, const std::string& program) {
                               std::vector<completion::Entry> entries;
                               // The runner's environment is used here, so a listing starts from
                               // the same variables as a task.
                               for (const auto& m : self->catalog_->List(ctx, program, {}, self->tasks_->GetEnvironment())) {
                                 entries.push_back({m.Value, m.DisplayName, m.GetLevels()});
                               }
                               return entries;
                             })));
  return agent;
}

connection::Provider Agent::Provider(const std::shared_ptr<Agent>& self) {
  return plugin::agents::runner::ProvideParts(self, completion_.get(), tasks_.get());
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts) {
  return plugin::agents::runner::MountAgent<Agent>(
      server, hosts,
      [](std::unique_ptr<plugin::sdk::tools::Client> tools) { return Agent::New(std::move(tools), true); });
}

}  // namespace quorl::plugins::agents_claude::backend::service
