/*
 * Wires one Agent and exposes it to the plugin server as a provider of tasks and model listings.
 * Mount builds adapters over the host's clients, passes them to Agent::New, then registers the
 * settings callback, the provider and the close hook. The two small classes at the top bridge the
 * SDK's interfaces to the agent's answerer and lister. Those classes and the server callbacks
 * share ownership of the Agent, so it lives until the last of them is dropped.
 */
#include "agents-quorl/backend/service/service.h"

#include <utility>

#include "agents-quorl/backend/internal/adapter/hostchat/hostchat.h"
#include "agents-quorl/backend/internal/adapter/hosttools/hosttools.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/contracts/llm/llm.h"

namespace quorl::plugins::agents_quorl::backend::service {
namespace {

namespace connection = plugin::sdk::connection;
namespace acp = plugin::sdk::contracts::acp;
namespace llm = plugin::sdk::contracts::llm;

class TaskRunner final : public acp::Runner {
 public:
  explicit TaskRunner(std::shared_ptr<Agent> agent) : agent_(std::move(agent)) {}
  base::Result<acp::pb::TaskDone> RunTask(const base::Context& ctx, const connection::Call& call,
                                          const acp::pb::TaskRequest& request, const acp::Emit& emit) override {
    return agent_->Answerer().RunTask(ctx, call, request, emit);
  }

 private:
  std::shared_ptr<Agent> agent_;
};

class ModelOptions final : public llm::ModelLister {
 public:
  explicit ModelOptions(std::shared_ptr<Agent> agent) : agent_(std::move(agent)) {}
  base::Result<connection::ListedOptions> ListModels(const base::Context& ctx, const connection::Call&,
                                                     const connection::OptionsQuery&) override {
    // A failed listing is returned as it is, while a listing that misses some connections is a
    // success that carries IsPartial through to the caller.
    QUORL_ASSIGN_OR_RETURN(auto listed, agent_->Lister().ListOptions(ctx));
    connection::ListedOptions out{.IsPartial = listed.IsPartial};
    out.Options.reserve(listed.Options.size());
    for (auto& option : listed.Options) {
      out.Options.push_back({.Value = std::move(option.Value), .Title = std::move(option.Title)});
    }
    return out;
  }

 private:
  std::shared_ptr<Agent> agent_;
};

}  // namespace

base::Result<std::unique_ptr<Agent>> Agent::New(Parts parts) {
  std::unique_ptr<Agent> agent(new Agent());
  // The parts must be moved in before any address is taken: the answerer keeps plain pointers into
  // parts_ and settings_. The agent is on the heap, so these stay valid when the unique_ptr itself
  // is moved.
  agent->parts_ = std::move(parts);
  auto& p = agent->parts_;
  QUORL_ASSIGN_OR_RETURN(agent->answerer_, usecase::answer::Answerer::New({.store = &agent->settings_,
                                                                           .chat = p.chat.get(),
                                                                           .models = p.models.get(),
                                                                           .tools = p.tools.get(),
                                                                           .clock = p.clock.get()}));
  QUORL_ASSIGN_OR_RETURN(agent->lister_, usecase::models::Lister::New(p.models.get()));
  return agent;
}

connection::Provider NewProvider(std::shared_ptr<Agent> agent) {
  connection::Provider provider = acp::Provide({}, std::make_shared<TaskRunner>(agent));
  return llm::Provide(std::move(provider), {.Models = std::make_shared<ModelOptions>(agent)});
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<connection::Client> connections, hosts.Connections());
  auto chat = internal::adapter::hostchat::Over(std::move(connections));
  QUORL_ASSIGN_OR_RETURN(std::unique_ptr<plugin::sdk::tools::Client> host_tools, hosts.Tools());
  auto tools = std::make_unique<internal::adapter::hosttools::Tools>(std::move(host_tools));
  // A shared_ptr remembers its deleter, so the client is still destroyed properly after it becomes
  // the shared_ptr<void> in Parts::keep.
  std::shared_ptr<connection::Client> client = std::move(chat.client);
  QUORL_ASSIGN_OR_RETURN(std::shared_ptr<Agent> agent, Agent::New({.chat = std::move(chat.chat),
                                                                   .models = std::move(chat.connections),
                                                                   .tools = std::move(tools),
                                                                   .clock = std::make_unique<base::RealClock>(),
                                                                   .keep = std::move(client)}));
  // RunTask copies the settings once per task, so a change made here applies to tasks that read
  // them later, while a task past that point keeps its values.
  server.SetUpdateConfig(
      [agent](const plugin::sdk::server::ConfigValues& values) { agent->Settings().Configure(values); });
  // The conversations live in this process: a model listing must not end it.
  connection::Mount(server, NewProvider(agent), {.isKeepingState = true});
  // Closing cancels the tasks in progress and makes the answerer refuse new ones.
  server.OnClose([agent] { return agent->Answerer().Close(); });
  return base::Ok();
}

}  // namespace quorl::plugins::agents_quorl::backend::service
