// Service leases: the one way the host's bridges call a plugin's service.
// Opening activates the plugin for a named holder and returns a typed client
// with the hold that keeps the process held until it is given back, once:
// explicitly or when the hold goes.
// Failures of activation reach the caller either as its own cancellation or
// deadline, or as an error that matches ErrUnavailable.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/hold.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"

namespace quorl::core::kernel::internal::adapter::plugin::bridge {

using domain::plugin::Endpoint;
using domain::plugin::Holder;

// What a lease needs of the plugin host.
class Activator {
 public:
  virtual ~Activator() = default;
  virtual base::Result<Endpoint> EnsureActive(const base::Context& ctx, const std::string& pluginID,
                                              const Holder& holder) = 0;
  virtual base::Result<Endpoint> EnsureActiveForQuestion(const base::Context& ctx, const std::string& pluginID,
                                                         const Holder& holder) = 0;
  virtual void Release(const std::string& pluginID, std::string_view token, const Holder& holder) = 0;
  virtual void ReleaseQuestion(const std::string& pluginID, std::string_view token, const Holder& holder) = 0;
  // The registered clients of running processes; none gives one-off clients.
  virtual transport::ClientSource* Clients() { return nullptr; }
};

// The hold on one plugin process: gives the lease of the opening back to host.
base::Hold NewLease(Activator* host, std::string pluginID, std::string token, Holder holder, bool isQuestion);

// Unavailability and the caller's own cancellation pass unchanged; anything
// else becomes "plugin <id> failed to start: <error>".
base::Error ConvertActivationError(const std::string& pluginID, const base::Error& err);

// The generated constructor of a service's client.
template <typename Client>
using NewClientFunc = std::function<std::shared_ptr<Client>(
    std::shared_ptr<transport::HttpClient>, std::string, std::vector<shared::protocol::connect::Option>)>;

namespace internal {
// The holder and the endpoint of an open; the failure converted.
base::Result<std::pair<Endpoint, Holder>> Activate(const base::Context& ctx, Activator* host,
                                                   const std::string& pluginID, std::string_view purpose,
                                                   bool isQuestion);
}  // namespace internal

template <typename Client>
base::Result<base::Held<Client>> OpenLease(const base::Context& ctx, Activator* host, const std::string& pluginID,
                                           std::string_view purpose, const NewClientFunc<Client>& newClient,
                                           bool isQuestion) {
  auto active = internal::Activate(ctx, host, pluginID, purpose, isQuestion);
  if (!active) return base::Fail(active.error());
  auto& [endpoint, holder] = *active;
  // Held from here on, so that nothing after the activation can leak it.
  base::Held<Client> held{nullptr, NewLease(host, pluginID, endpoint.Token, std::move(holder), isQuestion)};
  auto http = transport::GetClient(host->Clients(), endpoint);
  held.client = newClient(std::move(http), transport::GetBaseURL(endpoint),
                          {shared::protocol::connect::WithInterceptors({transport::AuthInterceptor(endpoint.Token)})});
  return held;
}

template <typename Client>
base::Result<base::Held<Client>> Open(const base::Context& ctx, Activator* host, const std::string& pluginID,
                                      std::string_view purpose, const NewClientFunc<Client>& newClient) {
  return OpenLease<Client>(ctx, host, pluginID, purpose, newClient, false);
}

template <typename Client>
base::Result<base::Held<Client>> OpenForQuestion(const base::Context& ctx, Activator* host,
                                                 const std::string& pluginID, std::string_view purpose,
                                                 const NewClientFunc<Client>& newClient) {
  return OpenLease<Client>(ctx, host, pluginID, purpose, newClient, true);
}

// Typed access to one plugin's service.
template <typename Client>
struct Service {
  Activator* Host = nullptr;
  std::string PluginID;
  NewClientFunc<Client> NewClient;

  base::Result<base::Held<Client>> Open(const base::Context& ctx, std::string_view purpose) const {
    return OpenLease<Client>(ctx, Host, PluginID, purpose, NewClient, false);
  }
  base::Result<base::Held<Client>> OpenForQuestion(const base::Context& ctx, std::string_view purpose) const {
    return OpenLease<Client>(ctx, Host, PluginID, purpose, NewClient, true);
  }
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::bridge
