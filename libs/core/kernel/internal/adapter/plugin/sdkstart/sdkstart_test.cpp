// The SDK's server as the host meets it: started by Processes::Start from a
// plugin folder below the build tree, handshake and ping, configuration,
// events, shutdown and the end of its standard input.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
using base::Context;
using domain::plugin::Holder;
using domain::plugin::LeaseKind;

// Holds what a test needs after the start. The process is kept here as well, so its exit status
// can still be read once the supervisor has been torn down.
struct Started {
  Endpoint endpoint;
  std::shared_ptr<supervision::Supervisor> sup;
  std::shared_ptr<platform::Process> process;
};

class SdkStartTest : public ::testing::Test {
 protected:
  // The log path is set before a test calls Start, so the plugin has it from its first moment. A
  // test that wants a failure likewise sets its variable before Start.
  void SetUp() override {
    log = host.root + "/sample.log";
    host.Set("QUORL_TEST_SAMPLE_LOG", log);
    host.Install("sample.p");
  }

  // Does the steps of a start by hand: register a supervisor, begin the start under a lease, then
  // launch and shake hands. A failure is recorded on the supervisor with SetDormant, so it isn't
  // left in the starting state, and is returned as well.
  base::Result<Started> Start() {
    // The dereference relies on SetUp having installed the plugin.
    Launch launch = *host.set.GetLaunch("sample.p");
    launch.Lease = Lease{LeaseKind::kUse, Holder{"Search", "", "", "test"}};
    auto sup = host.sups->Register(launch.Plugin);
    (void)host.sups->Begin("sample.p", sup, host.clock.Now(), launch.Lease);
    auto endpoint = host.processes->Start(Context::Background(), sup, launch);
    if (!endpoint) {
      sup->SetDormant(endpoint.error());
      return base::Fail(endpoint.error());
    }
    return Started{*endpoint, sup, sup->Child.GetProcess()};
  }

  // Builds a client for one endpoint whose interceptor adds that endpoint's token to each call.
  // The HTTP client underneath comes from the supervisors' own set.
  std::unique_ptr<v1::quorlv1connect::PluginLifecycleServiceClient> Lifecycle(const Endpoint& endpoint) {
    return v1::quorlv1connect::NewPluginLifecycleServiceClient(
        host.sups->Clients().Get(endpoint), transport::GetBaseURL(endpoint),
        {connect::WithInterceptors({transport::AuthInterceptor(endpoint.Token)})});
  }

  std::vector<std::string> Logged() const { return testing::LogLines(log); }

  testing::PluginHost host;
  std::string log;
};

TEST_F(SdkStartTest, TheHostStartsPingsConfiguresDeliversAndShutsItDown) {
  auto started = Start();
  ASSERT_TRUE(started) << started.error().Message();
  const Endpoint& endpoint = started->endpoint;
  EXPECT_EQ(endpoint.Token.size(), 64u);

  auto ping = Lifecycle(endpoint)->Ping(Context::Background(), {});
  ASSERT_TRUE(ping) << ping.error().Message();
  EXPECT_EQ(ping->msg().status(), "ok");
  EXPECT_EQ(ping->msg().protocol(), 1);

  // The two pushes share no key. The log later shows "b=2,c=3" without a=1, so a push carries its
  // whole configuration and is not added to the one before.
  for (const auto& values : std::vector<std::map<std::string, std::string>>{{{"a", "1"}}, {{"b", "2"}, {"c", "3"}}}) {
    connect::Request<v1::ConfigureRequest> push;
    push.mutable_msg()->set_plugin_id("sample.p");
    push.mutable_msg()->mutable_values()->insert(values.begin(), values.end());
    auto answer = Lifecycle(endpoint)->Configure(Context::Background(), push);
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_TRUE(answer->msg().success());
  }

  auto client = host.sups->Clients().Get(endpoint);
  EXPECT_TRUE(transport::DeliverPluginEvent(Context::Background(), client, endpoint, "onFilesChanged:v1"));
  // The refused event still appears in the log as "event fail": it was delivered, and the error is
  // the handler's answer and not a lost delivery.
  auto refused = transport::DeliverPluginEvent(Context::Background(), client, endpoint, "fail");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), transport::ErrEventRejected())) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("the sample refuses fail"), std::string::npos) << refused.error().Message();

  auto target = host.sups->TakeTarget("sample.p");
  ASSERT_TRUE(target);
  ASSERT_TRUE(target->Sup->Teardown(Context::Background(), supervision::kShutdownGrace));
  auto status = started->process->Wait(Context::Background());
  ASSERT_TRUE(status);
  // Signal 0 with code 0 means that the process ended by itself within the grace period and was
  // not killed.
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->code, 0);
  // The closers run in reverse, f3 before f1, so what was set up last is released first.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"configure a=1", "configure b=2,c=3", "event onFilesChanged:v1",
                                                "event fail", "close f3", "close f2", "close f1"}));
}

TEST_F(SdkStartTest, ClosingItsStandardInputEndsIt) {
  auto started = Start();
  ASSERT_TRUE(started) << started.error().Message();
  // Nothing else asks the plugin to stop here: there is no Teardown, so the end of its input alone
  // must run the same closers.
  host.processes->CloseStdin("sample.p", started->process->Pid());
  // The limit turns a plugin that ignores the end of its input into a failed test after ten
  // seconds instead of a hang.
  auto [ctx, cancel] = base::WithTimeout(Context::Background(), std::chrono::seconds(10));
  auto status = started->process->Wait(ctx);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(Logged(), (std::vector<std::string>{"close f3", "close f2", "close f1"}));
}

TEST_F(SdkStartTest, FailingClosersMakeTheExitStatusOne) {
  host.Set("QUORL_TEST_SAMPLE_FAIL_CLOSE", "1");
  auto started = Start();
  ASSERT_TRUE(started) << started.error().Message();
  auto target = host.sups->TakeTarget("sample.p");
  ASSERT_TRUE(target);
  ASSERT_TRUE(target->Sup->Teardown(Context::Background(), supervision::kShutdownGrace));
  auto status = started->process->Wait(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, 0);
  // A failing closer changes the exit status but does not cut the shutdown short: all three still
  // appear in the log below.
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(Logged(), (std::vector<std::string>{"close f3", "close f2", "close f1"}));
}

TEST_F(SdkStartTest, AFailedStartIsAFailedHandshake) {
  host.Set("QUORL_TEST_SAMPLE_FAIL_MOUNT", "1");
  auto started = Start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().Message().find("handshake plugin sample.p"), std::string::npos) << started.error().Message();
  // An empty log shows that the closers did not run for a start that failed.
  EXPECT_TRUE(Logged().empty());
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
