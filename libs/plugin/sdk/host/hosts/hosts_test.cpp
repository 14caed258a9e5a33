/*
 * Checks which endpoint and token a Hosts gives its clients, mostly by calling through them and
 * reading the Authorization header that a fake host received. The endpoints come from the
 * environment, from a fixed value and from a MountServer. Environment variables and the process
 * token are shared by the whole process, so a test sets those it depends on before it asks for a
 * client.
 */
#include "plugin/sdk/host/hosts/hosts.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/error.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/host/domain/records.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "plugin/sdk/testing/mount/mount.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace hostcall = server::hostcall;
using testing::fakehost::FakeHost;

// Two hosts on the loopback interface, each knowing its own plugin's token.
struct TwoHosts {
  // Distinct tokens make a mix-up visible: the port of one host with the token of the other would
  // not be accepted.
  FakeHost first{{.plugins = {{.token = "token-one", .id = "test.one", .permissions = {"vault:read"}}}}};
  FakeHost second{{.plugins = {{.token = "token-two", .id = "test.two", .permissions = {"vault:read"}}}}};
  // EXPECT is used because a constructor cannot hold ASSERT, which returns from the function on
  // failure.
  TwoHosts() {
    EXPECT_TRUE(first.Listen());
    EXPECT_TRUE(second.Listen());
  }
};

// Reads the latest GetHostVault call. No call and no header both give an empty string, which
// cannot equal a "Bearer ..." value.
std::string AuthorizationOf(const FakeHost& host) {
  auto calls = host.Requests("HostVaultService/GetHostVault");
  if (calls.empty()) return "";
  return std::string(calls.back().header.Get("Authorization").value_or(""));
}

TEST(Hosts, TheProcessEndpointCarriesThePortAndTheTokenReadFromStandardInput) {
  TwoHosts hosts;
  base::testing::ScopedEnv env;
  env.Set(hostcall::kHostPortVar, std::to_string(hosts.first.Port()));
  // With the variable unset, the token can only come from SetProcessToken.
  env.Set(hostcall::kTokenVar, std::nullopt);
  hostcall::SetProcessToken("token-one");
  const Hosts process = Hosts::OfProcess();

  auto endpoint = process.Endpoint();
  ASSERT_TRUE(endpoint) << endpoint.error().Message();
  EXPECT_EQ(*endpoint, (hostcall::Endpoint{.BaseURL = "http://127.0.0.1:" + std::to_string(hosts.first.Port()),
                                           .Token = "token-one"}));
  // Compares pointers: it must be the very same client object, not an equal one.
  EXPECT_EQ(process.HTTP(), hostcall::HTTPClient());

  auto vaults = process.Vaults();
  ASSERT_TRUE(vaults);
  auto vault = vaults->GetVault(base::Context::Background());
  ASSERT_TRUE(vault) << vault.error().Message();
  EXPECT_EQ(vault->ID, domain::VaultID("V1"));
  EXPECT_EQ(AuthorizationOf(hosts.first), "Bearer token-one");
  // The process token is no environment variable, so it is emptied here to keep it from later
  // tests in this process.
  hostcall::SetProcessToken("");
}

TEST(Hosts, AClientMadeAfterTheEndpointChangedReachesTheNewOneAndAnOlderOneKeepsItsOwn) {
  TwoHosts hosts;
  base::testing::ScopedEnv env;
  env.Set(hostcall::kHostPortVar, std::to_string(hosts.first.Port()));
  env.Set(hostcall::kTokenVar, "token-one");
  const Hosts process = Hosts::OfProcess();
  auto before = process.Vaults();
  ASSERT_TRUE(before);

  // Only the environment changes; the same const Hosts object serves both clients.
  env.Set(hostcall::kHostPortVar, std::to_string(hosts.second.Port()));
  env.Set(hostcall::kTokenVar, "token-two");
  auto after = process.Vaults();
  ASSERT_TRUE(after);
  const base::Context ctx = base::Context::Background();
  ASSERT_TRUE(after->GetVault(ctx));
  // The older client is called after the switch. Had it read the environment again, the second
  // host would count two calls and the first none.
  ASSERT_TRUE(before->GetVault(ctx));
  EXPECT_EQ(AuthorizationOf(hosts.second), "Bearer token-two");
  EXPECT_EQ(AuthorizationOf(hosts.first), "Bearer token-one");
  EXPECT_EQ(hosts.first.Requests("HostVaultService/GetHostVault").size(), 1u);
  EXPECT_EQ(hosts.second.Requests("HostVaultService/GetHostVault").size(), 1u);

  // Turns of the inference queue read the endpoint when each is asked for.
  env.Set(hostcall::kHostPortVar, std::nullopt);
  // Inference() hands out a queue even without a port; the failure first appears in Acquire.
  auto turn = process.Inference().Acquire(ctx, Work{});
  ASSERT_FALSE(turn);
  EXPECT_TRUE(base::Is(turn.error(), hostcall::ErrNoHostPort())) << turn.error().Message();
}

TEST(Hosts, WithoutAHostPortEveryClientFailsAsTheEnvironmentDoes) {
  base::testing::ScopedEnv env;
  env.Set(hostcall::kHostPortVar, std::nullopt);
  const Hosts process = Hosts::OfProcess();
  // The lambdas reduce results of different types to a base::Error, so one loop can check them.
  // Inference is not listed because it returns no result that could fail.
  const std::vector<std::pair<const char*, std::function<base::Error()>>> clients = {
      {"vaults", [&] { return process.Vaults().error(); }},
      {"search", [&] { return process.Search().error(); }},
      {"texts", [&] { return process.Texts().error(); }},
      {"store", [&] { return process.Store().error(); }},
      {"queue", [&] { return process.Queue().error(); }},
      {"dependencies", [&] { return process.Dependencies().error(); }},
      {"connections", [&] { return process.Connections().error(); }},
      {"tools", [&] { return process.Tools().error(); }},
      {"process", [&] { return process.Process().error(); }},
      {"health", [&] { return process.Health().error(); }},
      {"logs", [&] { return process.Logs().error(); }},
  };
  for (const auto& [name, failure] : clients) {
    const base::Error err = failure();
    EXPECT_TRUE(base::Is(err, hostcall::ErrNoHostPort())) << name;
    // The exact text also shows that no client adds a prefix of its own.
    EXPECT_EQ(err.Message(), "host: QUORL_HOST_PORT is not set") << name;
  }
}

TEST(Hosts, OverAFixedEndpointEveryCallGoesThroughTheGivenClientWithItsToken) {
  FakeHost fake({.plugins = {{.token = "fixed", .id = "test.fixed", .permissions = {"vault:read"}}}});
  // The in-memory client needs no port, so Listen is not called.
  const Hosts hosts = Hosts::Over(fake.NewInMemoryClient(), {.BaseURL = fake.BaseUrl(), .Token = "fixed"});
  base::testing::ScopedEnv env;
  env.Set(hostcall::kHostPortVar, std::nullopt);  // the environment plays no part

  auto vaults = hosts.Vaults();
  ASSERT_TRUE(vaults);
  ASSERT_TRUE(vaults->GetVault(base::Context::Background()));
  EXPECT_EQ(AuthorizationOf(fake), "Bearer fixed");

  // A token the host does not know is refused by the host, not by the client.
  const Hosts stranger = Hosts::Over(fake.NewInMemoryClient(), {.BaseURL = fake.BaseUrl(), .Token = "other"});
  // Making the client succeeds with any token, since Vaults() asks the host nothing; the refusal
  // comes with the first call.
  auto refused = stranger.Vaults()->GetVault(base::Context::Background());
  EXPECT_FALSE(refused);
}

TEST(Hosts, AMountServerHandsOutHostsOverTheEndpointItWasGiven) {
  FakeHost fake({.plugins = {{.token = "mounted", .id = "test.mounted", .permissions = {"vault:read"}}}});
  testing::MountServer server;
  auto none = server.Hosts(fake.NewInMemoryClient()).Vaults();
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), hostcall::ErrNoHostPort()));

  server.SetHostEndpoint({.BaseURL = fake.BaseUrl(), .Token = "mounted"});
  // A new Hosts is taken after SetHostEndpoint; the one above was made while the server had no
  // endpoint.
  auto vaults = server.Hosts(fake.NewInMemoryClient()).Vaults();
  ASSERT_TRUE(vaults);
  ASSERT_TRUE(vaults->GetVault(base::Context::Background()));
  EXPECT_EQ(AuthorizationOf(fake), "Bearer mounted");
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
