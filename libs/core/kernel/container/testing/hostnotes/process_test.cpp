/*
 * Starts a real plugin process, lets it ask for its own release while the test still holds it, and
 * checks that it ends once the test lets go. Test and plugin talk through files: the spawns file
 * gives the process id, the script holds the calls to run, and the .out file beside it tells the
 * test to go on.
 */
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/hostnotes/self.h"
#include "core/kernel/container/testing/window/window_road.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;

TEST(HostProcessTest, APluginThatReleasesItselfIsStoppedOnceNothingElseHoldsIt) {
  const std::string id = "t.self";
  // The test plugin runs the calls of the script; every start adds its
  // process id to the spawns file. The log is the test's, the release the
  // host's own.
  base::testing::TempTree dir;
  const std::string script = dir.Path(id + ".calls").string();
  base::testing::ScopedEnv env;
  env.Set("QUORL_TEST_HOST_SCRIPT__t_self", script);
  env.Set("QUORL_TEST_SPAWNS", dir.Path("spawns").string());
  LentSelf self;
  // Lends the log alone. Using self.Lend() would also put the recording release in place of the
  // host's, and the process would not be stopped.
  window::WindowRoad road({}, {.installed = {{id, QUORL_TEST_PLUGIN, {}}},
                               .build_dir = QUORL_BINARY_DIR,
                               .lent = [&](he::Lent& lent) { lent.Logs = &self.log.writer; }});
  host::Plugins& plugins = road.host().plugins();
  host::PluginRoles& roles = *host::RolesOf(plugins);
  const domain::plugin::Holder who{"Test", "", "", "run the script"};
  auto started = plugins.Activate(base::Context::Background(), id, who);
  ASSERT_TRUE(started) << started.error().Message();
  std::vector<int> pids;
  std::ifstream spawns(dir.Path("spawns"));
  for (std::string line; std::getline(spawns, line);) {
    if (line.starts_with("pid=")) pids.push_back(std::stoi(line.substr(4)));
  }
  ASSERT_EQ(pids.size(), 1u);

  // Written under another name and then renamed, so the plugin cannot read a half-written script.
  // The temporary stream closes at the end of this statement, before the rename.
  std::ofstream(script + ".tmp") << "/quorl.v1.LogService/WriteLog {\"source\":\"core\",\"message\":\"bye\"}\n"
                                 << "/quorl.v1.PluginService/ReleaseProcess {}\n";
  fs::rename(script + ".tmp", script);
  ASSERT_TRUE(base::testing::Eventually([&] { return fs::exists(script + ".out"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(roles.activation->GetPluginIDByToken(started->Token)) << "held by the test still";
  // The stop it asked for comes once the last holder lets go.
  plugins.Release(id, started->Token, who);

  // Signal 0 delivers nothing and just tests whether the process id exists. An ended child that
  // nobody has waited for still counts as existing, so this also needs the host to reap it.
  ASSERT_TRUE(base::testing::Eventually([&] { return ::kill(pids.front(), 0) != 0; }, std::chrono::seconds(60)))
      << "the plugin still runs; reports: " << ::testing::PrintToString(road.HostReports());
  EXPECT_FALSE(roles.activation->GetPluginIDByToken(started->Token));
  const auto entries = self.log.entries->List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Source, id);
  EXPECT_EQ(entries[0].Message, "bye");
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
