#include <signal.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/io.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/usecase/vaulthold/locks.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
using base::Context;

std::vector<std::string> LogLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool DumpHas(const std::string& dump, const std::string& prefix) {
  for (const auto& line : LogLines(dump)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Copies of the test plugin installed for the real plugin host beside the
// programs' own window (its vault "Shown Notes", "Other Notes" on the list
// beside it), each with these permissions and a client of the host that
// runs the calls of Script(id) and dumps its start into Dump(id); every
// start of any of them adds its process id to the spawns file.
struct Host {
  using Clients = std::vector<std::pair<std::string, std::vector<std::string>>>;
  base::testing::TempTree dir;
  base::testing::ScopedEnv env;
  std::unique_ptr<window::WindowRoad> road;

  explicit Host(const Clients& clients, std::function<void(host::Host&)> before_window = {}) {
    env.Set("QUORL_TEST_SPAWNS", dir.Path("spawns").string());
    window::WindowRoadOptions options;
    for (const auto& [id, permissions] : clients) {
      options.installed.push_back({id, QUORL_TEST_PLUGIN, permissions});
      // The test plugin reads a variable with its own id's suffix first.
      std::string own = "__";
      for (char ch : id) own += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      env.Set(("QUORL_TEST_HOST_SCRIPT" + own).c_str(), Script(id));
      env.Set(("QUORL_TEST_DUMP" + own).c_str(), Dump(id));
    }
    options.build_dir = QUORL_BINARY_DIR;
    options.vault_name = "Shown Notes";
    options.listed = {"Other Notes"};
    options.before_window = std::move(before_window);
    road = std::make_unique<window::WindowRoad>(std::vector<base::testing::TreeEntry>{}, std::move(options));
  }

  std::string Script(const std::string& id) const { return dir.Path(id + ".calls").string(); }
  std::string Dump(const std::string& id) const { return dir.Path(id + ".dump").string(); }
  // The process ids of every start so far.
  std::vector<int> Spawned() const {
    std::vector<int> pids;
    for (const auto& line : LogLines(dir.Path("spawns").string())) {
      if (line.starts_with("pid=")) pids.push_back(std::stoi(line.substr(4)));
    }
    return pids;
  }
  host::PluginRoles& roles() { return *host::RolesOf(road->host().plugins()); }
  // Starts the plugin for the test, as a holder of its own, and gives its token.
  std::string Start(const std::string& id) { return road->PluginToken(id); }
};

// Hands the plugin its calls and gives back its answers, one a call.
std::vector<std::string> RunCalls(const std::string& script, const std::string& calls) {
  std::ofstream(script + ".tmp") << calls;
  fs::rename(script + ".tmp", script);
  EXPECT_TRUE(base::testing::Eventually([&] { return fs::exists(script + ".out"); }, std::chrono::seconds(60)));
  return LogLines(script + ".out");
}

TEST(HostEndpointTest, APluginStartedByTheHostCallsTheEndpointWithItsToken) {
  Host h(Host::Clients{{"t.reader", {"vault:read"}}});
  const auto& shown = h.road->vault().vault();
  const auto& other = h.road->listed().front();
  const std::string oldToken = h.Start("t.reader");
  ASSERT_FALSE(oldToken.empty());
  const int port = h.road->EndpointPort();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(DumpHas(h.Dump("t.reader"), "env=QUORL_HOST_PORT=" + std::to_string(port)));

  const std::string relative = fs::relative(other.Path, fs::current_path()).string();
  const std::string get = "/quorl.v1.HostVaultService/GetHostVault";
  const auto answers = RunCalls(h.Script("t.reader"), get + " {}\n" +
                                                          "@Quorl-Vault: " + other.ID.str() + "\n" + get + " {}\n" +
                                                          "@Quorl-Vault: OTHER notes\n" + get + " {}\n" +
                                                          "@Quorl-Vault: " + relative + "\n" + get + " {}\n" +
                                                          "@Quorl-Vault: no such vault\n" + get + " {}\n" +
                                                          "/quorl.v1.HostVaultService/WriteFile {}\n");
  const std::string shownBody = R"({"path":")" + shown.Path + R"(","id":")" + shown.ID.str() +
                                R"(","name":"Shown Notes"})";
  const std::string otherBody = R"({"path":")" + other.Path + R"(","id":")" + other.ID.str() +
                                R"(","name":"Other Notes"})";
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], get + " 200 " + shownBody);
  EXPECT_EQ(answers[1], get + " 200 " + otherBody);
  EXPECT_EQ(answers[2], get + " 200 " + otherBody) << "a name in another case";
  EXPECT_EQ(answers[3], get + " 200 " + otherBody) << "a folder relative to the host's: " << relative;
  EXPECT_EQ(answers[4], get + R"( 404 {"code":"not_found","message":"vault \"no such vault\": file does not exist"})");
  EXPECT_EQ(answers[5], "/quorl.v1.HostVaultService/WriteFile 403 "
                        R"({"code":"permission_denied","message":"plugin t.reader: plugin permission denied"})");

  // After a restart the old token names nothing.
  const auto pids = h.Spawned();
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids.front(), SIGKILL);
  ASSERT_TRUE(base::testing::Eventually([&] { return !h.roles().activation->GetPluginIDByToken(oldToken); }));
  const std::string again = h.Start("t.reader");
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again, oldToken);
  EXPECT_EQ(h.road->EndpointPort(), port) << "one endpoint for every start";

  connect::HttpClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + get;
  request.header.Set("Content-Type", "application/json");
  request.header.Set("Authorization", "Bearer " + oldToken);
  request.body = "{}";
  auto response = connect::NewCurlClient()->Do(Context::Background(), std::move(request));
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ((*response)->status, 401);
  EXPECT_EQ(base::ReadAll(**response, 1 << 16).value_or(""),
            R"({"code":"unauthenticated","message":"the token names no running plugin"})");
}

TEST(HostEndpointTest, WithNothingLentAPluginStartsWithoutAHostPort) {
  // Before the window opens, it has lent the host nothing to serve.
  bool looked = false;
  Host h(Host::Clients{{"t.early", {"vault:read"}}}, [&](host::Host& host) {
    looked = true;
    auto started = host.plugins().Activate(Context::Background(), "t.early",
                                           domain::plugin::Holder{"Test", "", "", "start early"});
    ASSERT_TRUE(started) << started.error().Message();
    const std::string dump = h.Dump("t.early");
    ASSERT_TRUE(base::testing::Eventually([&] { return DumpHas(dump, "pid="); }));
    EXPECT_FALSE(DumpHas(dump, "env=QUORL_HOST_PORT="));
    EXPECT_EQ(host::RolesOf(host.plugins())->endpoint->GetPort(), 0);
  });
  EXPECT_TRUE(looked);
  EXPECT_TRUE(h.road->HostReports().empty()) << ::testing::PrintToString(h.road->HostReports());
}

TEST(HostEndpointTest, AKilledHoldersVaultLockGoesWithItsProcess) {
  Host h(Host::Clients{{"t.holder", {"vault:write"}}, {"t.waiter", {"vault:write"}}});
  const std::string lock = "/quorl.v1.HostVaultService/LockVault";
  ASSERT_FALSE(h.Start("t.holder").empty());
  EXPECT_EQ(RunCalls(h.Script("t.holder"), lock + " {}\n"),
            std::vector<std::string>{lock + R"( 200 {"lock":"lock-1"})"});
  ASSERT_FALSE(h.Start("t.waiter").empty());
  const auto pids = h.Spawned();
  ASSERT_EQ(pids.size(), 2u);
  std::vector<std::string> waited;
  std::thread waiting([&] { waited = RunCalls(h.Script("t.waiter"), lock + " {}\n"); });
  ::kill(pids.front(), SIGKILL);
  waiting.join();
  // The lease outlasts the wait for the answer by far (two minutes against
  // one): the holder's end freed the vault.
  static_assert(usecase::vaulthold::kLeaseTime > std::chrono::seconds(60));
  EXPECT_EQ(waited, std::vector<std::string>{lock + R"( 200 {"lock":"lock-2"})"});
}

// A plugin compiled into the host starts with a token of the host's own
// registry, which the endpoint takes under the plugin's permissions; no
// process runs for it, and the host forgets the token when it stops it.
TEST(HostEndpointTest, ABuiltInPluginCallsWithItsOwnTokenAndNoProcess) {
  window::WindowRoad road({}, {.installed = {{.id = "t.inside", .permissions = {"vault:read"}, .built_in = true},
                                             {.id = "t.other", .permissions = {"vault:read"}, .built_in = true}}});
  const std::string token = road.PluginToken("t.inside");
  ASSERT_FALSE(token.empty());
  EXPECT_NE(road.PluginToken("t.other"), token);
  host::PluginRoles& roles = *host::RolesOf(road.host().plugins());
  EXPECT_EQ(roles.activation->GetPluginIDByToken(token), "t.inside");
  auto usage = roles.sups->Get("t.inside")->GetUsage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_TRUE(usage->IsInProcess);

  auto call = [&](const std::string& procedure) {
    connect::HttpClientRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(road.EndpointPort()) + procedure;
    request.header.Set("Content-Type", "application/json");
    request.header.Set("Authorization", "Bearer " + token);
    request.body = "{}";
    auto response = connect::NewCurlClient()->Do(Context::Background(), std::move(request));
    EXPECT_TRUE(response) << response.error().Message();
    if (!response) return std::string();
    return std::to_string((*response)->status) + " " + base::ReadAll(**response, 1 << 16).value_or("");
  };
  const auto& shown = road.vault().vault();
  EXPECT_EQ(call("/quorl.v1.HostVaultService/GetHostVault"),
            R"(200 {"path":")" + shown.Path + R"(","id":")" + shown.ID.str() + R"(","name":"notes"})");
  EXPECT_EQ(call("/quorl.v1.HostVaultService/WriteFile"),
            R"(403 {"code":"permission_denied","message":"plugin t.inside: plugin permission denied"})");

  ASSERT_TRUE(road.host().plugins().StopPlugins(Context::Background()));
  EXPECT_FALSE(roles.activation->GetPluginIDByToken(token));
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
