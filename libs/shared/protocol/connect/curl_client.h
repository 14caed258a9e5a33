// An HttpClient on libcurl: HTTP/1.1, connections kept and reused between calls,
// bodies read as they arrive, the call's context obeyed (deadline, and
// cancellation from any thread), and no proxy for loopback addresses.
#pragma once

#include <chrono>
#include <memory>

#include "shared/protocol/connect/http.h"

namespace quorl::shared::protocol::connect {

struct CurlClientOptions {
  std::chrono::milliseconds connect_timeout{10000};
};

std::shared_ptr<HttpClient> NewCurlClient(CurlClientOptions options = {});

}  // namespace quorl::shared::protocol::connect
