// An HTTP/1.1 server on a loopback address for one HttpHandler, on
// Boost.Beast/Asio: a thread per connection, keep-alive, bodies sent with their
// length or streamed in chunks (one chunk per Flush), TCP_NODELAY, request
// bodies capped, and the context of a request cancelled as soon as its client
// goes away (a failed write, or the connection closed while the handler runs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "shared/protocol/connect/http.h"

namespace quorl::shared::protocol::connect {

class LoopbackServer {
 public:
  struct Options {
    // A loopback address: 127.0.0.0/8 or ::1 ("localhost" is read as 127.0.0.1).
    std::string host = "127.0.0.1";
    // 0 lets the system choose.
    uint16_t port = 0;
    // Larger request bodies are answered 413 and the connection closed.
    size_t max_body_bytes = 64u << 20;
  };

  // Binds and starts serving; fails for an address that is not loopback.
  static base::Result<std::unique_ptr<LoopbackServer>> Start(std::shared_ptr<HttpHandler> handler, Options options);
  static base::Result<std::unique_ptr<LoopbackServer>> Start(std::shared_ptr<HttpHandler> handler) {
    return Start(std::move(handler), Options());
  }
  ~LoopbackServer();

  uint16_t port() const;
  // "http://127.0.0.1:PORT" (IPv6 in brackets).
  std::string BaseUrl() const;
  // Stops accepting, cancels running requests, closes every connection and
  // waits for their threads. Safe to call more than once.
  void Close();

  struct Impl;

 private:
  explicit LoopbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorl::shared::protocol::connect
