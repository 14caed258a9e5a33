/*
 * Refuses requests that lack the server's bearer token, through two entrances with one verdict:
 * CheckHeader for calls and RequireToken for HTTP handlers both ask CheckToken. The token sits
 * behind a shared mutex, so requests compare side by side while SetToken waits for them. As long
 * as the token is empty, every request is refused.
 */
#include "plugin/sdk/server/auth.h"

#include <mutex>

#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::server {
namespace connect = shared::protocol::connect;

bool HasBearerToken(const connect::Headers& header, std::string_view expected) {
  if (expected.empty()) return false;
  auto got = connect::BearerTokenOf(header);
  if (!got || got->size() != expected.size()) return false;
  return connect::ConstantTimeEqual(*got, expected);
}

void AuthInterceptor::SetToken(std::string token) {
  std::unique_lock lock(mu_);
  token_ = std::move(token);
}

base::Result<void> AuthInterceptor::CheckToken(const connect::Headers& header) const {
  // Held through the comparison, because HasBearerToken gets a view into token_.
  std::shared_lock lock(mu_);
  if (HasBearerToken(header, token_)) return base::Ok();
  return base::Fail(connect::NewError(connect::Code::kUnauthenticated, "unauthorized"));
}

base::Result<base::Context> AuthInterceptor::CheckHeader(const base::Context& ctx, const connect::AnyRequest& request) {
  QUORL_RETURN_IF_ERROR(CheckToken(request.header()));
  return ctx;
}

std::shared_ptr<connect::HttpHandler> AuthInterceptor::RequireToken(std::shared_ptr<connect::HttpHandler> next) const {
  // The handler captures this, so the interceptor must outlive it. The token is read per request,
  // so a later SetToken counts here too.
  return connect::HandlerFunc([this, next = std::move(next)](connect::HttpRequest& request,
                                                            connect::ResponseWriter& response) {
    if (!CheckToken(request.header)) {
      response.header().Set("Content-Type", "text/plain; charset=utf-8");
      response.header().Set("X-Content-Type-Options", "nosniff");
      response.WriteHeader(401);
      (void)response.Write("unauthorized\n");
      return;
    }
    next->ServeHTTP(request, response);
  });
}

}  // namespace quorl::plugin::sdk::server
