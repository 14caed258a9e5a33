/*
 * Tests the connection service through a real server on a local port, with HTTP requests in and
 * JSON frames or replies out. Behind the server stand two small ports, Calls and Rows, whose
 * outcome is picked by the operation or connection ID in the request, and a scripted provider
 * plugin that answers "chat". ConnectionFixture wires these together and lends the ports before
 * the server opens. Tests change what is lent through the fixture's lender and look at what Calls
 * recorded.
 */
#include "core/kernel/adapter/plugin/hostendpoint/hostconnection.h"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/identity.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {
namespace {

namespace connect = shared::protocol::connect;
namespace dc = domain::connection;
namespace mc = domain::modelcall;
using base::testing::Eventually;
using internal::adapter::plugin::lifecycle::testing::PluginHost;
using testing::Call;

// The model-call use case as far as this service sees it: "chat" goes to
// the provider plugin in its own process, the other operations end as the
// use case's failures do.
class Calls final : public ModelCalls {
 public:
  explicit Calls(port::provider::ProviderSource* source) : source_(source) {}
  base::Result<std::string> Call(const base::Context& ctx, const std::string& pluginID, const mc::Request& request,
                                 const mc::Send& send) const override {
    {
      // The lock covers only the log entry. The "queued" operation blocks further down and must
      // not hold it meanwhile.
      std::lock_guard lock(mu);
      asked.push_back(pluginID + " " + request.Operation + " interactive=" +
                      std::to_string(mc::IsInteractive(request.Priority)) +
                      " preferred=" + (request.Preferred ? request.Preferred->ConnectionID : "none"));
    }
    if (request.Operation == "chat") {
      // The provider gets the service's own send, so its chunks become data frames directly and
      // its result becomes the done frame.
      QUORL_ASSIGN_OR_RETURN(auto provider, source_->OpenProvider(ctx, "t.llm"));
      mc::ProviderCall call;
      call.ConnectionID = "c00000001";
      return provider.client->Call(ctx, request.Operation, call, request.Payload, send);
    }
    if (request.Operation == "none") return base::Fail(dc::ErrNoConnectionServes());
    // Two rows with different reasons, so the test can see that order, names and codes all survive
    // the way to the frame.
    if (request.Operation == "all") {
      return base::Fail(base::MakeError<dc::AllFailedError>(std::vector<dc::Failure>{
          {"Local", "rate limited", dc::FailureReason::kRateLimited},
          {"Cloud", "key rejected", dc::FailureReason::kKeyRejected}}));
    }
    if (request.Operation == "stop") {
      return base::Fail(base::MakeError<dc::StoppedError>("Cloud", "payment required", dc::FailureReason::kPaymentRequired));
    }
    // Blocks until the context ends. The two flags let a test know that the call is really waiting
    // and, later, that it was released.
    if (request.Operation == "queued") {
      waiting = true;
      ctx.Wait();
      ended = true;
      return base::Fail(ctx.Err());
    }
    // An error of no known kind. Any operation not named above, such as "odd", ends here and must
    // come out as an RPC error.
    return base::Fail(base::NewError("the queue broke"));
  }
  // Mutable because the port's Call is const. The flags are atomic since a test polls them while a
  // call is still running.
  mutable std::mutex mu;
  mutable std::vector<std::string> asked;
  mutable std::atomic<bool> waiting{false}, ended{false};

 private:
  port::provider::ProviderSource* source_;
};

// Puts the plugin ID into the connection name and the field into the option value, so the expected
// JSON proves that both arguments arrived.
class Rows final : public RowLists {
 public:
  base::Result<std::vector<mc::Row>> ListRows(const std::string& pluginID, const std::string& operation) const override {
    // The sentinel is wrapped on purpose: the service has to recognize it beneath added text.
    if (operation == "gone") return base::Fail(base::Errorf("read rows: %w", dc::ErrNoSuchConnection()));
    return std::vector<mc::Row>{{"c00000001", pluginID + " Local", {{"model", "m"}}, {{"model", "Model", "models.list", true}}}};
  }
  base::Result<std::vector<mc::Option>> ListRowOptions(const base::Context&, const std::string&,
                                                       const std::string& operation, const std::string& connectionID,
                                                       const std::string& field,
                                                       const std::map<std::string, std::string>&) const override {
    if (connectionID != "c00000001") return base::Fail(dc::ErrNoSuchConnection());
    if (operation == "broken") return base::Fail(dc::ErrProviderUnavailable());
    return std::vector<mc::Option>{{field + "-a", "A", "g"}};
  }
};

// The frames of a streamed answer's body, each as its JSON.
std::vector<std::string> Frames(const std::string& body) {
  std::vector<std::string> frames;
  for (size_t at = 0; at + 5 <= body.size();) {
    // A frame is one flag byte, a four-byte big-endian length and then the payload. Length bytes
    // 0, 0, 0, 12 give n = 12, so the payload starts 5 bytes in and the next frame 17 bytes after
    // this one.
    const uint32_t n = (uint8_t(body[at + 1]) << 24) | (uint8_t(body[at + 2]) << 16) | (uint8_t(body[at + 3]) << 8) |
                       uint8_t(body[at + 4]);
    if ((body[at] & 2) == 0) frames.push_back(body.substr(at + 5, n));  // the end-of-stream frame left out
    at += 5 + n;
  }
  return frames;
}

// Member order matters. The source needs the host and calls needs the source, while the server
// comes after the identity, the lender and the ports it uses, so it is destroyed before them.
struct ConnectionFixture {
  PluginHost host;
  internal::adapter::plugin::providerbridge::Source source{host.activation.get(), false};
  Calls calls{&source};
  Rows rows;
  testing::TokenIdentity identity{{{"tok", "p.assistant"}}};
  Lender lender;
  std::unique_ptr<Server> server;
  int port = 0;

  ConnectionFixture() {
    host.Install("t.llm");
    host.Set("QUORL_TEST_PROVIDER_SCRIPT", host.root + "/provider.script");
    // The line after "done" must not reach the plugin's stream, which the exact frame list for
    // "chat" checks. The temporary stream closes at the end of this statement, so the script is on
    // disk before any request.
    std::ofstream(host.root + "/provider.script") << "data a\ndata b\ndone end\ndata late\n";
    lender.Update([&](Lent& lent) {
      lent.ModelCalls = &calls;
      lent.RowLists = &rows;
    });
    server = std::make_unique<Server>(EndpointOptions{}, Callers{&identity, &lender});
    // A failed Open becomes port 0, which the next line reports.
    port = server->Open(base::Context::Background()).value_or(0);
    EXPECT_GT(port, 0);
  }
  // Failure frames also arrive with status 200, since a streaming call carries its outcome in the
  // body.
  std::vector<std::string> Stream(const std::string& json) {
    auto a = Call(port, "/quorl.v1.HostConnectionService/Call", "Bearer tok", json, true);
    EXPECT_EQ(a.status, 200) << a.body;
    return Frames(a.body);
  }
};

// Bytes fields are base64 in protobuf's JSON form, so the script's texts do not appear literally
// in the "chat" frames.
TEST(HostConnectionTest, ACallStreamsDataThenOneDoneOrOneFailure) {
  ConnectionFixture f;
  const struct {
    std::string operation;
    std::vector<std::string> frames;
  } cases[] = {
      {"chat", {R"({"data":"YQ=="})", R"({"data":"Yg=="})", R"({"done":"ZW5k"})"}},
      {"none", {R"({"failure":{"error":"CALL_ERROR_CODE_NO_CONNECTION"}})"}},
      {"all",
       {R"({"failure":{"error":"CALL_ERROR_CODE_ALL_FAILED","detail":"Local: rate limited; Cloud: key rejected",)"
        R"("failures":[{"connectionName":"Local","reason":"rate limited","code":"FAILURE_REASON_RATE_LIMITED"},)"
        R"({"connectionName":"Cloud","reason":"key rejected","code":"FAILURE_REASON_REJECTED_KEY"}]}})"}},
      {"stop",
       {R"({"failure":{"error":"CALL_ERROR_CODE_STOPPED","detail":"Cloud: payment required",)"
        R"("failures":[{"connectionName":"Cloud","reason":"payment required","code":"FAILURE_REASON_PAYMENT_REQUIRED"}]}})"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.Stream(R"({"operation":")" + c.operation + R"("})"), c.frames) << c.operation;
  }
  // Any other failure is the RPC's own.
  auto odd = Call(f.port, "/quorl.v1.HostConnectionService/Call", "Bearer tok", R"({"operation":"odd"})", true);
  // The error travels in the end-of-stream frame, which Frames leaves out, so the raw body is
  // searched.
  EXPECT_NE(odd.body.find(R"("code":"internal")"), std::string::npos) << odd.body;
}

// The three requests cover an absent priority and preference, both given, and a preference with a
// flag but no connection ID, which counts as none.
TEST(HostConnectionTest, ThePriorityAndThePreferredRowAreReadAsTheyCame) {
  ConnectionFixture f;
  (void)f.Stream(R"({"operation":"none"})");
  (void)f.Stream(R"({"operation":"none","priority":"PRIORITY_INTERACTIVE","preferred":{"connectionId":"c2"}})");
  (void)f.Stream(R"({"operation":"none","priority":"PRIORITY_BACKGROUND","preferred":{"isExclusive":true}})");
  EXPECT_EQ(f.calls.asked, (std::vector<std::string>{"p.assistant none interactive=0 preferred=none",
                                                     "p.assistant none interactive=1 preferred=c2",
                                                     "p.assistant none interactive=0 preferred=none"}));
  // Nothing lent: no connection serves it.
  f.lender.Update([](Lent& lent) { lent.ModelCalls = nullptr; });
  // "chat" would reach the provider if the calls were still lent, so this failure can only come
  // from the null port.
  EXPECT_EQ(f.Stream(R"({"operation":"chat"})"),
            (std::vector<std::string>{R"({"failure":{"error":"CALL_ERROR_CODE_NO_CONNECTION"}})"}));
}

TEST(HostConnectionTest, APluginThatClosesWhileQueuedEndsTheCallCanceled) {
  ConnectionFixture f;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancels only after the call is seen waiting, so the cancellation hits a request in progress
  // and not one that has yet to arrive.
  std::thread closer([&, cancel = cancel] {
    EXPECT_TRUE(Eventually([&] { return f.calls.waiting.load(); }));
    cancel();
  });
  // The request is built by hand because it must run under a context the test can cancel.
  connect::HttpClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(f.port) + "/quorl.v1.HostConnectionService/Call";
  request.header.Set("Content-Type", "application/connect+json");
  request.header.Set("Authorization", "Bearer tok");
  request.body = testing::Envelope(0, R"({"operation":"queued"})");
  auto response = connect::NewCurlClient()->Do(ctx, std::move(request));
  // The cancel may strike before or during the response, so either outcome is accepted and the
  // result is ignored.
  if (response) (void)base::ReadAll(**response, 1 << 20);
  closer.join();
  // The server notices the closed connection in its own time, after the client has returned, so
  // this is polled.
  EXPECT_TRUE(Eventually([&] { return f.calls.ended.load(); }));
}

TEST(HostConnectionTest, RowsAndTheirOptions) {
  ConnectionFixture f;
  auto ask = [&](const std::string& method, const std::string& json) {
    return Call(f.port, "/quorl.v1.HostConnectionService/" + method, "Bearer tok", json);
  };
  EXPECT_EQ(ask("ListRows", R"({"operation":"chat"})").body,
            R"({"rows":[{"connectionId":"c00000001","connectionName":"p.assistant Local","options":{"model":"m"},)"
            R"("fields":[{"key":"model","title":"Model","optionsFrom":"models.list","isRequired":true}]}]})");
  EXPECT_EQ(ask("ListRows", R"({"operation":"gone"})").code, "not_found");
  EXPECT_EQ(ask("ListRowOptions", R"({"operation":"chat","connectionId":"c00000001","field":"model"})").body,
            R"({"options":[{"value":"model-a","title":"A","group":"g"}]})");
  EXPECT_EQ(ask("ListRowOptions", R"({"operation":"chat","connectionId":"c9","field":"model"})").code, "not_found");
  EXPECT_EQ(ask("ListRowOptions", R"({"operation":"broken","connectionId":"c00000001","field":"model"})").code,
            "unavailable");
  // Without row lists the two methods differ: listing rows gives an empty message, while asking
  // for a row's options is not found.
  f.lender.Update([](Lent& lent) { lent.RowLists = nullptr; });
  EXPECT_EQ(ask("ListRows", R"({"operation":"chat"})").body, "{}");
  const auto none = ask("ListRowOptions", R"({"operation":"chat","connectionId":"c00000001"})");
  EXPECT_EQ(none.code, "not_found");
  EXPECT_NE(none.body.find("no such connection"), std::string::npos);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
