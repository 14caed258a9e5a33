#include "agents-acp/backend/service/service.h"

#include <gtest/gtest.h>

#include "agents-acp/backend/internal/adapter/launcher/launcher.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/server/testing/serving.h"

namespace quorl::agents_acp::backend::service {
namespace {

TEST(AgentServerTest, EveryFailedCheckIsToldInOrder) {
  auto built = AgentServer::New({});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().Message(),
            "listing: a launcher and a clock are required\n"
            "completion: every dependency is required\n"
            "task: a launcher, a tool server, a clock and the settings are required");
}

TEST(AgentServerTest, MountsWithoutAHostAndStopsCleanlyWhileSweeping) {
  internal::adapter::launcher::Launcher launcher;
  plugin::sdk::server::testing::Serving serving([&](plugin::sdk::server::Server& server) {
    Machine machine;
    machine.Launcher = &launcher;
    machine.Clock = &plugin::sdk::clock::System();
    machine.LookPath = [](std::string_view) -> base::Result<std::string> {
      return base::Fail(base::NewError("not found"));
    };
    // Sweeps as often as they come: none may fail the shutdown.
    return MountMachine(server, std::move(machine), std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(serving.mounted);
  ASSERT_TRUE(serving.Start());
  serving.in.CloseWriter();
  auto ended = serving.Wait();
  EXPECT_TRUE(ended) << ended.error().Message();
}

}  // namespace
}  // namespace quorl::agents_acp::backend::service
