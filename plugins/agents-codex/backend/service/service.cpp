/*
 * Builds the adapter's object graph and mounts it on the plugin server. New creates the task
 * runner first, then the model cache, then the completion that draws on both, and Provider hands
 * out the finished parts. The parts point into the agent that owns them, so it lives on the heap
 * behind a shared pointer and must stay at one address.
 */
#include "agents-codex/backend/service/service.h"

#include "base/clock.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/agents/runner/wiring.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_codex::backend::service {

namespace connection = plugin::sdk::connection;
namespace completion = plugin::agents::completion;

AgentServer::~AgentServer() = default;

base::Result<std::shared_ptr<AgentServer>> AgentServer::New(std::unique_ptr<plugin::sdk::tools::Client> tools,
                                                            bool async) {
  // The constructor is private, so make_shared cannot reach it. If a later step fails, the pointer
  // frees the half-built agent.
  std::shared_ptr<AgentServer> agent(new AgentServer());
  agent->tools_ = std::move(tools);
  // tools_ is set before this, because the runner receives the plain pointer; with no tools that
  // pointer is null.
  QUORL_ASSIGN_OR_RETURN(agent->tasks_, usecase::task::Runner::New({.Settings = &agent->settings_,
                                                                    .Finder = &agent->finder_,
                                                                    .Commands = &agent->commands_,
                                                                    .Launcher = &agent->launcher_,
                                                                    .Tools = agent->tools_.get(),
                                                                    .ToolServer = &agent->tool_server_,
                                                                    .TempDirs = &agent->folders_}));
  agent->models_ = std::make_unique<usecase::modellist::Cache>(agent->source_, plugin::sdk::clock::System(), async);
  // The callback keeps a plain pointer, since a shared one stored inside the agent's own
  // completion would keep the agent alive for good.
  AgentServer* self = agent.get();
  QUORL_ASSIGN_OR_RETURN(agent->completion_,
                         completion::Answering::New(completion::RunnerParts(
                             &agent->settings_, agent->tasks_.get(),
                             [self](const base::Context& ctx, const std::string& program) {
                               std::vector<completion::Entry> entries;
                               // The program alone forms the command here, so the listing gets no
                               // further arguments from this path.
                               for (const auto& m : self->models_->Get(ctx, {program})) {
                                 entries.push_back({m.Name, m.Title, m.Reasoning});
                               }
                               return entries;
                             })));
  return agent;
}

connection::Provider AgentServer::Provider(const std::shared_ptr<AgentServer>& self) {
  // self goes along with the plain pointers because they are valid only while the agent lives.
  return plugin::agents::runner::ProvideParts(self, completion_.get(), tasks_.get());
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts) {
  return plugin::agents::runner::MountAgent<AgentServer>(
      server, hosts,
      [](std::unique_ptr<plugin::sdk::tools::Client> tools) { return AgentServer::New(std::move(tools), true); });
}

}  // namespace quorl::plugins::agents_codex::backend::service
