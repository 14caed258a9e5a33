// The Codex adapter's wiring, built by hand: one settings record, the
// installation finder and commands, the task runner, the model-list cache
// and the completion, mounted as the five provider operations of a
// coding-agent adapter.
#pragma once

#include <memory>

#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"
#include "agents-codex/backend/usecase/modellist/modellist.h"
#include "agents-codex/backend/usecase/task/runner.h"
#include "plugin/agents/completion/answering.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/agents/settings/settings.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugins::agents_codex::backend::service {

class AgentServer {
 public:
  // tools may be null: no host tool is lent.
  static base::Result<std::shared_ptr<AgentServer>> New(std::unique_ptr<plugin::sdk::tools::Client> tools,
                                                        bool async);
  ~AgentServer();

  plugin::sdk::connection::Provider Provider(const std::shared_ptr<AgentServer>& self);
  plugin::agents::settings::AdapterSettings& Settings() { return settings_; }
  usecase::task::Runner& Tasks() { return *tasks_; }

 private:
  AgentServer() = default;
  plugin::agents::settings::AdapterSettings settings_;
  std::unique_ptr<plugin::sdk::tools::Client> tools_;
  internal::adapter::codexcli::Installation finder_;
  internal::adapter::codexcli::Commands commands_;
  internal::adapter::codexcli::Launcher launcher_;
  plugin::agents::runner::Folders folders_{"quorl-codex-tasks-*"};
  internal::adapter::codexcli::Models source_;
  plugin::sdk::mcpendpoint::Server tool_server_;
  std::unique_ptr<usecase::task::Runner> tasks_;
  std::unique_ptr<usecase::modellist::Cache> models_;
  std::unique_ptr<plugin::agents::completion::Answering> completion_;
};

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::agents_codex::backend::service
