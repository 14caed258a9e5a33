// The token check in front of everything the host sends a plugin.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::server {

// True when the first "Authorization" value is "Bearer " and exactly the
// expected token, compared in a time that depends only on the token's length.
// An empty expected token matches nothing: a server without a token accepts
// nothing.
bool HasBearerToken(const shared::protocol::connect::Headers& header, std::string_view expected);

// One per server. The expected token is empty until start-up reads it, and
// set once then; reads and the write go through the lock.
class AuthInterceptor final : public shared::protocol::connect::Interceptor {
 public:
  explicit AuthInterceptor(std::string token = {}) : token_(std::move(token)) {}

  void SetToken(std::string token);
  // Unauthenticated "unauthorized" unless the headers carry the token.
  base::Result<void> CheckToken(const shared::protocol::connect::Headers& header) const;
  // The handler behind the check: a refused request gets 401 and the
  // plain-text "unauthorized".
  std::shared_ptr<shared::protocol::connect::HttpHandler> RequireToken(
      std::shared_ptr<shared::protocol::connect::HttpHandler> next) const;

  // Runs before a call's body is read, for unary calls and streams alike; the
  // client side passes through untouched.
  base::Result<base::Context> CheckHeader(const base::Context& ctx,
                                          const shared::protocol::connect::AnyRequest& request) override;

 private:
  mutable std::shared_mutex mu_;
  std::string token_;
};

}  // namespace quorl::plugin::sdk::server
