#include "core/kernel/internal/adapter/plugin/portproxy/portproxy.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::plugin::portproxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Strand = net::strand<net::io_context::executor_type>;

QUORL_DEFINE_ERROR(ErrTargetReported, kUnavailable, "the target error was reported before")

base::Result<std::pair<std::string, int>> SplitAddress(std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(base::Errorf("address %s: missing port", address));
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int value = -1;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) {
    return base::Fail(base::Errorf("address %s: invalid port", address));
  }
  return std::pair{std::string(host), value};
}

namespace {

// A numeric endpoint; names are never looked up.
base::Result<tcp::endpoint> Endpoint(std::string_view address) {
  QUORL_ASSIGN_OR_RETURN(auto split, SplitAddress(address));
  boost::system::error_code ec;
  auto ip = net::ip::make_address(split.first, ec);
  if (ec) return base::Fail(base::Errorf("address %s: the host is not an IP address", address));
  return tcp::endpoint(ip, static_cast<unsigned short>(split.second));
}

base::Error SysErr(const char* op, std::string_view where, const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return platform::MakeSysError(op, std::string(where), ec.value());
  return base::NewError(std::string(op) + " " + std::string(where) + ": " + ec.message());
}

// The network's "already closed": the normal end of a socket.
bool IsClosedError(const boost::system::error_code& ec) {
  return ec == net::error::bad_descriptor || ec == net::error::operation_aborted;
}

// The most target calls one proxy makes at once; more connections queue.
constexpr int kMaxTargetCalls = 4;

}  // namespace

struct Network::Impl {
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
};

Network::Network(int threads) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < std::max(1, threads); ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

Network::~Network() {
  // Every proxy is closed: the threads run out of work and end.
  impl_->work.reset();
  for (auto& t : impl_->threads) t.join();
}

struct Proxy::Impl : std::enable_shared_from_this<Proxy::Impl> {
  // A forwarded connection: the client's socket and the one dialled for it.
  // Its sockets are touched on its strand only.
  struct Conn {
    Conn(net::io_context& io, size_t bufferSize)
        : strand(net::make_strand(io)), client(strand), target(strand), up(bufferSize), down(bufferSize) {}
    Strand strand;
    tcp::socket client;
    tcp::socket target;
    std::string remote;
    std::function<void()> release;
    std::vector<char> up;    // client to target
    std::vector<char> down;  // target to client
    int copies = 0;
    bool closing = false;
  };

  Impl(net::io_context& io, Target target, const domain::plugin::ErrorReport* errors, Options options,
       const base::Context& parent)
      : io(io),
        acceptStrand(net::make_strand(io)),
        acceptor(acceptStrand),
        target(std::move(target)),
        errors(errors),
        options(std::move(options)),
        clock(this->options.clock != nullptr ? this->options.clock : &realClock) {
    // The proxy outlives the call that opened it but keeps its values.
    auto [c, cancelFn] = base::WithCancel(base::WithoutCancel(parent));
    ctx = std::move(c);
    cancel = std::move(cancelFn);
  }

  net::io_context& io;
  Strand acceptStrand;
  tcp::acceptor acceptor;
  std::string address;
  int port = 0;
  Target target;
  const domain::plugin::ErrorReport* errors;
  Options options;
  base::RealClock realClock;
  base::Clock* clock;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;

  std::mutex mu;
  std::set<std::shared_ptr<Conn>> conns;
  bool isClosed = false;
  // Connections waiting for their target, and the threads that ask it.
  std::deque<std::shared_ptr<Conn>> pending;
  std::condition_variable pendingCv;
  std::vector<std::thread> callers;
  int idleCallers = 0;

  // The accept task and one per forwarded connection.
  std::mutex tasksMu;
  std::condition_variable tasksCv;
  int tasks = 0;

  // Accept strand only, and Close once the accept task has ended.
  std::chrono::milliseconds acceptWait{0};
  std::thread waiter;

  void AddTask() {
    std::lock_guard lock(tasksMu);
    ++tasks;
  }
  void TaskDone() {
    std::lock_guard lock(tasksMu);
    if (--tasks == 0) tasksCv.notify_all();
  }

  void Report(const base::Error& err) const {
    if (errors != nullptr) errors->Report(err);
  }
  void ReportUnlessClosed(const base::Error& err) const {
    if (!ctx.Done()) Report(err);
  }

  // --- Accepting -------------------------------------------------------------

  void Accept() {
    auto self = shared_from_this();
    if (options.acceptFault) {
      if (std::error_code fault = options.acceptFault()) {
        net::post(acceptStrand, [self, fault] {
          self->OnAccept(boost::system::error_code(fault.value(), boost::system::system_category()), nullptr);
        });
        return;
      }
    }
    auto conn = std::make_shared<Conn>(io, std::min(options.firstBufferSize, options.bufferSize));
    acceptor.async_accept(conn->client, net::bind_executor(acceptStrand, [self, conn](boost::system::error_code ec) {
                            self->OnAccept(ec, conn);
                          }));
  }

  void OnAccept(boost::system::error_code ec, const std::shared_ptr<Conn>& conn) {
    if (ec) {
      if (IsClosedError(ec) || ctx.Done()) {
        TaskDone();
        return;
      }
      Report(base::Errorf("accept on %s: %w", address, SysErr("accept", address, ec)));
      acceptWait = acceptWait.count() == 0 ? kFirstAcceptWait : std::min(acceptWait * 2, kLongestAcceptWait);
      WaitThenAccept(acceptWait);
      return;
    }
    acceptWait = std::chrono::milliseconds(0);
    boost::system::error_code ignored;
    conn->client.set_option(tcp::no_delay(true), ignored);
    if (auto ep = conn->client.remote_endpoint(ignored); !ignored) {
      conn->remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    {
      std::lock_guard lock(mu);
      if (isClosed) {
        conn->client.close(ignored);
        TaskDone();
        return;
      }
      conns.insert(conn);
      AddTask();
      pending.push_back(conn);
      if (idleCallers > 0) {
        pendingCv.notify_one();
      } else if (static_cast<int>(callers.size()) < kMaxTargetCalls) {
        callers.emplace_back([self = shared_from_this()] { self->CallTargets(); });
      }
    }
    Accept();
  }

  void WaitThenAccept(std::chrono::milliseconds wait) {
    // The previous waiter has handed over already; it only has to end.
    if (waiter.joinable()) waiter.join();
    auto timer = clock->After(wait);
    waiter = std::thread([self = shared_from_this(), timer] {
      if (timer.Wait(self->ctx)) {
        net::post(self->acceptStrand, [self] { self->Accept(); });
      } else {
        self->TaskDone();
      }
    });
  }

  // --- Forwarding ------------------------------------------------------------

  // A caller thread: asks the target for queued connections until Close.
  void CallTargets() {
    std::unique_lock lock(mu);
    for (;;) {
      while (pending.empty() && !isClosed) {
        ++idleCallers;
        pendingCv.wait(lock);
        --idleCallers;
      }
      if (pending.empty()) return;
      auto conn = std::move(pending.front());
      pending.pop_front();
      lock.unlock();
      Call(conn);
      lock.lock();
    }
  }

  void Call(const std::shared_ptr<Conn>& conn) {
    auto self = shared_from_this();
    if (ctx.Done()) {
      net::post(conn->strand, [self, conn] { self->Finish(conn); });
      return;
    }
    auto dest = target(ctx);
    if (!dest) {
      if (!base::Is(dest.error(), ErrTargetReported())) {
        ReportUnlessClosed(base::Errorf("open the target of a connection to %s: %w", address, dest.error()));
      }
      net::post(conn->strand, [self, conn] { self->Finish(conn); });
      return;
    }
    conn->release = std::move(dest->Release);
    auto endpoint = Endpoint(dest->Address);
    if (!endpoint) {
      ReportUnlessClosed(base::Errorf("dial %s: %w", dest->Address, endpoint.error()));
      net::post(conn->strand, [self, conn] { self->Finish(conn); });
      return;
    }
    net::post(conn->strand, [self, conn, ep = *endpoint, addr = dest->Address] { self->Dial(conn, ep, addr); });
  }

  void Dial(const std::shared_ptr<Conn>& conn, const tcp::endpoint& ep, const std::string& addr) {
    if (conn->closing || ctx.Done()) {
      Finish(conn);
      return;
    }
    auto self = shared_from_this();
    conn->target.async_connect(ep, net::bind_executor(conn->strand, [self, conn, addr](boost::system::error_code ec) {
                                 if (ec) {
                                   self->ReportUnlessClosed(
                                       base::Errorf("dial %s: %w", addr, SysErr("connect", addr, ec)));
                                   self->Finish(conn);
                                   return;
                                 }
                                 if (conn->closing) {
                                   self->Finish(conn);
                                   return;
                                 }
                                 boost::system::error_code ignored;
                                 conn->target.set_option(tcp::no_delay(true), ignored);
                                 conn->copies = 2;
                                 self->Copy(conn, true);
                                 self->Copy(conn, false);
                               }));
  }

  void Copy(const std::shared_ptr<Conn>& conn, bool up) {
    tcp::socket& from = up ? conn->client : conn->target;
    std::vector<char>& buffer = up ? conn->up : conn->down;
    from.async_read_some(net::buffer(buffer), net::bind_executor(conn->strand, [self = shared_from_this(), conn, up](
                                                                                   boost::system::error_code ec,
                                                                                   size_t n) {
                           self->OnRead(conn, up, ec, n);
                         }));
  }

  void OnRead(const std::shared_ptr<Conn>& conn, bool up, boost::system::error_code ec, size_t n) {
    tcp::socket& to = up ? conn->target : conn->client;
    if (!ec) {
      std::vector<char>& buffer = up ? conn->up : conn->down;
      net::async_write(to, net::buffer(buffer.data(), n),
                       net::bind_executor(conn->strand, [self = shared_from_this(), conn, up, n](
                                                            boost::system::error_code wec, size_t) {
                         if (wec) {
                           self->CloseBoth(conn);
                           self->CopyEnded(conn);
                           return;
                         }
                         std::vector<char>& buffer = up ? conn->up : conn->down;
                         if (n * 2 > buffer.size() && buffer.size() < self->options.bufferSize) {
                           buffer.resize(std::min(buffer.size() * 2, self->options.bufferSize));
                         }
                         self->Copy(conn, up);
                       }));
      return;
    }
    if (ec == net::error::eof) {
      // A half close: the other direction goes on.
      boost::system::error_code sec;
      to.shutdown(tcp::socket::shutdown_send, sec);
      if (!sec || IsClosedError(sec)) {
        CopyEnded(conn);
        return;
      }
    }
    CloseBoth(conn);
    CopyEnded(conn);
  }

  void CopyEnded(const std::shared_ptr<Conn>& conn) {
    if (--conn->copies == 0) Finish(conn);
  }

  void CloseSocket(tcp::socket& socket, const std::string& remote) {
    if (!socket.is_open()) return;
    boost::system::error_code ec;
    socket.close(ec);
    if (ec && !IsClosedError(ec)) Report(base::Errorf("close connection %s: %w", remote, SysErr("close", remote, ec)));
  }

  void CloseBoth(const std::shared_ptr<Conn>& conn) {
    CloseSocket(conn->client, conn->remote);
    CloseSocket(conn->target, conn->remote);
  }

  // The connection's last step, on its strand: both sockets closed, the
  // target's lease given back, the task counted off.
  void Finish(const std::shared_ptr<Conn>& conn) {
    CloseSocket(conn->target, conn->remote);
    if (auto release = std::exchange(conn->release, nullptr)) release();
    {
      std::lock_guard lock(mu);
      conns.erase(conn);
    }
    CloseSocket(conn->client, conn->remote);
    TaskDone();
  }

  base::Result<void> Close() {
    std::set<std::shared_ptr<Conn>> snapshot;
    {
      std::lock_guard lock(mu);
      if (isClosed) return base::Ok();
      isClosed = true;
      snapshot = conns;
    }
    pendingCv.notify_all();
    cancel();
    std::promise<boost::system::error_code> closed;
    net::post(acceptStrand, [this, &closed] {
      boost::system::error_code ec;
      acceptor.close(ec);
      closed.set_value(ec);
    });
    const boost::system::error_code listenerErr = closed.get_future().get();
    for (const auto& conn : snapshot) {
      net::post(conn->strand, [self = shared_from_this(), conn] {
        conn->closing = true;
        self->CloseBoth(conn);
      });
    }
    {
      std::unique_lock lock(tasksMu);
      tasksCv.wait(lock, [this] { return tasks == 0; });
    }
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu);
      threads.swap(callers);
    }
    for (auto& t : threads) t.join();
    if (waiter.joinable()) waiter.join();
    if (listenerErr && !IsClosedError(listenerErr)) {
      return base::Fail(base::Errorf("close listener on %s: %w", address, SysErr("close", address, listenerErr)));
    }
    return base::Ok();
  }
};

base::Result<std::shared_ptr<Proxy>> Proxy::Open(const base::Context& ctx, Network& network, std::string_view address,
                                                 Target target, const domain::plugin::ErrorReport* errors,
                                                 Options options) {
  auto fail = [&](const base::Error& err) { return base::Fail(base::Errorf("listen on %s: %w", address, err)); };
  if (ctx.Err()) return fail(ctx.Err());
  auto endpoint = Endpoint(address);
  if (!endpoint) return fail(endpoint.error());
  auto impl = std::make_shared<Impl>(network.impl().io, std::move(target), errors, std::move(options), ctx);
  boost::system::error_code ec;
  impl->acceptor.open(endpoint->protocol(), ec);
  if (ec) return fail(SysErr("socket", address, ec));
  // A closed proxy's port can be bound again at once, past TIME_WAIT.
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(*endpoint, ec);
  if (ec) return fail(SysErr("bind", address, ec));
  impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(SysErr("listen", address, ec));
  const auto local = impl->acceptor.local_endpoint(ec);
  impl->port = local.port();
  impl->address = endpoint->address().is_v6() ? "[" + local.address().to_string() + "]:" + std::to_string(impl->port)
                                               : local.address().to_string() + ":" + std::to_string(impl->port);
  impl->AddTask();
  net::post(impl->acceptStrand, [impl] { impl->Accept(); });
  return std::shared_ptr<Proxy>(new Proxy(std::move(impl)));
}

Proxy::~Proxy() { (void)Close(); }

base::Result<void> Proxy::Close() { return impl_->Close(); }

std::string Proxy::Address() const { return impl_->address; }

int Proxy::Port() const { return impl_->port; }

}  // namespace quorl::core::kernel::internal::adapter::plugin::portproxy
