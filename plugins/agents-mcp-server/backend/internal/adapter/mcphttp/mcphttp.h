// The MCP server on the plugin's listener "mcp": the loopback checks (Origin,
// then the configured bearer token), the routes "/mcp", "/mcp/..." and "/",
// and sessions dropped after 30 idle minutes.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "shared/mcp/handler.h"
#include "shared/mcp/server.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::mcphttp {

// Shorter configured tokens are refused: they could be guessed.
inline constexpr size_t kMinTokenLength = 32;
// The settings hold the token's SHA-256 behind this prefix ("sha256:" and 64
// hexadecimal digits), so that the window, which reads the settings, never
// learns the token itself; a token written in the clear still serves.
inline constexpr std::string_view kTokenDigestPrefix = "sha256:";

struct Options {
  std::chrono::nanoseconds session_idle_timeout = std::chrono::minutes(30);
  // The idle limit's clock; none: the machine's.
  base::Clock* clock = nullptr;
};

class Server {
 public:
  // mcp outlives the server.
  Server(shared::mcp::Server& mcp, std::string token, Options options = {});
  ~Server();

  // Serves the listening socket (which the caller keeps and closes) in the
  // background; "server is closed" after Close.
  base::Result<void> Serve(int listen_fd);
  // The checks and routes, also for the plugin's main server.
  std::shared_ptr<shared::protocol::connect::HttpHandler> Handler() const { return handler_; }
  // "127.0.0.1:PORT" once serving.
  std::string Address() const;

  // The token in force from the next request on, as the settings hold it:
  // its digest (kTokenDigestPrefix) or the token itself. A token shorter
  // than kMinTokenLength, or a digest that does not read, is refused (every
  // request then gets 401) with one line on standard error that does not
  // show it.
  void SetToken(std::string token);
  // Whether the bearer token of the request is the one in force; the
  // digests are compared in constant time.
  bool Admits(const shared::protocol::connect::Headers& header) const;

  // Stops serving: running calls are cancelled and waited for at most 2 s,
  // every connection is closed. Acts once.
  base::Result<void> Close();

 private:
  mutable std::mutex mu_;
  // The SHA-256 of the token in force; empty: none.
  std::string digest_;
  bool isClosed_ = false;
  std::string actualAddr_;
  std::shared_ptr<shared::mcp::StreamableHandler> mcpHandler_;
  std::shared_ptr<shared::protocol::connect::HttpHandler> handler_;
  std::unique_ptr<shared::protocol::connect::LoopbackServer> http_;
};

}  // namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::mcphttp
