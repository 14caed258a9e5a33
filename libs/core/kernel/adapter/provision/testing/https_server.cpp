/*
 * Runs a small TLS server on the loopback interface whose answers are scripted per path. One
 * thread accepts connections and gives each a worker, which reads a single request, logs it, asks
 * the path's handler for an answer, sends it and closes. Handlers, log and worker list are shared
 * between these threads and the test under one mutex. Every wait for a socket to become readable
 * is cut into 50 millisecond polls, so that destroying the server can stop the threads.
 */
#include "core/kernel/adapter/provision/testing/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quorl::core::kernel::adapter::provision::testing {

namespace {

std::string ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// With a body of 10 bytes, "bytes=4-" gives 206, the last 6 bytes and "bytes 4-9/10"; an offset of
// 10 or more gives 416 with no body. Without a range, or with honour_range false, the whole body
// goes out with 200.
Answer ServeFile(const std::string& body, const Request& request, bool honour_range) {
  Answer answer;
  if (honour_range && request.range.starts_with("bytes=")) {
    // Parsing stops at the dash, so only the start of the range is used and the answer runs to the
    // end of the body.
    const int64_t from = std::stoll(request.range.substr(6));
    if (from >= static_cast<int64_t>(body.size())) {
      answer.status = 416;
      return answer;
    }
    answer.status = 206;
    answer.body = body.substr(static_cast<size_t>(from));
    answer.headers.emplace_back(
        "Content-Range",
        "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()));
    return answer;
  }
  answer.body = body;
  return answer;
}

struct HttpsServer::Impl {
  SSL_CTX* ssl = nullptr;
  int listener = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;
  std::map<std::string, Handler> handlers;
  std::map<std::string, std::vector<Request>> log;
  std::vector<std::thread> workers;
  std::filesystem::path dir;

  // The order matters. The acceptor is joined first, so no worker can be added after the list is
  // taken. The workers are joined without the lock, because Serve needs it and would otherwise
  // block forever. The TLS context goes only after the last worker that could use it. Removal
  // takes an error code so that the destructor does not throw.
  ~Impl() {
    stopping = true;
    if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mu);
      running.swap(workers);
    }
    for (auto& t : running) t.join();
    if (listener >= 0) ::close(listener);
    if (ssl != nullptr) SSL_CTX_free(ssl);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Waits for the socket to be readable or the server to stop.
  bool WaitReadable(int fd) {
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, 50);
      if (n > 0) return true;
      // A poll interrupted by a signal is tried again; other errors give up.
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Goes on from where the last write ended until nothing is left; false means the connection
  // failed or was closed, and the caller then sends no more.
  bool WriteAll(SSL* s, std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = SSL_write(s, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void Serve(int fd) {
    SSL* s = SSL_new(ssl);
    SSL_set_fd(s, fd);
    if (SSL_accept(s) <= 0) {
      SSL_free(s);
      ::close(fd);
      return;
    }
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      // Bytes that OpenSSL has already decrypted no longer show on the socket, so they are asked
      // for first; polling alone could wait for data that has already arrived.
      if (SSL_pending(s) == 0 && !WaitReadable(fd)) break;
      const int n = SSL_read(s, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4,
    // "/a". A head without two spaces leaves the path empty.
    if (sp1 != std::string::npos && sp2 != std::string::npos) request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      // Steps past the line break just found, so the request line itself is skipped and each
      // header is looked at once.
      at += 2;
      const size_t end = head.find("\r\n", at);
      std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.size() > 6 && (line.compare(0, 6, "Range:") == 0 || line.compare(0, 6, "range:") == 0)) {
        request.range = line.substr(6);
        while (!request.range.empty() && request.range.front() == ' ') request.range.erase(0, 1);
      }
    }
    Handler handler;
    int nth = 0;
    {
      std::lock_guard lock(mu);
      auto& entries = log[request.path];
      entries.push_back(request);
      nth = static_cast<int>(entries.size());
      // The handler is copied here and called after the lock is released, so it may itself ask the
      // server for its log, and a slow one does not hold up other connections.
      if (auto it = handlers.find(request.path); it != handlers.end()) handler = it->second;
    }
    Answer answer;
    if (handler) {
      answer = handler(request, nth);
    } else {
      answer.status = 404;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonOf(answer.status) + "\r\n";
    for (auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    // Taken from the full body before any cut: a body of 10 bytes cut after 4 still announces 10,
    // which the client sees as a broken transfer.
    const int64_t length = answer.content_length.value_or(static_cast<int64_t>(answer.body.size()));
    if (!answer.omit_length) out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += "Connection: close\r\n\r\n";
    std::string_view body = answer.body;
    if (answer.cut_after && *answer.cut_after < static_cast<int64_t>(body.size())) {
      body = body.substr(0, static_cast<size_t>(*answer.cut_after));
    }
    if (WriteAll(s, out) && WriteAll(s, body) && answer.stall) {
      // Hold the connection without sending until the client or the server ends it.
      while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          char probe;
          // Peeks so that the bytes stay in place for SSL_read below; 0 or less means that the
          // client has gone.
          if (::recv(fd, &probe, 1, MSG_PEEK) <= 0) break;
          if (SSL_read(s, buffer, sizeof buffer) <= 0) break;
        }
      }
    }
    SSL_shutdown(s);
    SSL_free(s);
    ::close(fd);
  }

  // Each connection gets its own thread, so a stalled answer does not keep others from being
  // served.
  void Accept() {
    while (!stopping) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      workers.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

// Returns null when a step it checks fails. Each resource is stored in the Impl as soon as it
// exists, so on an early return the destructor releases what was made so far.
std::unique_ptr<HttpsServer> HttpsServer::Start() {
  // A client that hangs up mid-answer must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<HttpsServer> server(new HttpsServer());
  server->impl_ = std::make_unique<Impl>();
  Impl& impl = *server->impl_;
  std::string pattern = (std::filesystem::temp_directory_path() / "quorl-https-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
  impl.dir = pattern;
  const std::string cert = (impl.dir / "cert.pem").string();
  const std::string key = (impl.dir / "key.pem").string();
  // A self-signed certificate that is its own authority, for this run only.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return nullptr;
  server->ca_file_ = cert;
  impl.ssl = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(impl.ssl, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl.ssl, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return nullptr;
  }
  impl.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the system picks a free one; getsockname below reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl.listener, 64) != 0) {
    return nullptr;
  }
  socklen_t size = sizeof address;
  ::getsockname(impl.listener, reinterpret_cast<sockaddr*>(&address), &size);
  server->port_ = ntohs(address.sin_port);
  // Started last, when the listener and the TLS context are ready. The reference stays good
  // because the Impl lives on the heap and does not move with the server pointer.
  impl.acceptor = std::thread([&impl] { impl.Accept(); });
  return server;
}

// Defined here because the header only declares Impl, and destroying it needs the full type.
HttpsServer::~HttpsServer() = default;

// Replaces any earlier handler of the path, also while the server runs. A path without one is
// answered with 404 but still logged.
void HttpsServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handlers[path] = std::move(handler);
}

std::string HttpsServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Reaches the same listener under another host name, which the certificate also covers.
std::string HttpsServer::LocalhostUrl(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

std::vector<Request> HttpsServer::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->log.find(path);
  return it == impl_->log.end() ? std::vector<Request>{} : it->second;
}

int HttpsServer::Count(const std::string& path) const { return static_cast<int>(Requests(path).size()); }

}  // namespace quorl::core::kernel::adapter::provision::testing
