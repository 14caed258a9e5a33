// An HTTP client that hands each request straight to a handler in this process,
// on a thread of its own, with streamed bodies and cancellation: tests and
// benchmarks speak the whole protocol without sockets.
#pragma once

#include <memory>

#include "shared/protocol/connect/http.h"

namespace quorl::shared::protocol::connect {

std::shared_ptr<HttpClient> NewInMemoryClient(std::shared_ptr<HttpHandler> handler);

}  // namespace quorl::shared::protocol::connect
