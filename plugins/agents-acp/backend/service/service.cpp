#include "agents-acp/backend/service/service.h"

#include <cstdio>

#include "agents-acp/backend/internal/adapter/launcher/launcher.h"
#include "plugin/agents/process/lookpath.h"
#include "plugin/agents/runner/wiring.h"
#include "plugin/agents/ticker/ticker.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_acp::backend::service {

namespace connection = plugin::sdk::connection;

class AgentServer::Listings final : public usecase::completion::Listings {
 public:
  explicit Listings(usecase::listing::Lister& lister) : lister_(lister) {}
  domain::acp::Listing GetListing(const base::Context& ctx, const domain::agents::Agent& agent) override {
    return lister_.GetListing(ctx, agent);
  }

 private:
  usecase::listing::Lister& lister_;
};

AgentServer::~AgentServer() = default;

base::Result<std::shared_ptr<AgentServer>> AgentServer::New(Machine machine) {
  std::shared_ptr<AgentServer> agent(new AgentServer());
  agent->machine_ = std::move(machine);
  Machine& m = agent->machine_;
  std::vector<base::Error> errs;
  auto listing = usecase::listing::Lister::New(m.Launcher, m.Clock, {.async = m.Async});
  if (listing) {
    agent->listing_ = std::move(*listing);
    agent->listings_ = std::make_unique<Listings>(*agent->listing_);
  } else {
    errs.push_back(listing.error());
  }
  auto completion = usecase::completion::Completion::New(
      {.Settings = &agent->settings_, .Launcher = m.Launcher, .Listings = agent->listings_.get(), .LookPath = m.LookPath});
  if (completion) {
    agent->completion_ = std::move(*completion);
  } else {
    errs.push_back(completion.error());
  }
  auto tasks = usecase::task::Runner::New({.Launcher = m.Launcher,
                                           .LookPath = m.LookPath,
                                           .Tools = m.Tools.get(),
                                           .ToolServer = &agent->tool_server_,
                                           .Clock = m.Clock,
                                           .Settings = &agent->settings_});
  if (tasks) {
    agent->tasks_ = std::move(*tasks);
  } else {
    errs.push_back(tasks.error());
  }
  if (base::Error joined = base::Join(std::move(errs))) return base::Fail(joined);
  agent->detection_ = std::make_unique<usecase::detection::Detection>(m.LookPath, m.Home);
  return agent;
}

connection::Provider AgentServer::Provider(const std::shared_ptr<AgentServer>& self) {
  // The operations share the record's parts, which live as long as it.
  std::shared_ptr<usecase::completion::Completion> completion(self, completion_.get());
  std::shared_ptr<usecase::task::Runner> tasks(self, tasks_.get());
  connection::Provider provider =
      plugin::sdk::contracts::llm::Provide({}, {.Completer = completion, .Models = completion, .Reasoning = completion});
  provider = plugin::sdk::contracts::acp::Provide(std::move(provider), tasks);
  provider = plugin::sdk::contracts::acp::ProvideAnswers(std::move(provider), tasks->GetQuestions());
  std::shared_ptr<usecase::detection::Detection> detection(self, detection_.get());
  provider["connections.detected"] = connection::ServeDetected(
      [detection](const base::Context& ctx, const connection::Call& call) {
        return detection->DetectConnections(ctx, call);
      });
  return provider;
}

namespace {

// The agent server with its idle sweep as the mounting's part: the close
// stops the sweep, then the tasks.
class MountedMachine final : public plugin::agents::runner::Mounted {
 public:
  MountedMachine(std::shared_ptr<AgentServer> agent, std::function<base::Result<void>()> stop_sweep)
      : agent_(std::move(agent)), stop_sweep_(std::move(stop_sweep)) {}
  void Apply(const plugin::sdk::server::ConfigValues& values) override { agent_->Settings().Apply(values); }
  connection::Provider Provider() override { return agent_->Provider(agent_); }
  base::Result<void> Close() override {
    (void)stop_sweep_();
    return agent_->Tasks().Close(base::Context::Background());
  }
  // Each connection names its program, so there is no Program path to set,
  // and no known agent found on this computer is no fault: nothing needs
  // one until a connection names it, and a connection whose program is
  // missing says so when it is used. The connections page still offers the
  // agents found (connections.detected).
  std::optional<plugin::sdk::health::Item> MissingProgram(const base::Context&) override { return std::nullopt; }

 private:
  std::shared_ptr<AgentServer> agent_;
  std::function<base::Result<void>()> stop_sweep_;
};

}  // namespace

base::Result<void> MountMachine(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts,
                                Machine machine, std::chrono::nanoseconds sweep) {
  using Mounted = plugin::agents::runner::Mounted;
  return plugin::agents::runner::MountAdapter(server, hosts, [&](std::unique_ptr<plugin::sdk::tools::Client> tools)
                                                          -> base::Result<std::shared_ptr<Mounted>> {
    if (!machine.Tools) machine.Tools = std::move(tools);
    std::function<void(const base::Error&)> report = std::move(machine.ReportSweep);
    if (!report) {
      report = [](const base::Error& err) {
        std::fprintf(stderr, "close idle conversations: %s\n", err.Message().c_str());
      };
    }
    QUORL_ASSIGN_OR_RETURN(std::shared_ptr<AgentServer> agent, AgentServer::New(std::move(machine)));
    // A failed sweep is told when it happens; it does not fail the shutdown
    // hours later, which only reports what closing itself could not do.
    auto stop_sweep = plugin::agents::ticker::Start(sweep, [agent, report]() -> base::Result<void> {
      if (auto swept = agent->Tasks().CloseIdle(base::Context::Background()); !swept) report(swept.error());
      return base::Ok();
    });
    return std::shared_ptr<Mounted>(std::make_shared<MountedMachine>(std::move(agent), std::move(stop_sweep)));
  });
}

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts) {
  // The machine's parts live as long as the process.
  static internal::adapter::launcher::Launcher launcher;
  Machine machine;
  machine.LookPath = [](std::string_view name) { return plugin::agents::process::LookPath(name); };
  machine.Launcher = &launcher;
  machine.Clock = &plugin::sdk::clock::System();
  machine.Async = true;
  return MountMachine(server, hosts, std::move(machine));
}

}  // namespace quorl::plugins::agents_acp::backend::service
