#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/io.h"
#include "base/testing/eventually.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
namespace connect = shared::protocol::connect;
using base::Context;
using internal::adapter::plugin::lifecycle::testing::LogLines;
using internal::adapter::plugin::lifecycle::testing::PluginHost;

domain::plugin::Holder Who() { return domain::plugin::Holder{"Test", "", "", "call the host"}; }

// Installs the test plugin under id with these permissions, as a client of
// the host that runs the calls of <root>/<id>.calls.
std::string InstallClient(PluginHost& host, const std::string& id, std::vector<std::string> permissions) {
  host.Install(id);
  auto plugin = *host.set.GetKnownPlugin(id);
  plugin.Manifest.Permissions = std::move(permissions);
  host.set.Add(std::move(plugin));
  const std::string script = host.root + "/" + id + ".calls";
  host.SetFor(id, "QUORL_TEST_HOST_SCRIPT", script);
  host.SetFor(id, "QUORL_TEST_DUMP", host.root + "/" + id + ".dump");
  return script;
}

// Hands the plugin its calls and gives back its answers, one a call.
std::vector<std::string> RunCalls(const std::string& script, const std::string& calls) {
  std::ofstream(script + ".tmp") << calls;
  fs::rename(script + ".tmp", script);
  EXPECT_TRUE(base::testing::Eventually([&] { return fs::exists(script + ".out"); }, std::chrono::seconds(60)));
  return LogLines(script + ".out");
}

// The composition outlives the plugin host, whose stopping plugins still
// reach the endpoint.
// The plugins start with the composition's endpoint, whose callers are the
// plugin host's activation; they are stopped before the endpoint goes.
struct Host {
  PluginHost host{[this] { return c.server; }};
  HostComposition c;
  explicit Host(HostComposition::Options options) : c(*host.activation, options) {}
  ~Host() { host.StopPlugins(); }
};

bool DumpHas(const std::string& dump, const std::string& prefix) {
  for (const auto& line : LogLines(dump)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

TEST(HostEndpointTest, APluginStartedByTheHostCallsTheEndpointWithItsToken) {
  Host h({});
  auto& host = h.host;
  auto& c = h.c;
  const std::string script = InstallClient(host, "t.reader", {"vault:read"});

  auto started = host.activation->EnsureActive(Context::Background(), "t.reader", Who());
  ASSERT_TRUE(started) << started.error().Message();
  const int port = c.server->GetPort();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(DumpHas(host.root + "/t.reader.dump", "env=QUORL_HOST_PORT=" + std::to_string(port)));

  const std::string relative = fs::relative(c.other.Path, fs::current_path()).string();
  const std::string get = "/quorl.v1.HostVaultService/GetHostVault";
  const auto answers = RunCalls(script, get + " {}\n" +
                                            "@Quorl-Vault: " + c.other.ID.str() + "\n" + get + " {}\n" +
                                            "@Quorl-Vault: OTHER notes\n" + get + " {}\n" +
                                            "@Quorl-Vault: " + relative + "\n" + get + " {}\n" +
                                            "@Quorl-Vault: no such vault\n" + get + " {}\n" +
                                            "/quorl.v1.HostVaultService/WriteFile {}\n");
  const std::string shownBody = R"({"path":")" + c.shown.Path + R"(","id":")" + c.shown.ID.str() +
                                R"(","name":"Shown Notes"})";
  const std::string otherBody = R"({"path":")" + c.other.Path + R"(","id":")" + c.other.ID.str() +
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
  const std::string oldToken = started->Token;
  const auto pids = host.Spawned();
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids.front(), SIGKILL);
  ASSERT_TRUE(base::testing::Eventually([&] { return !host.activation->GetPluginIDByToken(oldToken); }));
  auto again = host.activation->EnsureActive(Context::Background(), "t.reader", Who());
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_NE(again->Token, oldToken);
  EXPECT_EQ(c.server->GetPort(), port) << "one endpoint for every start";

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
  Host h({.lendVault = false});
  auto& host = h.host;
  auto& c = h.c;
  InstallClient(host, "t.early", {"vault:read"});
  auto started = host.activation->EnsureActive(Context::Background(), "t.early", Who());
  ASSERT_TRUE(started) << started.error().Message();
  ASSERT_TRUE(base::testing::Eventually([&] { return DumpHas(host.root + "/t.early.dump", "pid="); }));
  EXPECT_FALSE(DumpHas(host.root + "/t.early.dump", "env=QUORL_HOST_PORT="));
  EXPECT_EQ(c.server->GetPort(), 0);
  EXPECT_TRUE(host.Reports().empty());
}

TEST(HostEndpointTest, AKilledHoldersVaultLockGoesWithItsProcess) {
  Host h({});
  auto& host = h.host;
  const std::string lock = "/quorl.v1.HostVaultService/LockVault";
  const std::string holder = InstallClient(host, "t.holder", {"vault:write"});
  const std::string waiter = InstallClient(host, "t.waiter", {"vault:write"});
  ASSERT_TRUE(host.activation->EnsureActive(Context::Background(), "t.holder", Who()));
  EXPECT_EQ(RunCalls(holder, lock + " {}\n"), std::vector<std::string>{lock + R"( 200 {"lock":"lock-1"})"});
  ASSERT_TRUE(host.activation->EnsureActive(Context::Background(), "t.waiter", Who()));
  const auto pids = host.Spawned();
  ASSERT_EQ(pids.size(), 2u);
  std::vector<std::string> waited;
  std::thread waiting([&] { waited = RunCalls(waiter, lock + " {}\n"); });
  ::kill(pids.front(), SIGKILL);
  waiting.join();
  // The lease's clock never moved: the holder's end freed the vault.
  EXPECT_EQ(waited, std::vector<std::string>{lock + R"( 200 {"lock":"lock-2"})"});
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
