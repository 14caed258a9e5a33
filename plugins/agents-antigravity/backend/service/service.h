// The Antigravity adapter's wiring, built by hand: one settings record, the
// program adapter, the model catalog, the task runner and the completion,
// mounted as the five provider operations of a coding-agent adapter.
#pragma once

#include <memory>

#include "agents-antigravity/backend/internal/adapter/antigravity/antigravity.h"
#include "agents-antigravity/backend/usecase/catalog/catalog.h"
#include "agents-antigravity/backend/usecase/completion/completion.h"
#include "agents-antigravity/backend/usecase/task/runner.h"
#include "plugin/agents/settings/settings.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugins::agents_antigravity::backend::service {

struct Options {
  internal::adapter::antigravity::Options program;  // empty: the machine's
  plugin::sdk::cache::Options cache;                // the model cache's folder and clock
};

// Everything one process holds, built once.
class Agent {
 public:
  // tools may be null: no host tool is lent.
  static base::Result<std::shared_ptr<Agent>> New(std::unique_ptr<plugin::sdk::tools::Client> tools, bool async,
                                                  Options options = {});
  ~Agent();

  // The five operations: "llm.complete", "llm.models", "llm.reasoning",
  // "acp.task" and "connections.detected".
  plugin::sdk::connection::Provider Provider(const std::shared_ptr<Agent>& self);
  plugin::agents::settings::AdapterSettings& Settings() { return settings_; }
  usecase::task::Runner& Tasks() { return *tasks_; }

 private:
  Agent() = default;
  class Bridge;
  plugin::agents::settings::AdapterSettings settings_;
  std::unique_ptr<plugin::sdk::tools::Client> tools_;
  // Shared with the model cache's background loads, which may outlive a call.
  std::shared_ptr<internal::adapter::antigravity::CLI> cli_;
  std::shared_ptr<usecase::catalog::Catalog> catalog_;
  internal::adapter::antigravity::Launcher launcher_;
  plugin::sdk::mcpendpoint::Server tool_server_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<usecase::task::Runner> tasks_;
  std::unique_ptr<usecase::completion::Completion> completion_;
};

// The program's mount: the host's tools client when the host endpoint is
// in the environment, the agent, the settings push, the operations, and
// the runner's Close at shutdown.
base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::agents_antigravity::backend::service
