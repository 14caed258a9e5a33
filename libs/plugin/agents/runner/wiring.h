// How a coding-agent adapter meets the SDK: its five provider operations
// ("llm.complete", "llm.models", "llm.reasoning" from the completion,
// "acp.task" and "connections.detected" from the task runner) and its
// mounting (the host's tools client when the host endpoint is in the
// environment, the settings push, the operations, one closer).
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::agents::runner {

// The five operations over parts that live as long as their owner.
template <class Completion, class Tasks>
sdk::connection::Provider Provide(std::shared_ptr<Completion> completion, std::shared_ptr<Tasks> tasks) {
  sdk::connection::Provider provider = sdk::contracts::llm::Provide(
      {}, {.Completer = completion, .Models = completion, .Reasoning = completion});
  provider = sdk::contracts::acp::Provide(std::move(provider), tasks);
  provider["connections.detected"] = sdk::connection::ServeDetected(
      [tasks](const base::Context& ctx, const sdk::connection::Call& call) { return tasks->DetectConnections(ctx, call); });
  return provider;
}

// Provide over two parts that an adapter record holds: each operation
// keeps the whole record alive while it is offered (the pointers alias it).
template <class Owner, class Completion, class Tasks>
sdk::connection::Provider ProvideParts(const std::shared_ptr<Owner>& owner, Completion* completion, Tasks* tasks) {
  return Provide(std::shared_ptr<Completion>(owner, completion), std::shared_ptr<Tasks>(owner, tasks));
}

// What an adapter's builder gives the mounting.
struct Mounted {
  std::function<void(const sdk::server::ConfigValues&)> apply;
  sdk::connection::Provider provider;
  std::function<base::Result<void>()> close;
};

// The host's tools client, or none when the hosts know no endpoint (the
// adapter then lends no tool).
std::unique_ptr<sdk::tools::Client> HostTools(const sdk::host::Hosts& hosts);

// Builds the adapter with the host's tools client and mounts it; a build
// failure ends the mounting with its error.
base::Result<void> MountAdapter(sdk::server::Server& server, const sdk::host::Hosts& hosts,
                                const std::function<base::Result<Mounted>(std::unique_ptr<sdk::tools::Client>)>& build);

// MountAdapter over an adapter record that lives as long as the process:
// its Settings().Apply takes the pushes, Provider(self) gives the
// operations and Tasks().Close is the closer.
template <class Agent>
base::Result<void> MountAgent(
    sdk::server::Server& server, const sdk::host::Hosts& hosts,
    const std::function<base::Result<std::shared_ptr<Agent>>(std::unique_ptr<sdk::tools::Client>)>& make) {
  return MountAdapter(server, hosts, [&](std::unique_ptr<sdk::tools::Client> tools) -> base::Result<Mounted> {
    QUORL_ASSIGN_OR_RETURN(std::shared_ptr<Agent> agent, make(std::move(tools)));
    return Mounted{.apply = [agent](const sdk::server::ConfigValues& values) { agent->Settings().Apply(values); },
                   .provider = agent->Provider(agent),
                   .close = [agent] { return agent->Tasks().Close(); }};
  });
}

}  // namespace quorl::plugin::agents::runner
