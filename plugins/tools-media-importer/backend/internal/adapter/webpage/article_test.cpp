/*
 * Runs FetchArticle through a real Client against a loopback server, so that fetching, decoding
 * and extraction are tested as one path. SetUp starts a server whose handler picks its answer by
 * the request's path, and a Client that may reach it; each test then asks for one path through
 * Get.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/article.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

namespace connect = shared::protocol::connect;

// Windows-1251 takes one byte a character and UTF-8 at least one, so a buffer of the input's size
// is enough: "Привет!" is 13 bytes going in and 7 coming out. What iconv leaves of room is cut off
// at the end.
std::string ToWindows1251(const std::string& text) {
  iconv_t cd = iconv_open("WINDOWS-1251", "UTF-8");
  std::string out(text.size(), '\0');
  char* src = const_cast<char*>(text.data());
  size_t left = text.size();
  char* dst = out.data();
  size_t room = out.size();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

std::string ArticlePage(const std::string& body) {
  return "<html><head><title>A page of some length for the title</title></head><body><article>" + body +
         "</article></body></html>";
}

class FetchArticleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string russian;
    for (int i = 0; i < 12; ++i)
      russian += "<p>Привет! Это страница на русском языке, и сервер говорит, что она в UTF-8, но это не так. "
                 "Мама мыла раму, папа читал газету.</p>";
    // 10 MiB of text runs past the client's 8 MiB cap, so MARK lies beyond the cut.
    std::string big = "<p>" + std::string(10u << 20, 'a') + "MARK</p>";
    auto server = connect::LoopbackServer::Start(connect::HandlerFunc(
        [legacy = ToWindows1251(ArticlePage(russian)), big = ArticlePage(big)](connect::HttpRequest& req,
                                                                        connect::ResponseWriter& w) {
          if (req.path == "/legacy") {
            // The header claims UTF-8 while the body is Windows-1251, so the text comes out right
            // only if the bytes outweigh the header.
            w.header().Set("Content-Type", "text/html; charset=utf-8");
            (void)w.Write(legacy);
          } else if (req.path == "/blank") {
            (void)w.Write(ArticlePage("  \n\t  "));
          } else if (req.path == "/big") {
            (void)w.Write(big);
          } else {
            connect::WriteNotFound(w);
          }
        }));
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
    // Without allow_loopback the client would refuse the test server's own address.
    auto client = Client::New({.allow_loopback = true});
    ASSERT_TRUE(client);
    client_ = std::move(*client);
  }

  base::Result<PageArticle> Get(std::string_view path) {
    return FetchArticle(base::Context::Background(), *client_, server_->BaseUrl() + std::string(path));
  }

  // Declared before client_ and so destroyed after it: the client's pooled connections go before
  // the server does.
  std::unique_ptr<connect::LoopbackServer> server_;
  std::unique_ptr<Client> client_;
};

TEST_F(FetchArticleTest, ALegacyPageServedAsUtf8IsReadByItsBytes) {
  auto got = Get("/legacy");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->Prose.starts_with("Привет!")) << got->Prose.substr(0, 80);
  EXPECT_EQ(got->Title, "A page of some length for the title");
}

TEST_F(FetchArticleTest, AnArticleOfWhiteSpaceIsNotPublished) {
  // The server answers 200 here, so the error comes from the extraction and not from the fetch.
  auto got = Get("/blank");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNotPublished())) << got.error().Message();
}

TEST_F(FetchArticleTest, ALargerPageIsExtractedFromItsFirstEightMebibytes) {
  auto got = Get("/big");
  ASSERT_TRUE(got) << got.error().Message();
  // Everything before the text: the page's head and "<article><p>".
  const size_t prefix = ArticlePage("<p>").find("</article>");
  // The head and the opening tags take 87 bytes, and each kept byte after them is an 'a':
  // 8,388,608 - 87 = 8,388,521. The closing tags are cut off with MARK, so this also shows that an
  // unclosed article is still found.
  EXPECT_EQ(got->Prose.size(), kMaxPageBytes - prefix);
  EXPECT_EQ(got->Prose.find("MARK"), std::string::npos);
}

TEST_F(FetchArticleTest, AFailedFetchIsReturnedAsItIs) {
  auto got = Get("/missing");
  ASSERT_FALSE(got);
  // The exact message shows that FetchArticle adds no words of its own to the client's error.
  EXPECT_EQ(got.error().Message(), server_->BaseUrl() + "/missing answered 404 Not Found");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
