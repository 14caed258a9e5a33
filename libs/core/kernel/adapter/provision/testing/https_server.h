// An HTTPS server on 127.0.0.1 for download tests, with a certificate for
// 127.0.0.1 and "localhost" minted per server. Each path answers through a
// handler that may misbehave on purpose: cut the body, stall, lie about the
// length, redirect. Every request is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorl::core::kernel::adapter::provision::testing {

struct Request {
  std::string path;
  std::string range;  // the "Range" header, empty when none
};

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The Content-Length sent; the body's size when unset.
  std::optional<int64_t> content_length;
  // No Content-Length: the body ends when the connection closes.
  bool omit_length = false;
  // Close the connection after this many body bytes.
  std::optional<int64_t> cut_after;
  // Send the head (and any body before cut_after) and then nothing more.
  bool stall = false;
};

// nth counts the requests of this path from 1.
using Handler = std::function<Answer(const Request& request, int nth)>;

// The file served whole, or from the "Range" offset with 206 when honour_range.
Answer ServeFile(const std::string& body, const Request& request, bool honour_range = true);

class HttpsServer {
 public:
  static std::unique_ptr<HttpsServer> Start();
  ~HttpsServer();

  void Handle(const std::string& path, Handler handler);
  // "https://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  // "https://localhost:PORT" + path.
  std::string LocalhostUrl(const std::string& path) const;
  const std::string& ca_file() const { return ca_file_; }

  std::vector<Request> Requests(const std::string& path) const;
  int Count(const std::string& path) const;

  struct Impl;

 private:
  HttpsServer() = default;
  std::unique_ptr<Impl> impl_;
  std::string ca_file_;
  int port_ = 0;
};

}  // namespace quorl::core::kernel::adapter::provision::testing
