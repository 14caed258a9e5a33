// The command against the SDK's fake host, as the real host runs it: over
// loopback, with the plugin's token and a vault the window shows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hello.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"

namespace {

namespace sdk = quorl::plugin::sdk;
namespace serving = sdk::server::testing;

TEST(HelloTest, TheCommandWritesTheNoteIntoTheShownVault) {
  sdk::testing::fakehost::FakeHost host({.plugins = {{.token = "t", .id = "qx.example.hello",
                                                      .permissions = {"vault:write"}}}});
  auto hosts = sdk::host::Hosts::Over(host.NewInMemoryClient(), {.BaseURL = host.BaseUrl(), .Token = "t"});
  serving::Serving plugin(hello::Mount, {}, hosts);
  ASSERT_TRUE(plugin.mounted) << plugin.mounted.error().Message();
  ASSERT_TRUE(plugin.Start());

  const auto ran = serving::RunCommand(plugin.BaseUrl(), "hello.note", "");
  EXPECT_EQ(ran.message(), "Wrote Hello.md");
  std::ifstream written(host.VaultPath("V1") / "Hello.md");
  std::stringstream text;
  text << written.rdbuf();
  EXPECT_EQ(text.str(), "# Hello\n\nWritten by the hello plugin.\n");
}

}  // namespace
