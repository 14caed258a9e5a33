// The Claude adapter's wiring, built by hand: one settings record, the
// executable finder, the model catalog, the task runner and the completion,
// mounted as the five provider operations of a coding-agent adapter.
#pragma once

#include <memory>

#include "agents-claude/backend/domain/settings/settings.h"
#include "agents-claude/backend/usecase/catalog/catalog.h"
#include "agents-claude/backend/usecase/task/runner.h"
#include "plugin/agents/completion/answering.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugins::agents_claude::backend::service {

class Agent {
 public:
  // tools may be null: no host tool is lent.
  static base::Result<std::shared_ptr<Agent>> New(std::unique_ptr<plugin::sdk::tools::Client> tools, bool async);
  ~Agent();

  plugin::sdk::connection::Provider Provider(const std::shared_ptr<Agent>& self);
  domain::settings::Settings& Settings() { return settings_; }
  usecase::task::Runner& Tasks() { return *tasks_; }

 private:
  Agent() = default;
  struct Parts;
  domain::settings::Settings settings_;
  std::unique_ptr<plugin::sdk::tools::Client> tools_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<usecase::catalog::Catalog> catalog_;
  std::unique_ptr<usecase::task::Runner> tasks_;
  std::unique_ptr<plugin::agents::completion::Answering> completion_;
};

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::agents_claude::backend::service
