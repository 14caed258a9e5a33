// A plugin's connection calls through the host's own connection service:
// the SDK's client (the caller plugin's half) calls the host endpoint, whose
// model calls run on a row that the SDK's provider plugin serves, started
// by the host's activation.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acp/acp.pb.h"
#include "base/testing/eventually.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/identity.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/providerbridge/providerbridge.h"
#include "llm/llm.pb.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::internal::adapter::plugin {
namespace {

namespace dc = domain::connection;
namespace mc = domain::modelcall;
namespace he = core::kernel::adapter::plugin::hostendpoint;
namespace conn = ::quorl::plugin::sdk::connection;
namespace llm = ::quorl::plugin::sdk::contracts::llm;
using base::testing::Eventually;
using lifecycle::testing::PluginHost;

// The same id installs the plugin folder and opens the provider in Calls, so the two uses must
// agree.
constexpr const char* kProvider = "t.sdk";
// Calls::Call serves this id alone, so each identity used here has to resolve the caller's token
// to it.
constexpr const char* kCaller = "p.caller";

// The caller's one row, "Local" on connection c1 with the model m1, served
// by the SDK's provider plugin; a preferred row's options stand in for it.
class Calls final : public he::ModelCalls, public he::RowLists {
 public:
  // The source is borrowed and must outlive this object. It is opened anew for each call, so no
  // provider is held between calls.
  explicit Calls(port::provider::ProviderSource* source) : source_(source) {}

  // Stands where the host's choice of a connection would be: it checks the caller, opens the
  // provider, passes the operation and payload on unchanged and rewrites the provider's verdict
  // into the error a caller of a row gets. Frames go out through send while the call runs; the
  // returned string is the final message.
  base::Result<std::string> Call(const base::Context& ctx, const std::string& pluginID, const mc::Request& request,
                                 const mc::Send& send) const override {
    if (pluginID != kCaller) return base::Fail(dc::ErrNoConnectionServes());
    QUORL_ASSIGN_OR_RETURN(auto provider, source_->OpenProvider(ctx, kProvider));
    mc::ProviderCall call;
    call.Priority = request.Priority;
    call.ConnectionID = "c1";
    // Preferred options replace the row's map as a whole and are not merged with it. Without a
    // preference the provider gets model=m1; a preference of {model: m2} sends only m2, and one
    // with an empty map would send no model.
    call.Options = request.Preferred ? request.Preferred->Options : std::map<std::string, std::string>{{"model", "m1"}};
    // The opened provider is a local that lives until this method returns, so it stays open for
    // the whole call, streamed frames included.
    auto answer = provider.client->Call(ctx, request.Operation, call, request.Payload, send);
    if (!answer) {
      // A stop ends the call at once. The provider knows only the reason, so the row's name
      // "Local" is added here, and the chat test reads it back on the client's side.
      if (const auto* stop = base::As<dc::StopError>(answer.error())) {
        return base::Fail(base::MakeError<dc::StoppedError>("Local", std::string(dc::String(stop->Reason)), stop->Reason));
      }
      // With a single row there is no next one to try, so a request to try the next becomes a
      // failure of all, listing this one row. Errors of other kinds leave this method unchanged.
      if (const auto* next = base::As<dc::TryNextError>(answer.error())) {
        return base::Fail(base::MakeError<dc::AllFailedError>(
            std::vector<dc::Failure>{{"Local", std::string(dc::String(next->Reason)), next->Reason}}));
      }
    }
    return answer;
  }

  // The same row is listed whatever the plugin and operation. Its field names "llm.models" as the
  // source of its values, which is the list ListRowOptions asks the provider for.
  base::Result<std::vector<mc::Row>> ListRows(const std::string&, const std::string&) const override {
    return std::vector<mc::Row>{{"c1", "Local", {{"model", "m1"}}, {{"model", "Model", "llm.models", true}}}};
  }
  base::Result<std::vector<mc::Option>> ListRowOptions(const base::Context& ctx, const std::string&,
                                                       const std::string& operation, const std::string&,
                                                       const std::string& field,
                                                       const std::map<std::string, std::string>&) const override {
    // The row has one field, so a question about another, such as "effort", is refused before the
    // provider is opened.
    if (field != "model") return base::Fail(dc::ErrNoFieldOptions());
    QUORL_ASSIGN_OR_RETURN(auto provider, source_->OpenProvider(ctx, kProvider));
    QUORL_ASSIGN_OR_RETURN(auto listed, provider.client->ListOptions(ctx, "llm.models", {}, {{operation}, false}));
    return listed.Options;
  }

 private:
  port::provider::ProviderSource* source_;
};

// The order of the members matters: source reads host.activation when it is built and calls takes
// the address of source, so each must follow what it uses. Destruction runs the other way, with
// the host going last.
struct HostConnectionFixture {
  PluginHost host;
  providerbridge::Source source{host.activation.get(), false};
  Calls calls{&source};
  he::testing::TokenIdentity identity{{{"caller-token", std::string(kCaller)}}};
  he::Lender lender;
  std::unique_ptr<he::Server> server;
  std::unique_ptr<conn::Client> client;

  HostConnectionFixture() {
    host.Install(kProvider);
    // The services are lent before the server opens, so the first request already finds them.
    lender.Update([&](he::Lent& lent) {
      lent.ModelCalls = &calls;
      lent.RowLists = &calls;
    });
    server = std::make_unique<he::Server>(he::EndpointOptions{}, he::Callers{&identity, &lender});
    // A failed Open becomes port 0, which the next line reports. It is an EXPECT because a fatal
    // gtest assertion returns from its function and cannot be used in a constructor.
    const int port = server->Open(base::Context::Background()).value_or(0);
    EXPECT_GT(port, 0);
    client = conn::NewClient(shared::protocol::connect::NewCurlClient(), "http://127.0.0.1:" + std::to_string(port),
                             "caller-token");
  }
  // The server is closed in the destructor's body, before the members are destroyed, so that it
  // stops while calls, lender and identity still exist.
  ~HostConnectionFixture() { (void)server->Close(base::Context::Background()); }
};

TEST(SdkHostConnectionTest, TheModelContractRunsThroughTheHostsConnectionService) {
  HostConnectionFixture f;
  const auto ctx = base::Context::Background();
  ::quorl::llm::CompleteRequest request;
  request.add_messages()->set_text("hello");
  auto completed = llm::Complete(ctx, *f.client, request, conn::Priority::kInteractive);
  ASSERT_TRUE(completed) << completed.error().Message();
  EXPECT_EQ(completed->text(), "echo hello model=m1");

  // Prefer gives a separate client and leaves f.client without a preference. The echoed model=m2
  // shows that the options passed through the endpoint, Calls::Call and the provider.
  auto preferring = f.client->Prefer({.ConnectionID = "c1", .Options = std::map<std::string, std::string>{{"model", "m2"}}});
  completed = llm::Complete(ctx, *preferring, request, conn::Priority::kInteractive);
  ASSERT_TRUE(completed) << completed.error().Message();
  EXPECT_EQ(completed->text(), "echo hello model=m2");

  // The provider serves no chat: it stops the call with an invalid request.
  auto chat = llm::Chat(ctx, *f.client, ::quorl::llm::ChatRequest(), conn::Priority::kInteractive);
  // Opening the stream succeeds even though the provider refuses the call. The refusal shows at
  // the first Next, which yields no frame, and is then read from Err; Finish fails too, while
  // Close still succeeds.
  ASSERT_TRUE(chat) << chat.error().Message();
  EXPECT_FALSE(chat->Next());
  const auto* stopped = base::As<conn::StoppedError>(chat->Err());
  ASSERT_NE(stopped, nullptr) << chat->Err().Message();
  EXPECT_EQ(stopped->ConnectionName(), "Local");
  EXPECT_EQ(stopped->ReasonCode(), conn::Reason::kInvalidRequest);
  EXPECT_FALSE(chat->Finish());
  EXPECT_TRUE(chat->Close());
}

TEST(SdkHostConnectionTest, AnAgentTaskStreamsThroughTheHost) {
  HostConnectionFixture f;
  const auto ctx = base::Context::Background();
  // Sends one serialized task and reads its stream to the end. Data collects the streamed frames
  // and Done holds the closing message, so the two parse as different types. A refusal can surface
  // from Call or from Collect, and both come back as the same failed result.
  auto run = [&](std::string prompt) -> base::Result<conn::Collected> {
    ::quorl::acp::TaskRequest task;
    task.set_prompt(std::move(prompt));
    QUORL_ASSIGN_OR_RETURN(auto frames, f.client->Call(ctx, "acp.task", task.SerializeAsString(), conn::Priority::kInteractive));
    return conn::Collect(*frames);
  };
  auto done = run("tidy");
  ASSERT_TRUE(done) << done.error().Message();
  ASSERT_EQ(done->Data.size(), 1u);
  ::quorl::acp::TaskFrame frame;
  ASSERT_TRUE(frame.ParseFromString(done->Data[0]));
  EXPECT_EQ(frame.agent_message_chunk().text(), "on it: tidy");
  ::quorl::acp::TaskDone end;
  ASSERT_TRUE(end.ParseFromString(done->Done));
  EXPECT_EQ(end.stop_reason(), ::quorl::acp::STOP_REASON_END_TURN);

  // The prompt "refuse" makes the plugin reject the key. That reason has to survive the way from
  // provider to StoppedError, since a caller acts on the code and not on the text.
  auto refused = run("refuse");
  ASSERT_FALSE(refused);
  const auto* stopped = base::As<conn::StoppedError>(refused.error());
  ASSERT_NE(stopped, nullptr) << refused.error().Message();
  EXPECT_EQ(stopped->ReasonCode(), conn::Reason::kKeyRejected);
}

TEST(SdkHostConnectionTest, RowsAndTheirValuesThroughTheHost) {
  HostConnectionFixture f;
  const auto ctx = base::Context::Background();
  auto rows = f.client->ListRows(ctx, "llm.complete");
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  // Compares the whole row, so a field lost or changed between the host's row type and the
  // client's fails the test.
  EXPECT_EQ((*rows)[0], (conn::Row{"c1", "Local", std::map<std::string, std::string>{{"model", "m1"}},
                                   {{"model", "Model", "llm.models", true}}}));
  auto values = f.client->ListRowOptions(ctx, {.Operation = "llm.complete", .ConnectionID = "c1", .Field = "model"});
  ASSERT_TRUE(values) << values.error().Message();
  EXPECT_EQ(*values, (std::vector<conn::Option>{{"m1", "Model 1", ""}, {"m2", "Model 2", ""}}));
  // Only the start of the message is fixed here; what follows is the cause.
  auto wrong = f.client->ListRowOptions(ctx, {.Operation = "llm.complete", .ConnectionID = "c1", .Field = "effort"});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Message().starts_with("connection: list the values of effort: ")) << wrong.error().Message();
}

// Both plugins as processes: the caller plugin, started by the host's
// activation with the host endpoint in its environment, runs the completion
// through the endpoint's connection service on the provider plugin.
class PluginIdentity final : public he::Identity {
 public:
  // Keeps the host and not its activation, which is looked up at each token check. The host must
  // outlive this object.
  explicit PluginIdentity(PluginHost* host) : host_(host) {}
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    return host_->activation->GetPluginIDByToken(token);
  }
  // Grants each permission asked for, so these tests cover who the caller is and not what it may
  // do.
  base::Result<void> CheckPluginPermission(const std::string&, std::string_view) const override { return base::Ok(); }

 private:
  PluginHost* host_;
};

TEST(SdkHostConnectionTest, ACallerPluginReachesAProviderPluginThroughTheHost) {
  // The lender outlives the host: a plugin that ends while the host closes
  // is cleared from the endpoint, which reads what is lent.
  he::Lender lender;
  PluginHost host;
  PluginIdentity identity(&host);
  auto server = std::make_shared<he::Server>(he::EndpointOptions{}, he::Callers{&identity, &lender});
  // This has to come before EnsureActive below, because the caller is given the endpoint's place
  // in its environment when it starts.
  host.ServeHostEndpoint(server);
  host.Install(kProvider);
  host.Install(kCaller);
  providerbridge::Source source(host.activation.get(), false);
  Calls calls(&source);
  lender.Update([&](he::Lent& lent) {
    lent.ModelCalls = &calls;
    lent.RowLists = &calls;
  });

  const domain::plugin::Holder holder{"Test", "", "", "ask the caller"};
  auto caller = host.activation->EnsureActive(base::Context::Background(), kCaller, holder);
  ASSERT_TRUE(caller.has_value()) << caller.error().Message();
  // This token opens the caller plugin's own port to the test. The plugin's calls back to the host
  // are identified separately, through PluginIdentity.
  const std::string bearer = "Bearer " + caller->Token;
  struct Case {
    std::string ask;
    std::string answer;
  };
  // The first question names no model, so the row's own m1 is used; the second names m2, which
  // reaches the provider as a preference. Each expected body ends with a newline.
  for (const Case& c : std::vector<Case>{{R"({"text":"hello"})", R"({"text":"echo hello model=m1"})" "\n"},
                                         {R"({"text":"hi","model":"m2"})", R"({"text":"echo hi model=m2"})" "\n"}}) {
    auto answer = he::testing::Call(caller->Port, "/sdk/complete", bearer, c.ask);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, c.answer);
  }
  host.activation->Release(kCaller, caller->Token, holder);
  (void)server->Close(base::Context::Background());
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin
