// Bearer tokens on calls: the header "Authorization: Bearer <token>", checked in
// constant time, and a general check that runs before a handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/protocol/connect/connect.h"

namespace quorl::shared::protocol::connect {

// Equal bytes, in a time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// The token of "Authorization: Bearer <token>"; nullopt without one.
std::optional<std::string_view> BearerTokenOf(const Headers& header);

// Runs check on every call of the handler it wraps (unary and streams), on the
// call's headers before its body is read (the request's message is still
// empty). A failing check answers its error and the body is never read; a
// passing one may hand the call a context of its own (with the caller's
// identity among its values, say). So a request that fails the check costs no
// more than its headers, and checks that need the message (limits on a batch)
// come after it.
using CallCheck = std::function<base::Result<base::Context>(const base::Context& ctx, const AnyRequest& request)>;
std::shared_ptr<Interceptor> NewCheckInterceptor(CallCheck check);

// Handlers: refuses every call that does not carry exactly this token with
// unauthenticated and message.
std::shared_ptr<Interceptor> NewBearerTokenCheck(std::string token, std::string message = "unauthorized");

// Clients: adds the token to every call.
std::shared_ptr<Interceptor> NewBearerTokenSender(std::string token);

}  // namespace quorl::shared::protocol::connect
