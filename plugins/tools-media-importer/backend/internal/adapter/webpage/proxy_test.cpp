// The environment's proxy, through a logging tinyproxy on loopback: the
// target is checked here before the proxy hears of it, and the tunnel is
// asked for by the checked address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/scope_exit.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_resolver.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "platform/testing/free_port.h"
#include "platform/testing/logging_proxy.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"
#include "tools-media-importer/backend/internal/adapter/webpage/client.h"

// posix_spawn takes the environment as an argument, so the nghttpd test passes this pointer to
// hand the child the variables of the test process.
extern char** environ;

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

namespace connect = shared::protocol::connect;

using ::quorl::platform::testing::FreePort;

bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The leading :: is needed because the alias above makes plain connect name a namespace here.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The proxy has to be up before the variables below are set, since its URL carries the port
    // they need.
    auto started = proxy_.Start(tree_.Path());
    ASSERT_TRUE(started) << started.error().Message();
    // The handler ignores the path, so a page with this body shows that the request reached this
    // server.
    auto server = connect::LoopbackServer::Start(
        connect::HandlerFunc([](connect::HttpRequest&, connect::ResponseWriter& w) { (void)w.Write("<p>via</p>"); }));
    ASSERT_TRUE(server);
    server_ = std::move(*server);
    for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY"})
      env_.Set(name, proxy_.Url());
    // An exemption inherited from the machine could send the fetch around the proxy, and the log
    // checks would then prove nothing.
    env_.Set("NO_PROXY", std::nullopt);
    env_.Set("no_proxy", std::nullopt);
  }

  // The requests the proxy was sent.
  std::string ProxyRequests() const { return proxy_.Requests(); }

  // Declared first and so destroyed last: the proxy was started on this directory and must be gone
  // before the directory is.
  base::testing::TempTree tree_;
  base::testing::ScopedEnv env_;
  platform::testing::LoggingProxy proxy_;
  std::unique_ptr<connect::LoopbackServer> server_;
};

// Two names resolve to a private and a link-local address, and the third URL is a literal address
// that needs no lookup. Loopback is not allowed in these options, so each must fail with
// ErrLocalAddress.
TEST_F(ProxyTest, APrivateTargetIsRefusedBeforeTheProxyHearsOfIt) {
  base::testing::FakeResolver resolver({{"intranet.example", {"10.0.0.1"}}, {"meta.example", {"169.254.169.254"}}});
  auto client = Client::New({.resolver = &resolver});
  ASSERT_TRUE(client);
  for (std::string url : {"http://intranet.example/", "https://meta.example/", "http://127.0.0.1/"}) {
    auto got = (*client)->Fetch(base::Context::Background(), url);
    ASSERT_FALSE(got) << url;
    EXPECT_TRUE(base::Is(got.error(), ErrLocalAddress())) << got.error().Message();
  }
  // The empty log carries the point of the test: a refusal that came after contacting the proxy
  // would have left a request in it.
  EXPECT_EQ(ProxyRequests(), "");
}

TEST_F(ProxyTest, AnAllowedPageGoesThroughTheProxyAsATunnelToTheCheckedAddress) {
  base::testing::FakeResolver resolver;
  resolver.Set("site.example", {"127.0.0.1"});
  // The page lives on loopback, which the client would otherwise refuse, as the test above shows.
  auto client = Client::New({.allow_loopback = true, .resolver = &resolver});
  ASSERT_TRUE(client);
  std::string url = "http://site.example:" + std::to_string(server_->port()) + "/page";
  auto got = (*client)->Fetch(base::Context::Background(), url);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Body, "<p>via</p>");
  // The tunnel names the address, not the name, so the proxy resolves nothing.
  const std::string target = "127.0.0.1:" + std::to_string(server_->port());
  // The fetch can return before the proxy's log shows the request, so the log is polled. Once the
  // address is there, the check for the name below has a written entry to look at.
  ASSERT_TRUE(base::testing::Eventually([&] { return ProxyRequests().find(target) != std::string::npos; }))
      << ProxyRequests();
  EXPECT_EQ(ProxyRequests().find("site.example"), std::string::npos) << ProxyRequests();
}

// HTTP/2 over TLS (nghttpd), with a certificate made for the run and named
// by SSL_CERT_FILE: the page, and a status with the standard reason text,
// which HTTP/2 answers do not carry.
TEST(Http2, APageOverTlsAndAStatusWithItsStandardText) {
  ASSERT_TRUE(std::filesystem::exists("/usr/sbin/nghttpd")) << "nghttpd is missing: run scripts/setup";
  base::testing::TempTree tree({base::testing::File("htdocs/page.html", "<p>two</p>")});
  const std::string key = tree.Path("key.pem").string(), cert = tree.Path("cert.pem").string();
  // -nodes leaves the key without a passphrase, so the server can start unattended. The
  // subjectAltName has to be the host used in the URL, or certificate checking would reject it.
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=site.example "
                     "-addext subjectAltName=DNS:site.example -keyout '" + key + "' -out '" + cert +
                     "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const uint16_t port = FreePort();
  const std::string htdocs = tree.Path("htdocs").string(), port_text = std::to_string(port);
  const char* argv[] = {"nghttpd", "-a", "127.0.0.1", "-d", htdocs.c_str(), port_text.c_str(), key.c_str(),
                        cert.c_str(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, "/usr/sbin/nghttpd", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Set up right after the spawn, because a failing ASSERT returns from the test at once and the
  // server would otherwise be left running. The waitpid collects the child so that no zombie stays
  // behind.
  const base::ScopeExit reaper([pid] {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  });
  // posix_spawn returns before the server has bound its port, so a fetch made straight away could
  // be refused.
  ASSERT_TRUE(base::testing::Eventually([&] { return Accepts(port); }));
  base::testing::ScopedEnv env;
  // Set before the client is made, so that the certificate file is in place however early the TLS
  // library looks for it.
  env.Set("SSL_CERT_FILE", cert);
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) env.Set(name, std::nullopt);
  base::testing::FakeResolver resolver;
  resolver.Set("site.example", {"127.0.0.1"});
  auto client = Client::New({.allow_loopback = true, .resolver = &resolver});
  ASSERT_TRUE(client);
  // The URL keeps the name for the certificate check, while the resolver turns it into 127.0.0.1.
  const std::string base = "https://site.example:" + port_text;
  auto page = (*client)->Fetch(base::Context::Background(), base + "/page.html");
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->Body, "<p>two</p>");
  EXPECT_EQ(page->HttpMajor, 2);
  auto missing = (*client)->Fetch(base::Context::Background(), base + "/none.html");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), base + "/none.html answered 404 Not Found");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
