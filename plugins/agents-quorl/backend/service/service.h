// The assistant's wiring, built by hand: the settings store, the host's
// chat, connections and tools, the answerer of "acp.task" and the model
// list of "llm.models".
#pragma once

#include <memory>

#include "agents-quorl/backend/domain/settings/settings.h"
#include "agents-quorl/backend/usecase/answer/answer.h"
#include "agents-quorl/backend/usecase/models/models.h"
#include "agents-quorl/backend/usecase/ports/ports.h"
#include "base/clock.h"
#include "base/result.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugins::agents_quorl::backend::service {

// What the agent is made of; owned by it.
struct Parts {
  std::unique_ptr<usecase::ports::Chat> chat;
  std::unique_ptr<usecase::ports::Models> models;
  std::unique_ptr<usecase::ports::Tools> tools;
  std::unique_ptr<base::Clock> clock;
  // Whatever the adapters borrow (the host's connection client).
  std::shared_ptr<void> keep;
};

class Agent {
 public:
  static base::Result<std::unique_ptr<Agent>> New(Parts parts);

  domain::settings::Store& Settings() { return settings_; }
  usecase::answer::Answerer& Answerer() { return *answerer_; }
  usecase::models::Lister& Lister() { return *lister_; }

 private:
  Agent() = default;

  Parts parts_;
  domain::settings::Store settings_;
  std::unique_ptr<usecase::answer::Answerer> answerer_;
  std::unique_ptr<usecase::models::Lister> lister_;
};

// "acp.task" and "llm.models" over the agent. The table's operations share
// the agent: the server keeps them after the mount function returns.
plugin::sdk::connection::Provider NewProvider(std::shared_ptr<Agent> agent);

// The mount function of the program.
base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::agents_quorl::backend::service
