// The loopback server and the libcurl client together, over real sockets.
#include "shared/protocol/connect/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/scope_exit.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/memory_transport.h"
#include "quorl/v1/hoststore.pb.h"
#include "quorl/v1/hostvault.pb.h"
#include "shared/protocol/connect/testing/raw_connection.h"
#include "shared/protocol/connect/testing/services.h"

namespace quorl::shared::protocol::connect {
namespace {

namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;
using namespace std::chrono_literals;

std::unique_ptr<LoopbackServer> Serve(std::shared_ptr<HttpHandler> handler, LoopbackServer::Options options = {}) {
  auto server = LoopbackServer::Start(std::move(handler), options);
  EXPECT_TRUE(server) << server.error().Message();
  return server ? std::move(*server) : nullptr;
}

// A fresh request to "/x" is answered "ok" before deadline: a busy server
// still takes it.
void ExpectAFreshRequestAnswered(const LoopbackServer& server, std::chrono::seconds deadline) {
  auto http = NewCurlClient();
  HttpClientRequest request;
  request.url = server.BaseUrl() + "/x";
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), deadline);
  auto response = http->Do(ctx, request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(base::ReadAll(**response, 100).value_or(""), "ok");
  cancel();
}

class LoopbackCallTest : public ::testing::TestWithParam<Codec> {
 protected:
  std::vector<Option> ClientOptions() {
    if (GetParam() == Codec::kJson) return {WithProtoJson()};
    return {};
  }
};

TEST_P(LoopbackCallTest, UnaryErrorsAndStream) {
  auto router = std::make_shared<Router>();
  router->Mount(q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>()));
  router->Mount(q1c::NewLogServiceHandler(std::make_shared<testing::ThreeLogs>()));
  auto server = Serve(router);
  ASSERT_TRUE(server);
  auto http = NewCurlClient();
  auto search = q1c::NewSearchServiceClient(http, server->BaseUrl(), ClientOptions());
  Request<v1::SearchTextRequest> request;
  request.mutable_msg()->set_query("über");
  request.header().Set("x-echo", "1");
  auto response = search->SearchText(base::Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->msg().found(0).text(), "über");
  EXPECT_EQ(response->trailer().GetOr("x-echo-trailer"), "1");
  for (Code code : kAllCodes) {
    request.mutable_msg()->set_query("code:" + std::string(CodeName(code)));
    auto failed = search->SearchText(base::Context::Background(), request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(CodeOf(failed.error()), code);
  }
  auto logs = q1c::NewLogServiceClient(http, server->BaseUrl(), ClientOptions());
  auto stream = logs->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  int count = 0;
  while ((*stream)->Receive()) ++count;
  EXPECT_EQ(count, 3);
  EXPECT_EQ(CodeOf((*stream)->Err()), Code::kUnavailable);
  EXPECT_EQ(MessageOf((*stream)->Err()), "three is all");
}

INSTANTIATE_TEST_SUITE_P(Codecs, LoopbackCallTest, ::testing::Values(Codec::kProto, Codec::kJson),
                         [](const auto& info) { return std::string(CodecName(info.param)); });

// Sends one entry, then waits for the test to let it go on.
// Counts the calls it passes on and changes each request on its way.
class Rewriter final : public Interceptor {
 public:
  UnaryFunc WrapUnary(UnaryFunc next) override {
    return [next](const base::Context& ctx, AnyRequest& request) {
      auto& msg = static_cast<v1::WriteStoreFileRequest&>(request.mutable_any_msg());
      msg.set_name(msg.name() + "!");
      return next(ctx, request);
    };
  }
};

// Large and small bodies both ways: the request lent in pieces to curl, the
// answer sent from its message's own bytes and read to its declared length;
// the small ones as before. The answer echoes the request, and an
// interceptor that changes a request changes its own copy, not the caller's.
TEST_P(LoopbackCallTest, BodiesOfEverySizeGoBothWaysWhole) {
  const std::string procedure = "/quorl.v1.HostStoreService/WriteStoreFile";
  auto handler = NewUnaryHandler<v1::WriteStoreFileRequest, v1::ReadStoreFileResponse>(
      procedure, [](const base::Context&, const Request<v1::WriteStoreFileRequest>& request) {
        Response<v1::ReadStoreFileResponse> response;
        response.mutable_msg()->set_content(request.msg().name() + request.msg().content());
        return base::Result<Response<v1::ReadStoreFileResponse>>(std::move(response));
      });
  auto service = NewServiceHandler({{procedure, handler}});
  auto server = Serve(service);
  ASSERT_TRUE(server);
  auto options = ClientOptions();
  options.push_back(WithInterceptors({std::make_shared<Rewriter>()}));
  // The in-memory transport joins a lent body and its writer takes the
  // pieces one by one; the same answers either way.
  for (bool memory : {false, true}) {
    const UnaryClient<v1::WriteStoreFileRequest, v1::ReadStoreFileResponse> client(
        memory ? NewInMemoryClient(service) : NewCurlClient(),
        (memory ? std::string("http://memory") : server->BaseUrl()) + procedure, options);
    for (size_t size : {size_t{0}, size_t{100}, kLendAbove + 1, size_t{3} << 20}) {
      std::string content(size, '\0');
      for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + 5);
      Request<v1::WriteStoreFileRequest> request;
      request.mutable_msg()->set_name("n");
      request.mutable_msg()->set_content(content);
      // Twice over one connection: the second call finds the first one's
      // connection in the pool.
      for (int round = 0; round < 2; ++round) {
        auto got = client.Call(base::Context::Background(), request);
        ASSERT_TRUE(got) << size << ": " << got.error().Message();
        EXPECT_TRUE(got->msg().content() == "n!" + content) << size << (memory ? " in memory" : "");
      }
      EXPECT_EQ(request.msg().name(), "n");
    }
    // An answer over the client's cap is refused, whether its length is
    // declared (loopback) or only counted as it arrives (in memory).
    auto capped = options;
    capped.push_back(WithReadMaxBytes(1000));
    const UnaryClient<v1::WriteStoreFileRequest, v1::ReadStoreFileResponse> small(
        memory ? NewInMemoryClient(service) : NewCurlClient(),
        (memory ? std::string("http://memory") : server->BaseUrl()) + procedure, capped);
    for (size_t size : {size_t{500}, size_t{5000}}) {
      Request<v1::WriteStoreFileRequest> request;
      request.mutable_msg()->set_content(std::string(size, 'c'));
      auto got = small.Call(base::Context::Background(), request);
      EXPECT_EQ(static_cast<bool>(got), size < 1000) << size << (memory ? " in memory" : "");
      if (!got) {
        EXPECT_EQ(CodeOf(got.error()), Code::kUnavailable);
        EXPECT_NE(got.error().Message().find("larger than 1000 bytes"), std::string::npos) << got.error().Message();
      }
    }
  }
}

class Gated final : public q1c::UnimplementedLogServiceHandler {
 public:
  std::promise<void> go;
  std::promise<std::pair<bool, bool>> outcome;  // cancelled, next send failed

  base::Result<void> WatchLogs(const base::Context& ctx, const Request<v1::WatchLogsRequest>&,
                               ServerStream<v1::WatchLogsResponse>& stream) override {
    v1::WatchLogsResponse msg;
    msg.add_entries()->set_message("first");
    QUORL_RETURN_IF_ERROR(stream.Send(msg));
    auto gate = go.get_future();
    bool cancelled = false;
    for (int i = 0; i < 1000; ++i) {
      if (ctx.WaitFor(10ms)) {
        cancelled = true;
        break;
      }
      if (gate.wait_for(0s) == std::future_status::ready) break;
    }
    const bool send_failed = !stream.Send(msg);
    outcome.set_value({cancelled, send_failed});
    return base::Ok();
  }
};

TEST(LoopbackServerTest, EachMessageIsFlushedAtOnce) {
  auto gated = std::make_shared<Gated>();
  auto server = Serve(q1c::NewLogServiceHandler(gated).second);
  ASSERT_TRUE(server);
  auto logs = q1c::NewLogServiceClient(NewCurlClient(), server->BaseUrl());
  auto stream = logs->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream);
  // The handler is still running: the first message came by itself.
  ASSERT_TRUE((*stream)->Receive());
  EXPECT_EQ((*stream)->Msg().entries(0).message(), "first");
  gated->go.set_value();
  EXPECT_TRUE((*stream)->Receive());
  EXPECT_FALSE((*stream)->Receive());
  EXPECT_FALSE((*stream)->Err());
  auto [cancelled, send_failed] = gated->outcome.get_future().get();
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(send_failed);
}

// Entry i of a numbered stream: its number, and a filler of a size that
// varies with it, most a few bytes to a few KB, some larger than the server
// queues behind a write.
std::string Filler(int i) {
  const size_t size = i % 500 == 0 ? (300u << 10) : static_cast<size_t>(i * 37 % 3000);
  return std::string(size, static_cast<char>('a' + i % 26));
}

// Sends bursts of numbered entries, as many as counts says; after each it
// waits for the test to say it has all of it, so that until then nothing
// follows the burst on the stream.
class Bursts final : public q1c::UnimplementedLogServiceHandler {
 public:
  explicit Bursts(std::vector<int> counts) : counts(std::move(counts)) {}

  const std::vector<int> counts;
  std::atomic<int> sent = 0;
  // Set as the call ends: whether a send failed, and its context ended.
  std::atomic<bool> ended = false;
  bool send_failed = false;
  bool cancelled = false;

  void Took() {
    std::lock_guard lock(mu_);
    ++taken_;
    cv_.notify_all();
  }

  base::Result<void> WatchLogs(const base::Context& ctx, const Request<v1::WatchLogsRequest>&,
                               ServerStream<v1::WatchLogsResponse>& stream) override {
    auto served = Run(ctx, stream);
    send_failed = !served;
    cancelled = ctx.Done();
    ended = true;
    return served;
  }

 private:
  base::Result<void> Run(const base::Context& ctx, ServerStream<v1::WatchLogsResponse>& stream) {
    int n = 0;
    for (size_t b = 0; b < counts.size(); ++b) {
      for (int i = 0; i < counts[b]; ++i) {
        ++n;
        v1::WatchLogsResponse msg;
        auto* entry = msg.add_entries();
        entry->set_time_unix_ms(n);
        entry->set_message(Filler(n));
        QUORL_RETURN_IF_ERROR(stream.Send(msg));
        ++sent;
      }
      std::unique_lock lock(mu_);
      while (taken_ <= static_cast<int>(b) && !ctx.Done()) cv_.wait_for(lock, 10ms);
      if (ctx.Done()) return base::Ok();
    }
    return base::Ok();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int taken_ = 0;
};

// Receives count entries numbered from first on, each whole.
void ExpectEntries(ClientStream<v1::WatchLogsResponse>& stream, int first, int count, int pause_every = 0) {
  for (int n = first; n < first + count; ++n) {
    ASSERT_TRUE(stream.Receive()) << "entry " << n << ": " << stream.Err().Message();
    ASSERT_EQ(stream.Msg().entries_size(), 1);
    ASSERT_EQ(stream.Msg().entries(0).time_unix_ms(), n);
    ASSERT_EQ(stream.Msg().entries(0).message(), Filler(n)) << "entry " << n;
    // A slow reader: the server's writes wait for it, and its queue fills.
    if (pause_every > 0 && n % pause_every == 0) std::this_thread::sleep_for(2ms);
  }
}

// Entries sent faster than the socket takes them go out many to a write:
// a reader that takes them slowly still gets every one, whole and in order,
// and the last of a burst comes with nothing sent after it, as does one
// sent alone on a stream that is idle again.
TEST(LoopbackServerTest, StreamedEntriesArriveWholeInOrderAndWithoutWaitingForMore) {
  struct Case {
    std::vector<int> bursts;
    int pause_every;
  };
  for (const Case& c : {Case{{3000}, 64}, Case{{1, 2000, 1, 1}, 0}, Case{{5, 4000, 7}, 16}}) {
    SCOPED_TRACE(::testing::PrintToString(c.bursts));
    auto bursts = std::make_shared<Bursts>(c.bursts);
    auto server = Serve(q1c::NewLogServiceHandler(bursts).second);
    ASSERT_TRUE(server);
    auto logs = q1c::NewLogServiceClient(NewCurlClient(), server->BaseUrl());
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 120s);
    auto stream = logs->WatchLogs(ctx, Request<v1::WatchLogsRequest>());
    ASSERT_TRUE(stream) << stream.error().Message();
    int first = 1;
    for (int count : c.bursts) {
      ExpectEntries(**stream, first, count, c.pause_every);
      first += count;
      bursts->Took();
    }
    EXPECT_FALSE((*stream)->Receive());
    EXPECT_FALSE((*stream)->Err()) << (*stream)->Err().Message();
    cancel();
  }
}

// Sends one entry of each size, numbered from 1, and returns.
class Sized final : public q1c::UnimplementedLogServiceHandler {
 public:
  explicit Sized(std::vector<size_t> sizes) : sizes(std::move(sizes)) {}

  const std::vector<size_t> sizes;
  std::atomic<bool> returned = false;

  base::Result<void> WatchLogs(const base::Context&, const Request<v1::WatchLogsRequest>&,
                               ServerStream<v1::WatchLogsResponse>& stream) override {
    for (size_t i = 0; i < sizes.size(); ++i) {
      v1::WatchLogsResponse msg;
      auto* entry = msg.add_entries();
      entry->set_time_unix_ms(static_cast<int64_t>(i + 1));
      entry->set_message(std::string(sizes[i], static_cast<char>('a' + i % 26)));
      QUORL_RETURN_IF_ERROR(stream.Send(msg));
    }
    returned = true;
    return base::Ok();
  }
};

// An entry still queued behind a write when its handler returns goes out
// before the stream's end, with or without a deadline on the call: the
// handler's return, which releases the call's deadline, does not end the
// call for what it sent.
TEST(LoopbackServerTest, AnEntryStillQueuedWhenTheHandlerReturnsGoesOut) {
  // Far more than the socket's buffers on both sides hold while the client
  // reads nothing: the write of the first stays under way, and the second
  // waits behind it.
  const std::vector<size_t> sizes = {40u << 20, 10};
  for (bool deadline : {false, true}) {
    SCOPED_TRACE(deadline ? "with a deadline" : "without a deadline");
    auto sized = std::make_shared<Sized>(sizes);
    auto server = Serve(q1c::NewLogServiceHandler(sized).second, LoopbackServer::Options{.io_timeout = 600s});
    ASSERT_TRUE(server);
    auto logs = q1c::NewLogServiceClient(NewCurlClient(), server->BaseUrl());
    Request<v1::WatchLogsRequest> request;
    if (deadline) request.header().Set("Connect-Timeout-Ms", "600000");
    auto stream = logs->WatchLogs(base::Context::Background(), request);
    ASSERT_TRUE(stream) << stream.error().Message();
    ASSERT_TRUE(base::testing::Eventually([&] { return sized->returned.load(); }, 120s));
    for (size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_TRUE((*stream)->Receive()) << "entry " << i + 1 << ": " << (*stream)->Err().Message();
      ASSERT_EQ((*stream)->Msg().entries_size(), 1);
      EXPECT_EQ((*stream)->Msg().entries(0).time_unix_ms(), static_cast<int64_t>(i + 1));
      EXPECT_EQ((*stream)->Msg().entries(0).message().size(), sizes[i]);
    }
    EXPECT_FALSE((*stream)->Receive());
    EXPECT_FALSE((*stream)->Err()) << (*stream)->Err().Message();
  }
}

// A burst after the stream was quiet for longer than the write timeout
// goes out whole: the time a sender waits for room runs from its wait's
// start, not from the last write before the quiet.
TEST(LoopbackServerTest, ABurstAfterAQuietLongerThanTheWriteTimeoutGoesOut) {
  auto bursts = std::make_shared<Bursts>(std::vector<int>{1, 3000});
  auto server = Serve(q1c::NewLogServiceHandler(bursts).second, LoopbackServer::Options{.io_timeout = 1s});
  ASSERT_TRUE(server);
  auto logs = q1c::NewLogServiceClient(NewCurlClient(), server->BaseUrl());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 120s);
  auto stream = logs->WatchLogs(ctx, Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  ExpectEntries(**stream, 1, 1);
  // The quiet: the server writes nothing until the client asks for more.
  std::this_thread::sleep_for(1500ms);
  bursts->Took();
  ExpectEntries(**stream, 2, 3000);
  bursts->Took();
  EXPECT_FALSE((*stream)->Receive());
  EXPECT_FALSE((*stream)->Err()) << (*stream)->Err().Message();
  cancel();
}

// A client that goes away while entries wait behind a write it stopped
// reading ends its call at once: the sender waiting for room hears of it
// (not after the write timeout), and the server serves on.
TEST(LoopbackServerTest, AClientGoneWhileEntriesAreQueuedEndsTheCall) {
  constexpr int kMany = 100'000'000;
  auto bursts = std::make_shared<Bursts>(std::vector<int>{kMany});
  auto router = std::make_shared<Router>();
  router->Mount(q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>()));
  router->Mount(q1c::NewLogServiceHandler(bursts));
  auto server = Serve(router, LoopbackServer::Options{.io_timeout = 600s});
  ASSERT_TRUE(server);
  auto http = NewCurlClient();
  auto logs = q1c::NewLogServiceClient(http, server->BaseUrl());
  auto stream = logs->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream) << stream.error().Message();
  // Nothing read: the entries pile up behind the first writes.
  ASSERT_TRUE(base::testing::Eventually([&] { return bursts->sent > 2000; }, 60s)) << bursts->sent;
  (*stream)->Close();
  ASSERT_TRUE(base::testing::Eventually([&] { return bursts->ended.load(); }, 60s)) << bursts->sent;
  EXPECT_TRUE(bursts->send_failed);
  EXPECT_TRUE(bursts->cancelled);
  EXPECT_LT(bursts->sent, kMany);
  auto search = q1c::NewSearchServiceClient(http, server->BaseUrl());
  Request<v1::SearchTextRequest> request;
  request.mutable_msg()->set_query("after the stream");
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60s);
  auto response = search->SearchText(ctx, request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->msg().found(0).text(), "after the stream");
  cancel();
}

// A call whose deadline passes while entries wait behind a write its client
// has not read sends none of them: the client, reading only then, gets the
// entries that went out before, whole and in order, then the deadline.
TEST(LoopbackServerTest, ACallThatEndsDropsTheEntriesItQueued) {
  constexpr int kMany = 100'000'000;
  auto bursts = std::make_shared<Bursts>(std::vector<int>{kMany});
  auto server = Serve(q1c::NewLogServiceHandler(bursts).second, LoopbackServer::Options{.io_timeout = 600s});
  ASSERT_TRUE(server);
  auto logs = q1c::NewLogServiceClient(NewCurlClient(), server->BaseUrl());
  // The deadline is the server's alone: the client waits for what it sends.
  Request<v1::WatchLogsRequest> request;
  request.header().Set("Connect-Timeout-Ms", "300");
  auto stream = logs->WatchLogs(base::Context::Background(), request);
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE(base::testing::Eventually([&] { return bursts->ended.load(); }, 60s)) << bursts->sent;
  EXPECT_TRUE(bursts->send_failed);
  const int sent = bursts->sent;
  int got = 0;
  while ((*stream)->Receive()) {
    ++got;
    ASSERT_EQ((*stream)->Msg().entries(0).time_unix_ms(), got);
    ASSERT_EQ((*stream)->Msg().entries(0).message(), Filler(got));
  }
  EXPECT_EQ(CodeOf((*stream)->Err()), Code::kDeadlineExceeded) << (*stream)->Err().Message();
  // What waited behind the write under way never went out.
  EXPECT_LT(got, sent);
  EXPECT_GT(got, 0);
}

TEST(LoopbackServerTest, AClientThatGoesAwayCancelsTheHandler) {
  auto gated = std::make_shared<Gated>();
  auto server = Serve(q1c::NewLogServiceHandler(gated).second);
  ASSERT_TRUE(server);
  auto logs = q1c::NewLogServiceClient(NewCurlClient(), server->BaseUrl());
  auto stream = logs->WatchLogs(base::Context::Background(), Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->Receive());
  (*stream)->Close();
  auto outcome = gated->outcome.get_future();
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  auto [cancelled, send_failed] = outcome.get();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(send_failed);
}

// The server watches a request's connection only once its handler has run
// a while; a client that went before then is still heard, though the end of
// its input came while nothing watched.
TEST(LoopbackServerTest, AClientGoneBeforeItsRequestIsWatchedCancelsTheHandler) {
  std::promise<void> started;
  std::promise<bool> cancelled;
  auto server = Serve(HandlerFunc([&](HttpRequest& request, ResponseWriter&) {
    std::promise<void> done;
    auto on_done = request.context.OnDone([&done] { done.set_value(); });
    started.set_value();
    cancelled.set_value(done.get_future().wait_for(30s) == std::future_status::ready);
  }));
  ASSERT_TRUE(server);
  {
    testing::RawConnection conn(server->port());
    ASSERT_TRUE(conn.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
    started.get_future().wait();
  }  // the client goes at once, long before the watch begins
  EXPECT_TRUE(cancelled.get_future().get());
}

// A stream is watched from the moment it says it lasts; a client that went
// before then is still heard, though its end came while nothing watched.
TEST(LoopbackServerTest, AClientGoneBeforeItsStreamIsWatchedCancelsTheHandler) {
  std::promise<void> started;
  std::promise<void> closed;
  std::promise<bool> cancelled;
  auto server = Serve(HandlerFunc([&](HttpRequest& request, ResponseWriter& w) {
    std::promise<void> done;
    auto on_done = request.context.OnDone([&done] { done.set_value(); });
    started.set_value();
    closed.get_future().wait();
    auto* lasting = dynamic_cast<LongLivedAnswer*>(&w);
    if (lasting != nullptr) lasting->MarkLongLived();
    cancelled.set_value(done.get_future().wait_for(30s) == std::future_status::ready);
  }));
  ASSERT_TRUE(server);
  {
    testing::RawConnection conn(server->port());
    ASSERT_TRUE(conn.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
    started.get_future().wait();
  }
  closed.set_value();
  EXPECT_TRUE(cancelled.get_future().get());
}

TEST(LoopbackServerTest, CancellationFromAnotherThreadEndsAReceive) {
  auto gated = std::make_shared<Gated>();
  auto server = Serve(q1c::NewLogServiceHandler(gated).second);
  ASSERT_TRUE(server);
  auto logs = q1c::NewLogServiceClient(NewCurlClient(), server->BaseUrl());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto stream = logs->WatchLogs(ctx, Request<v1::WatchLogsRequest>());
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->Receive());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  EXPECT_FALSE((*stream)->Receive());
  canceller.join();
  EXPECT_EQ(CodeOf((*stream)->Err()), Code::kCanceled);
  (*stream)->Close();
  auto [cancelled, send_failed] = gated->outcome.get_future().get();
  EXPECT_TRUE(cancelled);
}

TEST(LoopbackServerTest, ConnectionsAreReused) {
  std::mutex mu;
  std::vector<std::string> peers;
  auto server = Serve(HandlerFunc([&](HttpRequest& request, ResponseWriter& w) {
    std::lock_guard lock(mu);
    peers.push_back(request.remote_address);
    (void)w.Write("ok");
  }));
  ASSERT_TRUE(server);
  auto http = NewCurlClient();
  for (int i = 0; i < 3; ++i) {
    HttpClientRequest request;
    request.url = server->BaseUrl() + "/x";
    auto response = http->Do(base::Context::Background(), request);
    ASSERT_TRUE(response) << response.error().Message();
    EXPECT_EQ(base::ReadAll(**response, 100).value_or(""), "ok");
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0], peers[1]);
  EXPECT_EQ(peers[1], peers[2]);
}

TEST(LoopbackServerTest, RequestBodiesAreCapped) {
  auto server = Serve(HandlerFunc([](HttpRequest&, ResponseWriter& w) { (void)w.Write("ok"); }),
                      LoopbackServer::Options{.max_body_bytes = 1000});
  ASSERT_TRUE(server);
  auto http = NewCurlClient();
  HttpClientRequest request;
  request.url = server->BaseUrl() + "/x";
  request.body = std::string(1000, 'a');
  auto fits = http->Do(base::Context::Background(), request);
  ASSERT_TRUE(fits);
  EXPECT_EQ((*fits)->status, 200);
  (*fits)->Close();
  request.body = std::string(5000, 'a');
  auto refused = http->Do(base::Context::Background(), request);
  ASSERT_TRUE(refused) << refused.error().Message();
  EXPECT_EQ((*refused)->status, 413);
}

TEST(LoopbackServerTest, NoRequestOrHandlerTakesTheServerDown) {
  auto router = std::make_shared<Router>();
  router->Mount(q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>()));
  router->Mount(q1c::NewLogServiceHandler(std::make_shared<testing::ThreeLogs>()));
  router->Mount("/throw", HandlerFunc([](HttpRequest&, ResponseWriter&) -> void { throw std::runtime_error("x"); }));
  auto server = Serve(router);
  ASSERT_TRUE(server);
  auto http = NewCurlClient();
  const std::string bad = "{\"query\": \"\xff\"}";
  const struct {
    const char* path;
    const char* content_type;
    std::string body;
    int status;
  } cases[] = {
      {"/quorl.v1.SearchService/SearchText", "application/json", bad, 400},
      {"/quorl.v1.LogService/WatchLogs", "application/connect+json", EncodeEnvelope(0, bad), 200},
      {"/throw", "text/plain", "", 500},
  };
  for (const auto& c : cases) {
    HttpClientRequest request;
    request.url = server->BaseUrl() + c.path;
    request.header.Set("Content-Type", c.content_type);
    request.body = c.body;
    auto response = http->Do(base::Context::Background(), request);
    ASSERT_TRUE(response) << c.path << ": " << response.error().Message();
    EXPECT_EQ((*response)->status, c.status) << c.path;
    (*response)->Close();
  }
  auto search = q1c::NewSearchServiceClient(http, server->BaseUrl());
  Request<v1::SearchTextRequest> request;
  request.mutable_msg()->set_query("still here");
  auto response = search->SearchText(base::Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->msg().found(0).text(), "still here");
}

using testing::RawConnection;

size_t ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Reads until the text holds count copies of marker.
bool ReadUntil(RawConnection& conn, std::string* got, std::string_view marker, size_t count) {
  auto copies = [&] {
    size_t n = 0;
    for (size_t at = got->find(marker); at != std::string::npos; at = got->find(marker, at + marker.size())) ++n;
    return n;
  };
  while (copies() < count) {
    if (!conn.ReadSome(got)) return false;
  }
  return true;
}

// An answer sent in pieces (Flush) keeps the connection usable for the next
// request: a HEAD answer carries no body, not even a last chunk, and a small
// body the handler never read is dropped before the next request is read.
TEST(LoopbackServerTest, AFlushedAnswerLeavesTheConnectionReadyForTheNextRequest) {
  auto server = LoopbackServer::Start(HandlerFunc([](HttpRequest& request, ResponseWriter& response) {
    response.header().Set("Content-Type", "text/plain");
    if (request.path == "/flushed") {
      (void)response.Write("hi");
      (void)response.Flush();
      return;
    }
    (void)response.Write("plain " + request.method);
  }));
  ASSERT_TRUE(server) << server.error().Message();
  struct Case {
    const char* name;
    std::string first;
  };
  const Case cases[] = {
      {"HEAD", "HEAD /flushed HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"unread body", "POST /flushed HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"},
  };
  for (const auto& c : cases) {
    RawConnection conn((*server)->port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send(c.first + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n")) << c.name;
    std::string got;
    ASSERT_TRUE(ReadUntil(conn, &got, "plain GET", 1)) << c.name << ": " << got;
    const size_t second = got.find("HTTP/1.1 200", 1);
    ASSERT_NE(second, std::string::npos) << c.name << ": " << got;
    const std::string first = got.substr(0, second);
    if (std::string_view(c.name) == "HEAD") {
      // Nothing after the head of the first answer.
      EXPECT_TRUE(first.ends_with("\r\n\r\n")) << first;
      EXPECT_EQ(first.find("hi"), std::string::npos) << first;
      EXPECT_EQ(first.find("\r\n\r\n0\r\n"), std::string::npos) << first;
    } else {
      EXPECT_NE(first.find("2\r\nhi\r\n0\r\n\r\n"), std::string::npos) << first;
    }
  }
}

// A request head is answered the same however it reaches the server: as the
// first request of a connection, right behind an answer (read by the thread
// that sent it), or after the connection sat idle long enough to go back to
// the I/O threads (read where the wake found it), whole or in two pieces. The
// heads the parser refuses get the answers of the slow path.
TEST(LoopbackServerTest, AHeadIsAnsweredTheSameWhicheverWayItArrives) {
  auto server = Serve(HandlerFunc([](HttpRequest& request, ResponseWriter& response) {
                        response.header().Set("Content-Type", "text/plain");
                        std::string body;
                        char buffer[256];
                        for (;;) {
                          auto n = request.body->Read(buffer, sizeof buffer);
                          if (!n || *n == 0) break;
                          body.append(buffer, *n);
                        }
                        (void)response.Write(request.method + " " + request.path + " [" + body + "] " +
                                             std::string(request.header.GetOr("X-Note")));
                      }),
                      LoopbackServer::Options{.max_body_bytes = 64});
  ASSERT_TRUE(server);
  const std::string warm = "GET /warm HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    bool answered;  // else the server just closes the connection
  };
  const Case cases[] = {
      {"get", "GET /a?b HTTP/1.1\r\nHost: x\r\nX-Note: n1\r\n\r\n", true},
      {"post with body", "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", true},
      {"control character", "GET /c HTTP/1.1\r\nHost: x\r\nX-Note: a\x01b\r\n\r\n", true},
      {"body over the cap", "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n", true},
      {"not a request", "NOT A REQUEST\r\n\r\n", false},
  };
  enum class Way { kFirst, kBehind, kAfterIdle, kAfterIdleInPieces };
  // Everything the server sends for head on a connection, after what the
  // warm-up request got.
  auto answer = [&](const std::string& head, Way way) {
    RawConnection conn(server->port());
    EXPECT_TRUE(conn.connected());
    std::string got;
    if (way == Way::kBehind) {
      EXPECT_TRUE(conn.Send(warm + head));
    } else if (way != Way::kFirst) {
      EXPECT_TRUE(conn.Send(warm));
      EXPECT_TRUE(ReadUntil(conn, &got, "GET /warm", 1)) << got;
      // Long past the moment the serving thread waits for a next request.
      std::this_thread::sleep_for(50ms);
      if (way == Way::kAfterIdleInPieces) {
        EXPECT_TRUE(conn.Send(head.substr(0, head.size() / 2)));
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(conn.Send(head.substr(head.size() / 2)));
      } else {
        EXPECT_TRUE(conn.Send(head));
      }
    } else {
      EXPECT_TRUE(conn.Send(head));
    }
    EXPECT_TRUE(conn.ReadUntilClosed(10s, &got));
    if (way != Way::kFirst) {
      const size_t end = got.find("GET /warm [] ");
      EXPECT_NE(end, std::string::npos) << got;
      got = got.substr(end + std::string_view("GET /warm [] ").size());
    }
    return got;
  };
  for (const auto& c : cases) {
    // The end of the connection shows in the answer: each head is followed
    // by a request that closes it.
    const std::string head = c.head + "GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string first = answer(head, Way::kFirst);
    if (c.answered) {
      EXPECT_TRUE(first.starts_with("HTTP/1.1 ")) << c.name << ": " << first;
    } else {
      EXPECT_EQ(first, "") << c.name;
    }
    for (Way way : {Way::kBehind, Way::kAfterIdle, Way::kAfterIdleInPieces}) {
      EXPECT_EQ(answer(head, way), first) << c.name << ", way " << static_cast<int>(way);
    }
  }
}

// Requests that arrive together while one thread is idle each get a thread:
// the one woken for the first may run a long handler (a stream), and the
// second must not wait behind it.
TEST(LoopbackServerTest, RequestsArrivingTogetherDoNotWaitBehindALongHandler) {
  std::mutex mu;
  std::condition_variable cv;
  int release = 0;
  auto server = LoopbackServer::Start(HandlerFunc([&](HttpRequest& request, ResponseWriter& response) {
    if (request.path.starts_with("/hold/")) {
      const int round = std::stoi(request.path.substr(6));
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release >= round; });
    }
    (void)response.Write("done " + request.path);
  }));
  ASSERT_TRUE(server) << server.error().Message();
  for (int round = 1; round <= 20; ++round) {
    {
      // One request first, so that its thread is idle when the pair comes.
      RawConnection warm((*server)->port());
      ASSERT_TRUE(warm.Send("GET /warm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
      std::string got;
      ASSERT_TRUE(ReadUntil(warm, &got, "done /warm", 1)) << got;
    }
    // Several long handlers and a quick one, all sent at once.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<RawConnection>((*server)->port()));
    RawConnection quick((*server)->port());
    ASSERT_TRUE(quick.connected());
    for (auto& conn : held) {
      ASSERT_TRUE(conn->connected());
      ASSERT_TRUE(conn->Send("GET /hold/" + std::to_string(round) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    ASSERT_TRUE(quick.Send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got;
    EXPECT_TRUE(ReadUntil(quick, &got, "done /quick", 1)) << "round " << round << ": " << got;
    {
      std::lock_guard lock(mu);
      release = round;
    }
    cv.notify_all();
    for (auto& conn : held) {
      got.clear();
      ASSERT_TRUE(ReadUntil(*conn, &got, "done /hold/", 1)) << got;
    }
  }
}

// A completed answer is all on the wire while its handler still runs (a
// process may stop right after), streamed or not, and later writes fail
// instead of corrupting the connection, which serves the next request.
TEST(LoopbackServerTest, ACompletedAnswerEndsBeforeItsHandlerReturns) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> late_write_failed{false};
  auto server = LoopbackServer::Start(HandlerFunc([&](HttpRequest& request, ResponseWriter& response) {
    response.header().Set("Content-Type", "text/plain");
    if (request.path == "/next") {
      (void)response.Write("next");
      return;
    }
    (void)response.Write("part one,");
    if (request.path == "/streamed") (void)response.Flush();
    (void)response.Write("part two");
    (void)response.Complete();
    late_write_failed = !response.Write("too late").has_value();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  }));
  ASSERT_TRUE(server) << server.error().Message();
  for (const std::string path : {"/streamed", "/whole"}) {
    {
      std::lock_guard lock(mu);
      release = false;
    }
    RawConnection conn((*server)->port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got;
    const std::string_view end = path == "/streamed" ? "8\r\npart two\r\n0\r\n\r\n" : "part one,part two";
    ASSERT_TRUE(ReadUntil(conn, &got, end, 1)) << path << ": " << got;
    EXPECT_EQ(got.find("too late"), std::string::npos) << got;
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(conn.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    got.clear();
    ASSERT_TRUE(ReadUntil(conn, &got, "next", 1)) << path << ": " << got;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    EXPECT_EQ(got.find("too late"), std::string::npos) << got;
    EXPECT_TRUE(late_write_failed.load()) << path;
  }
}

TEST(LoopbackServerTest, AWellBehavedClientIsAnsweredUnderIdleAndSlowClients) {
  // Room for both ends of every connection in this one process.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  const size_t idle_count = std::min<size_t>(2000, (files.rlim_cur - 300) / 2);

  auto server = Serve(q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>()).second);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (size_t i = 0; i < idle_count; ++i) idle.push_back(std::make_unique<RawConnection>(server->port()));
  // Slow clients: half send their head a byte at a time, half send a whole
  // head and then their body a byte at a time, each byte a round apart.
  const std::string head =
      "POST /quorl.v1.SearchService/SearchText HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 40\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server->port()));
    if (i % 2 == 1) slow.back()->Send(head);
  }
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    const std::string body(40, ' ');
    for (size_t round = 0; round < 2000 && !stop; ++round) {
      for (size_t i = 0; i < slow.size(); ++i) {
        const std::string& text = i % 2 == 0 ? head : body;
        if (round < text.size()) slow[i]->Send(text.substr(round, 1));
      }
      std::this_thread::sleep_for(5ms);
    }
  });

  auto search = q1c::NewSearchServiceClient(NewCurlClient(), server->BaseUrl());
  for (int i = 0; i < 20; ++i) {
    Request<v1::SearchTextRequest> request;
    request.mutable_msg()->set_query("call " + std::to_string(i));
    auto response = search->SearchText(base::Context::Background(), request);
    ASSERT_TRUE(response) << i << ": " << response.error().Message();
    EXPECT_EQ(response->msg().found(0).text(), "call " + std::to_string(i));
  }
  // No thread per connection.
  EXPECT_LT(ThreadCount(), 300u);
  stop = true;
  trickle.join();
}

TEST(LoopbackServerTest, HeadsAndIdleConnectionsTimeOut) {
  auto server = Serve(HandlerFunc([](HttpRequest&, ResponseWriter& w) { (void)w.Write("ok"); }),
                      LoopbackServer::Options{.header_timeout = 200ms, .idle_timeout = 200ms});
  ASSERT_TRUE(server);
  RawConnection silent(server->port());
  EXPECT_TRUE(silent.ReadUntilClosed(10s));
  RawConnection partial(server->port());
  ASSERT_TRUE(partial.Send("POST /x HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(partial.ReadUntilClosed(10s));
  RawConnection idle(server->port());
  ASSERT_TRUE(idle.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(idle.ReadUntilClosed(10s, &got));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
}

TEST(LoopbackServerTest, AChunkedBodyOverTheCapFailsTheRead) {
  std::atomic<bool> failed = false;
  auto server = Serve(HandlerFunc([&](HttpRequest& request, ResponseWriter& w) {
                        auto body = base::ReadAll(*request.body, 1u << 20);
                        failed = !body;
                        w.WriteHeader(body ? 200 : 413);
                      }),
                      LoopbackServer::Options{.max_body_bytes = 1000});
  ASSERT_TRUE(server);
  RawConnection conn(server->port());
  std::string request = "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 10; ++i) request += "200\r\n" + std::string(512, 'a') + "\r\n";
  request += "0\r\n\r\n";
  ASSERT_TRUE(conn.Send(request));
  std::string got;
  EXPECT_TRUE(conn.ReadUntilClosed(10s, &got));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 413 ")) << got;
  EXPECT_TRUE(failed);
}

// What a handler refers to may go as soon as Close returns: a handler whose
// calls have all ended is itself gone by then, never left for a pool thread
// on its way out to end later.
TEST(LoopbackServerTest, AHandlerWhoseCallsEndedEndsWithClose) {
  struct Counted final : HttpHandler {
    explicit Counted(std::atomic<int>* ended) : ended(ended) {}
    ~Counted() override { ++*ended; }
    void ServeHTTP(HttpRequest&, ResponseWriter& response) override { response.WriteHeader(204); }
    std::atomic<int>* ended;
  };
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ended = 0;
    auto server = LoopbackServer::Start(std::make_shared<Counted>(&ended));
    ASSERT_TRUE(server);
    for (int i = 0; i < 4; ++i) {
      RawConnection conn((*server)->port());
      ASSERT_TRUE(conn.Send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
      std::string answer;
      EXPECT_TRUE(conn.ReadUntilClosed(std::chrono::seconds(60), &answer));
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer;
    }
    (*server)->Close();
    EXPECT_EQ(ended.load(), 1) << "round " << round;
  }
}

TEST(LoopbackServerTest, CloseDoesNotWaitForAHandlerThatIgnoresCancellation) {
  std::atomic<pid_t> handler_thread = 0;
  std::atomic<bool> started = false;
  std::atomic<bool> release = false;
  std::atomic<bool> finished = false;
  auto server = Serve(HandlerFunc([&](HttpRequest&, ResponseWriter&) {
                        handler_thread = ::gettid();
                        started = true;
                        // Ignores its context; ends only when the test lets it.
                        for (int i = 0; i < 100000 && !release; ++i) std::this_thread::sleep_for(1ms);
                        finished = true;
                      }),
                      LoopbackServer::Options{.close_timeout = 100ms});
  ASSERT_TRUE(server);
  RawConnection conn(server->port());
  ASSERT_TRUE(conn.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (int i = 0; i < 10000 && !started; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started);
  server->Close();
  EXPECT_FALSE(finished);
  release = true;
  for (int i = 0; i < 10000 && !finished; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(finished);
  // The handler's thread ends by itself once its handler returns; the test
  // ends after it, not while it still runs through the server's code (an
  // exiting process takes what that code uses from under it). That thread by
  // its id: the sanitizers' runtimes start threads of their own meanwhile.
  const std::string task = "/proc/self/task/" + std::to_string(handler_thread.load());
  EXPECT_TRUE(base::testing::Eventually([&] { return !std::filesystem::exists(task); }));
}

TEST(LoopbackServerTest, PastTheConnectionCapTheLongestWaitingIsClosed) {
  auto server = Serve(HandlerFunc([](HttpRequest&, ResponseWriter& w) { (void)w.Write("ok"); }),
                      LoopbackServer::Options{.max_connections = 4});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawConnection>(server->port()));
  // A fifth connection makes room for itself: the first one goes.
  auto http = NewCurlClient();
  HttpClientRequest request;
  request.url = server->BaseUrl() + "/x";
  auto response = http->Do(base::Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(base::ReadAll(**response, 100).value_or(""), "ok");
  EXPECT_TRUE(idle[0]->ReadUntilClosed(10s));
}

// After a request on a kept connection its thread waits on the connection for
// the next one, past a first short wait: these tests ask again after this.
constexpr auto kPastTheFirstWait = 50ms;

// Reads one answer whose body is "ok".
bool ReadOk(RawConnection& conn) {
  std::string got;
  while (!got.ends_with("\r\n\r\nok")) {
    if (!conn.ReadSome(&got)) return false;
  }
  return got.starts_with("HTTP/1.1 200 OK\r\n");
}

TEST(LoopbackServerTest, AThreadWaitingOnAKeptConnectionKeepsToTheHandlerCap) {
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<bool> held = false;
  std::atomic<bool> release = false;
  // "/hold" keeps its thread until the test lets it go.
  auto server = Serve(HandlerFunc([&](HttpRequest& request, ResponseWriter& w) {
                        const int now = ++running;
                        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                        }
                        if (request.path == "/hold") {
                          held = true;
                          while (!release) std::this_thread::sleep_for(1ms);
                        }
                        --running;
                        (void)w.Write("ok");
                      }),
                      LoopbackServer::Options{.max_handlers = 1});
  ASSERT_TRUE(server);
  RawConnection kept(server->port());
  ASSERT_TRUE(kept.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(ReadOk(kept));
  std::this_thread::sleep_for(kPastTheFirstWait);
  // The waiting thread does not take the one handler from another client...
  RawConnection holder(server->port());
  ASSERT_TRUE(holder.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(base::testing::Eventually([&] { return held.load(); }, 60s));
  // ...nor serves its own connection's next request beside it.
  ASSERT_TRUE(kept.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string early;
  EXPECT_FALSE(kept.ReadUntilClosed(300ms, &early));
  EXPECT_EQ(early, "");
  release = true;
  EXPECT_TRUE(ReadOk(holder));
  EXPECT_TRUE(ReadOk(kept));
  EXPECT_EQ(most.load(), 1);
}

TEST(LoopbackServerTest, CloseEndsTheWaitOnAKeptConnection) {
  struct Counted final : HttpHandler {
    explicit Counted(std::atomic<int>* ended) : ended(ended) {}
    ~Counted() override { ++*ended; }
    void ServeHTTP(HttpRequest&, ResponseWriter& response) override { (void)response.Write("ok"); }
    std::atomic<int>* ended;
  };
  std::atomic<int> ended = 0;
  auto server = LoopbackServer::Start(std::make_shared<Counted>(&ended));
  ASSERT_TRUE(server);
  RawConnection kept((*server)->port());
  ASSERT_TRUE(kept.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(ReadOk(kept));
  std::this_thread::sleep_for(kPastTheFirstWait);
  // The handler ends with Close only once no thread is left in the server.
  (*server)->Close();
  EXPECT_EQ(ended.load(), 1);
  EXPECT_TRUE(kept.ReadUntilClosed(10s));
}

TEST(LoopbackServerTest, PastTheConnectionCapAKeptConnectionsWaitEnds) {
  auto server = Serve(HandlerFunc([](HttpRequest&, ResponseWriter& w) { (void)w.Write("ok"); }),
                      LoopbackServer::Options{.max_connections = 1});
  ASSERT_TRUE(server);
  RawConnection kept(server->port());
  ASSERT_TRUE(kept.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(ReadOk(kept));
  std::this_thread::sleep_for(kPastTheFirstWait);
  ExpectAFreshRequestAnswered(*server, 60s);
  EXPECT_TRUE(kept.ReadUntilClosed(10s));
}

// The files a FileHandler began to send, and those whose sending failed.
struct FileCounts {
  std::atomic<int> begun = 0;
  std::atomic<int> failed = 0;
};

// Answers "/file" with the whole file by FileSender, anything else with "ok".
std::shared_ptr<HttpHandler> FileHandler(const std::string& path, int64_t size, FileCounts* counts = nullptr) {
  return HandlerFunc([path, size, counts](HttpRequest& request, ResponseWriter& w) {
    if (request.path != "/file") {
      (void)w.Write("ok");
      return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return w.WriteHeader(500);
    w.header().Set("Content-Length", std::to_string(size));
    if (counts) ++counts->begun;
    auto sent = dynamic_cast<FileSender&>(w).SendFile(fd, 0, size);
    if (counts && !sent) ++counts->failed;
    ::close(fd);
  });
}

// A sparse file of that size.
void MakeFile(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(LoopbackServerTest, AClientThatClosesAFileItIsSentEndsOnlyItsConnection) {
  // SIGPIPE at its default for this test: a write that raised it would end
  // the test program, as it would end any program that does not ignore it.
  const sighandler_t old_sigpipe = ::signal(SIGPIPE, SIG_DFL);
  const base::ScopeExit restore_sigpipe([old_sigpipe] { ::signal(SIGPIPE, old_sigpipe); });
  base::testing::TempTree tree;
  const std::string path = tree.Path("big.bin").string();
  constexpr int64_t kSize = int64_t{256} << 20;
  MakeFile(path, kSize);
  auto server = Serve(FileHandler(path, kSize));
  ASSERT_TRUE(server);
  for (int i = 0; i < 20; ++i) {
    RawConnection conn(server->port());
    ASSERT_TRUE(conn.Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got;
    (void)conn.ReadSome(&got);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    // Closed with unread data: the server's next write meets a reset, then a
    // closed pipe.
  }
  auto http = NewCurlClient();
  HttpClientRequest request;
  request.url = server->BaseUrl() + "/x";
  auto response = http->Do(base::Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(base::ReadAll(**response, 100).value_or(""), "ok");
}

// Streams chunks until the client goes away.
std::shared_ptr<HttpHandler> EndlessHandler(std::atomic<int>* streaming) {
  return HandlerFunc([streaming](HttpRequest& request, ResponseWriter& w) {
    if (request.path != "/stream") {
      (void)w.Write("ok");
      return;
    }
    ++*streaming;
    const std::string chunk(64u << 10, 'm');
    for (int i = 0; i < 16384; ++i) {
      if (!w.Write(chunk) || !w.Flush()) break;
    }
    --*streaming;
  });
}

TEST(LoopbackServerTest, PausedStreamsDoNotKeepOtherRequestsWaiting) {
  std::atomic<int> streaming = 0;
  // Stalled writes would fail only after a long time: the fresh request must
  // not wait for that.
  auto server = Serve(EndlessHandler(&streaming), LoopbackServer::Options{.max_handlers = 2, .io_timeout = 600s});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawConnection>> paused;
  for (int i = 0; i < 6; ++i) {
    paused.push_back(std::make_unique<RawConnection>(server->port()));
    ASSERT_TRUE(paused.back()->Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  EXPECT_TRUE(base::testing::Eventually([&] { return streaming == 6; }, 60s)) << streaming;
  ExpectAFreshRequestAnswered(*server, 60s);
  server->Close();
}

TEST(LoopbackServerTest, PastTheStallCapAStalledStreamEnds) {
  std::atomic<int> streaming = 0;
  auto server =
      Serve(EndlessHandler(&streaming), LoopbackServer::Options{.max_handlers = 8, .max_stalled = 2, .io_timeout = 600s});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawConnection>> paused;
  for (int i = 0; i < 3; ++i) {
    paused.push_back(std::make_unique<RawConnection>(server->port()));
    ASSERT_TRUE(paused.back()->Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Once a third stalls, one of them is ended; the others wait on.
  EXPECT_TRUE(base::testing::Eventually([&] { return streaming == 2; }, 60s)) << streaming;
  server->Close();
  EXPECT_EQ(streaming, 0);
}

// Clients that stop reading a file stall its sending like any other write:
// more of them than there are handler threads leave a fresh request
// answered, and past the stall cap the longest is ended. Their heads wait in
// the listening socket before the server starts, so each is read straight
// from its socket, before Asio ever reads from it.
TEST(LoopbackServerTest, PausedFileSendsStallAndLeaveRoomForOtherRequests) {
  base::testing::TempTree tree;
  const std::string path = tree.Path("big.bin").string();
  constexpr int64_t kSize = int64_t{8} << 20;
  MakeFile(path, kSize);
  // Small send buffers (accepted sockets take the listening socket's), so
  // that a few MiB fill the connection of a client that does not read.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const int buffer = 64 << 10;
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 512), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  // One more than the handler threads, and than the stalls allowed.
  const LoopbackServer::Options defaults;
  ASSERT_EQ(defaults.max_handlers, defaults.max_stalled);
  const int paused_count = static_cast<int>(defaults.max_handlers) + 1;
  std::vector<std::unique_ptr<RawConnection>> paused;
  for (int i = 0; i < paused_count; ++i) {
    paused.push_back(std::make_unique<RawConnection>(ntohs(address.sin_port)));
    ASSERT_TRUE(paused.back()->Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  FileCounts counts;
  auto server =
      Serve(FileHandler(path, kSize, &counts), LoopbackServer::Options{.listen_fd = listener, .io_timeout = 600s});
  ::close(listener);
  ASSERT_TRUE(server);

  EXPECT_TRUE(base::testing::Eventually([&] { return counts.begun == paused_count && counts.failed == 1; }, 30s))
      << counts.begun << " begun, " << counts.failed << " ended";
  ExpectAFreshRequestAnswered(*server, 30s);
  EXPECT_EQ(counts.failed, 1);
  // Closing ends the others (their handlers may outlive the close's wait on
  // a busy machine).
  server->Close();
  EXPECT_TRUE(base::testing::Eventually([&] { return counts.failed == paused_count; }, 30s)) << counts.failed;
}

// Sends one entry, then waits for its call to end.
class IdleLogs final : public q1c::UnimplementedLogServiceHandler {
 public:
  base::Result<void> WatchLogs(const base::Context& ctx, const Request<v1::WatchLogsRequest>&,
                               ServerStream<v1::WatchLogsResponse>& stream) override {
    v1::WatchLogsResponse msg;
    msg.add_entries()->set_message("first");
    QUORL_RETURN_IF_ERROR(stream.Send(msg));
    ctx.Wait();
    return base::Ok();
  }
};

// Server streams that wait for their next message leave the handler threads
// to other requests, up to their own bound; one past it is served as any
// other request is.
TEST(LoopbackServerTest, IdleStreamsLeaveTheHandlerThreadsToOtherRequests) {
  auto router = std::make_shared<Router>();
  router->Mount(q1c::NewSearchServiceHandler(std::make_shared<testing::EchoSearch>()));
  router->Mount(q1c::NewLogServiceHandler(std::make_shared<IdleLogs>()));
  auto server = Serve(router, LoopbackServer::Options{.max_handlers = 2, .max_streams = 3});
  ASSERT_TRUE(server);
  auto http = NewCurlClient();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
  auto logs = q1c::NewLogServiceClient(http, server->BaseUrl());
  std::vector<std::unique_ptr<ClientStream<v1::WatchLogsResponse>>> streams;
  for (int i = 0; i < 4; ++i) {
    auto stream = logs->WatchLogs(ctx, Request<v1::WatchLogsRequest>());
    ASSERT_TRUE(stream) << i << ": " << stream.error().Message();
    ASSERT_TRUE((*stream)->Receive()) << i << ": " << (*stream)->Err().Message();
    EXPECT_EQ((*stream)->Msg().entries(0).message(), "first");
    streams.push_back(std::move(*stream));
  }
  auto search = q1c::NewSearchServiceClient(http, server->BaseUrl());
  Request<v1::SearchTextRequest> request;
  request.mutable_msg()->set_query("past the streams");
  auto response = search->SearchText(ctx, request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->msg().found(0).text(), "past the streams");
  // Closing ends the streams' calls.
  server->Close();
  for (auto& stream : streams) EXPECT_FALSE(stream->Receive());
  cancel();
}

TEST(LoopbackServerTest, ABadBearerTokenIsAnswered401WhateverItHolds) {
  auto server = Serve(q1c::NewSearchServiceHandler(
                          std::make_shared<testing::EchoSearch>(),
                          {WithInterceptors({NewBearerTokenCheck("right", "the token names no running plugin")})})
                          .second);
  ASSERT_TRUE(server);
  for (const std::string& token : {std::string("wrong"), std::string("ri\0ght", 6), std::string("right\0", 6),
                                  std::string("\x01\x7f\xff", 3)}) {
    RawConnection conn(server->port());
    ASSERT_TRUE(conn.Send("POST /quorl.v1.SearchService/SearchText HTTP/1.1\r\nHost: x\r\n"
                          "Content-Type: application/json\r\nContent-Length: 2\r\nAuthorization: Bearer " +
                          token + "\r\n\r\n{}"));
    std::string got;
    (void)conn.ReadSome(&got);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 401 ")) << got;
  }
}

// The descriptor of this process's listening socket on the port.
int ListenerOn(uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) != 0 || listening == 0) continue;
    if (ntohs(address.sin_port) == port) return fd;
  }
  return -1;
}

TEST(LoopbackServerTest, AServerThatStopsByItselfSaysSoOnceAndCloseDoesNot) {
  std::mutex mu;
  std::vector<std::string> stops;
  LoopbackServer::Options options;
  options.on_stop = [&](const base::Error& err) {
    std::lock_guard lock(mu);
    stops.push_back(err.Message());
  };
  auto server = Serve(HandlerFunc([](HttpRequest&, ResponseWriter& w) { (void)w.Write("ok"); }), options);
  ASSERT_TRUE(server);
  const int listener = ListenerOn(server->port());
  ASSERT_GE(listener, 0);
  // The waiting accept fails, as on a listening socket that broke.
  ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);
  EXPECT_TRUE(base::testing::Eventually([&] {
    std::lock_guard lock(mu);
    return !stops.empty();
  }));
  server->Close();
  std::lock_guard lock(mu);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_TRUE(stops[0].starts_with("accept: ")) << stops[0];

  auto closed = Serve(HandlerFunc([](HttpRequest&, ResponseWriter&) {}), options);
  ASSERT_TRUE(closed);
  closed->Close();
  EXPECT_EQ(stops.size(), 1u);
}

TEST(LoopbackServerTest, ListensOnlyOnLoopback) {
  auto handler = HandlerFunc([](HttpRequest&, ResponseWriter&) {});
  for (const char* host : {"0.0.0.0", "192.0.2.1", "::", "example"}) {
    EXPECT_FALSE(LoopbackServer::Start(handler, LoopbackServer::Options{.host = host})) << host;
  }
  auto local = LoopbackServer::Start(handler, LoopbackServer::Options{.host = "localhost"});
  ASSERT_TRUE(local);
  EXPECT_TRUE((*local)->BaseUrl().starts_with("http://127.0.0.1:"));
}

// The content of a streamed read: byte i of it.
char ContentByte(uint64_t i) { return static_cast<char>((i * 131 + 7) & 0xff); }

std::string Content(uint64_t size) {
  std::string out(size, '\0');
  for (uint64_t i = 0; i < size; ++i) out[i] = ContentByte(i);
  return out;
}

// ReadFile answered with its content streamed: `start` says how many bytes,
// in pieces of 100,003; a `length` makes the production stop before a piece
// that would pass that many bytes, and at the end, with an error when it is
// odd, quietly (short) when even. The stat's path is set before the content,
// its hash and size after; `start` of the answer too.
std::shared_ptr<HttpHandler> StreamedReads() {
  const std::string procedure = "/quorl.v1.HostVaultService/ReadFile";
  auto handler = NewUnaryHandler<v1::ReadFileRequest, v1::ReadFileResponse>(
      procedure, [](const base::Context&, const Request<v1::ReadFileRequest>& request) {
        const auto size = static_cast<uint64_t>(request.msg().start());
        const std::optional<uint64_t> stop =
            request.msg().has_length() ? std::optional<uint64_t>(request.msg().length()) : std::nullopt;
        Response<v1::ReadFileResponse> response;
        response.mutable_msg()->mutable_stat()->set_path("p");
        response.set_streamed(StreamedField{
            v1::ReadFileResponse::kContentFieldNumber, size,
            [size, stop](FieldSink& sink, google::protobuf::Message& msg) -> base::Result<void> {
              base::Sha256 hash;
              std::string piece;
              const auto failed = [] { return base::Fail(NewError(Code::kDataLoss, "the disk went away")); };
              for (uint64_t at = 0; at < size;) {
                const uint64_t end = std::min(size, at + 100003);
                if (stop && end > *stop) {
                  if (*stop % 2 == 1) return failed();
                  return base::Ok();
                }
                piece.clear();
                for (uint64_t i = at; i < end; ++i) piece.push_back(ContentByte(i));
                hash.Update(piece);
                QUORL_RETURN_IF_ERROR(sink.Write(piece));
                at = end;
              }
              if (stop && *stop % 2 == 1) return failed();
              auto& answer = static_cast<v1::ReadFileResponse&>(msg);
              answer.mutable_stat()->set_size(static_cast<int64_t>(size));
              answer.mutable_stat()->set_hash(hash.FinishHex());
              answer.set_start(7);
              return base::Ok();
            }});
        return base::Result<Response<v1::ReadFileResponse>>(std::move(response));
      });
  return NewServiceHandler({{procedure, handler}});
}

// The message a plain answer would hold.
v1::ReadFileResponse Expected(uint64_t size) {
  v1::ReadFileResponse want;
  want.set_content(Content(size));
  want.mutable_stat()->set_path("p");
  want.mutable_stat()->set_size(static_cast<int64_t>(size));
  want.mutable_stat()->set_hash(base::Sha256Hex(want.content()));
  want.set_start(7);
  return want;
}

struct ReadClient {
  const char* name;
  std::shared_ptr<HttpClient> http;
  bool memory;
  std::vector<Option> options;
};

// Streamed over the loopback server to curl (in parts, chunked), and
// gathered first where that cannot be done (in memory, JSON): each decodes
// to exactly the message of a plain answer.
TEST(LoopbackServerTest, AStreamedFieldDecodesToThePlainAnswer) {
  auto service = StreamedReads();
  auto server = Serve(service);
  ASSERT_TRUE(server);
  const std::vector<ReadClient> clients = {
      {"curl", NewCurlClient(), false, {}},
      {"curl json", NewCurlClient(), false, {WithProtoJson()}},
      {"memory", NewInMemoryClient(service), true, {}},
  };
  for (const auto& c : clients) {
    auto options = c.options;
    options.push_back(WithReadMaxBytes(size_t{200} << 20));
    const UnaryClient<v1::ReadFileRequest, v1::ReadFileResponse> client(
        c.http, (c.memory ? std::string("http://memory") : server->BaseUrl()) + "/quorl.v1.HostVaultService/ReadFile",
        options);
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{65535}, uint64_t{65536}, (uint64_t{1} << 20) + 3,
                          uint64_t{64} << 20}) {
      Request<v1::ReadFileRequest> request;
      request.mutable_msg()->set_start(static_cast<int64_t>(size));
      auto got = client.Call(base::Context::Background(), request);
      ASSERT_TRUE(got) << c.name << " " << size << ": " << got.error().Message();
      const v1::ReadFileResponse want = Expected(size);
      EXPECT_TRUE(got->msg().content() == want.content()) << c.name << " " << size;
      EXPECT_EQ(got->msg().stat().DebugString(), want.stat().DebugString()) << c.name << " " << size;
      EXPECT_TRUE(got->msg().SerializeAsString() == want.SerializeAsString()) << c.name << " " << size;
      // Only the binary call over the loopback server is sent in parts.
      const bool parts = !c.memory && c.options.empty();
      EXPECT_EQ(got->header().GetOr("Transfer-Encoding") == "chunked", parts) << c.name << " " << size;
    }
  }
}

// A production that fails, or stops short, once bytes went out cuts the
// answer off: the call fails, never a short success, and the next call on
// the same client is answered whole. One that fails before its first byte
// is answered as any failed call, with its code.
TEST(LoopbackServerTest, AStreamedFieldThatFailsMidwayFailsTheCall) {
  auto service = StreamedReads();
  auto server = Serve(service);
  ASSERT_TRUE(server);
  struct Row {
    const char* name;
    uint64_t size;
    uint64_t stop;
    bool told;  // nothing went out yet: the call fails with the production's code
  };
  const std::vector<Row> rows = {
      {"fails before its first byte", 300000, 1, true},
      {"fails after three pieces", (uint64_t{1} << 20) + 3, 300009, false},
      {"stops short after three pieces", (uint64_t{1} << 20) + 3, 300010, false},
      {"fails after its last byte", 300000, 300001, false},
  };
  for (bool memory : {false, true}) {
    const UnaryClient<v1::ReadFileRequest, v1::ReadFileResponse> client(
        memory ? NewInMemoryClient(service) : NewCurlClient(),
        (memory ? std::string("http://memory") : server->BaseUrl()) + "/quorl.v1.HostVaultService/ReadFile");
    for (const auto& row : rows) {
      Request<v1::ReadFileRequest> request;
      request.mutable_msg()->set_start(static_cast<int64_t>(row.size));
      request.mutable_msg()->set_length(static_cast<int64_t>(row.stop));
      auto got = client.Call(base::Context::Background(), request);
      ASSERT_FALSE(got) << row.name << (memory ? " in memory" : "");
      // Gathered first, every failure is told as it is.
      if (memory || row.told) {
        const Code want = row.stop % 2 == 1 ? Code::kDataLoss : Code::kInternal;
        EXPECT_EQ(CodeOf(got.error()), want) << row.name << (memory ? " in memory" : "") << ": "
                                             << got.error().Message();
      }
      Request<v1::ReadFileRequest> whole;
      whole.mutable_msg()->set_start(70000);
      auto next = client.Call(base::Context::Background(), whole);
      ASSERT_TRUE(next) << row.name << ": " << next.error().Message();
      EXPECT_TRUE(next->msg().SerializeAsString() == Expected(70000).SerializeAsString()) << row.name;
    }
  }
}

// The client reads a large bytes field straight into its own string; answers
// of every shape decode as protobuf's parser reads the whole body, or fail
// where it fails.
TEST(LoopbackServerTest, AnswersDecodeAsTheParserReadsThem) {
  namespace wire = google::protobuf::internal;
  auto field = [](int number, std::string_view bytes) {
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    {
      google::protobuf::io::CodedOutputStream coded(&stream);
      coded.WriteTag(wire::WireFormatLite::MakeTag(number, wire::WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
      coded.WriteVarint64(bytes.size());
      coded.WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
    }
    return out;
  };
  auto varint = [](int number, uint64_t value) {
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    {
      google::protobuf::io::CodedOutputStream coded(&stream);
      coded.WriteTag(wire::WireFormatLite::MakeTag(number, wire::WireFormatLite::WIRETYPE_VARINT));
      coded.WriteVarint64(value);
    }
    return out;
  };
  const std::string big = Content(200000), other = Content(300001).substr(7), small = "tiny";
  v1::HostFileStat stat;
  stat.set_path("a/b.md");
  stat.set_hash(std::string(64, 'f'));
  const std::string stat_bytes = stat.SerializeAsString();
  const std::string whole = field(2, big);
  struct Row {
    const char* name;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"empty", ""},
      {"in field order", varint(1, 3) + field(2, big) + field(3, stat_bytes) + varint(4, 9)},
      {"content last", field(3, stat_bytes) + varint(4, 9) + varint(1, 3) + field(2, big)},
      {"a small content, then a large one", field(2, small) + varint(4, 1) + field(2, big)},
      {"a large content, then a small one", field(2, big) + varint(4, 1) + field(2, small)},
      {"two large contents", field(2, big) + field(2, other) + varint(4, 2)},
      {"a large unknown field", field(99, other) + field(2, big)},
      {"a large nested message", field(3, field(1, other)) + field(2, big)},
      {"a stat in two parts around a content", field(3, field(1, "x")) + field(2, big) + field(3, field(5, "h"))},
      {"cut inside a large content", whole.substr(0, whole.size() - 1000)},
      {"cut inside its length", whole.substr(0, 2)},
      {"a field of wire type 7", field(2, big) + std::string("\x0f\x01", 2)},
      {"a group", field(2, big) + std::string("\x0b\x0c", 2)},
  };
  auto handler = HandlerFunc([&rows](HttpRequest& request, ResponseWriter& w) {
    (void)base::ReadAll(*request.body);
    const size_t index = std::stoul(std::string(request.header.GetOr("x-row", "0")));
    w.header().Set("Content-Type", "application/proto");
    w.WriteHeader(200);
    (void)w.Write(rows[index].body);
  });
  auto server = Serve(handler);
  ASSERT_TRUE(server);
  for (bool memory : {false, true}) {
    const UnaryClient<v1::ReadFileRequest, v1::ReadFileResponse> client(
        memory ? NewInMemoryClient(handler) : NewCurlClient(),
        (memory ? std::string("http://memory") : server->BaseUrl()) + "/quorl.v1.HostVaultService/ReadFile");
    for (size_t i = 0; i < rows.size(); ++i) {
      v1::ReadFileResponse want;
      const bool parses = want.ParseFromString(rows[i].body);
      Request<v1::ReadFileRequest> request;
      request.header().Set("x-row", std::to_string(i));
      auto got = client.Call(base::Context::Background(), request);
      ASSERT_EQ(static_cast<bool>(got), parses) << rows[i].name << (memory ? " in memory" : "");
      if (got) {
        EXPECT_TRUE(got->msg().SerializeAsString() == want.SerializeAsString()) << rows[i].name;
      }
    }
  }
}

}  // namespace
}  // namespace quorl::shared::protocol::connect
