// Service leases: the one way the host's bridges call a plugin's service.
// Opening activates the plugin for a named holder and returns a typed client
// with a Lease that keeps the process held until it is released, once.
// Failures of activation reach the caller either as its own cancellation or
// deadline, or as an error that matches ErrUnavailable.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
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

// One hold on one plugin process.
class Lease {
 public:
  Lease(Activator* host, std::string pluginID, std::string token, Holder holder, bool isQuestion)
      : Host(host), PluginID(std::move(pluginID)), Token(std::move(token)), Holder(std::move(holder)),
        IsQuestion(isQuestion), once_(std::make_shared<std::atomic<bool>>(false)) {}

  // Gives the hold back; later calls (and copies') do nothing.
  void Release() const;
  base::Result<void> Close() const {
    Release();
    return base::Ok();
  }

  Activator* Host;
  std::string PluginID;
  std::string Token;
  domain::plugin::Holder Holder;
  bool IsQuestion;

 private:
  std::shared_ptr<std::atomic<bool>> once_;
};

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
base::Result<std::pair<std::shared_ptr<Client>, Lease>> OpenLease(const base::Context& ctx, Activator* host,
                                                                  const std::string& pluginID,
                                                                  std::string_view purpose,
                                                                  const NewClientFunc<Client>& newClient,
                                                                  bool isQuestion) {
  auto active = internal::Activate(ctx, host, pluginID, purpose, isQuestion);
  if (!active) return base::Fail(active.error());
  auto& [endpoint, holder] = *active;
  auto http = transport::GetClient(host->Clients(), endpoint);
  auto client = newClient(std::move(http), transport::GetBaseURL(endpoint),
                          {shared::protocol::connect::WithInterceptors({transport::AuthInterceptor(endpoint.Token)})});
  return std::pair{std::move(client), Lease(host, pluginID, endpoint.Token, std::move(holder), isQuestion)};
}

template <typename Client>
base::Result<std::pair<std::shared_ptr<Client>, Lease>> Open(const base::Context& ctx, Activator* host,
                                                             const std::string& pluginID, std::string_view purpose,
                                                             const NewClientFunc<Client>& newClient) {
  return OpenLease<Client>(ctx, host, pluginID, purpose, newClient, false);
}

template <typename Client>
base::Result<std::pair<std::shared_ptr<Client>, Lease>> OpenForQuestion(const base::Context& ctx, Activator* host,
                                                                        const std::string& pluginID,
                                                                        std::string_view purpose,
                                                                        const NewClientFunc<Client>& newClient) {
  return OpenLease<Client>(ctx, host, pluginID, purpose, newClient, true);
}

// Typed access to one plugin's service.
template <typename Client>
struct Service {
  Activator* Host = nullptr;
  std::string PluginID;
  NewClientFunc<Client> NewClient;

  base::Result<std::pair<std::shared_ptr<Client>, Lease>> Open(const base::Context& ctx,
                                                               std::string_view purpose) const {
    return OpenLease<Client>(ctx, Host, PluginID, purpose, NewClient, false);
  }
  base::Result<std::pair<std::shared_ptr<Client>, Lease>> OpenForQuestion(const base::Context& ctx,
                                                                          std::string_view purpose) const {
    return OpenLease<Client>(ctx, Host, PluginID, purpose, NewClient, true);
  }
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::bridge
