// The server side under hostile requests: whatever a request holds, and
// whatever a handler does, the caller gets an answer and the server lives on.
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/memory_transport.h"
#include "shared/protocol/connect/testing/raw_call.h"
#include "shared/protocol/connect/testing/services.h"

namespace quorl::shared::protocol::connect {
namespace {

namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;

using testing::RawResponse;

RawResponse Post(const std::shared_ptr<HttpHandler>& handler, std::string path, std::string content_type,
                 std::string body, Headers header = {}) {
  return testing::SendRaw(handler, "POST", std::move(path), std::move(content_type), std::move(body),
                          std::move(header));
}

// The error object of a unary error body or of a stream's end message.
nlohmann::json ErrorOf(const RawResponse& r, bool streaming) {
  std::string json = r.body;
  if (streaming) {
    StringBodyReader reader(r.body);
    auto env = ReadEnvelope(reader, 1 << 20);
    if (!env || !*env || (*env)->flags != kFlagEndStream) return nullptr;
    json = (*env)->payload;
  }
  auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return nullptr;
  return streaming ? parsed.value("error", nlohmann::json()) : parsed;
}

std::shared_ptr<HttpHandler> SearchAndLogs(std::vector<Option> options = {}) {
  auto router = std::make_shared<Router>();
  router->Mount(q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>(), options));
  router->Mount(q1c::NewLogServiceHandler(std::make_shared<testing::ThreeLogs>(), options));
  return router;
}

TEST(HostileRequestTest, InvalidUTF8InAJsonBodyIsAnInvalidArgument) {
  const std::string bad = "{\"query\": \"\xff\"}";
  const struct {
    const char* name;
    const char* path;
    const char* content_type;
    bool streaming;
    bool token_check;
  } cases[] = {
      {"unary", "/quorl.v1.SearchService/SearchText", "application/json", false, false},
      {"stream", "/quorl.v1.LogService/WatchLogs", "application/connect+json", true, false},
      {"unary behind a token", "/quorl.v1.SearchService/SearchText", "application/json", false, true},
      {"stream behind a token", "/quorl.v1.LogService/WatchLogs", "application/connect+json", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Option> options;
    if (c.token_check) options.push_back(WithInterceptors({NewBearerTokenCheck("t")}));
    auto handler = SearchAndLogs(options);
    Headers header;
    if (c.token_check) header.Set("Authorization", "Bearer t");
    auto r = Post(handler, c.path, c.content_type, c.streaming ? EncodeEnvelope(0, bad) : bad, header);
    EXPECT_EQ(r.status, c.streaming ? 200 : 400);
    EXPECT_TRUE(base::IsValidUTF8(r.body) || c.streaming);
    auto err = ErrorOf(r, c.streaming);
    ASSERT_TRUE(err.is_object()) << r.body;
    EXPECT_EQ(err.value("code", ""), "invalid_argument");
    const std::string message = err.value("message", "");
    EXPECT_TRUE(base::IsValidUTF8(message));
    // The server is still there for the next call.
    auto ok = Post(handler, "/quorl.v1.SearchService/SearchText", "application/json", R"({"query":"again"})",
                   header);
    EXPECT_EQ(ok.status, 200) << ok.body;
  }
}

TEST(HostileRequestTest, AStreamPastItsDeadlineStillEndsWithItsMessage) {
  Headers header;
  header.Set("Connect-Timeout-Ms", "0");
  auto r = Post(SearchAndLogs(), "/quorl.v1.LogService/WatchLogs", "application/connect+json", EncodeEnvelope(0, "{}"),
                header);
  EXPECT_EQ(r.status, 200);
  auto err = ErrorOf(r, /*streaming=*/true);
  ASSERT_TRUE(err.is_object()) << r.body;
  EXPECT_EQ(err.value("code", ""), "deadline_exceeded");
}

TEST(HostileRequestTest, AServerStreamRefusesBytesAfterItsOneMessage) {
  const struct {
    const char* name;
    std::string body;
    const char* code;
  } cases[] = {
      {"one message", EncodeEnvelope(0, "{}"), "unavailable"},  // the three logs, then their end
      {"two messages", EncodeEnvelope(0, "{}") + EncodeEnvelope(0, "{}"), "invalid_argument"},
      {"one byte more", EncodeEnvelope(0, "{}") + "x", "invalid_argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Post(SearchAndLogs(), "/quorl.v1.LogService/WatchLogs", "application/connect+json", c.body);
    EXPECT_EQ(r.status, 200);
    StringBodyReader reader(r.body);
    nlohmann::json err;
    while (auto env = ReadEnvelope(reader, 1 << 20)) {
      if (!*env) break;
      if ((*env)->flags == kFlagEndStream) err = nlohmann::json::parse((*env)->payload).value("error", nlohmann::json());
    }
    ASSERT_TRUE(err.is_object()) << r.body;
    EXPECT_EQ(err.value("code", ""), c.code);
  }
}

TEST(HostileRequestTest, ErrorTextsBecomeValidUTF8) {
  auto err = NewError(Code::kInvalidArgument, "bad \xff\xfe byte");
  auto json = nlohmann::json::parse(ErrorToJson(err));
  EXPECT_EQ(json["message"], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
  Headers trailer;
  trailer.Add("x-\xff", "v\xc3");
  auto end = nlohmann::json::parse(EndStreamToJson(err, trailer));
  EXPECT_EQ(end["error"]["message"], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
  EXPECT_EQ(end["metadata"]["x-\xEF\xBF\xBD"][0], "v\xEF\xBF\xBD");
}

// Throws from inside its methods, as a faulty service might.
class ThrowingSearch final : public q1c::UnimplementedSearchServiceHandler {
 public:
  base::Result<Response<v1::SearchTextResponse>> SearchText(const base::Context&,
                                                            const Request<v1::SearchTextRequest>&) override {
    throw std::runtime_error("broken \xff service");
  }
};

class ThrowingLogs final : public q1c::UnimplementedLogServiceHandler {
 public:
  base::Result<void> WatchLogs(const base::Context&, const Request<v1::WatchLogsRequest>&,
                               ServerStream<v1::WatchLogsResponse>& stream) override {
    v1::WatchLogsResponse msg;
    msg.add_entries()->set_message("first");
    QUORL_RETURN_IF_ERROR(stream.Send(msg));
    throw 42;
  }
};

TEST(HostileRequestTest, AThrowingHandlerAnswersInternal) {
  auto search = q1c::NewSearchServiceClient(
      NewInMemoryClient(q1c::NewSearchServiceHandler(std::make_shared<ThrowingSearch>()).second), "http://memory");
  auto r = search->SearchText(base::Context::Background(), Request<v1::SearchTextRequest>());
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), Code::kInternal);

  auto logs = q1c::NewLogServiceClient(
      NewInMemoryClient(q1c::NewLogServiceHandler(std::make_shared<ThrowingLogs>()).second), "http://memory");
  auto stream = logs->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  EXPECT_TRUE((*stream)->Receive());
  EXPECT_FALSE((*stream)->Receive());
  EXPECT_EQ(CodeOf((*stream)->Err()), Code::kInternal);
}

TEST(HostileRequestTest, AThrowingPlainHandlerAnswers500) {
  auto handler = HandlerFunc([](HttpRequest&, ResponseWriter&) -> void { throw std::logic_error("oops"); });
  auto r = Post(handler, "/anything", "text/plain", "");
  EXPECT_EQ(r.status, 500);
}

// A body that counts how often it is read and how many bytes it gave.
class CountingBody final : public base::Reader {
 public:
  CountingBody(std::string data, int& reads) : data_(std::move(data)), reads_(reads) {}
  base::Result<size_t> Read(char* buffer, size_t size) override {
    ++reads_;
    return inner_.Read(buffer, size);
  }

 private:
  std::string data_;
  int& reads_;
  StringBodyReader inner_{data_};
};

// Keeps what a handler answers.
class RecordingWriter final : public ResponseWriter {
 public:
  Headers& header() override { return header_; }
  void WriteHeader(int status) override { status_ = status; }
  base::Result<void> Write(std::string_view data) override {
    body_.append(data);
    return base::Ok();
  }
  base::Result<void> Flush() override { return base::Ok(); }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  Headers header_;
  int status_ = 200;
  std::string body_;
};

TEST(AuthTest, AFailingTokenCheckReadsNoBody) {
  auto handler = SearchAndLogs({WithInterceptors({NewBearerTokenCheck("t")})});
  const struct {
    const char* name;
    const char* path;
    const char* content_type;
    const char* token;
    bool reads;
  } cases[] = {
      {"unary without a token", "/quorl.v1.SearchService/SearchText", "application/json", nullptr, false},
      {"unary with a wrong token", "/quorl.v1.SearchService/SearchText", "application/json", "u", false},
      {"stream without a token", "/quorl.v1.LogService/WatchLogs", "application/connect+json", nullptr, false},
      {"unary with the token", "/quorl.v1.SearchService/SearchText", "application/json", "t", true},
      {"stream with the token", "/quorl.v1.LogService/WatchLogs", "application/connect+json", "t", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    HttpRequest request;
    request.method = "POST";
    request.path = c.path;
    request.header.Set("Content-Type", c.content_type);
    if (c.token != nullptr) request.header.Set("Authorization", std::string("Bearer ") + c.token);
    const bool streaming = std::string_view(c.content_type).starts_with("application/connect");
    request.body = std::make_unique<CountingBody>(streaming ? EncodeEnvelope(0, "{}") : "{}", reads);
    RecordingWriter w;
    handler->ServeHTTP(request, w);
    EXPECT_EQ(reads > 0, c.reads);
    if (!c.reads) {
      RawResponse r{w.status(), w.header(), w.body()};
      auto err = ErrorOf(r, streaming);
      ASSERT_TRUE(err.is_object()) << w.body();
      EXPECT_EQ(err.value("code", ""), "unauthenticated");
    }
  }
}

TEST(EnvelopeTest, ALargeClaimAloneSetsNothingAside) {
  // A prefix that claims 60 MiB, then nothing: the reader fails on the missing
  // bytes without having made room for all of them first.
  StringBodyReader reader(std::string("\0\x03\xc0\0\0", 5) + "abc");
  auto env = ReadEnvelope(reader, 64u << 20);
  ASSERT_FALSE(env);
  EXPECT_EQ(CodeOf(env.error()), Code::kInvalidArgument);
}

}  // namespace
}  // namespace quorl::shared::protocol::connect
