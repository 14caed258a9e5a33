#include "agents-claude/backend/service/service.h"

#include "agents-claude/backend/internal/adapter/executable/executable.h"
#include "agents-claude/backend/internal/adapter/hostenv/hostenv.h"
#include "agents-claude/backend/internal/adapter/process/process.h"
#include "agents-claude/backend/internal/adapter/tempdir/tempdir.h"
#include "agents-claude/backend/internal/adapter/toolconfig/toolconfig.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::agents_claude::backend::service {

namespace connection = plugin::sdk::connection;
namespace adapter = internal::adapter;
namespace completion = plugin::agents::completion;

// The SDK's per-task MCP endpoint as the runner's port.
class ClaudeEndpoint final : public ports::ToolServer {
 public:
  base::Result<std::unique_ptr<ports::ServedTools>> Serve(const base::Context& ctx,
                                                          const std::vector<plugin::sdk::tools::ToolInfo>& tools,
                                                          ports::Invoke invoke) override {
    QUORL_ASSIGN_OR_RETURN(auto served, server_.Serve(ctx, tools, std::move(invoke)));
    return std::unique_ptr<ports::ServedTools>(std::make_unique<Served>(std::move(served)));
  }

 private:
  class Served final : public ports::ServedTools {
   public:
    explicit Served(std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools> inner) : inner_(std::move(inner)) {}
    std::string GetURL() const override { return inner_->GetURL(); }
    std::string GetToken() const override { return inner_->GetToken(); }
    base::Result<void> Close(const base::Context& ctx) override { return inner_->Close(ctx); }

   private:
    std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools> inner_;
  };
  plugin::sdk::mcpendpoint::Server server_;
};

class ClaudeModels final : public usecase::catalog::ModelLister {
 public:
  base::Result<std::vector<model::Model>> ListModels(const base::Context& ctx, const std::vector<std::string>& command,
                                                     const std::vector<std::string>& env) override {
    return lister_.ListModels(ctx, command, env);
  }

 private:
  adapter::process::Lister lister_;
};

struct Agent::Parts {
  adapter::executable::Finder finder;
  adapter::process::Launcher launcher;
  adapter::toolconfig::Files files;
  adapter::hostenv::Process environment;
  ClaudeEndpoint endpoint;
  adapter::tempdir::Folders folders{"quorl-claude-*"};
};

Agent::~Agent() = default;

base::Result<std::shared_ptr<Agent>> Agent::New(std::unique_ptr<plugin::sdk::tools::Client> tools, bool async) {
  std::shared_ptr<Agent> agent(new Agent());
  agent->tools_ = std::move(tools);
  agent->parts_ = std::make_unique<Parts>();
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
  Agent* self = agent.get();
  QUORL_ASSIGN_OR_RETURN(
      agent->completion_,
      completion::Answering::New(
          {.Settings = &agent->settings_,
           .FindProgram = [self] { return self->tasks_->FindProgram(); },
           .Answer = [self](const base::Context& ctx, const connection::Call& call,
                            const completion::Split& split) { return self->tasks_->Answer(ctx, call, split.System, split.Prompt); },
           .List = [self](const base::Context& ctx, const std::string& program) {
             std::vector<completion::Entry> entries;
             for (const auto& m : self->catalog_->List(ctx, program, {}, self->tasks_->GetEnvironment())) {
               entries.push_back({m.Value, m.DisplayName, m.GetLevels()});
             }
             return entries;
           }}));
  return agent;
}

connection::Provider Agent::Provider(const std::shared_ptr<Agent>& self) {
  // The operations share the record's parts, which live as long as it.
  std::shared_ptr<completion::Answering> answering(self, completion_.get());
  std::shared_ptr<usecase::task::Runner> tasks(self, tasks_.get());
  connection::Provider provider =
      plugin::sdk::contracts::llm::Provide({}, {.Completer = answering, .Models = answering, .Reasoning = answering});
  provider = plugin::sdk::contracts::acp::Provide(std::move(provider), tasks);
  provider["connections.detected"] = connection::ServeDetected(
      [tasks](const base::Context& ctx, const connection::Call& call) { return tasks->DetectConnections(ctx, call); });
  return provider;
}

base::Result<void> Mount(plugin::sdk::server::Server& server) {
  std::unique_ptr<plugin::sdk::tools::Client> tools;
  if (auto endpoint = plugin::sdk::server::hostcall::FromEnv()) {
    tools = plugin::sdk::tools::NewClient(endpoint->BaseURL, endpoint->Token);
  }
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<Agent> agent, Agent::New(std::move(tools), true));
  server.SetUpdateConfig([agent](const plugin::sdk::server::ConfigValues& values) { agent->Settings().Apply(values); });
  connection::Mount(server, agent->Provider(agent));
  server.OnClose([agent] { return agent->Tasks().Close(); });
  return base::Ok();
}

}  // namespace quorl::agents_claude::backend::service
