// The host's side of the wire to plugin backends: the bearer token on every
// call, the base address of an endpoint, one HTTP client per running process
// kept by its token, event delivery, and readable RPC errors.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/records.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::internal::adapter::plugin::transport {

using domain::plugin::Endpoint;
using shared::protocol::connect::HttpClient;
using shared::protocol::connect::HttpHandler;
using shared::protocol::connect::Interceptor;

// Puts "Authorization: Bearer <token>" on every unary and streaming call the
// host makes, replacing any value there; adds nothing for an empty token.
// Streams the host serves pass untouched.
std::shared_ptr<Interceptor> AuthInterceptor(std::string token);

// "http://127.0.0.1:5123"; "http://inprocess" without host and port.
std::string GetBaseURL(const Endpoint& endpoint);

// A client for an endpoint that the table does not know: nothing kept open
// beyond the call.
std::shared_ptr<HttpClient> NewOneOffClient();
// The client of one plugin process: connections kept between calls.
std::shared_ptr<HttpClient> NewProcessClient();
// A client that hands each request to handler in this process; a handler
// that throws answers 500.
std::shared_ptr<HttpClient> NewInProcessClient(std::shared_ptr<HttpHandler> handler);

// What can give the client of an endpoint.
class ClientSource {
 public:
  virtual ~ClientSource() = default;
  virtual std::shared_ptr<HttpClient> GetClient(const Endpoint& endpoint) = 0;
};

// The HTTP clients of running processes, by token.
class Clients {
 public:
  void Add(const std::string& token, std::shared_ptr<HttpClient> client);
  void Remove(const std::string& token);
  // The token's client (host and port are not consulted), else a one-off
  // client that is not kept.
  std::shared_ptr<HttpClient> Get(const Endpoint& endpoint) const;
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<HttpClient>, std::less<>> byToken_;
};

class ClientLookup final : public ClientSource {
 public:
  explicit ClientLookup(Clients* clients) : clients_(clients) {}
  std::shared_ptr<HttpClient> GetClient(const Endpoint& endpoint) override;

 private:
  Clients* clients_;
};

// The source's client, or a one-off client without a source.
std::shared_ptr<HttpClient> GetClient(ClientSource* source, const Endpoint& endpoint);

// "plugin rejected the event".
const base::Error& ErrEventRejected();
// No error for code 0, else one that matches ErrEventRejected().
base::Error ConvertEventRefusal(int code, std::string_view reason);
// Delivers one named event within 3 seconds; a plugin without the event
// service took it.
base::Result<void> DeliverPluginEvent(const base::Context& ctx, std::shared_ptr<HttpClient> client,
                                      const Endpoint& endpoint, const std::string& event);

// "<context>: <code>: <message>" for an RPC failure (a message the plugin
// already prefixed with the code is not repeated), "<context>: <error>" for
// any other; the error passed in stays the cause.
base::Error ReadRPCError(std::string_view context, const base::Error& err);

}  // namespace quorl::core::kernel::internal::adapter::plugin::transport
