// The server side under hostile requests: whatever a request holds, and
// whatever a handler does, the caller gets an answer and the server lives on.
#include <stdexcept>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "quorl/v1/hostvault.pb.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/memory_transport.h"
#include "shared/protocol/connect/testing/raw_call.h"
#include "shared/protocol/connect/testing/services.h"

namespace quorl::shared::protocol::connect {
namespace {

namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;

using testing::RawResponse;

// The body goes in as raw bytes, not as a message, so a test can send what a generated client
// would not. For a streaming call the caller adds the envelope itself.
RawResponse Post(const std::shared_ptr<HttpHandler>& handler, std::string path, std::string content_type,
                 std::string body, Headers header = {}) {
  return testing::SendRaw(handler, "POST", std::move(path), std::move(content_type), std::move(body),
                          std::move(header));
}

// The error object of a unary error body or of a stream's end message.
nlohmann::json ErrorOf(const RawResponse& r, bool streaming) {
  // A unary error body is the error object itself, so it is parsed as it stands; a stream's error
  // sits inside the payload of an envelope.
  std::string json = r.body;
  if (streaming) {
    StringBodyReader reader(r.body);
    auto env = ReadEnvelope(reader, 1 << 20);
    // Looks at the first envelope alone. If a message came before the end, the result is null and
    // the caller's is_object check fails, so this helper fits only streams that end without
    // sending anything.
    if (!env || !*env || (*env)->flags != kFlagEndStream) return nullptr;
    json = (*env)->payload;
  }
  // With exceptions off, text that is no JSON gives a discarded value instead of a throw; it
  // becomes null here, so a bad answer fails one assertion and not the whole test.
  auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return nullptr;
  // An end message without an error also gives null.
  return streaming ? parsed.value("error", nlohmann::json()) : parsed;
}

// The same options go to both services, so an interceptor or a cap passed here applies to the
// unary search and to the log stream alike.
std::shared_ptr<HttpHandler> SearchAndLogs(std::vector<Option> options = {}) {
  auto router = std::make_shared<Router>();
  router->Mount(q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>(), options));
  router->Mount(q1c::NewLogServiceHandler(std::make_shared<testing::ThreeLogs>(), options));
  return router;
}

TEST(HostileRequestTest, InvalidUTF8InAJsonBodyIsAnInvalidArgument) {
  // The byte 0xff occurs nowhere in UTF-8, so the JSON around it is well formed and the string's
  // encoding is the one thing wrong.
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
    // A unary error sets the HTTP status from its code. A stream writes 200 with its headers even
    // when it fails before any message, and the error travels in the end message.
    EXPECT_EQ(r.status, c.streaming ? 200 : 400);
    // A stream's body is exempt because its envelope prefix holds a binary length, whose bytes
    // need not be UTF-8.
    EXPECT_TRUE(base::IsValidUTF8(r.body) || c.streaming);
    auto err = ErrorOf(r, c.streaming);
    ASSERT_TRUE(err.is_object()) << r.body;
    EXPECT_EQ(err.value("code", ""), "invalid_argument");
    const std::string message = err.value("message", "");
    // The error may quote the decoder's complaint about the bad input, so the text is checked on
    // its own once it is out of the JSON.
    EXPECT_TRUE(base::IsValidUTF8(message));
    // The server is still there for the next call.
    auto ok = Post(handler, "/quorl.v1.SearchService/SearchText", "application/json", R"({"query":"again"})",
                   header);
    EXPECT_EQ(ok.status, 200) << ok.body;
  }
}

// A body that nests past the JSON reader's limit is refused before protobuf
// reads it (whose time grows with the square of the depth), at once.
TEST(HostileRequestTest, DeeplyNestedJsonIsAnInvalidArgument) {
  auto handler = SearchAndLogs();
  for (const bool streaming : {false, true}) {
    for (const bool arrays : {true, false}) {
      // The second depth is ten times the first: work that grows with the square of the depth
      // would take a hundred times as long, and the test would visibly stall.
      for (const size_t depth : {size_t{100'000}, size_t{1'000'000}}) {
        SCOPED_TRACE(std::to_string(depth) + (arrays ? " arrays" : " objects") + (streaming ? ", stream" : ""));
        std::string body = R"({"query":)";
        // The object form leaves its innermost value out, so it is not complete JSON. The check of
        // the message below shows that the depth refused it, not the missing value.
        for (size_t i = 0; i < depth; ++i) body += arrays ? "[" : R"({"a":)";
        body.append(depth, arrays ? ']' : '}');
        // At a depth of 1,000,000 the object form is 6,000,010 bytes: 5 to open and 1 to close
        // each level, and 10 for the outer object. That has to stay under the read limit in force,
        // or the code would be resource_exhausted.
        body += '}';
        auto r = Post(handler, streaming ? "/quorl.v1.LogService/WatchLogs" : "/quorl.v1.SearchService/SearchText",
                      streaming ? "application/connect+json" : "application/json",
                      streaming ? EncodeEnvelope(0, body) : body);
        EXPECT_EQ(r.status, streaming ? 200 : 400);
        auto err = ErrorOf(r, streaming);
        ASSERT_TRUE(err.is_object()) << r.body.substr(0, 200);
        EXPECT_EQ(err.value("code", ""), "invalid_argument");
        EXPECT_NE(err.value("message", "").find("nests deeper than 256 levels"), std::string::npos)
            << err.value("message", "");
      }
    }
  }
  auto ok = Post(handler, "/quorl.v1.SearchService/SearchText", "application/json", R"({"query":"again"})");
  EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST(HostileRequestTest, AStreamPastItsDeadlineStillEndsWithItsMessage) {
  Headers header;
  // A timeout of zero means the call's context ends at once. Send then refuses each message before
  // the headers are out, and Finish still writes them together with the end message.
  header.Set("Connect-Timeout-Ms", "0");
  auto r = Post(SearchAndLogs(), "/quorl.v1.LogService/WatchLogs", "application/connect+json", EncodeEnvelope(0, "{}"),
                header);
  EXPECT_EQ(r.status, 200);
  // ErrorOf accepts the end message only as the first envelope, so this also shows that no log
  // entry went out.
  auto err = ErrorOf(r, /*streaming=*/true);
  ASSERT_TRUE(err.is_object()) << r.body;
  EXPECT_EQ(err.value("code", ""), "deadline_exceeded");
}

TEST(HostileRequestTest, AServerStreamRefusesBytesAfterItsOneMessage) {
  const struct {
    const char* name;
    // A std::string and not a C string, since envelopes hold zero bytes: the one around "{}" is a
    // flags byte 0, the length 0 0 0 2, then the two characters, seven bytes in all.
    std::string body;
    const char* code;
  } cases[] = {
      {"one message", EncodeEnvelope(0, "{}"), "unavailable"},  // the three logs, then their end
      {"two messages", EncodeEnvelope(0, "{}") + EncodeEnvelope(0, "{}"), "invalid_argument"},
      {"one byte more", EncodeEnvelope(0, "{}") + "x", "invalid_argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After decoding the first message the handler tries to read one more byte. Both a whole
    // second envelope and a lone "x" are caught by that one read.
    auto r = Post(SearchAndLogs(), "/quorl.v1.LogService/WatchLogs", "application/connect+json", c.body);
    EXPECT_EQ(r.status, 200);
    StringBodyReader reader(r.body);
    nlohmann::json err;
    // ErrorOf does not fit here, because the accepted case has log messages ahead of its end. The
    // loop stops on a read error, and the break on a clean end of the body.
    while (auto env = ReadEnvelope(reader, 1 << 20)) {
      if (!*env) break;
      if ((*env)->flags == kFlagEndStream) err = nlohmann::json::parse((*env)->payload).value("error", nlohmann::json());
    }
    ASSERT_TRUE(err.is_object()) << r.body;
    EXPECT_EQ(err.value("code", ""), c.code);
  }
}

TEST(HostileRequestTest, ErrorTextsBecomeValidUTF8) {
  // Neither 0xff nor 0xfe can start a character, so each is replaced by its own U+FFFD, the bytes
  // EF BF BD: two bad bytes give two replacements.
  auto err = NewError(Code::kInvalidArgument, "bad \xff\xfe byte");
  // This parse throws on invalid UTF-8, so reaching the next line already shows that the output
  // was repaired.
  auto json = nlohmann::json::parse(ErrorToJson(err));
  EXPECT_EQ(json["message"], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
  Headers trailer;
  // The name and the value are both broken, as both end up as JSON strings. The value ends in
  // 0xc3, which opens a two-byte character that never finishes.
  trailer.Add("x-\xff", "v\xc3");
  auto end = nlohmann::json::parse(EndStreamToJson(err, trailer));
  EXPECT_EQ(end["error"]["message"], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
  // Metadata values are arrays, since a header name may occur more than once; hence the index.
  EXPECT_EQ(end["metadata"]["x-\xEF\xBF\xBD"][0], "v\xEF\xBF\xBD");
}

// Throws from inside its methods, as a faulty service might.
class ThrowingSearch final : public q1c::UnimplementedSearchServiceHandler {
 public:
  base::Result<Response<v1::SearchTextResponse>> SearchText(const base::Context&,
                                                            const Request<v1::SearchTextRequest>&) override {
    // The text holds an invalid byte on purpose. CatchAll does not look at what was thrown and
    // answers with a fixed message, so none of this text reaches the caller.
    throw std::runtime_error("broken \xff service");
  }
};

class ThrowingLogs final : public q1c::UnimplementedLogServiceHandler {
 public:
  base::Result<void> WatchLogs(const base::Context&, const Request<v1::WatchLogsRequest>&,
                               ServerStream<v1::WatchLogsResponse>& stream) override {
    v1::WatchLogsResponse msg;
    msg.add_entries()->set_message("first");
    // Sending first puts the 200 and the headers on their way, so the throw that follows can be
    // reported only in the end message.
    QUORL_RETURN_IF_ERROR(stream.Send(msg));
    // An int is no std::exception, so a handler that caught just that type would let it through;
    // catch (...) takes it.
    throw 42;
  }
};

TEST(HostileRequestTest, AThrowingHandlerAnswersInternal) {
  // The second half of the pair is the handler itself, used here without a Router.
  auto search = q1c::NewSearchServiceClient(
      NewInMemoryClient(q1c::NewSearchServiceHandler(std::make_shared<ThrowingSearch>()).second), "http://memory");
  auto r = search->SearchText(base::Context::Background(), Request<v1::SearchTextRequest>());
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), Code::kInternal);

  auto logs = q1c::NewLogServiceClient(
      NewInMemoryClient(q1c::NewLogServiceHandler(std::make_shared<ThrowingLogs>()).second), "http://memory");
  auto stream = logs->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  // The message sent before the throw still arrives. The next Receive finds the end of the stream,
  // and only then does Err hold the reason.
  EXPECT_TRUE((*stream)->Receive());
  EXPECT_FALSE((*stream)->Receive());
  EXPECT_EQ(CodeOf((*stream)->Err()), Code::kInternal);
}

TEST(HostileRequestTest, AThrowingPlainHandlerAnswers500) {
  // A plain handler does not pass through MethodHandler, so the CatchAll there does not cover it;
  // the 500 depends on a catch outside that class.
  auto handler = HandlerFunc([](HttpRequest&, ResponseWriter&) -> void { throw std::logic_error("oops"); });
  auto r = Post(handler, "/anything", "text/plain", "");
  EXPECT_EQ(r.status, 500);
}

// A body that counts how often it is read and how many bytes it gave.
class CountingBody final : public base::Reader {
 public:
  // The counter belongs to the caller, because the body is handed over to the request and cannot
  // be asked afterwards. It must outlive the body.
  CountingBody(std::string data, int& reads) : data_(std::move(data)), reads_(reads) {}
  base::Result<size_t> Read(char* buffer, size_t size) override {
    // Counted before the read, so an attempt that fails or finds the end counts as well.
    ++reads_;
    return inner_.Read(buffer, size);
  }

 private:
  // Must stay declared before inner_, which is built from it: members are initialised in the order
  // of their declaration.
  std::string data_;
  int& reads_;
  StringBodyReader inner_{data_};
};

// Keeps what a handler answers.
class RecordingWriter final : public ResponseWriter {
 public:
  // This class offers none of the optional interfaces the handler looks for with dynamic_cast,
  // such as PartSender or LongLivedAnswer, so answers take the plain path through Write and Flush.
  Headers& header() override { return header_; }
  void WriteHeader(int status) override { status_ = status; }
  // Appends, because a stream arrives in several writes: one for each message, then one for the
  // end.
  base::Result<void> Write(std::string_view data) override {
    body_.append(data);
    return base::Ok();
  }
  base::Result<void> Flush() override { return base::Ok(); }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  Headers header_;
  // Stands when a handler writes a body without setting a status.
  int status_ = 200;
  std::string body_;
};

// What a handler answered a POST straight to it, and whether it read any of
// the body.
struct CountedReply {
  RawResponse response;
  bool read = false;
};

CountedReply PostCounting(HttpHandler& handler, std::string path, Headers header, std::string body) {
  // Declared before the request, so it is destroyed after the body that refers to it.
  int reads = 0;
  HttpRequest request;
  request.method = "POST";
  request.path = std::move(path);
  // The headers go in exactly as given. No Content-Length is added, so a test decides whether the
  // body's length is declared.
  request.header = std::move(header);
  request.body = std::make_unique<CountingBody>(std::move(body), reads);
  RecordingWriter w;
  // Called directly, with no transport between, so every counted read was made by the handler.
  handler.ServeHTTP(request, w);
  return {RawResponse{w.status(), w.header(), w.body()}, reads > 0};
}

TEST(AuthTest, AFailingTokenCheckReadsNoBody) {
  auto handler = SearchAndLogs({WithInterceptors({NewBearerTokenCheck("t")})});
  const struct {
    const char* name;
    const char* path;
    const char* content_type;
    // nullptr sends no Authorization header at all, which is a different case from a wrong token.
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
    Headers header;
    header.Set("Content-Type", c.content_type);
    if (c.token != nullptr) header.Set("Authorization", std::string("Bearer ") + c.token);
    const bool streaming = std::string_view(c.content_type).starts_with("application/connect");
    const std::string body = streaming ? EncodeEnvelope(0, "{}") : "{}";
    const auto [r, read] = PostCounting(*handler, c.path, std::move(header), body);
    // The interceptors' CheckHeader runs before ReadRequest in unary and streaming calls alike, so
    // a refused call leaves the count at zero.
    EXPECT_EQ(read, c.reads);
    if (!c.reads) {
      auto err = ErrorOf(r, streaming);
      ASSERT_TRUE(err.is_object()) << r.body;
      EXPECT_EQ(err.value("code", ""), "unauthenticated");
    }
  }
}

// One procedure's own cap holds for it alone, and a body declared over it is
// refused before a byte is read; one that says nothing of its length is
// refused once it grows past the cap.
TEST(AuthTest, AProcedureCapRefusesALongerBodyUnread) {
  // Asked once for each method when its handler is built, not on each call. A result of 0 keeps
  // the general limit, so the log stream is not capped at 16.
  auto handler = SearchAndLogs({WithReadMaxBytesOf([](const Spec& spec) -> size_t {
    return spec.procedure == "/quorl.v1.SearchService/SearchText" ? 16 : 0;
  })});
  // 13 bytes, under the cap of 16; the longer one below is 26. In an envelope that one is 31
  // bytes, which the uncapped stream accepts.
  const std::string small = R"({"query":"a"})";
  const std::string large = R"({"query":"a longer query"})";
  const struct {
    const char* name;
    const char* path;
    std::string body;
    bool declare;
    bool reads;
    const char* code;  // nullptr: answered
  } cases[] = {
      {"under the cap", "/quorl.v1.SearchService/SearchText", small, true, true, nullptr},
      {"declared over the cap", "/quorl.v1.SearchService/SearchText", large, true, false, "resource_exhausted"},
      {"undeclared over the cap", "/quorl.v1.SearchService/SearchText", large, false, true, "resource_exhausted"},
      {"another procedure", "/quorl.v1.LogService/WatchLogs", EncodeEnvelope(0, large), true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers header;
    const bool streaming = std::string_view(c.path).ends_with("WatchLogs");
    header.Set("Content-Type", streaming ? "application/connect+json" : "application/json");
    // With this header ReadRequest compares the declared size and refuses before reading. Without
    // it the cap shows only while the body is read, so the same code comes back but with reads
    // counted.
    if (c.declare) header.Set("Content-Length", std::to_string(c.body.size()));
    const auto [r, read] = PostCounting(*handler, c.path, std::move(header), c.body);
    EXPECT_EQ(read, c.reads);
    if (c.code == nullptr) {
      EXPECT_EQ(r.status, 200) << r.body;
      // A stream answers 200 even when it fails, so the status proves nothing for it; the text of
      // a log entry shows that the request got as far as the service.
      EXPECT_TRUE(!streaming || r.body.find("entry 1") != std::string::npos) << r.body;
      continue;
    }
    auto err = ErrorOf(r, streaming);
    ASSERT_TRUE(err.is_object()) << r.body;
    EXPECT_EQ(err.value("code", ""), c.code);
  }
}

// A binary request is decoded as it arrives, its large bytes fields read
// straight into their own strings: requests of every shape decode to what
// protobuf's parser makes of the whole body, or fail where it fails.
TEST(DecodeTest, RequestsDecodeAsTheParserReadsThem) {
  // Builds one length-delimited field by hand, so that rows can repeat, reorder and cut fields in
  // ways a serialised message would not. field(1, "a.md") is 0A 04 and then the four characters.
  auto field = [](int number, std::string_view bytes) {
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    {
      // The inner scope matters: the coded stream gives its unused buffer back when destroyed, and
      // only then does the string have its true length.
      google::protobuf::io::CodedOutputStream coded(&stream);
      // The low three bits are the wire type, 2 for length-delimited: number 2 gives 18, and
      // number 99 gives 794, which takes two bytes as a varint.
      coded.WriteTag(static_cast<uint32_t>(number << 3 | 2));
      coded.WriteVarint64(bytes.size());
      coded.WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
    }
    return out;
  };
  std::string big(200000, '\0'), other(300001, '\0');
  // An odd factor runs through all 256 byte values before repeating, so most lost or shifted
  // pieces change the content. The other string starts at 1 and steps by 13, so the two cannot be
  // confused.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<char>(i * 13 + 1);
  v1::HostFileStat stat;
  stat.set_path("a/b.md");
  stat.set_hash(std::string(64, 'f'));
  // 200,004 bytes: one for the tag, three for the length, then the content. Its first two bytes
  // therefore end inside the length, and dropping the last 1000 leaves a content shorter than it
  // claims.
  const std::string whole = field(2, big);
  const struct {
    const char* name;
    // Protobuf allows a singular field to come twice: a later bytes value replaces the earlier
    // one, while parts of a message are merged. The last row's 0x0f is field 1 with wire type 7,
    // which does not exist.
    std::string body;
  } rows[] = {
      {"empty", ""},
      {"in field order", field(1, "a.md") + field(2, big) + field(3, stat.SerializeAsString())},
      {"content last", field(3, stat.SerializeAsString()) + field(1, "a.md") + field(2, big)},
      {"a small content, then a large one", field(2, "tiny") + field(2, big)},
      {"two large contents", field(2, big) + field(2, other)},
      {"a large unknown field", field(99, other) + field(2, big)},
      {"a stat in two parts around a content", field(3, field(1, "x")) + field(2, big) + field(3, field(5, "h"))},
      {"cut inside a large content", whole.substr(0, whole.size() - 1000)},
      {"cut inside its length", whole.substr(0, 2)},
      {"a field of wire type 7", field(2, big) + std::string("\x0f\x01", 2)},
  };
  // The handler captures this by reference, so it has to outlive the handler.
  std::string got;
  auto handler = NewUnaryHandler<v1::WriteFileRequest, v1::WriteFileResponse>(
      "/quorl.v1.HostVaultService/WriteFile",
      [&got](const base::Context&, const Request<v1::WriteFileRequest>& request)
          -> base::Result<Response<v1::WriteFileResponse>> {
        got = request.msg().SerializeAsString();
        return Response<v1::WriteFileResponse>();
      });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared so that what an earlier row left behind cannot pass for this row's result.
    got.clear();
    v1::WriteFileRequest want;
    // Protobuf's own parser is the yardstick: it decides whether a row must succeed, so the table
    // carries no expected results.
    const bool parses = want.ParseFromString(row.body);
    const RawResponse r = Post(handler, "/quorl.v1.HostVaultService/WriteFile", "application/proto", row.body);
    if (!parses) {
      EXPECT_EQ(ErrorOf(r, false).value("code", ""), "invalid_argument") << r.body;
      continue;
    }
    EXPECT_EQ(r.status, 200) << r.body;
    // Compared as a plain bool, so a mismatch does not print hundreds of thousands of bytes.
    // Protobuf keeps unknown fields when it serialises, so field 99 is compared too.
    EXPECT_TRUE(got == want.SerializeAsString());
  }
  // Past the limit nothing more is read.
  auto capped = NewUnaryHandler<v1::WriteFileRequest, v1::WriteFileResponse>(
      "/quorl.v1.HostVaultService/WriteFile",
      [](const base::Context&, const Request<v1::WriteFileRequest>&) -> base::Result<Response<v1::WriteFileResponse>> {
        return Response<v1::WriteFileResponse>();
      },
      {WithReadMaxBytes(100000)});
  // The body is about twice the cap. Whether its declared length is refused up front or the
  // decoder stops at the cap, the code is the same.
  const RawResponse r = Post(capped, "/quorl.v1.HostVaultService/WriteFile", "application/proto", whole);
  EXPECT_EQ(ErrorOf(r, false).value("code", ""), "resource_exhausted") << r.body;
}

TEST(EnvelopeTest, ALargeClaimAloneSetsNothingAside) {
  // A prefix that claims 60 MiB, then nothing: the reader fails on the missing
  // bytes without having made room for all of them first.
  StringBodyReader reader(std::string("\0\x03\xc0\0\0", 5) + "abc");
  // The limit of 64 MiB lies above the claimed 60, so the claim itself is allowed and the failure
  // comes from the three bytes that follow.
  auto env = ReadEnvelope(reader, 64u << 20);
  ASSERT_FALSE(env);
  EXPECT_EQ(CodeOf(env.error()), Code::kInvalidArgument);
}

}  // namespace
}  // namespace quorl::shared::protocol::connect
