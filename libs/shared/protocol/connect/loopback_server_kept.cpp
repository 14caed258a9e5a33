// After a request on a kept connection, its handler's thread waits there for
// the next one: the client's next call then wakes the thread that serves it
// rather than an I/O thread that hands it on. At most max_kept_waits threads
// wait so at once, counting neither as running nor as idle; a request that
// does not come soon, or whose head comes in parts, goes back to the I/O
// threads, which wait on every idle connection at once.
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>

#include "shared/protocol/connect/loopback_server_impl.h"

namespace quorl::shared::protocol::connect {

namespace net = boost::asio;
namespace http = boost::beast::http;
using std::chrono::milliseconds;

namespace {

// How long a pool thread waits for the next request on a kept connection
// before handing the connection back to the I/O threads.
constexpr auto kQuickWait = std::chrono::milliseconds(2);

}  // namespace

void LoopbackServer::Impl::Serve(const std::shared_ptr<Connection>& conn) {
  After after = After::kClose;
  milliseconds idle = options.idle_timeout;
  try {
    after = ServeOne(conn);
    // A client that keeps its connection usually sends its next request at
    // once, or again a while later: served on this thread when its head
    // is here while the thread waits.
    while (after == After::kNextRequest) {
      const NextHead next = NextHeadHere(*conn);
      idle = next.idle;
      if (!next.here) break;
      after = ServeOne(conn);
    }
  } catch (...) {
    // Nothing of one connection's failure reaches the others.
  }
  // Back to the I/O threads.
  net::post(conn->strand, [this, conn, after, idle] {
    {
      std::lock_guard lock(mu);
      conn->running = false;
    }
    switch (after) {
      case After::kNextRequest: return ReadHead(conn, /*fresh=*/false, idle);
      case After::kLinger: return Linger(conn);
      case After::kClose: return Drop(conn);
    }
  });
}

LoopbackServer::Impl::NextHead LoopbackServer::Impl::NextHeadHere(Connection& conn) {
  {
    std::lock_guard lock(mu);
    if (closing || conn.dropping) return {.here = false, .idle = options.idle_timeout};
  }
  const auto start = Clock::now();
  const bool here = WaitForHead(conn, start + kQuickWait);
  // A part of a head goes on to the I/O threads, where the head's own
  // timeout applies.
  if (here || conn.buffer.size() > 0 || !KeepWaiting(conn)) return {.here = here, .idle = RestOfIdle(start)};
  const bool readable = WaitReadable(conn, start + std::min<Clock::duration>(kPoolIdle, options.idle_timeout));
  const bool serve_here = StopWaiting(conn);
  const milliseconds idle = RestOfIdle(start);
  return {.here = readable && serve_here && WaitForHead(conn, Clock::now() + kQuickWait), .idle = idle};
}

milliseconds LoopbackServer::Impl::RestOfIdle(Clock::time_point start) const {
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return std::max(milliseconds(0), options.idle_timeout - waited);
}

bool LoopbackServer::Impl::WaitForHead(Connection& conn, Clock::time_point until) {
  for (;;) {
    if (conn.buffer.size() > 0) {
      conn.parser.emplace();
      conn.parser->header_limit(64 * 1024);
      conn.parser->body_limit(options.max_body_bytes);
      boost::system::error_code ec;
      const size_t used = conn.parser->put(conn.buffer.data(), ec);
      if (ec && ec != http::error::need_more) return false;
      if (conn.parser->is_header_done()) {
        conn.buffer.consume(used);
        return true;
      }
    }
    if (!WaitReadable(conn, until)) return false;
    auto space = conn.buffer.prepare(16384);
    const ssize_t n = ::recv(conn.socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (n <= 0) return false;
    conn.buffer.commit(static_cast<size_t>(n));
  }
}

bool LoopbackServer::Impl::WaitReadable(Connection& conn, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{conn.socket.native_handle(), POLLIN, 0};
  const timespec wait{static_cast<time_t>(left.count() / 1'000'000),
                      static_cast<long>(left.count() % 1'000'000) * 1000};
  return ::ppoll(&p, 1, &wait, nullptr) > 0;
}

bool LoopbackServer::Impl::KeepWaiting(Connection& conn) {
  std::lock_guard lock(mu);
  if (closing || conn.dropping || kept_waits >= options.max_kept_waits || !queue.empty()) return false;
  ++kept_waits;
  Recount(conn, [&] { conn.kept = true; });
  conn.waiting_since = Clock::now();
  return true;
}

bool LoopbackServer::Impl::StopWaiting(Connection& conn) {
  std::lock_guard lock(mu);
  --kept_waits;
  Recount(conn, [&] { conn.kept = false; });
  return !closing && !conn.dropping && Running() <= options.max_handlers;
}

}  // namespace quorl::shared::protocol::connect
