/*
 * Builds the agent's parts, connects them and mounts the result on the server. Mount gives
 * MountAgent a factory that calls New, which creates the parts in dependency order. Bridge passes
 * calls from the runner and the completion on to the catalog and the runner. The parts receive raw
 * pointers to the agent's members, so those members must stay in place while the parts are in use.
 */
#include "agents-antigravity/backend/service/service.h"

#include "plugin/sdk/cache/cache.h"
#include "plugin/agents/runner/wiring.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_antigravity::backend::service {

namespace connection = plugin::sdk::connection;

// The catalog and the runner as the ports of the runner and the completion.
class Agent::Bridge final : public usecase::task::ports::Models,
                            public usecase::completion::Models,
                            public usecase::completion::Answerer {
 public:
  explicit Bridge(Agent& agent) : agent_(agent) {}
  std::string ResolveModel(const base::Context& ctx, const std::string& program, std::string_view model,
                           std::string_view level) override {
    return agent_.catalog_->ResolveModel(ctx, program, model, level);
  }
  std::vector<domain::reasoning::Family> List(const base::Context& ctx, const std::string& program) override {
    return agent_.catalog_->List(ctx, program);
  }
  base::Result<std::string> Answer(const base::Context& ctx, const connection::Call& call,
                                   std::string_view prompt) override {
    return agent_.tasks_->Answer(ctx, call, prompt);
  }
  std::string FindProgram() const override { return agent_.tasks_->FindProgram(); }

 private:
  // Followed at each call, not copied at construction, because New creates the bridge before
  // tasks_ exists. Answer and FindProgram must not be called until the runner is set.
  Agent& agent_;
};

// Defined here, where Bridge is a complete type, as its unique_ptr requires. Members go in reverse
// order of declaration, so the completion and the runner are destroyed before the bridge they
// point to.
Agent::~Agent() = default;

base::Result<std::shared_ptr<Agent>> Agent::New(std::unique_ptr<plugin::sdk::tools::Client> tools, bool async,
                                                Options options) {
  // Uses plain new because the constructor is private and std::make_shared could not reach it.
  std::shared_ptr<Agent> agent(new Agent());
  agent->tools_ = std::move(tools);
  agent->cli_ = std::make_shared<internal::adapter::antigravity::CLI>(std::move(options.program));
  agent->catalog_ = std::make_shared<usecase::catalog::Catalog>(agent->cli_, async, std::move(options.cache));
  agent->bridge_ = std::make_unique<Bridge>(*agent);
  // On failure the error is returned and the shared pointer frees the half-built agent.
  QUORL_ASSIGN_OR_RETURN(agent->tasks_, usecase::task::Runner::New({.Settings = &agent->settings_,
                                                                    .Program = agent->cli_.get(),
                                                                    .Models = agent->bridge_.get(),
                                                                    .Launcher = &agent->launcher_,
                                                                    .Tools = agent->tools_.get(),
                                                                    .ToolServer = &agent->tool_server_}));
  // The bridge fills both roles: answers go to the runner created just above, models to the
  // catalog.
  QUORL_ASSIGN_OR_RETURN(agent->completion_, usecase::completion::New({.Settings = &agent->settings_,
                                                                       .Answerer = agent->bridge_.get(),
                                                                       .Models = agent->bridge_.get()}));
  return agent;
}

connection::Provider Agent::Provider(const std::shared_ptr<Agent>& self) {
  return plugin::agents::runner::ProvideParts(self, completion_.get(), tasks_.get());
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts) {
  Options options;
  // Without a plugin folder, the cache options keep their defaults.
  if (auto folder = plugin::sdk::cache::GetPluginDir()) options.cache.dir = *folder;
  return plugin::agents::runner::MountAgent<Agent>(
      server, hosts, [&](std::unique_ptr<plugin::sdk::tools::Client> tools) {
        // The options are captured by reference and moved out, so the factory must run before
        // Mount returns and can hand them over only once.
        return Agent::New(std::move(tools), true, std::move(options));
      });
}

}  // namespace quorl::plugins::agents_antigravity::backend::service
