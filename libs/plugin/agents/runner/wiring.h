// How a coding-agent adapter meets the SDK: its five provider operations
// ("llm.complete", "llm.models", "llm.reasoning" from the completion,
// "acp.task" and "connections.detected" from the task runner) and its
// mounting (the host's tools client when the host endpoint is in the
// environment, the settings push, the operations, one closer, and the
// health notice of a missing agent program).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/health/health.h"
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

// What an adapter's builder gives the mounting. The server's settings hook
// and its closer share it (hence shared ownership): it lives until both let
// go.
class Mounted {
 public:
  virtual ~Mounted() = default;
  // Takes a settings push.
  virtual void Apply(const sdk::server::ConfigValues& values) = 0;
  // The operations; asked once, when they are mounted.
  virtual sdk::connection::Provider Provider() = 0;
  // Run once, by whoever asks first: the host's shutdown request or the
  // server's close.
  virtual base::Result<void> Close() = 0;
  // The notice that the agent program is not on this computer (MissingProgram
  // makes one), or none when it is.
  virtual std::optional<sdk::health::Item> MissingProgram(const base::Context& ctx) = 0;
};

// The key of the notice of a missing agent program.
inline constexpr std::string_view kProgramHealthKey = "program";

// The notice of a missing agent program: text says what is missing and how
// to mend it ("Claude Code is not installed: set Program path, or install
// it"); its action, titled title, opens the plugin's settings at setting
// ("" for none named); an empty title offers no action.
sdk::health::Item MissingProgram(std::string_view text, std::string_view setting, std::string_view title);

// The host's tools client, or none when the hosts know no endpoint (the
// adapter then lends no tool).
std::unique_ptr<sdk::tools::Client> HostTools(const sdk::host::Hosts& hosts);

// Builds the adapter with the host's tools client and mounts it; a build
// failure ends the mounting with its error. The adapter runs only when used,
// so the notice of its missing agent program is kept in step each time the
// host asks it for the connections it finds (which the plugins and
// connections pages make happen) and after each settings push (a Program
// path set).
base::Result<void> MountAdapter(
    sdk::server::Server& server, const sdk::host::Hosts& hosts,
    const std::function<base::Result<std::shared_ptr<Mounted>>(std::unique_ptr<sdk::tools::Client>)>& build);

// An adapter record that lives as long as the process as the mounting's
// part: its Settings().Apply takes the pushes, Provider(self) gives the
// operations and Tasks().Close is the closer.
template <class Agent>
class MountedAgent final : public Mounted {
 public:
  explicit MountedAgent(std::shared_ptr<Agent> agent) : agent_(std::move(agent)) {}
  void Apply(const sdk::server::ConfigValues& values) override { agent_->Settings().Apply(values); }
  sdk::connection::Provider Provider() override { return agent_->Provider(agent_); }
  base::Result<void> Close() override { return agent_->Tasks().Close(); }
  std::optional<sdk::health::Item> MissingProgram(const base::Context&) override {
    if (!agent_->Tasks().FindProgram().empty()) return std::nullopt;
    return runner::MissingProgram(agent_->Tasks().ProgramName() + " is not installed: set Program path, or install it",
                                  "executablePath", "Set Program path");
  }

 private:
  std::shared_ptr<Agent> agent_;
};

// MountAdapter over an adapter record (MountedAgent).
template <class Agent>
base::Result<void> MountAgent(
    sdk::server::Server& server, const sdk::host::Hosts& hosts,
    const std::function<base::Result<std::shared_ptr<Agent>>(std::unique_ptr<sdk::tools::Client>)>& make) {
  return MountAdapter(server, hosts,
                      [&](std::unique_ptr<sdk::tools::Client> tools) -> base::Result<std::shared_ptr<Mounted>> {
                        QUORL_ASSIGN_OR_RETURN(std::shared_ptr<Agent> agent, make(std::move(tools)));
                        return std::shared_ptr<Mounted>(std::make_shared<MountedAgent<Agent>>(std::move(agent)));
                      });
}

}  // namespace quorl::plugin::agents::runner
