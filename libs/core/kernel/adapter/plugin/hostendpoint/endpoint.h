// The host endpoint: the loopback server that plugin processes call with
// their token. Before a call's body is read, its headers name the plugin, the
// method's permission is checked and the call takes its part of the plugin's
// share; the body is read up to what the method may carry; the batch limits
// come next; then the service, which reads the lent set afresh. Server is
// what the plugin host keeps: it opens the endpoint on the first plugin start
// once a main service is lent, and closes it at shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/plugin/hostendpoint/queue.h"
#include "core/kernel/adapter/plugin/hostendpoint/shares.h"
#include "core/kernel/adapter/plugin/hostendpoint/vault/route.h"
#include "core/kernel/domain/plugin/host_endpoint.h"
#include "core/kernel/port/plugincalls/callers.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// "the host endpoint is not bound to the loopback interface".
const base::Error& ErrNotLoopback();
// "the token names no running plugin", unauthenticated.
const base::Error& ErrNoRunningPlugin();

// Who holds a token, and what its manifest grants.
using port::plugincalls::Identity;

// The fixed collaborators; the owner of the endpoint owns them.
class PluginTools;

struct Callers {
  const hostendpoint::Identity* Identity = nullptr;
  Lender* Lent = nullptr;
  hostendpoint::PluginTools* Tools = nullptr;  // the tool catalog, if any
  // Own holds on the callers' processes (the work queue's turns and tasks);
  // none: the queue keeps no plugin from its idle stop.
  hostendpoint::Leases* Leases = nullptr;
};

struct EndpointOptions {
  // A numeric loopback address; a port of the system's choice.
  std::string Address = "127.0.0.1:0";
  // How long Close lets running calls finish before it ends them.
  std::chrono::milliseconds CloseGrace{5000};
  // Calls handled at once, by all plugins together.
  size_t Handlers = 128;
  // What each plugin may hold of them and of the host's memory.
  PluginShare Share;
};

// The twelve services' rows, one per method of their descriptors, in the
// order they are mounted.
base::Result<std::vector<vault::Route>> EndpointRoutes();

class Endpoint {
 public:
  // Checks the address, listens and serves.
  static base::Result<std::unique_ptr<Endpoint>> Open(const base::Context& ctx, const EndpointOptions& options,
                                                      Callers callers);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  int GetPort() const;
  // Lets running calls finish within the grace, then ends them; calls still
  // running at the end of the grace are "close host endpoint: ...".
  base::Result<void> Close(const base::Context& ctx);

  // The plugin the header "Authorization: Bearer <token>" names.
  base::Result<std::string> Authenticate(std::string_view authorization) const;
  base::Result<std::string> Authorize(std::string_view authorization, std::string_view permission) const;
  // Forgets the task holds of a plugin whose process stopped.
  void ClearPluginTasks(const std::string& pluginID) { tasks_.Clear(pluginID); }

 private:
  Endpoint(EndpointOptions options, Callers callers, std::vector<vault::Route> routes);
  class Front;
  class Guard;

  EndpointOptions options_;
  Callers callers_;
  std::map<std::string, vault::Route, std::less<>> routes_;
  TaskLeases tasks_;
  Shares shares_;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> server_;
  std::mutex mu_;
  std::condition_variable idle_;
  int calls_ = 0;
  bool closing_ = false;
  base::Error serveError_;
};

class Server final : public domain::plugin::HostEndpoint {
 public:
  Server(EndpointOptions options, Callers callers) : options_(std::move(options)), callers_(callers) {}
  ~Server() override;

  // The open endpoint's port; opens it first when a main service is lent,
  // else 0 and nothing listens.
  base::Result<int> Open(const base::Context& ctx) override;
  int GetPort() const override;
  void ClearPlugin(const std::string& pluginID) override;
  base::Result<void> Close(const base::Context& ctx) override;

 private:
  EndpointOptions options_;
  Callers callers_;
  mutable std::mutex mu_;  // the slot only; opening holds it
  std::unique_ptr<Endpoint> endpoint_;
};

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
