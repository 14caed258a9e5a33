/*
 * Tests Client against a loopback server whose handler answers by path with a page, a status, a
 * chain of redirects, an oversized body or an endless trickle. The fixture's NewClient allows
 * loopback, since the server could not be reached otherwise. The last test builds its client
 * without that permission and with a fake resolver, so its addresses are refused before any
 * connection is made.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/testing/fake_resolver.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

namespace connect = shared::protocol::connect;

// Window bits of 31 are 15 for the largest window plus 16 for a gzip wrapper in place of zlib's.
// deflateBound gives the most the output can take, so a single deflate call reaches the stream's
// end, and total_out then gives the real length.
std::string Gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One server for every case: the path says what it answers.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string big(10u << 20, 'a');
    const std::string gzipped = Gzip(big);
    auto server = connect::LoopbackServer::Start(connect::HandlerFunc(
        [big, gzipped](connect::HttpRequest& req, connect::ResponseWriter& w) {
          const std::string& p = req.path;
          if (p == "/page") {
            (void)w.Write("<p>hello</p>");
          } else if (p.starts_with("/status/")) {
            w.WriteHeader(std::stoi(p.substr(8)));
          } else if (p.starts_with("/hop/")) {
            // /hop/N makes N + 1 redirects: /hop/2 leads to /hop/1, /hop/0 and then /page, which
            // is three.
            int left = std::stoi(p.substr(5));
            w.header().Set("Location", left == 0 ? "/page" : "/hop/" + std::to_string(left - 1));
            w.WriteHeader(302);
          } else if (p == "/to-ftp") {
            w.header().Set("Location", "ftp://127.0.0.1/file");
            w.WriteHeader(301);
          } else if (p == "/big") {
            (void)w.Write(big);
          } else if (p == "/gzip") {
            w.header().Set("Content-Encoding", "gzip");
            (void)w.Write(gzipped);
          } else if (p == "/trickle") {
            // Sends a byte every 50 ms for as long as the client listens; a failed write or a
            // finished context ends the loop, so the handler does not run on after the client has
            // left.
            while (!req.context.Done()) {
              if (!w.Write("x") || !w.Flush()) break;
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
          } else {
            connect::WriteNotFound(w);
          }
        }));
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
  }

  std::unique_ptr<Client> NewClient(ClientOptions options = {}) {
    // Set over whatever the caller passes, so a test need name only the options it is about.
    options.allow_loopback = true;
    auto client = Client::New(options);
    EXPECT_TRUE(client);
    return std::move(*client);
  }

  std::string Url(std::string_view path) const { return server_->BaseUrl() + std::string(path); }

  std::unique_ptr<connect::LoopbackServer> server_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(ClientTest, OnlyA200AnswerGivesItsBody) {
  auto client = NewClient();
  auto page = client->Fetch(ctx_, Url("/page"));
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->Body, "<p>hello</p>");
  EXPECT_EQ(page->HttpMajor, 1);  // HTTP/2 only over TLS
  struct Case {
    int status;
    std::string_view text;
  };
  // 204 and 206 are successes and 304 is in the redirect range, yet none of them counts as a page
  // or is followed.
  for (const Case& c : {Case{204, "204 No Content"}, Case{304, "304 Not Modified"}, Case{206, "206 Partial Content"},
                        Case{404, "404 Not Found"}, Case{503, "503 Service Unavailable"}}) {
    std::string url = Url("/status/" + std::to_string(c.status));
    auto got = client->Fetch(ctx_, url);
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error().Message(), url + " answered " + std::string(c.text));
  }
}

TEST_F(ClientTest, FollowsNineRedirectsAndRefusesATenth) {
  auto client = NewClient();
  auto nine = client->Fetch(ctx_, Url("/hop/8"));  // 9 redirects, the 10th request is the page
  ASSERT_TRUE(nine) << nine.error().Message();
  EXPECT_EQ(nine->Body, "<p>hello</p>");
  EXPECT_EQ(nine->FinalUrl, Url("/page"));
  // /hop/9 needs ten redirects: the tenth request asks for /hop/0, and its answer, a redirect to
  // /page, is refused.
  auto ten = client->Fetch(ctx_, Url("/hop/9"));
  ASSERT_FALSE(ten);
  EXPECT_TRUE(base::Is(ten.error(), ErrTooManyRedirects()));
  EXPECT_NE(ten.error().Message().find("this address sends the fetch on and on"), std::string::npos);
}

TEST_F(ClientTest, RefusesSchemesOtherThanHttp) {
  auto client = NewClient();
  // The first address is http and fails only at its second request, which shows that the scheme is
  // checked on redirects as well.
  for (std::string url : {Url("/to-ftp"), std::string("ftp://127.0.0.1/x"), std::string("file:///etc/passwd")}) {
    auto got = client->Fetch(ctx_, url);
    ASSERT_FALSE(got) << url;
    EXPECT_NE(got.error().Message().find("is no web address"), std::string::npos) << got.error().Message();
  }
}

TEST_F(ClientTest, CapsThePageAtEightMebibytesOfDecodedBytes) {
  auto client = NewClient();
  for (std::string_view path : {"/big", "/gzip"}) {
    auto page = client->Fetch(ctx_, Url(path));
    ASSERT_TRUE(page) << path << ": " << page.error().Message();
    // 8 x 1,048,576 bytes, out of the 10,485,760 served. The gzip body is far smaller than the cap
    // on the wire, so it is cut only because decoded bytes are counted.
    EXPECT_EQ(page->Body.size(), 8'388'608u) << path;
    EXPECT_TRUE(page->Truncated);
  }
}

TEST_F(ClientTest, TheSecondFetchReusesTheConnection) {
  auto client = NewClient();
  auto first = client->Fetch(ctx_, Url("/page"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Connects, 1);
  auto second = client->Fetch(ctx_, Url("/page"));
  ASSERT_TRUE(second);
  // Each request has its own curl handle, so the open connection can come only from the client's
  // share.
  EXPECT_EQ(second->Connects, 0);
}

TEST_F(ClientTest, ATricklingServerEndsAtTheFetchLimit) {
  // Bytes keep arriving, so a limit on idle time would never end this fetch; only the limit on its
  // whole length does.
  auto client = NewClient({.fetch_timeout = std::chrono::milliseconds(300)});
  auto got = client->Fetch(ctx_, Url("/trickle"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded())) << got.error().Message();
}

TEST_F(ClientTest, ACancelledContextEndsTheFetch) {
  auto client = NewClient();
  auto [ctx, cancel] = base::WithCancel(ctx_);
  // The cancel comes after 100 ms, long before the default fetch limit of 30 seconds, so the error
  // can be told from a timeout.
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto got = client->Fetch(ctx, Url("/trickle"));
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << got.error().Message();
}

TEST(Client, TheCompositionRefusesLocalAndPrivateAddresses) {
  // Declared before the client, which keeps only a pointer to it, and so destroyed after it.
  // mixed.example has a public address first and a private one second: one private address is
  // enough to refuse the name.
  base::testing::FakeResolver resolver({{"intranet.example", {"10.0.0.1"}},
                                        {"metadata.example", {"169.254.169.254"}},
                                        {"mixed.example", {"93.184.216.34", "192.168.1.1"}}});
  auto client = Client::New({.resolver = &resolver});  // allow_loopback left false, as the composition does
  ASSERT_TRUE(client);
  for (std::string url : {"http://127.0.0.1/", "http://[::1]/", "http://2130706433/", "http://0.0.0.0/",
                          "http://intranet.example/", "https://metadata.example/latest", "http://mixed.example/"}) {
    auto got = (*client)->Fetch(base::Context::Background(), url);
    ASSERT_FALSE(got) << url;
    EXPECT_TRUE(base::Is(got.error(), ErrLocalAddress())) << got.error().Message();
    // The address appears as the caller wrote it, not as the IP address it led to.
    EXPECT_EQ(got.error().Message(), url + " leads to a local or private address, which the importer does not fetch");
  }
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
