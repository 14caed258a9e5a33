/*
 * Supplies what a call to a plugin backend needs around it: an HTTP client, a base URL, the token
 * header and errors fit to show. Clients keeps HTTP clients in a table by token under a mutex, and
 * ClientLookup and GetClient fall back to a one-off client where there is no table or source. The
 * token is not part of the HTTP client; it is added by the interceptor given to the typed service
 * client. DeliverPluginEvent puts these parts together for one call and turns a refusal in the
 * response into an error.
 */
#include "core/kernel/internal/adapter/plugin/transport/transport.h"

#include "base/format.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/memory_transport.h"

namespace quorl::core::kernel::internal::adapter::plugin::transport {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;

namespace {

// Wraps unary calls and client streams alike. With an empty token it hands back next itself, so
// such a call passes through no extra step.
class Bearer final : public Interceptor {
 public:
  explicit Bearer(std::string token) : token_(std::move(token)) {}

  connect::UnaryFunc WrapUnary(connect::UnaryFunc next) override {
    if (token_.empty()) return next;
    // The header value is built once, when the call is wrapped, and the lambda owns it, so the
    // wrapped function does not depend on this object staying alive.
    return [value = "Bearer " + token_, next = std::move(next)](const base::Context& ctx,
                                                                 connect::AnyRequest& request) {
      request.header().Set("Authorization", value);
      return next(ctx, request);
    };
  }

  connect::StreamClientFunc WrapStreamClient(connect::StreamClientFunc next) override {
    if (token_.empty()) return next;
    return [value = "Bearer " + token_, next = std::move(next)](const base::Context& ctx,
                                                                 connect::AnyRequest& request) {
      // Set before next runs, because the headers have to be in place when the stream is opened.
      request.header().Set("Authorization", value);
      return next(ctx, request);
    };
  }

 private:
  std::string token_;
};

}  // namespace

std::shared_ptr<Interceptor> AuthInterceptor(std::string token) { return std::make_shared<Bearer>(std::move(token)); }

std::string GetBaseURL(const Endpoint& endpoint) {
  std::string host = endpoint.GetAddress();
  // An endpoint without an address still needs a well-formed URL, so a fixed host name fills the
  // gap.
  if (host.empty()) host = "inprocess";
  return "http://" + host;
}

std::shared_ptr<HttpClient> NewOneOffClient() {
  connect::CurlClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  return connect::NewCurlClient(options);
}

std::shared_ptr<HttpClient> NewProcessClient() {
  connect::CurlClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  return connect::NewCurlClient(options);
}

std::shared_ptr<HttpClient> NewInProcessClient(std::shared_ptr<HttpHandler> handler) {
  return connect::NewInMemoryClient(std::move(handler));
}

void Clients::Add(const std::string& token, std::shared_ptr<HttpClient> client) {
  std::lock_guard lock(mu_);
  // Adding a token again replaces its client. A call that already holds the earlier one keeps it
  // alive through its shared pointer.
  byToken_[token] = std::move(client);
}

void Clients::Remove(const std::string& token) {
  std::shared_ptr<HttpClient> gone;
  {
    std::lock_guard lock(mu_);
    auto it = byToken_.find(token);
    if (it == byToken_.end()) return;
    // Moved out first, so that erasing the entry does not destroy the client while the lock is
    // held. If a call still holds the client, it lives on until that call lets go.
    gone = std::move(it->second);
    byToken_.erase(it);
  }
  // The client closes its idle connections as it goes, outside the lock.
  gone.reset();
}

std::shared_ptr<HttpClient> Clients::Get(const Endpoint& endpoint) const {
  {
    // The block ends the lock before a one-off client is made, so building one does not hold up
    // other lookups.
    std::lock_guard lock(mu_);
    if (auto it = byToken_.find(endpoint.Token); it != byToken_.end()) return it->second;
  }
  return NewOneOffClient();
}

size_t Clients::Count() const {
  std::lock_guard lock(mu_);
  return byToken_.size();
}

std::shared_ptr<HttpClient> ClientLookup::GetClient(const Endpoint& endpoint) {
  // The table is held as a plain pointer and may be null; otherwise it must outlive this object.
  if (clients_ == nullptr) return NewOneOffClient();
  return clients_->Get(endpoint);
}

std::shared_ptr<HttpClient> GetClient(ClientSource* source, const Endpoint& endpoint) {
  if (source == nullptr) return NewOneOffClient();
  return source->GetClient(endpoint);
}

QUORL_DEFINE_ERROR(ErrEventRejected, kFailedPrecondition, "plugin rejected the event")

base::Error ConvertEventRefusal(int code, std::string_view reason) {
  // The empty error becomes a success when DeliverPluginEvent passes it through ToResult.
  if (code == 0) return {};
  if (code == 1) return base::Errorf("%w: %s", ErrEventRejected(), reason);
  // A code this host does not know still counts as a rejection and matches ErrEventRejected():
  // code 7 with "busy" reads "plugin rejected the event with unknown code 7: busy".
  return base::Errorf("%w with unknown code %d: %s", ErrEventRejected(), code, reason);
}

base::Result<void> DeliverPluginEvent(const base::Context& ctx, std::shared_ptr<HttpClient> client,
                                      const Endpoint& endpoint, const std::string& event) {
  auto events = q1c::NewPluginEventServiceClient(std::move(client), GetBaseURL(endpoint),
                                                 {connect::WithInterceptors({AuthInterceptor(endpoint.Token)})});
  auto [call, cancel] = base::WithTimeout(ctx, std::chrono::seconds(3));
  v1::DeliverEventRequest request;
  request.set_event(event);
  auto response = events->DeliverEvent(call, connect::Request<v1::DeliverEventRequest>(std::move(request)));
  // Called before the answer is examined, so the timeout is let go on each of the returns below.
  cancel();
  if (!response) {
    if (connect::CodeOf(response.error()) == connect::Code::kUnimplemented) return base::Ok();
    return base::Fail(response.error());
  }
  // An answered call is not yet an accepted event: the refusal comes as a code inside a successful
  // response.
  return base::ToResult(ConvertEventRefusal(static_cast<int>(response->msg().error()), response->msg().reason()));
}

namespace {

// Pairs a rewritten text with the untouched cause. Unwrap gives the original error, so that
// callers can still match it or read its code.
class RPCError final : public base::ErrorNode {
 public:
  RPCError(std::string text, base::Error err) : text_(std::move(text)), err_(std::move(err)) {}
  std::string Message() const override { return text_; }
  std::vector<base::Error> Unwrap() const override { return {err_}; }

 private:
  std::string text_;
  base::Error err_;
};

}  // namespace

base::Error ReadRPCError(std::string_view context, const base::Error& err) {
  // An error without a ConnectError in it has no code to show and only gets the context in front.
  const auto* rpc = base::As<connect::ConnectError>(err);
  if (rpc == nullptr) return base::Errorf("%s: %w", context, err);
  const std::string prefix = std::string(connect::CodeName(rpc->code())) + ": ";
  // Only a view, shortened from the front by the loop. With code unavailable, "unavailable:
  // unavailable: gone" shrinks to "gone", and the context "list" gives "list: unavailable: gone".
  std::string_view message = rpc->message();
  while (message.starts_with(prefix)) message.remove_prefix(prefix.size());
  return base::MakeError<RPCError>(std::string(context) + ": " + prefix + std::string(message), err);
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::transport
