/*
 * Puts a bearer-token check and a small set of routes in front of the MCP handler and serves the
 * result on a loopback socket. A request passes the token check first, then the path check, then
 * reaches the MCP handler. SetToken may replace the token while requests run: it stores a SHA-256
 * digest under mu_, and Admits compares against a copy of it. The same mutex orders Serve against
 * Close, and a closed server cannot serve again.
 */
#include "agents-mcp-server/backend/internal/adapter/mcphttp/mcphttp.h"

#include <cstdio>
#include <limits>

#include "base/error.h"
#include "base/hash.h"
#include "shared/protocol/connect/auth.h"

namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::mcphttp {
namespace {

namespace connect = shared::protocol::connect;

// "/mcpx" is not served: the path must be "/mcp" itself or lie below "/mcp/".
bool ServesMcp(std::string_view path) {
  return path.empty() || path == "/" || path == "/mcp" || path.starts_with("/mcp/");
}

std::string Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Server::Server(shared::mcp::Server& mcp, std::string token, Options options) {
  SetToken(std::move(token));
  mcpHandler_ = std::make_shared<shared::mcp::StreamableHandler>(
      mcp, shared::mcp::HandlerOptions{.session_idle_timeout = options.session_idle_timeout, .clock = options.clock});
  auto routes = connect::HandlerFunc([mcp = mcpHandler_](connect::HttpRequest& request,
                                                         connect::ResponseWriter& response) {
    // Reached only once the token is admitted, so an unknown path with a wrong token gets 401, not
    // 404.
    if (!ServesMcp(request.path)) return connect::WriteNotFound(response);
    mcp->ServeHTTP(request, response);
  });
  // The check reads digest_ through this, so the handler must not be called once the server is
  // destroyed.
  handler_ = shared::mcp::RequireToken(
      [this](const connect::Headers& header) { return Admits(header); },
      std::move(routes));
}

Server::~Server() { (void)Close(); }

void Server::SetToken(std::string token) {
  token = Trim(token);
  // Stays empty on each refusal below, and an empty digest admits nobody.
  std::string digest;
  if (std::string_view(token).starts_with(kTokenDigestPrefix)) {
    auto raw = base::HexDecode(std::string_view(token).substr(kTokenDigestPrefix.size()));
    // 64 digits give 32 bytes; 62 digits decode to 31 and are refused.
    if (raw && raw->size() == 32) {
      digest = std::move(*raw);
    } else {
      std::fprintf(stderr, "the configured token's digest does not read: every request is refused\n");
    }
  } else if (!token.empty() && token.size() < kMinTokenLength) {
    std::fprintf(stderr, "the configured token is shorter than %zu characters: every request is refused\n",
                 kMinTokenLength);
  } else if (!token.empty()) {
    const auto raw = base::Sha256Raw(token);
    digest.assign(raw.begin(), raw.end());
  }
  std::lock_guard lock(mu_);
  digest_ = std::move(digest);
}

bool Server::Admits(const connect::Headers& header) const {
  std::string digest;
  {
    std::lock_guard lock(mu_);
    digest = digest_;
  }
  // No token in force, no access.
  if (digest.empty()) return false;
  auto got = connect::BearerTokenOf(header);
  if (!got || got->empty()) return false;
  // Digests of equal length: the comparison takes the same time wherever
  // they differ, and the sent token's length tells nothing either.
  const auto sent = base::Sha256Raw(*got);
  return connect::ConstantTimeEqual(std::string_view(reinterpret_cast<const char*>(sent.data()), sent.size()),
                                    digest);
}

std::string Server::Address() const {
  std::lock_guard lock(mu_);
  return actualAddr_;
}

base::Result<void> Server::Serve(int listen_fd) {
  // Held through the start, so that Close cannot run between the check and the storing of http_.
  std::lock_guard lock(mu_);
  if (isClosed_) return base::Fail(base::NewError("server is closed"));
  connect::LoopbackServer::Options options;
  options.listen_fd = listen_fd;
  // The MCP handler bounds the body (4 MiB) once the origin and token checks
  // passed; a bound here would answer 413 before them.
  options.max_body_bytes = std::numeric_limits<size_t>::max();
  options.header_timeout = std::chrono::seconds(10);
  options.close_timeout = std::chrono::seconds(2);
  auto started = connect::LoopbackServer::Start(handler_, options);
  if (!started) return base::Fail(started.error());
  http_ = std::move(*started);
  actualAddr_ = "127.0.0.1:" + std::to_string(http_->port());
  return base::Ok();
}

base::Result<void> Server::Close() {
  std::unique_ptr<connect::LoopbackServer> http;
  {
    std::lock_guard lock(mu_);
    if (isClosed_) return base::Ok();
    isClosed_ = true;
    // Taken out under the lock but closed outside it: requests still in Admits need mu_, and Close
    // may be waiting for them.
    http = std::move(http_);
  }
  if (http) http->Close();
  return base::Ok();
}

}  // namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::mcphttp
