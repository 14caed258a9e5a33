// An HTTP proxy on 127.0.0.1 that tunnels nothing: it logs the first line of
// each request (a CONNECT names the target it was asked for), refuses it with
// 403 and closes. Tests point the proxy variables at it to see what a client
// would have sent through a proxy.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorl::core::kernel::adapter::provision::testing {

class LoggingProxy {
 public:
  static std::unique_ptr<LoggingProxy> Start();
  ~LoggingProxy();

  // "http://127.0.0.1:PORT".
  std::string Url() const;
  // The first line of every request answered so far, in order. A client
  // waits for the answer, so a request it made is logged once it returns.
  std::vector<std::string> Lines() const;

  struct Impl;

 private:
  LoggingProxy() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorl::core::kernel::adapter::provision::testing
