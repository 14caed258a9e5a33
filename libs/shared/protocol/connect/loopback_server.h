// An HTTP/1.1 server on a loopback address for one HttpHandler, on
// Boost.Beast/Asio. A few threads wait on every socket at once (accepting,
// reading request heads, idle keep-alive connections); a bounded pool of
// threads runs the handlers, which read request bodies as they need them and
// write answers straight to the socket: with their length, or streamed in
// chunks (one chunk per Flush). A server stream's messages go out from the
// I/O threads instead: each at once when nothing is being written, else
// queued (a bounded queue) behind the write under way and sent together in
// one write. TCP_NODELAY; request bodies capped while they
// are read; the context of a request cancelled as soon as its client goes away
// (a failed write, or the connection closed once the body was read).
//
// What a client can hold is bounded: open connections (past the cap the
// connection that has waited longest between requests is closed to make
// room), the time a request head may take, the time a connection may sit idle,
// the time a body read or an answer write may go without progress, and the
// answers that may wait at once for clients that stopped reading them. Neither
// such waits nor long-lived answers (server streams) take the threads kept
// for other requests; each kind has a bound of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
    // A listening socket (on a loopback address) to serve instead of binding
    // host and port: the server serves a duplicate of it, so the caller still
    // owns, and closes, the descriptor it passed.
    int listen_fd = -1;
    // Larger request bodies are answered 413 (when their length is declared)
    // or fail the handler's read, and the connection is closed.
    size_t max_body_bytes = 64u << 20;
    // Connections open at once.
    size_t max_connections = 512;
    // Handlers running at once; further requests wait for a free thread.
    size_t max_handlers = 128;
    // A handler whose client has stopped reading its answer (a paused media
    // stream) waits on a thread that no longer counts as running, so other
    // requests are still served; past this many such waits at once the
    // longest is ended.
    size_t max_stalled = 128;
    // A handler whose answer lasts (a server stream, which waits on its
    // thread for its next message) does not count as running either, up to
    // this many at once; past them it counts like any other.
    size_t max_streams = 256;
    // After a request on a kept connection, its handler's thread waits on the
    // connection for the next one (for up to 30 s, within idle_timeout), up to
    // this many threads at once: the client's next call then wakes the thread
    // that serves it, not an I/O thread that hands it on. Such threads count
    // neither as running nor as idle; past them a kept connection waits on the
    // I/O threads.
    size_t max_kept_waits = 16;
    // A request head must arrive whole within this.
    std::chrono::milliseconds header_timeout{10'000};
    // A connection between requests is closed after this.
    std::chrono::milliseconds idle_timeout{60'000};
    // A read of the body or a write of the answer that makes no progress for
    // this long fails, and the request's context ends.
    std::chrono::milliseconds io_timeout{30'000};
    // How long Close waits for handlers that do not end when cancelled.
    std::chrono::milliseconds close_timeout{5'000};
    // Called once, on an I/O thread, when the server stops accepting by itself
    // (its listening socket fails); never after Close. May be empty.
    std::function<void(const base::Error&)> on_stop;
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
  // waits for running handlers, at most close_timeout: a handler that ignores
  // its cancellation is left to finish on its own. Safe to call more than once.
  void Close();

  struct Impl;

 private:
  explicit LoopbackServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorl::shared::protocol::connect
