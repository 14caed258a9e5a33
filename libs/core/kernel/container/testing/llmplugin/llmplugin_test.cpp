// The model connection plugin as the host meets it: started by the host's
// launch from a plugin folder below the build tree, its token handed over
// by the handshake, its host a stand-in that logs. The fake host's
// connection service asks it for every operation against the fake
// OpenAI-compatible service, and a settings push limits the next request.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"
#include "connections-llm/backend/testing/road/road.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "plugin/sdk/server/testing/host.h"
#include "plugin/sdk/server/testing/serving.h"

namespace quorl::core::kernel::container::testing::llmplugin {
namespace {

namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace transport = internal::adapter::plugin::transport;
namespace road = plugins::connections_llm::backend::testing::road;
namespace fake = plugins::connections_llm::backend::testing::fakeopenai;
namespace serving = plugin::sdk::server::testing;
using base::Context;
using domain::plugin::Holder;
using domain::plugin::LeaseKind;

constexpr char kID[] = "qx.quorl.connections.llm";

TEST(LlmPluginInTheHost, TheHostsLaunchStartsItAndEveryOperationReachesTheService) {
  auto openai = fake::FakeOpenAI::Start();
  ASSERT_TRUE(openai) << openai.error().Message();
  serving::StandInHost log;
  lifecycle::testing::PluginHost host;
  host.ServeHostPort(std::stoi(log.Port()));
  host.Install(kID);

  lifecycle::Launch launch = *host.set.GetLaunch(kID);
  launch.Lease = lifecycle::Lease{LeaseKind::kUse, Holder{"Connections", "", "", "test"}};
  auto sup = host.sups->Register(launch.Plugin);
  (void)host.sups->Begin(kID, sup, host.clock.Now(), launch.Lease);
  auto endpoint = host.processes->Start(Context::Background(), sup, launch);
  ASSERT_TRUE(endpoint) << endpoint.error().Message();
  auto process = sup->Child.GetProcess();
  const std::string url = transport::GetBaseURL(*endpoint);

  road::ServeEveryOperation(**openai, url, endpoint->Token, log, [&](const auto& push) {
    return bool(serving::Lifecycle(url, endpoint->Token)->Configure(Context::Background(), push));
  });
  // The plugin speaks to its host with the token the launch gave it.
  const auto logs = log.Logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0].authorization.value_or(""), "Bearer " + endpoint->Token);

  auto target = host.sups->TakeTarget(kID);
  ASSERT_TRUE(target);
  // A clean exit is what counts, not how soon: a sanitizer build on a
  // loaded machine may take longer than the host's own grace to exit.
  ASSERT_TRUE(target->Sup->Teardown(Context::Background(), std::chrono::seconds(60)));
  auto status = process->Wait(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(host.Reports().empty()) << host.Reports()[0];
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::llmplugin
