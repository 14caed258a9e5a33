// A provider's streamed answer: 1 KiB data frames through the SDK's provider
// service over loopback, against the floor of a bare server stream of the
// same messages on the same kind of loopback server, in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "plugin/sdk/connection/provider.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace q1c = quorl::v1::quorlv1connect;
namespace conn = quorl::plugin::sdk::connection;
using quorl::base::Context;
using quorl::base::Result;

// Compares the rate at which 256 messages of 1 KiB reach a client from the SDK's handler and from
// a handwritten one. Both benchmarks pass their handler to Stream, which mounts it behind a token
// check, starts a loopback server and drains one call per iteration. Payload, token and client are
// shared, so the handlers must go on sending the same frames for the two rates to be comparable.
constexpr int kFrames = 256;
constexpr char kToken[] = "bench-token";

// Built on first use and returned by reference, so the send loops do not pay for making the
// string.
const std::string& Payload() {
  static const std::string payload(1024, 'x');
  return payload;
}

// The same frames written by hand: no operation table, no call record.
class BareProvider final : public q1c::ProviderServiceHandler {
 public:
  Result<void> Call(const Context&, const connect::Request<quorl::v1::ProviderServiceCallRequest>&,
                    connect::ServerStream<quorl::v1::ProviderServiceCallResponse>& stream) override {
    quorl::v1::ProviderServiceCallResponse frame;
    for (int i = 0; i < kFrames; ++i) {
      frame.set_data(Payload());
      QUORL_RETURN_IF_ERROR(stream.Send(frame));
    }
    frame.set_done("");
    return stream.Send(frame);
  }
};

void Stream(benchmark::State& state, std::shared_ptr<q1c::ProviderServiceHandler> service) {
  auto router = std::make_shared<connect::Router>();
  // The server checks for the same kToken that the client's interceptor sends below; change both
  // together.
  router->Mount(q1c::NewProviderServiceHandler(
      std::move(service), {connect::WithInterceptors({connect::NewBearerTokenCheck(kToken)})}));
  auto server = connect::LoopbackServer::Start(router);
  if (!server) {
    state.SkipWithError(server.error().Message().c_str());
    return;
  }
  auto client = q1c::NewProviderServiceClient(connect::NewCurlClient(), (*server)->BaseUrl(),
                                              {connect::WithInterceptors({connect::NewBearerTokenSender(kToken)})});
  connect::Request<quorl::v1::ProviderServiceCallRequest> request;
  // BM_ProviderServiceStream registers its operation under this same name, while BareProvider
  // ignores the request.
  request.mutable_msg()->set_operation("llm.chat");
  int64_t frames = 0;
  for (auto _ : state) {
    // Each iteration opens a new call, so its opening is timed too; the server and client are made
    // once, outside the loop.
    auto stream = client->Call(Context::Background(), request);
    if (!stream) {
      state.SkipWithError(stream.error().Message().c_str());
      return;
    }
    while ((*stream)->Receive()) ++frames;
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(frames * int64_t(Payload().size()));
}

void BM_ProviderServiceStream(benchmark::State& state) {
  conn::Provider provider{{"llm.chat", [](const Context&, const conn::Call&, std::string_view,
                                          const conn::Send& send) -> Result<std::string> {
                             for (int i = 0; i < kFrames; ++i) QUORL_RETURN_IF_ERROR(send(Payload()));
                             return std::string();
                           }}};
  Stream(state, conn::NewHandler(std::move(provider), nullptr));
}
// Wall time, because the benchmark thread's CPU time would leave out its waits on the socket.
BENCHMARK(BM_ProviderServiceStream)->UseRealTime();

void BM_BareServerStream(benchmark::State& state) { Stream(state, std::make_shared<BareProvider>()); }
BENCHMARK(BM_BareServerStream)->UseRealTime();

}  // namespace
