// The HTTP side of the gateway, on libcurl: one pool of connections per
// policy (a curl share handle), HTTP/2 where TLS offers it, no proxy whatever
// the environment says, no redirect followed, and every connection pinned to
// an address that was resolved and checked before (CONNECT_TO), with one more
// check when the socket is opened. Bodies are pulled piece by piece, each
// wait bounded by a deadline, so that the caller keeps its own time limits.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ip_address.h"
#include "base/result.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

using Deadline = std::chrono::steady_clock::time_point;

// "the time limit passed": a wait that reached its deadline.
const base::Error& ErrTimeLimit();

struct Outgoing {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Where the connection goes: the URL's host and port, and the checked address.
  std::string host;  // as in the URL (brackets kept)
  int port = 0;
  base::IPAddress address;
};

struct PoolOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::seconds keep_alive{30};
  std::chrono::seconds idle_close{90};
  long max_idle = 8;
};

// One pool of connections; safe from many threads.
class Pool {
 public:
  static base::Result<std::unique_ptr<Pool>> New(PoolOptions options = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Connections this pool has opened so far.
  long Connects() const;
  // Drops the idle connections.
  void CloseIdle();

  struct Impl;

 private:
  explicit Pool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class Exchange;
};

enum class Got { kData, kEnd };

// One request and its answer. The context given to Start is the request's:
// its end stops the transfer, and its loopback-only mark is read by the
// socket check.
class Exchange {
 public:
  static base::Result<std::unique_ptr<Exchange>> Start(Pool& pool, const base::Context& ctx, Outgoing request);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Until the status and headers are in. Errors: the context's, ErrTimeLimit,
  // an address error of the socket check, or the transport's failure.
  base::Result<void> AwaitHeaders(Deadline deadline);
  int Status() const;
  // The first value of a header (name without case), or "".
  std::string Header(std::string_view name) const;
  // Appends what has arrived to out, waiting until something has; kEnd once
  // the body is complete. Errors as AwaitHeaders.
  base::Result<Got> Read(Deadline deadline, std::string& out);
  void Close();

  struct Impl;

 private:
  explicit Exchange(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
