// The HTTPS client of downloads, on libcurl: GET with an optional "Range",
// redirects followed only to HTTPS and at most nine times, the context obeyed
// from any thread, a transfer that delivers no byte for a while failed, and
// (for addresses that nothing verifies) connections only to public hosts:
// the outbound check (base/outbound.h) resolves the host of every request and
// redirect, and the connection, or the proxy's tunnel, goes to a checked
// address.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/outbound.h"
#include "base/result.h"

namespace quorl::core::kernel::adapter::provision {

// The answer's status and length, once its headers are in.
struct HttpHead {
  int code = 0;
  std::string status;           // "404 Not Found"
  int64_t content_length = -1;  // -1 when not given
};

// Receives one answer. Head says whether the body is wanted; Write errors end
// the transfer with that error.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual base::Result<bool> Head(const HttpHead& head) = 0;
  virtual base::Result<void> Write(std::string_view bytes) = 0;
};

// "the address is not a public host" (base::ErrNotPublicHost): a target the
// host policy refused.
const base::Error& ErrNotPublicHost();

// Which hosts a connection may reach, by resolved address.
enum class HostPolicy {
  kAny,
  // Not loopback, private, link-local, unspecified or multicast.
  kPublicOnly,
};

struct GetRequest {
  std::string url;
  std::optional<int64_t> range_from;  // "Range: bytes=N-"
  HostPolicy hosts = HostPolicy::kAny;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Runs one GET (following redirects) and hands the final answer to sink.
  // A failure of the request itself (connection, TLS, refused redirect, a
  // body cut short, no progress, the context) is the error.
  virtual base::Result<HttpHead> Get(const base::Context& ctx, const GetRequest& request, BodySink& sink) = 0;
};

struct CurlOptions {
  // Trusted roots; empty: SSL_CERT_FILE when set, else the system's.
  std::string ca_file;
  // A transfer that delivers no byte for this long fails (transient).
  std::chrono::milliseconds stall_limit{60'000};
  std::chrono::milliseconds connect_timeout{30'000};
  // Tests allow loopback hosts for requests that ask for public ones only.
  bool allow_loopback = false;
  // Tests refuse every connection beyond loopback, whatever the request asks.
  bool loopback_only = false;
  // Looks up the hosts of checked requests; none: the system's. Shared, since
  // a test keeps its fake to give it names while clients hold it.
  std::shared_ptr<base::Resolver> resolver;
};

std::shared_ptr<HttpClient> NewCurlClient(CurlOptions options = {});

}  // namespace quorl::core::kernel::adapter::provision
