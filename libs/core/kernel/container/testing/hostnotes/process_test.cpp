#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/container/testing/hostnotes/self.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
using internal::adapter::plugin::lifecycle::testing::PluginHost;

// The plugin host's own stop of an idle plugin behind the release port.
class StopperRelease final : public he::ProcessRelease {
 public:
  explicit StopperRelease(PluginHost& host) : host_(host) {}
  base::Result<void> ReleaseProcess(const base::Context& ctx, const std::string& pluginID) const override {
    (void)host_.stopper->ReleaseProcess(ctx, pluginID);
    return base::Ok();
  }

 private:
  PluginHost& host_;
};

// The plugins start with the composition's endpoint, whose callers are the
// plugin host's activation; they are stopped before the endpoint goes, as
// stopping plugins still reach it.
struct ProcessHost {
  PluginHost host{[this] { return c.server; }};
  HostComposition c{*host.activation, {}};
  LentSelf self{c};
  StopperRelease release{host};
  ProcessHost() {
    c.lender.Update([this](he::Lent& lent) { lent.Processes = &release; });
  }
  ~ProcessHost() { host.StopPlugins(); }
};

TEST(HostProcessTest, APluginThatReleasesItselfIsStoppedOnceNothingElseHoldsIt) {
  ProcessHost h;
  const std::string id = "t.self";
  h.host.Install(id);
  const std::string script = h.host.root + "/" + id + ".calls";
  h.host.SetFor(id, "QUORL_TEST_HOST_SCRIPT", script);
  const domain::plugin::Holder who{"Test", "", "", "run the script"};
  auto started = h.host.activation->EnsureActive(base::Context::Background(), id, who);
  ASSERT_TRUE(started) << started.error().Message();
  const auto pids = h.host.Spawned();
  ASSERT_EQ(pids.size(), 1u);

  std::ofstream(script + ".tmp") << "/quorl.v1.LogService/WriteLog {\"source\":\"core\",\"message\":\"bye\"}\n"
                                 << "/quorl.v1.PluginService/ReleaseProcess {}\n";
  fs::rename(script + ".tmp", script);
  ASSERT_TRUE(base::testing::Eventually([&] { return fs::exists(script + ".out"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(h.host.activation->GetPluginIDByToken(started->Token)) << "held by the test still";
  // The stop it asked for comes once the last holder lets go.
  h.host.activation->Release(id, started->Token, who);

  ASSERT_TRUE(base::testing::Eventually([&] { return ::kill(pids.front(), 0) != 0; }, std::chrono::seconds(60)))
      << "the plugin still runs; reports: " << ::testing::PrintToString(h.host.Reports());
  EXPECT_FALSE(h.host.activation->GetPluginIDByToken(started->Token));
  const auto entries = h.self.log.entries->List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Source, id);
  EXPECT_EQ(entries[0].Message, "bye");
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
