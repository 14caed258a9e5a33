// The bindings and the protocol over the in-memory transport.
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "quorl/v1/quorlv1connect/note.connect.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/connect/memory_transport.h"
#include "shared/protocol/connect/testing/raw_call.h"
#include "shared/protocol/connect/testing/services.h"

namespace quorl::shared::protocol::connect {
namespace {

namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;

using testing::RawResponse;

RawResponse Send(const std::shared_ptr<HttpHandler>& handler, std::string method, std::string path,
                 std::string content_type, std::string body) {
  return testing::SendRaw(handler, std::move(method), std::move(path), std::move(content_type), std::move(body));
}

// Records which method ran, to see where a request was dispatched.
class RecordingNotes final : public q1c::UnimplementedNoteServiceHandler {
 public:
  base::Result<Response<v1::WriteNoteResponse>> WriteNote(const base::Context&,
                                                          const Request<v1::WriteNoteRequest>& request) override {
    // The prefix is written even for an empty path, so an empty last means that WriteNote did not
    // run.
    last = "WriteNote " + request.msg().path();
    return Response<v1::WriteNoteResponse>();
  }
  std::string last;
};

TEST(DispatchTest, OnlyExactProcedurePathsReachTheService) {
  auto notes = std::make_shared<RecordingNotes>();
  auto [prefix, handler] = q1c::NewNoteServiceHandler(notes);
  EXPECT_EQ(prefix, "/quorl.v1.NoteService/");
  const std::string body = R"({"path":"a.md"})";
  // Each path misses "/quorl.v1.NoteService/WriteNote" by a little: no method name, a slash too
  // many, a lower-case letter, an extra segment, and the service name without its closing slash.
  for (const char* path : {"/quorl.v1.NoteService/", "/quorl.v1.NoteService/WriteNote/", "/quorl.v1.NoteService/writenote",
                           "/quorl.v1.NoteService/WriteNote/extra", "/quorl.v1.NoteService"}) {
    auto r = Send(handler, "POST", path, "application/json", body);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.header.GetOr("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(r.header.GetOr("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_FALSE(r.header.Has("Content-Length")) << path;
  }
  // The 404 alone would not show that the method was left alone; the empty record does.
  EXPECT_EQ(notes->last, "");

  // The query is no part of the path that is compared, so this call is dispatched like one without
  // it.
  auto r = Send(handler, "POST", "/quorl.v1.NoteService/WriteNote?x=1&y=2", "application/json", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(notes->last, "WriteNote a.md");
  // An escaped letter in the path is decoded before the comparison.
  notes->last.clear();
  // %4E is the letter N, so the path reads WriteNote once decoded. The record was cleared before
  // the call, so the value checked below cannot be left over from the previous one.
  r = Send(handler, "POST", "/quorl.v1.NoteService/Write%4Eote", "application/json", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(notes->last, "WriteNote a.md");
}

TEST(DispatchTest, WrongMethodAndContentType) {
  auto [prefix, handler] = q1c::NewNoteServiceHandler(std::make_shared<RecordingNotes>());
  // The path names a real method, so the answer is 405 with the method that would be accepted, and
  // not the 404 of an unknown path.
  auto r = Send(handler, "GET", "/quorl.v1.NoteService/ReadNote", "", "");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header.GetOr("Allow"), "POST");

  r = Send(handler, "POST", "/quorl.v1.NoteService/WriteNote", "text/plain", "{}");
  EXPECT_EQ(r.status, 415);
  // The refusal lists the types this kind of method takes; the stream method further down lists
  // its own pair.
  EXPECT_EQ(r.header.GetOr("Accept-Post"), "application/json, application/proto");
  // A unary method does not take the stream content types, and the reverse.
  r = Send(handler, "POST", "/quorl.v1.NoteService/WriteNote", "application/connect+json", "{}");
  EXPECT_EQ(r.status, 415);
  r = Send(handler, "POST", "/quorl.v1.NoteService/WatchEdits", "application/json", "{}");
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(r.header.GetOr("Accept-Post"), "application/connect+json, application/connect+proto");
  // Parameters of the content type play no part.
  r = Send(handler, "POST", "/quorl.v1.NoteService/WriteNote", "application/json; charset=utf-8", "{}");
  // "{}" is a whole message with every field at its default, so the call gets through to WriteNote
  // and succeeds.
  EXPECT_EQ(r.status, 200);
}

TEST(DispatchTest, UnimplementedUnaryAndStream) {
  auto [prefix, handler] = q1c::NewLogServiceHandler(std::make_shared<q1c::UnimplementedLogServiceHandler>());
  auto r = Send(handler, "POST", "/quorl.v1.LogService/WriteLog", "application/json", "{}");
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(r.header.GetOr("Content-Type"), "application/json");
  // The body is compared as exact text, so the order of the keys and the spacing are part of what
  // this test holds fixed.
  EXPECT_EQ(r.body, R"({"code":"unimplemented","message":"quorl.v1.LogService.WriteLog is not implemented"})");
  // The same through the binary codec: errors are JSON whatever the request's codec.
  r = Send(handler, "POST", "/quorl.v1.LogService/WriteLog", "application/proto", "");
  // An empty body is a valid binary message with no field set. The call therefore gets past
  // decoding and fails in the method itself.
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(r.body, R"({"code":"unimplemented","message":"quorl.v1.LogService.WriteLog is not implemented"})");

  r = Send(handler, "POST", "/quorl.v1.LogService/WatchLogs", "application/connect+json", EncodeEnvelope(0, "{}"));
  // A stream reports its failure in the end-stream message, so the HTTP status stays 200 and the
  // content type is still that of the stream.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header.GetOr("Content-Type"), "application/connect+json");
  const std::string end = R"({"error":{"code":"unimplemented","message":"quorl.v1.LogService.WatchLogs is not implemented"}})";
  // The end-stream envelope is the whole body: no message goes out before the error.
  EXPECT_EQ(r.body, EncodeEnvelope(kFlagEndStream, end));
}

class InMemoryCallTest : public ::testing::TestWithParam<Codec> {
 protected:
  // Binary protobuf is the default codec of ClientConfig, so only the JSON run needs an option.
  std::vector<Option> ClientOptions() {
    if (GetParam() == Codec::kJson) return {WithProtoJson()};
    return {};
  }
};

TEST_P(InMemoryCallTest, UnaryRoundTripWithHeadersAndTrailers) {
  auto [prefix, handler] = q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>());
  auto client = q1c::NewSearchServiceClient(NewInMemoryClient(handler), "http://memory", ClientOptions());
  Request<v1::SearchTextRequest> request;
  // The three fields get different values and come back in three different fields of the result,
  // so a mix-up between them would show in the checks below.
  request.mutable_msg()->set_query("hello");
  request.mutable_msg()->set_search_id("id-1");
  request.mutable_msg()->set_limit(7);
  request.header().Set("x-echo", "abc");
  auto response = client->SearchText(base::Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_EQ(response->msg().found_size(), 1);
  EXPECT_EQ(response->msg().found(0).text(), "hello");
  EXPECT_EQ(response->msg().found(0).path(), "id-1");
  EXPECT_EQ(response->msg().found(0).match_line(), 7);
  EXPECT_EQ(response->header().GetOr("x-echo"), "abc");
  // On the wire a unary trailer is a header whose name starts with "trailer-". The client strips
  // that prefix and files the value under trailer(), so "trailer-x-echo-trailer" is found here as
  // "x-echo-trailer".
  EXPECT_EQ(response->trailer().GetOr("x-echo-trailer"), "abc");
}

TEST_P(InMemoryCallTest, EveryCodeArrivesAsItself) {
  auto [prefix, handler] = q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>());
  auto client = q1c::NewSearchServiceClient(NewInMemoryClient(handler), "http://memory", ClientOptions());
  for (Code code : kAllCodes) {
    Request<v1::SearchTextRequest> request;
    // The query tells EchoSearch which code to fail with, so the loop sends each entry of
    // kAllCodes through the error body and back.
    request.mutable_msg()->set_query("code:" + std::string(CodeName(code)));
    auto response = client->SearchText(base::Context::Background(), request);
    ASSERT_FALSE(response);
    EXPECT_EQ(CodeOf(response.error()), code) << CodeName(code);
    // The message is checked as well, since an error rebuilt from the HTTP status alone would
    // carry the status text in its place.
    EXPECT_EQ(MessageOf(response.error()), "asked for " + std::string(CodeName(code)));
  }
}

TEST_P(InMemoryCallTest, StreamOfThreeEndingInAnError) {
  auto [prefix, handler] = q1c::NewLogServiceHandler(std::make_shared<testing::ThreeLogs>());
  auto client = q1c::NewLogServiceClient(NewInMemoryClient(handler), "http://memory", ClientOptions());
  auto stream = client->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  // Opening the stream succeeds although it ends in an error; that error is known only once the
  // messages before it have been read.
  ASSERT_TRUE(stream) << stream.error().Message();
  std::vector<int64_t> times;
  while ((*stream)->Receive()) times.push_back((*stream)->Msg().entries(0).time_unix_ms());
  // All three messages arrive, in the order sent, before the error ends the loop.
  EXPECT_EQ(times, (std::vector<int64_t>{1'000'000'000'000, 2'000'000'000'000, 3'000'000'000'000}));
  // Err is read after Receive has answered false, which is when the final error is set.
  EXPECT_EQ(CodeOf((*stream)->Err()), Code::kUnavailable);
  EXPECT_EQ(MessageOf((*stream)->Err()), "three is all");
}

TEST_P(InMemoryCallTest, DeadlineTravelsAndEndsTheCall) {
  auto [prefix, handler] = q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>());
  auto client = q1c::NewSearchServiceClient(NewInMemoryClient(handler), "http://memory", ClientOptions());
  // The client turns the time left into the timeout header. When the context ends first,
  // TransportError puts the context's own error before whatever the transport reported, so the
  // code below is that of the deadline.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::milliseconds(100));
  Request<v1::SearchTextRequest> request;
  request.mutable_msg()->set_query("wait");
  auto response = client->SearchText(ctx, request);
  ASSERT_FALSE(response);
  EXPECT_EQ(CodeOf(response.error()), Code::kDeadlineExceeded);
}

// Each TEST_P above runs once per codec, and the codec's name becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(Codecs, InMemoryCallTest, ::testing::Values(Codec::kProto, Codec::kJson),
                         [](const auto& info) { return std::string(CodecName(info.param)); });

// Sends one message and records where each stream came from.
class PeerLogs final : public q1c::UnimplementedLogServiceHandler {
 public:
  base::Result<void> WatchLogs(const base::Context&, const Request<v1::WatchLogsRequest>& request,
                               ServerStream<v1::WatchLogsResponse>& stream) override {
    {
      // Handlers run on the server's side while the test reads peers from its own thread, so both
      // take mu.
      std::lock_guard lock(mu);
      peers.push_back(request.peer().address);
    }
    v1::WatchLogsResponse msg;
    msg.add_entries()->set_message("one");
    return stream.Send(msg);
  }
  std::mutex mu;
  std::vector<std::string> peers;
};

// The end of a stream and the end of its body go out together, so a client
// that read the stream to its end has a whole answer and keeps the connection.
TEST(StreamOverLoopbackTest, AStreamReadToItsEndLeavesItsConnectionToTheNextCall) {
  auto logs = std::make_shared<PeerLogs>();
  auto [prefix, handler] = q1c::NewLogServiceHandler(logs);
  auto server = LoopbackServer::Start(handler);
  ASSERT_TRUE(server) << server.error().Message();
  // One client serves all three calls; a connection can only be kept for the next call by a client
  // that lives on between them.
  auto client = q1c::NewLogServiceClient(NewCurlClient(), (*server)->BaseUrl());
  for (int call = 0; call < 3; ++call) {
    // The stream is destroyed at the end of each turn, which closes it before the next call
    // starts.
    auto stream = client->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
    ASSERT_TRUE(stream) << stream.error().Message();
    int got = 0;
    while ((*stream)->Receive()) ++got;
    EXPECT_EQ(got, 1);
    // A null error means that the end-stream message was read and carried none. A body that just
    // stopped would give kUnavailable.
    EXPECT_FALSE((*stream)->Err());
  }
  std::lock_guard lock(logs->mu);
  ASSERT_EQ(logs->peers.size(), 3u);
  // Without this check three empty addresses would pass as equal below.
  EXPECT_FALSE(logs->peers[0].empty());
  // An equal peer address is taken as the sign that the call came over the first call's
  // connection.
  EXPECT_EQ(logs->peers[1], logs->peers[0]);
  EXPECT_EQ(logs->peers[2], logs->peers[0]);
}

// Records the address of every request instead of sending it.
class RecordingClient final : public HttpClient {
 public:
  base::Result<std::unique_ptr<HttpClientResponse>> Do(const base::Context&, HttpClientRequest request) override {
    urls.push_back(request.url);
    // This is a plain error with no code of its own, so the client reports it as kUnavailable,
    // which the test below expects.
    return base::Fail(base::NewError("not sent"));
  }
  std::vector<std::string> urls;
};

TEST(ClientTest, BaseAddressesJoinWithoutDoubleSlashes) {
  auto http = std::make_shared<RecordingClient>();
  // The cases are two trailing slashes, none, and a base with a path of its own. Only the slashes
  // at the end go: "/api/" keeps its "/api" in front of the procedure.
  for (const char* base : {"http://127.0.0.1:4711//", "http://127.0.0.1:4711", "http://127.0.0.1:4711/api/"}) {
    auto client = q1c::NewPluginLifecycleServiceClient(http, base);
    auto r = client->Ping(base::Context::Background(), Request<v1::PingRequest>());
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r.error()), Code::kUnavailable);
  }
  // The recorded addresses appear in call order, because all the clients share one
  // RecordingClient.
  EXPECT_EQ(http->urls, (std::vector<std::string>{"http://127.0.0.1:4711/quorl.v1.PluginLifecycleService/Ping",
                                                  "http://127.0.0.1:4711/quorl.v1.PluginLifecycleService/Ping",
                                                  "http://127.0.0.1:4711/api/quorl.v1.PluginLifecycleService/Ping"}));
}

TEST(ClientTest, CodeFromStatusWhenTheBodyIsNoError) {
  // This answers as something in front of the service might: an error status with a body that is
  // not a JSON error.
  auto handler = HandlerFunc([](HttpRequest&, ResponseWriter& w) {
    w.header().Set("Content-Type", "text/html");
    w.WriteHeader(503);
    (void)w.Write("<html>busy</html>");
  });
  auto client = q1c::NewPluginLifecycleServiceClient(NewInMemoryClient(handler), "http://memory");
  auto r = client->Ping(base::Context::Background(), Request<v1::PingRequest>());
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), Code::kUnavailable);
  // The message is built from the status and its reason phrase; nothing of the HTML body gets into
  // it.
  EXPECT_EQ(MessageOf(r.error()), "HTTP status 503 Service Unavailable");
}

TEST(AuthTest, BearerTokenIsCheckedOnEveryCall) {
  auto [prefix, handler] = q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>(),
                                                        {WithInterceptors({NewBearerTokenCheck("s3cret")})});
  // The wrong tokens are one letter short, different only in the case of the last letter, and
  // empty. An empty token still sends the header "Bearer " with nothing after it, while a null one
  // means that no sender is installed and no header goes out.
  const struct {
    const char* token;
    bool ok;
  } cases[] = {{"s3cret", true}, {"s3cre", false}, {"s3creT", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    std::vector<Option> options;
    if (c.token != nullptr) options.push_back(WithInterceptors({NewBearerTokenSender(c.token)}));
    auto client = q1c::NewSearchServiceClient(NewInMemoryClient(handler), "http://memory", options);
    Request<v1::SearchTextRequest> request;
    request.mutable_msg()->set_query("x");
    auto r = client->SearchText(base::Context::Background(), request);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << (c.token ? c.token : "(none)");
    if (!r) {
      EXPECT_EQ(CodeOf(r.error()), Code::kUnauthenticated);
      // NewBearerTokenCheck was given no message, so its default one arrives.
      EXPECT_EQ(MessageOf(r.error()), "unauthorized");
    }
  }
  // The pairs cover equal texts, a different last byte, one text that is the start of the other,
  // and an empty text against a filled one.
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

TEST(AuthTest, StreamsAreCheckedToo) {
  auto [prefix, handler] = q1c::NewLogServiceHandler(std::make_shared<testing::ThreeLogs>(),
                                                     {WithInterceptors({NewBearerTokenCheck("t")})});
  auto client = q1c::NewLogServiceClient(NewInMemoryClient(handler), "http://memory");
  auto stream = client->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  // No token is sent, and yet the stream opens. The refusal travels in the end-stream message, so
  // it shows only at the first Receive, unlike in a unary call.
  ASSERT_TRUE(stream);
  EXPECT_FALSE((*stream)->Receive());
  EXPECT_EQ(CodeOf((*stream)->Err()), Code::kUnauthenticated);
}

TEST(InterceptorTest, SpecCarriesTheSchemaAndProcedure) {
  std::string seen;
  class Spy final : public Interceptor {
   public:
    // The Spy writes into the caller's string through a reference. That string is declared before
    // the handler and so outlives it.
    explicit Spy(std::string& out) : out_(out) {}
    UnaryFunc WrapUnary(UnaryFunc next) override {
      return [this, next](const base::Context& ctx, AnyRequest& request) {
        // The fallback text keeps a null schema from being dereferenced and would make the
        // comparison at the end fail visibly.
        out_ = request.spec().procedure + " " +
               (request.spec().schema ? request.spec().schema->full_name() : std::string("(no schema)"));
        return next(ctx, request);
      };
    }

   private:
    std::string& out_;
  };
  auto [prefix, handler] =
      q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>(), {WithInterceptors({std::make_shared<Spy>(seen)})});
  auto client = q1c::NewSearchServiceClient(NewInMemoryClient(handler), "http://memory");
  ASSERT_TRUE(client->SearchText(base::Context::Background(), Request<v1::SearchTextRequest>()));
  // The procedure is the path with slashes; the schema's full name has dots throughout.
  EXPECT_EQ(seen, "/quorl.v1.SearchService/SearchText quorl.v1.SearchService.SearchText");
}

}  // namespace
}  // namespace quorl::shared::protocol::connect
