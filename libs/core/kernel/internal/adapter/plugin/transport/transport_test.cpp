/*
 * Drives generated service clients against handlers given to NewInProcessClient, then checks what
 * reached the handler and which error came back to the host. The bearer test reads headers kept by
 * a recording handler, while the event test picks the handler's outcome through the event name.
 * The remaining tests call the address, client lookup and error text helpers directly. Errors are
 * compared both by text and by identity, since callers may rely on either.
 */
#include "core/kernel/internal/adapter/plugin/transport/transport.h"

#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::internal::adapter::plugin::transport {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;

// Answers nothing useful; remembers the Authorization headers it saw.
class HeaderRecorder final : public HttpHandler {
 public:
  void ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) override {
    std::lock_guard lock(mu);
    // One entry is kept per request, so a request without the header shows up as an empty inner
    // list, not as a gap.
    seen.push_back(request.header.Values("Authorization"));
    connect::WriteNotFound(response);
  }
  std::mutex mu;
  std::vector<std::vector<std::string>> seen;
};

TEST(BearerTest, UnaryAndStreamingCallsCarryExactlyOneHeader) {
  auto recorder = std::make_shared<HeaderRecorder>();
  auto http = NewInProcessClient(recorder);
  // Both rounds share one handler and one client, so the record is cleared at the start of each.
  for (const std::string token : {"abc", ""}) {
    recorder->seen.clear();
    const Endpoint endpoint{"inprocess", 0, token};
    auto lifecycle = q1c::NewPluginLifecycleServiceClient(http, GetBaseURL(endpoint),
                                                          {connect::WithInterceptors({AuthInterceptor(token)})});
    connect::Request<v1::PingRequest> ping;
    // A header set beforehand tells replacing from adding: if the interceptor added, the first
    // entry would hold both "Bearer stale" and "Bearer abc".
    ping.header().Add("Authorization", "Bearer stale");
    (void)lifecycle->Ping(base::Context::Background(), ping);  // 404: only the header matters
    auto provider = q1c::NewProviderServiceClient(http, GetBaseURL(endpoint),
                                                  {connect::WithInterceptors({AuthInterceptor(token)})});
    auto stream = provider->Call(base::Context::Background(), connect::Request<v1::ProviderServiceCallRequest>());
    // Opening the stream may already fail, so Receive is called only on a stream that exists; its
    // outcome is of no interest here.
    if (stream.has_value()) (*stream)->Receive();
    // Stops the test before the indexing below could run past the end. Entry 0 is the unary call
    // and entry 1 the stream.
    ASSERT_EQ(recorder->seen.size(), 2u);
    if (token.empty()) {
      EXPECT_EQ(recorder->seen[0], std::vector<std::string>{"Bearer stale"});  // left as the caller set it
      // The streaming request had no header of its own, so an empty token must add nothing, not
      // even a bare "Bearer ".
      EXPECT_TRUE(recorder->seen[1].empty());
    } else {
      EXPECT_EQ(recorder->seen[0], std::vector<std::string>{"Bearer abc"});  // replaced, not added
      EXPECT_EQ(recorder->seen[1], std::vector<std::string>{"Bearer abc"});
    }
  }
}

TEST(BaseURLTest, Table) {
  EXPECT_EQ(GetBaseURL({"127.0.0.1", 5123, ""}), "http://127.0.0.1:5123");
  // An empty host reads as "inprocess", and port 0 leaves no ":0" in the address.
  EXPECT_EQ(GetBaseURL({"", 0, ""}), "http://inprocess");
  EXPECT_EQ(GetBaseURL({"inprocess", 0, ""}), "http://inprocess");
}

TEST(ClientsTest, LookupByTokenOnly) {
  Clients clients;
  auto stored = NewOneOffClient();
  clients.Add("t1", stored);
  EXPECT_EQ(clients.Get({"127.0.0.1", 1, "t1"}), stored);
  // Host and port both differ from the line above, yet the same client comes back because the
  // token matches.
  EXPECT_EQ(clients.Get({"other", 9, "t1"}), stored);
  auto a = clients.Get({"127.0.0.1", 1, "t2"});
  auto b = clients.Get({"127.0.0.1", 1, "t2"});
  EXPECT_NE(a, b);  // one-off each time, never kept
  EXPECT_EQ(clients.Count(), 1u);
  clients.Remove("missing");
  clients.Remove("t1");
  EXPECT_EQ(clients.Count(), 0u);
  ClientLookup lookup(&clients);
  // "t1" was removed above, so this lookup misses and must still yield a client.
  EXPECT_NE(lookup.GetClient({"", 0, "t1"}), nullptr);
  EXPECT_NE(GetClient(nullptr, {}), nullptr);
}

class Events final : public q1c::UnimplementedPluginEventServiceHandler {
 public:
  // The event name selects the outcome: "throw" leaves by exception, "busy" and "odd" refuse with
  // codes 1 and 5, and other names return a response with no error set, which counts as accepted.
  base::Result<connect::Response<v1::DeliverEventResponse>> DeliverEvent(
      const base::Context&, const connect::Request<v1::DeliverEventRequest>& request) override {
    if (request.msg().event() == "throw") throw std::runtime_error("boom");
    v1::DeliverEventResponse response;
    if (request.msg().event() == "busy") {
      response.set_error(static_cast<v1::PluginEventErrorCode>(1));
      response.set_reason("busy");
    }
    if (request.msg().event() == "odd") {
      response.set_error(static_cast<v1::PluginEventErrorCode>(5));
      response.set_reason("busy");
    }
    return connect::Response<v1::DeliverEventResponse>(response);
  }
};

TEST(EventTest, DeliveryAndRefusals) {
  auto [prefix, handler] = q1c::NewPluginEventServiceHandler(std::make_shared<Events>());
  auto http = NewInProcessClient(handler);
  const Endpoint endpoint{"inprocess", 0, "tok"};
  EXPECT_TRUE(DeliverPluginEvent(base::Context::Background(), http, endpoint, "fine").has_value());
  struct Case {
    std::string event;
    std::string text;
  };
  const Case cases[] = {
      {"busy", "plugin rejected the event: busy"},
      {"odd", "plugin rejected the event with unknown code 5: busy"},
  };
  for (const auto& c : cases) {
    auto got = DeliverPluginEvent(base::Context::Background(), http, endpoint, c.event);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.text);
    // Known and unknown codes differ in text only; both must be recognisable as a rejection.
    EXPECT_TRUE(base::Is(got.error(), ErrEventRejected()));
  }
  // Code 0 is no refusal, even when a reason comes with it.
  EXPECT_FALSE(ConvertEventRefusal(0, "x"));
  // A handler that throws answers 500 and the host lives on.
  auto thrown = DeliverPluginEvent(base::Context::Background(), http, endpoint, "throw");
  ASSERT_FALSE(thrown.has_value());
  // A failing handler must stay distinguishable from a plugin that refused the event.
  EXPECT_FALSE(base::Is(thrown.error(), ErrEventRejected()));
  EXPECT_EQ(connect::CodeOf(thrown.error()), connect::Code::kInternal);  // answered 500

  // A plugin without the event service took the event.
  auto unimplemented = q1c::NewPluginEventServiceHandler(std::make_shared<q1c::UnimplementedPluginEventServiceHandler>());
  // The base handler overrides nothing, so its unimplemented answer has to be turned into success,
  // unlike the internal error above.
  EXPECT_TRUE(DeliverPluginEvent(base::Context::Background(), NewInProcessClient(unimplemented.second), endpoint, "x")
                  .has_value());
}

TEST(RPCErrorTest, Table) {
  const base::Error plain = base::NewError("boom");
  EXPECT_EQ(ReadRPCError("search passages rpc", plain).Message(), "search passages rpc: boom");
  EXPECT_TRUE(base::Is(ReadRPCError("x", plain), plain));
  struct Case {
    connect::Code code;
    std::string message;
    std::string text;
  };
  // The code name ends up in front once: a doubled "not_found: " shrinks to one, and a single
  // "unavailable: " stays single. An empty message still gets "internal: ", and a prefix naming
  // another code is kept as part of the message.
  const Case cases[] = {
      {connect::Code::kNotFound, "not_found: not_found: no such chunk", "search passages rpc: not_found: no such chunk"},
      {connect::Code::kUnavailable, "unavailable: the model is loading", "search passages rpc: unavailable: the model is loading"},
      {connect::Code::kInternal, "", "search passages rpc: internal: "},
      {connect::Code::kUnknown, "unavailable: x", "search passages rpc: unknown: unavailable: x"},
  };
  for (const auto& c : cases) {
    const base::Error rpc = connect::NewError(c.code, c.message);
    // The expected texts lack the word "call", so the text of the outer wrapping is dropped while
    // the code and identity of the inner error survive.
    const base::Error read = ReadRPCError("search passages rpc", base::Wrap(rpc, "call"));
    EXPECT_EQ(read.Message(), c.text);
    EXPECT_EQ(connect::CodeOf(read), c.code);
    EXPECT_TRUE(base::Is(read, rpc));
  }
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::transport
