// A stand-in for the plugin server in tests of the services a plugin mounts:
// HandlerOptions (the bearer-token check), Register onto a route table, and
// the host endpoint the server would read from its environment. Serve starts
// the table on a loopback server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugin::sdk::testing {

inline constexpr char kMountToken[] = "mount-token-5b1e";

class MountServer {
 public:
  std::vector<shared::protocol::connect::Option> HandlerOptions() const {
    return {shared::protocol::connect::WithInterceptors(
        {shared::protocol::connect::NewBearerTokenCheck(kMountToken, "missing or wrong token")})};
  }
  void Register(std::string prefix, std::shared_ptr<shared::protocol::connect::HttpHandler> handler) {
    router_->Mount(std::move(prefix), std::move(handler));
  }
  // The host endpoint a mount asks for; none unless a test sets one.
  base::Result<server::hostcall::Endpoint> GetHostEndpoint() const {
    if (!host_) return base::Fail(base::NewError("host: QUORL_HOST_PORT is not set"));
    return *host_;
  }
  void SetHostEndpoint(server::hostcall::Endpoint endpoint) { host_ = std::move(endpoint); }
  // The host clients a mount function gets, over the endpoint set now (or
  // none) and the given HTTP client.
  host::Hosts Hosts(std::shared_ptr<shared::protocol::connect::HttpClient> http = Http()) const {
    if (!host_) return host::Hosts(std::move(http), base::Fail(server::hostcall::ErrNoHostPort()));
    return host::Hosts(std::move(http), *host_);
  }

  // Serves what was registered; the base address of the server.
  std::string Serve() {
    auto started = shared::protocol::connect::LoopbackServer::Start(router_);
    EXPECT_TRUE(started) << started.error().Message();
    if (!started) return "";
    loopback_ = std::move(*started);
    return loopback_->BaseUrl();
  }
  std::string BaseUrl() const { return loopback_ ? loopback_->BaseUrl() : ""; }

  // Client options that carry the token (or another one).
  static std::vector<shared::protocol::connect::Option> ClientOptions(std::string token = kMountToken) {
    return {shared::protocol::connect::WithInterceptors(
        {shared::protocol::connect::NewBearerTokenSender(std::move(token))})};
  }
  static std::shared_ptr<shared::protocol::connect::HttpClient> Http() {
    return shared::protocol::connect::NewCurlClient();
  }

 private:
  std::shared_ptr<shared::protocol::connect::Router> router_ = std::make_shared<shared::protocol::connect::Router>();
  std::unique_ptr<shared::protocol::connect::LoopbackServer> loopback_;
  std::optional<server::hostcall::Endpoint> host_;
};

}  // namespace quorl::plugin::sdk::testing
