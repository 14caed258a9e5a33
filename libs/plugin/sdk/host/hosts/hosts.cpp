/*
 * Builds each host client from the same two parts, the endpoint that Endpoint() gives and the HTTP
 * client that HTTP() gives. The endpoint is resolved first, and its failure goes back to the
 * caller before any client is made. Nothing is cached, so two calls give two clients. Inference
 * differs: it puts the lookup off until a turn is asked for.
 */
#include "plugin/sdk/host/hosts/hosts.h"

#include <string>

namespace quorl::plugin::sdk::host {

namespace hostcall = server::hostcall;

// The endpoint may itself be a failure. Stored here it still fills endpoint_, so clients fail with
// it and do not fall back to the environment.
Hosts::Hosts(std::shared_ptr<shared::protocol::connect::HttpClient> http, base::Result<hostcall::Endpoint> endpoint)
    : http_(std::move(http)), endpoint_(std::move(endpoint)) {}

// No client yet: the process-wide one starts libcurl, which a plugin that
// finds no host, or takes no client, never needs (a millisecond of its start).
Hosts Hosts::OfProcess() { return Hosts(nullptr); }

// The test asks whether an endpoint was given, not whether it is good; a stored failure leaves
// through the second return.
base::Result<hostcall::Endpoint> Hosts::Endpoint() const {
  if (!endpoint_) return hostcall::FromEnv();
  return *endpoint_;
}

// hostcall::HTTPClient() is evaluated only when http_ is null, so a given client never starts the
// process-wide one.
std::shared_ptr<shared::protocol::connect::HttpClient> Hosts::HTTP() const {
  return http_ ? http_ : hostcall::HTTPClient();
}

Hosts Hosts::Over(std::shared_ptr<shared::protocol::connect::HttpClient> http, hostcall::Endpoint endpoint) {
  return Hosts(std::move(http), std::move(endpoint));
}

base::Result<Client> Hosts::Vaults() const {
  // The local copy lets the token be moved out below without touching the stored endpoint.
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return NewClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

base::Result<SearchClient> Hosts::Search() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return NewSearchClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

base::Result<TextClient> Hosts::Texts() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return NewTextClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

base::Result<StoreClient> Hosts::Store() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return NewStoreClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

base::Result<QueueClient> Hosts::Queue() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return NewQueueClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

base::Result<DependencyClient> Hosts::Dependencies() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return NewDependencyClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

namespace {

// The host's queue, where the endpoint is at each turn.
class HostTurns final : public TurnSource {
 public:
  explicit HostTurns(Hosts hosts) : hosts_(std::move(hosts)) {}
  // Makes a new queue client for each turn, so a missing endpoint comes back as that turn's
  // failure.
  base::Result<std::unique_ptr<Turn>> EnqueueWork(const base::Context& ctx, Work work) const override {
    QUORL_ASSIGN_OR_RETURN(QueueClient queue, hosts_.Queue());
    return queue.EnqueueWork(ctx, std::move(work));
  }

 private:
  // Held by value, so the queue can outlive the Hosts it came from. A copy without a fixed
  // endpoint goes on reading the environment.
  Hosts hosts_;
};

}  // namespace

InferenceQueue Hosts::Inference() const { return InferenceQueue(std::make_shared<HostTurns>(*this)); }

base::Result<std::unique_ptr<connection::Client>> Hosts::Connections() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return connection::NewClient(HTTP(), at.BaseURL, std::move(at.Token));
}

base::Result<std::unique_ptr<tools::Client>> Hosts::Tools() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return tools::NewClientOver(HTTP(), at.BaseURL, at.Token);
}

base::Result<std::unique_ptr<process::Client>> Hosts::Process() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return process::NewClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

base::Result<health::Client> Hosts::Health() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return health::NewClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

base::Result<std::unique_ptr<server::logs::Client>> Hosts::Logs() const {
  QUORL_ASSIGN_OR_RETURN(hostcall::Endpoint at, Endpoint());
  return server::logs::NewClientOver(HTTP(), at.BaseURL, std::move(at.Token));
}

}  // namespace quorl::plugin::sdk::host
