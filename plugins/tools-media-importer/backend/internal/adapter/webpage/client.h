// The importer's HTTP client for web pages: libcurl under one share handle
// (connections, names and TLS sessions pooled across every task), redirects
// followed here so that each hop's address is resolved and checked as the
// first one was, and the body capped.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/outbound.h"
#include "base/result.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {

// "this address sends the fetch on and on": a tenth request answered with a
// redirect.
const base::Error& ErrTooManyRedirects();
// "... leads to a local or private address, which the importer does not
// fetch" (wrapped with the address).
const base::Error& ErrLocalAddress();

inline constexpr size_t kMaxPageBytes = 8u << 20;  // 8,388,608

struct ClientOptions {
  // From connecting through every redirect to the last byte of the body.
  std::chrono::milliseconds fetch_timeout{30'000};
  std::chrono::milliseconds connect_timeout{30'000};
  // Decoded bytes kept; the rest of a longer page is not read.
  size_t max_bytes = kMaxPageBytes;
  // Tests serve on loopback; the composition never sets it.
  bool allow_loopback = false;
  // Null: the system's resolver.
  base::Resolver* resolver = nullptr;
};

struct FetchedPage {
  std::string Body;       // at most max_bytes, decoded (gzip and the like undone)
  bool Truncated = false;  // the page went on past max_bytes
  std::string FinalUrl;
  long Connects = 0;  // connections opened for the last request (0: one reused)
  int HttpMajor = 1;  // 2 when the answer came over HTTP/2
};

// The port the page provider fetches through: "fetch a page".
class Web {
 public:
  virtual ~Web() = default;
  virtual base::Result<FetchedPage> Fetch(const base::Context& ctx, std::string_view address) = 0;
};

class Client final : public Web {
 public:
  static base::Result<std::unique_ptr<Client>> New(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET of the address: a 200 answer's body (capped), or an error; any other
  // final status fails with "<address> answered <code> <reason>". Safe from
  // many threads at once.
  base::Result<FetchedPage> Fetch(const base::Context& ctx, std::string_view address) override;

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
