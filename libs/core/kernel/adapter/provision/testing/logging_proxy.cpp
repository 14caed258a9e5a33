/*
 * Runs a proxy on the loopback interface that refuses each request with 403 and keeps its first
 * line, so a test can see what a client asked of it. A single thread both accepts and serves; the
 * log it fills is read by the test under a mutex.
 */
#include "core/kernel/adapter/provision/testing/logging_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace quorl::core::kernel::adapter::provision::testing {

struct LoggingProxy::Impl {
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;
  std::vector<std::string> lines;

  // Both loops check stopping between polls of 50 milliseconds, so the join ends soon even if a
  // client sends nothing. The listener is closed only once the thread that polls it is gone.
  ~Impl() {
    stopping = true;
    if (acceptor.joinable()) acceptor.join();
    if (listener >= 0) ::close(listener);
  }

  // Reads the request head (bounded), logs its first line and refuses it.
  void Serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mu);
      // Without a line break the whole head is logged, so a client that closes without sending
      // anything leaves an empty line.
      lines.push_back(head.substr(0, head.find("\r\n")));
    }
    constexpr std::string_view kRefusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, kRefusal.data(), kRefusal.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  void Accept() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // Served on this same thread, one at a time, so the lines stand in the order the connections
      // were accepted.
      if (fd >= 0) Serve(fd);
    }
  }
};

std::unique_ptr<LoggingProxy> LoggingProxy::Start() {
  auto impl = std::make_unique<Impl>();
  impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listener < 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listener, 16) != 0 ||
      ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return nullptr;
  }
  impl->port = ntohs(address.sin_port);
  // Takes the bare pointer because ownership moves into the proxy below; the Impl itself stays at
  // its address.
  impl->acceptor = std::thread([raw = impl.get()] { raw->Accept(); });
  std::unique_ptr<LoggingProxy> proxy(new LoggingProxy());
  proxy->impl_ = std::move(impl);
  return proxy;
}

LoggingProxy::~LoggingProxy() = default;

std::string LoggingProxy::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> LoggingProxy::Lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

}  // namespace quorl::core::kernel::adapter::provision::testing
