// The ACP adapter's wiring, built by hand: one settings record, the listing
// cache, the task runner with its conversation pool, the completion and the
// detection of known agents, mounted as the five provider operations of a
// coding-agent adapter, with a sweep of idle conversations every minute.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agents-acp/backend/domain/settings/settings.h"
#include "agents-acp/backend/usecase/completion/completion.h"
#include "agents-acp/backend/usecase/detection/detection.h"
#include "agents-acp/backend/usecase/listing/listing.h"
#include "agents-acp/backend/usecase/task/runner.h"
#include "base/clock.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugins::agents_acp::backend::service {

inline constexpr std::chrono::seconds kSweepInterval{60};

// What the machine gives the adapter; lent, outliving the server.
struct Machine {
  domain::agents::LookPath LookPath;
  domain::acp::Launcher* Launcher = nullptr;
  std::unique_ptr<plugin::sdk::tools::Client> Tools;  // none: no host tool is lent
  base::Clock* Clock = nullptr;
  bool Async = true;
  std::string Home;  // written "~" in detected paths
  // Where a failed sweep of idle conversations is told; none: standard error.
  std::function<void(const base::Error&)> ReportSweep;
};

class AgentServer {
 public:
  static base::Result<std::shared_ptr<AgentServer>> New(Machine machine);
  ~AgentServer();

  plugin::sdk::connection::Provider Provider(const std::shared_ptr<AgentServer>& self);
  domain::settings::Settings& Settings() { return settings_; }
  usecase::task::Runner& Tasks() { return *tasks_; }
  const usecase::detection::Detection& Detection() const { return *detection_; }

 private:
  AgentServer() = default;
  class Listings;
  Machine machine_;
  domain::settings::Settings settings_;
  plugin::sdk::mcpendpoint::Server tool_server_;
  std::unique_ptr<usecase::listing::Lister> listing_;
  std::unique_ptr<Listings> listings_;
  std::unique_ptr<usecase::task::Runner> tasks_;
  std::unique_ptr<usecase::completion::Completion> completion_;
  std::unique_ptr<usecase::detection::Detection> detection_;
};

// Mounts with the given machine: settings push, operations, the sweep and
// the closer.
base::Result<void> MountMachine(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts,
                                Machine machine, std::chrono::nanoseconds sweep = kSweepInterval);
base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::agents_acp::backend::service
