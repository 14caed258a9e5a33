/*
 * Exercises the public-host policy of the client against a local HTTPS server and a logging proxy,
 * with a fake resolver that maps invented names to chosen addresses. Each test sends a request
 * with kPublicOnly, then compares the result with what the server, proxy or resolver recorded, so
 * it shows which connections were made as well as which error came back. The fixture's clients all
 * set loopback_only, so a broken check fails a test instead of reaching a real network.
 */
#include "core/kernel/adapter/provision/http_client.h"

#include <cstdlib>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "base/testing/fake_resolver.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/adapter/provision/testing/https_server.h"
#include "core/kernel/adapter/provision/testing/logging_proxy.h"

namespace quorl::core::kernel::adapter::provision {
namespace {

using testing::Answer;
using testing::HttpsServer;
using testing::LoggingProxy;

// Wants the body whatever the status, and appends because the bytes may come in several writes.
class Collect final : public BodySink {
 public:
  base::Result<bool> Head(const HttpHead&) override { return true; }
  base::Result<void> Write(std::string_view bytes) override {
    body.append(bytes);
    return {};
  }
  std::string body;
};

// Sets the proxy variables for one test and puts the old values back.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::string& url) {
    // All four names get the same value, so a variable already set on the machine cannot win over
    // the test's proxy. The exclusion variables are unset for the same reason.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env_.Set(name, url);
    for (const char* name : {"no_proxy", "NO_PROXY"}) env_.Set(name, std::nullopt);
  }

 private:
  base::testing::ScopedEnv env_;
};

std::string PortOf(const HttpsServer& server) {
  const std::string url = server.Url("");
  return url.substr(url.rfind(':') + 1);
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = HttpsServer::Start();
    // ASSERT stops the setup here, before the null pointer would be used below.
    ASSERT_NE(server_, nullptr);
    proxy_ = LoggingProxy::Start();
    ASSERT_NE(proxy_, nullptr);
    server_->Handle("/file", [](const testing::Request&, int) { return Answer{.body = "bytes"}; });
    // mixed.test pairs a loopback address with a private one, so allowing loopback lets its first
    // address through but not its second.
    resolver_ = std::make_shared<base::testing::FakeResolver>(std::map<std::string, std::vector<std::string>>{
        {"meta.test", {"169.254.169.254"}},
        {"inside.test", {"10.0.0.1"}},
        {"mixed.test", {"127.0.0.1", "10.0.0.1"}},
        {"files.test", {"127.0.0.1"}},
    });
  }

  // Trusts the test server's own certificate file, so TLS verification stays on. Only
  // allow_loopback varies between tests.
  std::shared_ptr<HttpClient> Client(bool allow_loopback) {
    return NewCurlClient({.ca_file = server_->ca_file(),
                          .allow_loopback = allow_loopback,
                          .loopback_only = true,
                          .resolver = resolver_});
  }

  std::unique_ptr<HttpsServer> server_;
  std::unique_ptr<LoggingProxy> proxy_;
  // Shared with the clients, so names set on it later in a test are seen by them.
  std::shared_ptr<base::testing::FakeResolver> resolver_;
};

// Covers names, address literals and a decimal host: 2852039166 is 169·2^24 + 254·2^16 + 169·2^8 +
// 254, that is 169.254.169.254. The last case turns allow_loopback off to show that loopback is
// refused by default.
TEST_F(HttpClientTest, RefusesATargetBehindAProxyBeforeAnythingIsSent) {
  ProxyVariables proxied(proxy_->Url());
  const std::string port = PortOf(*server_);
  // Loopback is allowed where the target is not loopback, so the proxy on
  // loopback passes for a public one.
  const struct {
    std::string url;
    bool allow_loopback;
    std::string want;
  } cases[] = {
      {"https://meta.test:" + port + "/file", true,
       "meta.test resolves to 169.254.169.254: the address is not a public host"},
      {"https://inside.test/file", true, "inside.test resolves to 10.0.0.1: the address is not a public host"},
      // One refused address refuses the name, whichever a client would pick.
      {"https://mixed.test:" + port + "/file", true,
       "mixed.test resolves to 10.0.0.1: the address is not a public host"},
      {"https://169.254.169.254/latest/meta-data/", true, "169.254.169.254: the address is not a public host"},
      {"https://2852039166/latest/meta-data/", true, "169.254.169.254: the address is not a public host"},
      {"https://[fd00:ec2::254]/", true, "fd00:ec2::254: the address is not a public host"},
      {"https://files.test:" + port + "/file", false,
       "files.test resolves to 127.0.0.1: the address is not a public host"},
  };
  for (const auto& c : cases) {
    Collect sink;
    auto got = Client(c.allow_loopback)
                   ->Get(base::Context::Background(), {.url = c.url, .hosts = HostPolicy::kPublicOnly}, sink);
    ASSERT_FALSE(got) << c.url;
    // The kind of error and its text are checked separately: callers can match the kind, while the
    // text names the host and the offending address.
    EXPECT_TRUE(base::Is(got.error(), ErrNotPublicHost())) << c.url;
    EXPECT_EQ(got.error().Message(), c.want) << c.url;
  }
  // With no line at the proxy and no request at the server, the refusals must have come before any
  // tunnel was asked for.
  EXPECT_TRUE(proxy_->Lines().empty());
  EXPECT_EQ(server_->Count("/file"), 0);
}

TEST_F(HttpClientTest, TunnelsThroughTheProxyOnlyToTheCheckedAddress) {
  ProxyVariables proxied(proxy_->Url());
  const std::string port = PortOf(*server_);
  Collect sink;
  auto got = Client(/*allow_loopback=*/true)
                 ->Get(base::Context::Background(),
                       {.url = "https://files.test:" + port + "/file", .hosts = HostPolicy::kPublicOnly}, sink);
  ASSERT_FALSE(got);  // the logging proxy refuses every tunnel
  // The proxy is asked for the address that was checked, never for the name
  // it would look up again itself.
  EXPECT_EQ(proxy_->Lines(), std::vector<std::string>{"CONNECT 127.0.0.1:" + port + " HTTP/1.1"});
}

// The first hop is on loopback and allowed, so it reaches the server; its redirect names a refused
// host. The count of 1 proves that the error comes from the second hop's check and not from the
// first.
TEST_F(HttpClientTest, ChecksEveryRedirect) {
  server_->Handle("/hop", [](const testing::Request&, int) {
    return Answer{.status = 302, .headers = {{"Location", "https://meta.test/latest/meta-data/"}}};
  });
  Collect sink;
  auto got = Client(/*allow_loopback=*/true)
                 ->Get(base::Context::Background(), {.url = server_->Url("/hop"), .hosts = HostPolicy::kPublicOnly},
                       sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "meta.test resolves to 169.254.169.254: the address is not a public host");
  EXPECT_EQ(server_->Count("/hop"), 1);
}

TEST_F(HttpClientTest, ConnectsDirectlyToTheCheckedAddress) {
  // "localhost" is never proxied; the fake resolver's answer is the one used.
  resolver_->Set("localhost", {"127.0.0.1"});
  Collect sink;
  auto got = Client(/*allow_loopback=*/true)
                 ->Get(base::Context::Background(),
                       {.url = server_->LocalhostUrl("/file"), .hosts = HostPolicy::kPublicOnly}, sink);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(sink.body, "bytes");
  // One lookup for one hop: the connection used the address found by the check, with no second
  // query that could answer differently.
  EXPECT_EQ(resolver_->Lookups(), 1);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::provision
