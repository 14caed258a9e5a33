// Every host client a plugin may use, over one HTTP client and the host
// endpoint. The SDK makes one at start-up, after the token line, and hands it
// to the plugin's mount function; no plugin builds its own clients.
//
//   server::Run(argc, argv, [](server::Server& s, const host::Hosts& hosts) -> base::Result<void> {
//     QUORL_ASSIGN_OR_RETURN(host::Client vaults, hosts.Vaults());
//     ...
//   });
//
// Each client is made over the endpoint as it reads at that moment, so a
// plugin that asks at its mount keeps what the mount saw, and one that asks
// at each call sees an endpoint that changed since. The process cannot know
// which permissions its manifest asks for: every client is on offer, and the
// host refuses a call its permissions do not allow.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/result.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/health/health.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/dependency.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/process/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/logs/logs.h"
#include "plugin/sdk/tools/tools.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::host {

class Hosts {
 public:
  // A null http means the process-wide client, taken when a client is made.
  // Every client goes to endpoint, or fails with its failure.
  Hosts(std::shared_ptr<shared::protocol::connect::HttpClient> http, base::Result<server::hostcall::Endpoint> endpoint);

  // The process's own: the process-wide HTTP client and the environment's
  // endpoint (hostcall::FromEnv), which carries the token from standard
  // input once the server read it.
  static Hosts OfProcess();
  // Over one endpoint that never changes, such as a fake host's in a test.
  static Hosts Over(std::shared_ptr<shared::protocol::connect::HttpClient> http, server::hostcall::Endpoint endpoint);

  // The endpoint as it reads now; without one ("host: QUORL_HOST_PORT is not
  // set") every client below fails the same way.
  base::Result<server::hostcall::Endpoint> Endpoint() const;
  // The HTTP client the clients go over: the process-wide one unless given.
  std::shared_ptr<shared::protocol::connect::HttpClient> HTTP() const;

  // Vaults, notes, links, files and the window.
  base::Result<Client> Vaults() const;
  base::Result<SearchClient> Search() const;
  base::Result<TextClient> Texts() const;
  base::Result<StoreClient> Store() const;
  base::Result<QueueClient> Queue() const;
  base::Result<DependencyClient> Dependencies() const;
  // Background turns of the work queue, each asked over the endpoint of its
  // moment; a missing endpoint fails the turn, not this call.
  InferenceQueue Inference() const;
  base::Result<std::unique_ptr<connection::Client>> Connections() const;
  base::Result<std::unique_ptr<tools::Client>> Tools() const;
  base::Result<std::unique_ptr<process::Client>> Process() const;
  base::Result<health::Client> Health() const;
  base::Result<std::unique_ptr<server::logs::Client>> Logs() const;

 private:
  // The environment's endpoint, read whenever a client is made.
  explicit Hosts(std::shared_ptr<shared::protocol::connect::HttpClient> http) : http_(std::move(http)) {}

  std::shared_ptr<shared::protocol::connect::HttpClient> http_;
  // None: the environment's, read whenever a client is made.
  std::optional<base::Result<server::hostcall::Endpoint>> endpoint_;
};

}  // namespace quorl::plugin::sdk::host
