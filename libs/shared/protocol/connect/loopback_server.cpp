#include "shared/protocol/connect/loopback_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/context.h"
#include "base/format.h"

namespace quorl::shared::protocol::connect {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

const base::Error& ErrClientGone() {
  static const base::Error err = base::NewError("the client went away");
  return err;
}

// Watches the sockets of running requests and cancels a request whose client
// closed its connection. One thread for the whole server.
class HangupMonitor {
 public:
  HangupMonitor() {
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }
  ~HangupMonitor() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    Wake();
    thread_.join();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  uint64_t Watch(int fd, base::CancelFunc cancel) {
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = ++next_id_;
      entries_.emplace(id, Entry{fd, std::move(cancel)});
    }
    Wake();
    return id;
  }

  void Unwatch(uint64_t id) {
    std::lock_guard lock(mu_);
    entries_.erase(id);
  }

 private:
  struct Entry {
    int fd;
    base::CancelFunc cancel;
  };

  void Wake() {
    if (wake_[1] >= 0) {
      char c = 1;
      (void)::write(wake_[1], &c, 1);
    }
  }

  static bool PeerClosed(int fd, short revents) {
#ifdef POLLRDHUP
    if (revents & POLLRDHUP) return true;
#endif
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (;;) {
      fds.clear();
      ids.clear();
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
        fds.push_back(pollfd{wake_[0], POLLIN, 0});
        ids.push_back(0);
        for (const auto& [id, e] : entries_) {
          short events = POLLIN;
#ifdef POLLRDHUP
          events |= POLLRDHUP;
#endif
          fds.push_back(pollfd{e.fd, events, 0});
          ids.push_back(id);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        char buf[64];
        (void)::read(wake_[0], buf, sizeof buf);
      }
      std::vector<base::CancelFunc> to_cancel;
      {
        std::lock_guard lock(mu_);
        for (size_t i = 1; i < fds.size(); ++i) {
          if (fds[i].revents == 0) continue;
          auto it = entries_.find(ids[i]);
          if (it == entries_.end()) continue;
          // Looked at again on the socket itself: the entry may have changed hands.
          if (PeerClosed(it->second.fd, fds[i].revents)) to_cancel.push_back(std::move(it->second.cancel));
          // Closed, or data of a next request: either way nothing more to watch.
          entries_.erase(it);
        }
      }
      for (auto& cancel : to_cancel) cancel();
    }
  }

  std::mutex mu_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_id_ = 0;
  bool stop_ = false;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

bool SafeHeaderText(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// Writes one response on the connection's socket.
class SocketWriter final : public ResponseWriter {
 public:
  SocketWriter(tcp::socket& sock, bool http11, bool keep_alive, base::CancelFunc cancel)
      : sock_(sock), http11_(http11), keep_alive_(keep_alive), cancel_(std::move(cancel)) {}

  Headers& header() override { return header_; }
  void WriteHeader(int status) override {
    if (!status_set_ && !header_sent_) {
      status_ = status;
      status_set_ = true;
    }
  }
  base::Result<void> Write(std::string_view data) override {
    if (failed_) return base::Fail(failed_);
    buffer_.append(data);
    return base::Ok();
  }
  base::Result<void> Flush() override {
    if (failed_) return base::Fail(failed_);
    std::string out;
    if (!header_sent_) {
      streaming_ = true;
      out = HeaderBlock(std::nullopt);
    }
    AppendBody(out);
    return Send(out);
  }

  // The handler threw: a 500 when nothing was sent yet, else the response is
  // cut off. Either way the connection ends after it.
  void Fail() {
    buffer_.clear();
    keep_alive_ = false;
    if (header_sent_) {
      failed_ = base::NewError("the handler failed");
      return;
    }
    header_ = Headers();
    header_.Set("Content-Type", "text/plain; charset=utf-8");
    status_ = 500;
    buffer_ = "internal server error\n";
  }

  // Ends the response; false when the connection cannot be used again.
  bool Finish() {
    if (failed_) return false;
    std::string out;
    if (!header_sent_) {
      out = HeaderBlock(buffer_.size());
      out += buffer_;
      buffer_.clear();
    } else {
      AppendBody(out);
      if (chunked_) out += "0\r\n\r\n";
    }
    if (!Send(out)) return false;
    // A stream without chunks ends only with the connection.
    return keep_alive_ && (!streaming_ || chunked_);
  }

 private:
  std::string HeaderBlock(std::optional<size_t> length) {
    header_sent_ = true;
    std::string out = base::Sprintf("HTTP/1.1 %d %s\r\n", status_, StatusText(status_));
    for (const auto& [k, v] : header_.fields()) {
      if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding") || EqualFold(k, "Connection")) continue;
      if (!SafeHeaderText(k) || !SafeHeaderText(v)) continue;
      out += k + ": " + v + "\r\n";
    }
    if (length) {
      out += base::Sprintf("Content-Length: %d\r\n", static_cast<uint64_t>(*length));
    } else if (http11_) {
      chunked_ = true;
      out += "Transfer-Encoding: chunked\r\n";
    } else {
      keep_alive_ = false;
    }
    if (!keep_alive_) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
  }

  void AppendBody(std::string& out) {
    if (buffer_.empty()) return;
    if (chunked_) {
      out += base::Sprintf("%x\r\n", static_cast<uint64_t>(buffer_.size()));
      out += buffer_;
      out += "\r\n";
    } else {
      out += buffer_;
    }
    buffer_.clear();
  }

  base::Result<void> Send(const std::string& data) {
    if (data.empty()) return base::Ok();
    boost::system::error_code ec;
    net::write(sock_, net::buffer(data), ec);
    if (ec) {
      failed_ = base::Errorf("%w: %s", ErrClientGone(), ec.message());
      cancel_();
      return base::Fail(failed_);
    }
    return base::Ok();
  }

  tcp::socket& sock_;
  bool http11_;
  bool keep_alive_;
  base::CancelFunc cancel_;
  Headers header_;
  int status_ = 200;
  bool status_set_ = false;
  bool header_sent_ = false;
  bool streaming_ = false;
  bool chunked_ = false;
  std::string buffer_;
  base::Error failed_;
};

struct Connection {
  std::mutex mu;
  tcp::socket socket;
  bool closed = false;
  std::atomic<bool> finished = false;
  std::thread thread;
  explicit Connection(net::io_context& ioc) : socket(ioc) {}

  void Close() {
    std::lock_guard lock(mu);
    if (closed) return;
    closed = true;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
  // Wakes a thread blocked on the socket without closing it under that thread.
  void Shutdown() {
    std::lock_guard lock(mu);
    if (!closed) ::shutdown(socket.native_handle(), SHUT_RDWR);
  }
};

}  // namespace

struct LoopbackServer::Impl {
  std::shared_ptr<HttpHandler> handler;
  Options options;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  tcp::endpoint endpoint;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::atomic<bool> closing = false;
  std::thread accept_thread;
  std::mutex mu;
  std::map<uint64_t, std::shared_ptr<Connection>> connections;
  uint64_t next_id = 0;
  HangupMonitor monitor;
  std::once_flag close_once;

  void AcceptLoop() {
    for (;;) {
      auto conn = std::make_shared<Connection>(ioc);
      boost::system::error_code ec;
      acceptor.accept(conn->socket, ec);
      if (closing) {
        conn->Close();
        return;
      }
      if (ec) continue;
      conn->socket.set_option(tcp::no_delay(true), ec);
      std::lock_guard lock(mu);
      Reap();
      const uint64_t id = ++next_id;
      connections.emplace(id, conn);
      conn->thread = std::thread([this, conn] {
        try {
          Serve(*conn);
        } catch (...) {
          // Nothing of one connection's failure reaches the others.
        }
        conn->Close();
        conn->finished = true;
      });
    }
  }

  // Joins the threads of connections that ended. Called with mu held.
  void Reap() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->second->finished) {
        it->second->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Answers 413 and ends the connection, reading (a bounded part of) what the
  // client still sends so that it sees the answer rather than a reset.
  static void RefuseTooLarge(Connection& conn) {
    static constexpr std::string_view kTooLarge =
        "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 24\r\n"
        "Connection: close\r\n\r\nthe request is too large";
    boost::system::error_code ec;
    net::write(conn.socket, net::buffer(kTooLarge), ec);
    conn.socket.shutdown(tcp::socket::shutdown_send, ec);
    char sink[16384];
    size_t drained = 0;
    while (!ec && drained < (1u << 20)) drained += conn.socket.read_some(net::buffer(sink), ec);
  }

  void Serve(Connection& conn) {
    boost::beast::flat_buffer buffer;
    std::string remote;
    {
      boost::system::error_code ec;
      auto ep = conn.socket.remote_endpoint(ec);
      if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    while (!closing) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(options.max_body_bytes);
      boost::system::error_code ec;
      http::read_header(conn.socket, buffer, parser, ec);
      if (ec == http::error::body_limit) return RefuseTooLarge(conn);
      if (ec) return;
      const auto& head = parser.get();
      if (auto expect = head[http::field::expect]; EqualFold(std::string_view(expect.data(), expect.size()),
                                                             "100-continue")) {
        net::write(conn.socket, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        if (ec) return;
      }
      if (!parser.is_done()) http::read(conn.socket, buffer, parser, ec);
      if (ec == http::error::body_limit) return RefuseTooLarge(conn);
      if (ec) return;
      auto msg = parser.release();
      HttpRequest request;
      request.method = std::string(msg.method_string());
      std::string_view target(msg.target().data(), msg.target().size());
      auto q = target.find('?');
      request.path = PercentDecode(target.substr(0, q));
      if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
      for (const auto& field : msg) {
        request.header.Add(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = std::make_unique<StringBodyReader>(std::move(msg.body()));
      request.remote_address = remote;
      auto [req_ctx, cancel_req] = base::WithCancel(ctx);
      request.context = req_ctx;
      const bool keep_alive = msg.keep_alive() && !closing;
      SocketWriter writer(conn.socket, msg.version() >= 11, keep_alive, cancel_req);
      const uint64_t watch = monitor.Watch(conn.socket.native_handle(), cancel_req);
      try {
        handler->ServeHTTP(request, writer);
      } catch (...) {
        writer.Fail();
      }
      monitor.Unwatch(watch);
      const bool again = writer.Finish();
      cancel_req();
      if (!again) return;
    }
  }
};

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() { Close(); }

base::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::Start(std::shared_ptr<HttpHandler> handler,
                                                                    Options options) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->options = options;
  std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
  boost::system::error_code ec;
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
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  impl->ctx = ctx;
  impl->cancel = cancel;
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] { raw->AcceptLoop(); });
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
    s.closing = true;
    s.cancel();
    // Wakes the blocking accept with a connection of our own.
    {
      boost::system::error_code ec;
      net::io_context ioc;
      tcp::socket poke(ioc);
      poke.connect(s.endpoint, ec);
      poke.close(ec);
    }
    s.accept_thread.join();
    boost::system::error_code ec;
    s.acceptor.close(ec);
    std::map<uint64_t, std::shared_ptr<Connection>> connections;
    {
      std::lock_guard lock(s.mu);
      connections.swap(s.connections);
    }
    for (auto& [id, conn] : connections) conn->Shutdown();
    for (auto& [id, conn] : connections) {
      if (conn->thread.joinable()) conn->thread.join();
    }
  });
}

}  // namespace quorl::shared::protocol::connect
