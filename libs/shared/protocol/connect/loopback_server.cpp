// The loopback server's connection scheduling: accepting (and making room
// past the cap on connections), handing requests whose head is in to the
// handler pool, the pool's threads, the accounting of stalled and long-lived
// handlers, the watch for clients that hang up, and the server's start and
// close. The HTTP framing is in loopback_server_framing.cpp.
#include "shared/protocol/connect/loopback_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "base/context.h"
#include "base/format.h"
#include "shared/protocol/connect/loopback_server_impl.h"

namespace quorl::shared::protocol::connect {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

using loopback::Connection;
using loopback::HangupWatch;

// Threads that wait on every socket: accepting, reading heads, idle waits.
constexpr int kIoThreads = 2;
// How often running requests are looked at, and how long one runs before its
// client's connection is watched for a hang-up.
constexpr milliseconds kWatchScan{100};
constexpr milliseconds kWatchAfter{50};

}  // namespace

// --- Accepting ---------------------------------------------------------------

void LoopbackServer::Impl::Accept() {
  auto conn = std::make_shared<Connection>(ioc);
  acceptor.async_accept(conn->socket, net::bind_executor(accept_strand, [this, conn](boost::system::error_code ec) {
                          OnAccept(ec, conn);
                        }));
}

void LoopbackServer::Impl::OnAccept(boost::system::error_code ec, const std::shared_ptr<Connection>& conn) {
  if (ec == net::error::operation_aborted) return;
  {
    std::lock_guard lock(mu);
    if (closing) return;
  }
  if (ec) {
    // Out of descriptors (or memory): wait before trying again rather than
    // spin, a little longer each time, and let connections close meanwhile.
    if (ec == net::error::no_descriptors || ec.value() == ENFILE || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory) {
      accept_backoff = std::min(milliseconds(1000), std::max(milliseconds(10), accept_backoff * 2));
      accept_timer.expires_after(accept_backoff);
      accept_timer.async_wait(net::bind_executor(accept_strand, [this](boost::system::error_code wait_ec) {
        if (wait_ec != net::error::operation_aborted) Accept();
      }));
      return;
    }
    // A connection that failed before it was taken is that client's loss;
    // any other failure is the listening socket's, which is over.
    if (ec == net::error::connection_aborted || ec.value() == EPROTO || ec.value() == EINTR ||
        ec.value() == EPERM || ec.value() == ENETDOWN || ec.value() == EHOSTUNREACH || ec.value() == ENOPROTOOPT ||
        ec.value() == EHOSTDOWN || ec.value() == ENONET || ec.value() == EOPNOTSUPP || ec.value() == ENETUNREACH) {
      Accept();
      return;
    }
    return StopServing(base::Errorf("accept: %s", ec.message()));
  }
  accept_backoff = milliseconds(0);
  boost::system::error_code ignored;
  conn->socket.set_option(tcp::no_delay(true), ignored);
  // Asio makes a socket non-blocking only for its own reads and writes, and
  // a head read straight from the socket takes none: sendfile, which has no
  // flag to that end, would then wait for send room on a handler's thread,
  // unseen by the stall accounting. Non-blocking from the start, it never does.
  boost::system::error_code blocking;
  conn->socket.non_blocking(true, blocking);
  if (blocking) {
    conn->socket.close(ignored);
    Accept();
    return;
  }
  if (auto ep = conn->socket.remote_endpoint(ignored); !ignored) {
    conn->remote = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  bool keep_accepting = true;
  {
    std::lock_guard lock(mu);
    // Asked again with the table held: a close that began since the check
    // above has already taken its list of connections, and one added now
    // would be left open with its client waiting.
    if (closing) return;
    conn->id = ++next_id;
    connections.emplace(conn->id, conn);
    if (connections.size() > options.max_connections) {
      // Room is made by closing the connection that has waited longest
      // between requests; with every connection busy, accepting pauses.
      std::shared_ptr<Connection> oldest;
      for (const auto& [id, c] : connections) {
        if ((c->running && !c->kept) || c->dropping || c == conn) continue;
        if (!oldest || c->waiting_since < oldest->waiting_since) oldest = c;
      }
      if (oldest && oldest->kept) {
        // Its thread wakes, finds it dropping and hands it back to be closed.
        oldest->dropping = true;
        ::shutdown(oldest->socket.native_handle(), SHUT_RDWR);
      } else if (oldest) {
        oldest->dropping = true;
        net::post(oldest->strand, [this, oldest] { Drop(oldest); });
      } else {
        accept_paused = true;
        keep_accepting = false;
      }
    }
  }
  net::post(conn->strand, [this, conn] { ReadHead(conn, /*fresh=*/true, options.idle_timeout); });
  if (keep_accepting) Accept();
}

void LoopbackServer::Impl::StopServing(const base::Error& err) {
  boost::system::error_code ignored;
  acceptor.close(ignored);
  {
    std::lock_guard lock(mu);
    if (closing || stopped_serving) return;
    stopped_serving = true;
  }
  if (options.on_stop) options.on_stop(err);
}

void LoopbackServer::Impl::Drop(const std::shared_ptr<Connection>& conn) {
  bool resume = false;
  {
    std::lock_guard lock(mu);
    if (conn->running || conn->dropped) return;
    conn->dropped = true;
    // Closed under the lock, so that Close never shuts down a descriptor
    // number that has been handed out again.
    boost::system::error_code ignored;
    conn->timer.cancel();
    conn->socket.close(ignored);
    connections.erase(conn->id);
    if (accept_paused && !closing && connections.size() < options.max_connections) {
      accept_paused = false;
      resume = true;
    }
  }
  if (resume) net::post(accept_strand, [this] { Accept(); });
}

// --- Watching running requests, on the I/O threads ---------------------------

void LoopbackServer::Impl::ScanRunning() {
  std::vector<std::shared_ptr<Connection>> to_watch;
  std::vector<std::shared_ptr<HangupWatch>> gone;
  {
    std::lock_guard lock(mu);
    if (closing) return;
    const auto now = Clock::now();
    for (const auto& [id, conn] : connections) {
      auto& w = conn->watch;
      if (!conn->running || !w || !w->body_read || now - w->started < kWatchAfter) continue;
      if (w->armed) {
        // Under the lock: the descriptor is not closed meanwhile.
        if (ClientGone(*conn)) gone.push_back(w);
        continue;
      }
      w->armed = true;
      to_watch.push_back(conn);
    }
  }
  for (auto& conn : to_watch) WatchHangup(conn);
  for (auto& w : gone) {
    std::lock_guard lock(w->mu);
    if (w->cancel) w->cancel();
  }
  scan_timer.expires_after(kWatchScan);
  scan_timer.async_wait(net::bind_executor(accept_strand, [this](boost::system::error_code ec) {
    if (!ec) ScanRunning();
  }));
}

void LoopbackServer::Impl::WatchNow(const std::shared_ptr<Connection>& conn) {
  {
    std::lock_guard lock(mu);
    auto& w = conn->watch;
    if (closing || !w || w->armed || !w->body_read) return;
    w->armed = true;
  }
  WatchHangup(conn);
}

void LoopbackServer::Impl::WatchHangup(const std::shared_ptr<Connection>& conn) {
  net::post(conn->strand, [this, conn] {
    std::shared_ptr<HangupWatch> watch;
    {
      std::lock_guard lock(mu);
      watch = conn->watch;
    }
    if (!watch) return;
    conn->socket.async_wait(tcp::socket::wait_read, [conn, watch](boost::system::error_code ec) {
      // A wait given up (the server closing) says nothing of the client;
      // one that failed found the connection broken.
      if (ec == net::error::operation_aborted) return;
      std::lock_guard lock(watch->mu);
      if (!watch->cancel) return;
      if (ec) {
        watch->cancel();
        return;
      }
      // Readable: either the end of the input (the client has gone) or
      // the start of a next request, which is for later. A wait left
      // over from an ended request finds no cancel and does nothing.
      if (ClientGone(*conn)) watch->cancel();
    });
  });
}

bool LoopbackServer::Impl::ClientGone(Connection& conn) {
  char c;
  const ssize_t n = ::recv(conn.socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// --- Handlers, on the pool ---------------------------------------------------

void LoopbackServer::Impl::Dispatch(const std::shared_ptr<Connection>& conn) {
  bool start = false;
  bool dropping = false;  // read under the lock: Close sets it from its thread
  {
    std::lock_guard lock(mu);
    if (closing || conn->dropping) {
      conn->dropping = true;
      dropping = true;
    } else {
      conn->running = true;
      queue.push_back(conn);
      // An idle thread counts as idle until it wakes, so several requests
      // can arrive while one has been woken: each request beyond the idle
      // threads gets a thread of its own, or it could wait behind a handler
      // that runs for long (a stream) while a thread is there to be had.
      if (queue.size() <= pool_idle) {
        pool_cv.notify_one();
      } else if (Running() < options.max_handlers) {
        ++pool_threads;
        start = true;
      }
    }
  }
  if (dropping) return Drop(conn);
  if (!start) return;
  try {
    StartWorker();
  } catch (...) {
    // No thread to be had: the request waits for one that exists, or, when
    // there is none, is refused.
    bool refuse = false;
    {
      std::lock_guard lock(mu);
      --pool_threads;
      if (pool_threads == 0) {
        std::erase(queue, conn);
        conn->running = false;
        refuse = true;
      }
    }
    if (refuse) RefuseBusy(conn);
  }
}

void LoopbackServer::Impl::StartWorker() {
  std::thread([self = shared_from_this()] { self->Work(); }).detach();
}

bool LoopbackServer::Impl::SpareWanted() {
  if (closing || queue.size() <= pool_idle || Running() >= options.max_handlers) return false;
  ++pool_threads;
  return true;
}

void LoopbackServer::Impl::StartSpare() {
  try {
    StartWorker();
  } catch (...) {
    std::lock_guard lock(mu);
    --pool_threads;
  }
}

void LoopbackServer::Impl::Stall(Connection& conn) {
  bool start = false;
  {
    std::lock_guard lock(mu);
    stalled.push_back(&conn);
    Recount(conn, [&] { conn.stalled = true; });
    if (stalled.size() > options.max_stalled) {
      // Its wait wakes and its write fails; the descriptor stays open
      // until its handler's thread hands the connection back.
      Connection& oldest = *stalled.front();
      ::shutdown(oldest.socket.native_handle(), SHUT_RDWR);
      stalled.pop_front();
      Recount(oldest, [&] { oldest.stalled = false; });
    }
    start = SpareWanted();
  }
  if (start) StartSpare();
}

void LoopbackServer::Impl::Resume(Connection& conn) {
  std::lock_guard lock(mu);
  if (!conn.stalled) return;
  std::erase(stalled, &conn);
  Recount(conn, [&] { conn.stalled = false; });
}

void LoopbackServer::Impl::Last(Connection& conn) {
  bool start = false;
  {
    std::lock_guard lock(mu);
    if (conn.lasting || lasting_threads >= options.max_streams) return;
    ++lasting_threads;
    Recount(conn, [&] { conn.lasting = true; });
    start = SpareWanted();
  }
  if (start) StartSpare();
}

void LoopbackServer::Impl::EndLast(Connection& conn) {
  std::lock_guard lock(mu);
  if (!conn.lasting) return;
  --lasting_threads;
  Recount(conn, [&] { conn.lasting = false; });
}

void LoopbackServer::Impl::Work() {
  std::unique_lock lock(mu);
  for (;;) {
    // Threads started while others stalled or lasted end once those go on.
    if (Running() > options.max_handlers) break;
    if (queue.empty()) {
      if (closing) break;
      ++pool_idle;
      const bool woken = pool_cv.wait_for(lock, kPoolIdle, [this] { return !queue.empty() || closing; });
      --pool_idle;
      if (!woken) break;
      continue;
    }
    auto conn = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    Serve(conn);
    lock.lock();
  }
  --pool_threads;
  pool_cv.notify_all();
}

LoopbackServer::LoopbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() { Close(); }

base::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Start(std::shared_ptr<HttpHandler> handler,
                                                                    Options options) {
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  impl->options = options;
  boost::system::error_code ec;
  if (options.listen_fd >= 0) {
    const int fd = ::fcntl(options.listen_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return base::Fail(base::Errorf("listen: %s", std::strerror(errno)));
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      const int err = errno;
      ::close(fd);
      return base::Fail(base::Errorf("listen: %s", std::strerror(err)));
    }
    impl->acceptor.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return base::Fail(base::Errorf("listen: %s", ec.message()));
    }
    impl->endpoint = impl->acceptor.local_endpoint(ec);
    if (ec || !impl->endpoint.address().is_loopback()) {
      return base::Fail(base::NewError("listen: the server listens only on loopback addresses"));
    }
  } else {
    std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
    auto address = net::ip::make_address(host, ec);
    if (ec) return base::Fail(base::Errorf("listen on %q: not an address", options.host));
    if (!address.is_loopback()) {
      return base::Fail(base::Errorf("listen on %q: the server listens only on loopback addresses", options.host));
    }
    tcp::endpoint endpoint(address, options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return base::Fail(base::Errorf("listen on %s: %s", host, ec.message()));
    impl->endpoint = impl->acceptor.local_endpoint();
  }
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  impl->ctx = ctx;
  impl->cancel = cancel;
  Impl* raw = impl.get();
  net::post(impl->accept_strand, [raw] {
    raw->Accept();
    raw->ScanRunning();
  });
  try {
    for (int i = 0; i < kIoThreads; ++i) {
      impl->io_threads.emplace_back([raw] {
        for (;;) {
          try {
            raw->ioc.run();
            return;
          } catch (...) {
            // One connection's failure ends that step only; the threads go on.
          }
        }
      });
    }
  } catch (...) {
    impl->work.reset();
    impl->ioc.stop();
    for (auto& t : impl->io_threads) t.join();
    return base::Fail(base::NewError("listen: no thread to serve with"));
  }
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(impl)));
}

uint16_t LoopbackServer::port() const { return impl_->endpoint.port(); }

std::string LoopbackServer::BaseUrl() const {
  const auto address = impl_->endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port());
}

void LoopbackServer::Close() {
  if (!impl_) return;
  std::call_once(impl_->close_once, [this] {
    Impl& s = *impl_;
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(s.mu);
      s.closing = true;
      for (const auto& [id, conn] : s.connections) {
        open.push_back(conn);
        conn->dropping = true;
        // Wakes every wait on the socket, the I/O threads' and a handler's
        // alike; the descriptor stays open until its owner closes it.
        ::shutdown(conn->socket.native_handle(), SHUT_RDWR);
      }
    }
    s.cancel();
    s.pool_cv.notify_all();
    net::post(s.accept_strand, [&s] {
      boost::system::error_code ignored;
      s.acceptor.close(ignored);
      s.accept_timer.cancel();
      s.scan_timer.cancel();
    });
    for (auto& conn : open) net::post(conn->strand, [&s, conn] { s.Drop(conn); });
    // The handler ends here, on the closing thread, once no handler thread
    // is left: a pool thread still on its way out holds the server's state,
    // and the handler's end must not wait for it, since what the handler
    // refers to may go as soon as Close returns. One that ignored its
    // cancellation keeps the handler alive instead.
    std::shared_ptr<HttpHandler> released;
    {
      std::unique_lock lock(s.mu);
      s.pool_cv.wait_for(lock, s.options.close_timeout, [&s] { return s.pool_threads == 0; });
      if (s.pool_threads == 0) released = std::move(s.handler);
    }
    // Lets the I/O threads run what is queued (the handlers' connections
    // coming back to be closed), then stops them.
    std::promise<void> flushed;
    auto done = flushed.get_future();
    net::post(s.ioc, [&flushed] { flushed.set_value(); });
    done.wait_for(std::chrono::seconds(1));
    s.work.reset();
    s.ioc.stop();
    for (auto& t : s.io_threads) t.join();
    // The close posted above may not have run before the threads stopped; a
    // listening socket left open would take connections nobody serves.
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    // Nor may a connection stay open whose drop, or whose acceptance, was
    // still queued when the threads stopped: its client would wait on it for
    // good. What is queued runs here, where each handler finds the server
    // closing; then what the table still holds is closed, but for one that
    // a handler has, which is that handler's thread's to close.
    s.ioc.restart();
    s.ioc.poll();
    std::lock_guard lock(s.mu);
    for (auto it = s.connections.begin(); it != s.connections.end();) {
      Connection& conn = *it->second;
      if (conn.running) {
        ++it;
        continue;
      }
      conn.dropped = true;
      conn.timer.cancel();
      conn.socket.close(ignored);
      it = s.connections.erase(it);
    }
  });
}

}  // namespace quorl::shared::protocol::connect
